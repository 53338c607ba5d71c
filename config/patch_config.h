// The patch configuration: the record that the local and the remote XML documents are read into
// (EL_PatchConfig with its lists of EL_PatchEntry and EL_DeleteInfo), the parser, and the
// record-level steps of the patch thread's configuration stage (the notice check, the local file
// text, the merge into the effective configuration with confined absolute paths).
// Everything here runs on the calling thread and touches only its arguments; failures add one
// localized message per failure to messages when it is given. Nothing throws.
#pragma once

#include "base/message_list.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One configuration. A value type: the configuration event carries a copy.
struct EL_PatchConfig {
  EL_PatchConfig();

  std::u16string config_url;
  std::u16string save_dir; // the localized text of "./", which is "./" without a translation
  bool run_path_enable = true;
  bool post_patch_enable = false;
  std::u16string new_patcher_url;
  std::u16string new_patcher_path;
  std::u16string cur_patcher_path;
  uint32_t new_patcher_crc32 = 0;
  // The published launcher, trusted only when the document's signature verified: its SHA-256
  // (64 hex digits), its size in bytes (0 when absent or not plain decimal digits) and its
  // dotted decimal version.
  std::u16string new_patcher_sha256;
  uint64_t new_patcher_size = 0;
  std::u16string new_patcher_version;
  std::u16string run_path;
  int32_t notice_ver = 0; // read signed, compared unsigned (IsNewerNotice)
  int32_t notice_width = 640;
  int32_t notice_height = 480;
  std::u16string notice_url;
  int32_t port_min = 6881;
  int32_t port_max = 6891;
  int32_t max_half_open_connections = 4;
  int32_t max_uploads_per_torrent = 4;
  int32_t max_connections_per_torrent = 50;
  int32_t max_uploads_per_session = 16;
  int32_t max_connections_per_session = 200;
  int32_t seeding_duration = 3;
  bool web_seed_enable = true;
  int32_t speed_limit = 0; // bytes per second, 0 = unlimited; never read from a document
  int32_t foreground_speed = 0;
  int32_t background_speed = 0;
  std::vector<uint32_t> bandwidth_list; // kB/s choices of the tray menu

  bool operator==(const EL_PatchConfig&) const = default;
};

// One entry of a patch list: either a torrent entry (kept, not acted on) or a CRC entry
// (crcpatch_url non-empty: a file set checked against its CRC list).
struct EL_PatchEntry {
  std::vector<std::string> webseeds; // the document's bytes
  std::u16string torrent_url;
  int32_t random_start = 0;
  int32_t webseed_trigger_time = 10;
  int32_t webseed_trigger_bandwidth = 4096;
  std::u16string crcpatch_url;
  std::u16string crcversion;

  bool operator==(const EL_PatchEntry&) const = default;
};

// One file or empty folder to delete, before patching or (after_patch) after it.
struct EL_DeleteInfo {
  std::string path; // the document's bytes, ANSI (UTF-8 here); see ResolveDeletePath
  bool after_patch = false;

  bool operator==(const EL_DeleteInfo&) const = default;
};

// Reads one document into config and appends its lists. Only fields whose attribute is present
// change; lists are only appended to. With foreground or background null, elements of that kind
// are not read. Fails with "XML_PARSING_ERROR" for a document that is not well-formed (an empty
// one included) and "XML_FIRST_ELEMENT_ERROR" for one without an element; a failed parse leaves
// config and every list as they were.
bool ParsePatchConfig(EL_MessageList* messages, std::string_view text,
                      std::vector<EL_DeleteInfo>& deletions, EL_PatchConfig& config,
                      std::vector<EL_PatchEntry>* foreground,
                      std::vector<EL_PatchEntry>* background);

// True when the remote notice version is above the local one as unsigned 32-bit numbers, so -1
// is the highest version.
bool IsNewerNotice(const EL_PatchConfig& remote, const EL_PatchConfig& local);

// The whole local document that remembers the accepted notice version.
std::string MakeLocalConfigText(int32_t notice_ver);

// Builds the effective configuration from the default record, the local record and the remote
// record. exe_folder is the launcher's folder (absolute; a trailing separator is optional).
// save_dir, new_patcher_path and cur_patcher_path become absolute against exe_folder, run_path
// against the absolute save_dir (glued on without a separator). A path whose absolute form leaves
// exe_folder is refused with "CONFIG_PATH_REFUSED" (field name, path) per refused field; the result
// is then false and effective is left as it was.
bool MergePatchConfig(const EL_PatchConfig& defaults, const EL_PatchConfig& local,
                      const EL_PatchConfig& remote, const std::filesystem::path& exe_folder,
                      EL_PatchConfig& effective, EL_MessageList* messages);

// The file to delete for an entry: its path converted from ANSI, strictly below exe_folder.
// Empty and absolute paths, paths that climb out with "..", the folder itself and paths with bytes
// that are not well-formed in the ANSI code page (UTF-8 here) are refused with
// "DELETE_PATH_REFUSED" (path) and give nullopt; the caller skips them, nothing else fails.
std::optional<std::filesystem::path> ResolveDeletePath(const EL_DeleteInfo& info,
                                                       const std::filesystem::path& exe_folder,
                                                       EL_MessageList* messages);
