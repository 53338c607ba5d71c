/*
 * Parses the patch configuration XML into an EL_PatchConfig, lists of foreground and background
 * patch entries, and deletion records. MergePatchConfig combines the parsed defaults, local and
 * remote configurations. Each setting comes from either the local or the remote configuration.
 * Paths are made absolute against the executable's folder, and the result is refused if any path
 * leaves that folder. ResolveDeletePath applies the same confinement to each deletion record.
 * Errors go to an optional message list, with the localized text preferred and an English fallback
 * used where the locale lacks the key.
 */
#include "config/patch_config.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "config/path_confine.h"

#include <tinyxml2.h>

#include <algorithm>
#include <limits>

namespace fs = std::filesystem;

namespace {

// notice_url is kept in a buffer of this many wide characters, terminator included.
constexpr size_t kNoticeUrlCapacity = 1024;
// The self-update paths are kept in a buffer of this many characters, terminator included.
constexpr size_t kPatcherPathCapacity = 512;

// Empty text gives no pieces. Otherwise each separator adds one piece and empty pieces are kept:
// "10~" gives {"10", ""} and "a::b" gives {"a", "", "b"}.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  if (text.empty())
    return pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A hex prefix switches the base: "0x1F" is read as "1F" in base 16, and "31" is read in base 10.
uint32_t ParseCrc32(std::string_view text) {
  if (StartsWithHexPrefix(text))
    return ParseNarrowInt(text.substr(2), 16);
  return ParseNarrowInt(text, 10);
}

// A byte count: plain decimal digits that fit 64 bits, else 0 (which no launcher file matches).
uint64_t ParseByteCount(std::string_view text) {
  // Twenty digits is the length of the largest 64-bit value, so longer text is rejected without
  // being scanned.
  if (text.empty() || text.size() > 20)
    return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return 0;
    const uint64_t digit = uint64_t(c - '0');
    // This checks value * 10 + digit <= max without computing it. With max 18446744073709551615,
    // value 1844674407370955161 accepts digit 5 (giving max) and rejects digit 6.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Reads attributes of one element; an absent attribute leaves the field alone.
class AttributeReader {
public:
  explicit AttributeReader(const tinyxml2::XMLElement* element) : element_(element) {}

  const char* Raw(const char* name) const { return element_->Attribute(name); }
  void Decimal(const char* name, int32_t& field) const {
    if (const char* v = Raw(name))
      field = ParseNarrowDecimal(v);
  }
  // Any nonzero decimal is true and "0" is false.
  void Flag(const char* name, bool& field) const {
    if (const char* v = Raw(name))
      field = ParseNarrowDecimal(v) != 0;
  }
  void Utf8(const char* name, std::u16string& field) const {
    if (const char* v = Raw(name))
      field = Utf8ToWide(v);
  }

private:
  // This is not checked for null; every caller passes an element it has already found.
  const tinyxml2::XMLElement* element_;
};

void ReadRootAttributes(const tinyxml2::XMLElement* root, EL_PatchConfig& c) {
  AttributeReader a(root);
  // "6881~6889" sets both ends; "6881" alone sets port_min and port_max to 6881.
  if (const char* v = a.Raw("port_range")) {
    std::vector<std::string_view> pieces = Split(v, '~');
    if (!pieces.empty()) {
      c.port_min = ParseNarrowDecimal(pieces[0]);
      c.port_max = pieces.size() > 1 ? ParseNarrowDecimal(pieces[1]) : c.port_min;
    }
  }
  a.Decimal("max_half_open_connections", c.max_half_open_connections);
  a.Decimal("max_uploads_per_session", c.max_uploads_per_session);
  a.Decimal("max_connections_per_session", c.max_connections_per_session);
  a.Decimal("max_uploads_per_torrent", c.max_uploads_per_torrent);
  a.Decimal("max_connections_per_torrent", c.max_connections_per_torrent);
  // A non-empty attribute replaces the whole list, one entry per colon-separated piece. When the
  // attribute is absent, the five default steps are appended after whatever the list already
  // holds.
  if (const char* v = a.Raw("bandwidth_range")) {
    std::vector<std::string_view> pieces = Split(v, ':');
    if (!pieces.empty()) {
      c.bandwidth_list.clear();
      for (std::string_view piece : pieces)
        c.bandwidth_list.push_back(static_cast<uint32_t>(ParseNarrowDecimal(piece)));
    }
  } else {
    c.bandwidth_list.insert(c.bandwidth_list.end(), {10, 30, 50, 80, 100});
  }
  a.Decimal("foreground_speed", c.foreground_speed);
  a.Decimal("background_speed", c.background_speed);
  a.Decimal("seeding_duration", c.seeding_duration);
  a.Flag("web_seed_enable", c.web_seed_enable);
  a.Flag("run_path_enable", c.run_path_enable);
  a.Flag("post_patch_enable", c.post_patch_enable);
  if (const char* v = a.Raw("new_patcher_crc32"))
    c.new_patcher_crc32 = ParseCrc32(v);
  a.Utf8("new_patcher_path", c.new_patcher_path);
  a.Utf8("cur_patcher_path", c.cur_patcher_path);
  a.Utf8("new_patcher_url", c.new_patcher_url);
  a.Utf8("new_patcher_sha256", c.new_patcher_sha256);
  // Malformed or overflowing text stores 0 here rather than leaving the previous size.
  if (const char* v = a.Raw("new_patcher_size"))
    c.new_patcher_size = ParseByteCount(v);
  a.Utf8("new_patcher_version", c.new_patcher_version);
  a.Utf8("save_dir", c.save_dir);
  a.Utf8("run_path", c.run_path);
  a.Decimal("notice_ver", c.notice_ver);
  a.Decimal("notice_width", c.notice_width);
  a.Decimal("notice_height", c.notice_height);
  // Unlike the other texts, this one is converted as ANSI into a buffer bounded by
  // kNoticeUrlCapacity, not as UTF-8.
  if (const char* v = a.Raw("notice_url")) {
    std::u16string url;
    AnsiToWide(v, &url, kNoticeUrlCapacity);
    c.notice_url = std::move(url);
  }
  a.Utf8("config_url", c.config_url);
}

// One patch element gives a torrent entry, a CRC entry, both (torrent first) or none.
void ReadPatchElement(const tinyxml2::XMLElement* element, std::vector<EL_PatchEntry>& list) {
  AttributeReader a(element);
  if (const char* torrent_url = a.Raw("torrent_url")) {
    EL_PatchEntry entry;
    entry.torrent_url = Utf8ToWide(torrent_url);
    // random_start is raised to at least 10: "3" becomes 10 and "25" stays 25.
    if (const char* v = a.Raw("random_start"))
      entry.random_start = std::max<int32_t>(ParseNarrowDecimal(v), 10);
    // The webseed_url attribute comes first, then each child webseed element's url in document
    // order; children without a url are skipped.
    if (const char* v = a.Raw("webseed_url"))
      entry.webseeds.emplace_back(v);
    a.Decimal("webseed_trigger_time", entry.webseed_trigger_time);
    a.Decimal("webseed_trigger_bandwidth", entry.webseed_trigger_bandwidth);
    for (const tinyxml2::XMLElement* seed = element->FirstChildElement("webseed"); seed;
         seed = seed->NextSiblingElement("webseed"))
      if (const char* url = seed->Attribute("url"))
        entry.webseeds.emplace_back(url);
    list.push_back(std::move(entry));
  }
  // This is independent of torrent_url, so one element can append two entries.
  if (const char* crcpatch_url = a.Raw("crcpatch_url")) {
    EL_PatchEntry entry;
    entry.crcpatch_url = Utf8ToWide(crcpatch_url);
    a.Utf8("crcversion", entry.crcversion);
    list.push_back(std::move(entry));
  }
}

void ReadPatchList(const tinyxml2::XMLElement* root, const char* name,
                   std::vector<EL_PatchEntry>* list) {
  // A null list skips that kind of element entirely, for a caller that wants only the other list.
  if (!list)
    return;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(name); e;
       e = e->NextSiblingElement(name))
    ReadPatchElement(e, *list);
}

void ReadDeletions(const tinyxml2::XMLElement* root, std::vector<EL_DeleteInfo>& deletions) {
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("delete_info"); e;
       e = e->NextSiblingElement("delete_info")) {
    const char* path = e->Attribute("path");
    // Records without a path are dropped. For after_patch only presence matters, so
    // after_patch="0" still counts as true.
    if (!path)
      continue;
    deletions.push_back(EL_DeleteInfo{path, e->Attribute("after_patch") != nullptr});
  }
}

// A localized message; the English fallback stands in until the locale file carries the key.
void AddKeyedError(EL_MessageList* messages, std::u16string_view key, std::u16string_view fallback,
                   const EL_FormatArgs& args) {
  if (!messages)
    return;
  // Localized returns the key itself when the locale has no text for it, which is what the
  // comparison below detects.
  std::u16string format = Localized(key);
  if (format == key)
    format = fallback;
  messages->AddFormatArgs(EL_MessageList::kError, format, args);
}

// Full form of a path text: resolved against the current folder, "." and ".." removed, with the
// native separator. Lexical, so the target need not exist.
std::u16string AbsoluteForm(std::u16string text) {
  ToForwardSlashes(text);
  std::error_code ec;
  fs::path full = fs::absolute(ToPath(text), ec);
  // If the path cannot be made absolute, the text as given is still normalized.
  if (ec)
    full = ToPath(text);
  // For example, "/opt/launcher/" + "data/../bin" becomes "/opt/launcher/bin".
  return FromPath(full.lexically_normal());
}

std::u16string FolderText(const fs::path& folder) {
  std::u16string text = FromPath(folder);
  // A trailing separator lets values be glued on as text: "/opt/launcher" becomes
  // "/opt/launcher/".
  if (text.empty() || (text.back() != u'/' && text.back() != u'\\'))
    text += u'/';
  return text;
}

std::u16string PatcherPath(const std::u16string& folder_text, const std::u16string& value) {
  std::u16string path = AbsoluteForm(folder_text + value);
  // The path is cut to 511 characters so that it fits the buffer together with its terminator.
  if (path.size() > kPatcherPathCapacity - 1)
    path.resize(kPatcherPathCapacity - 1);
  NormalizeBackslashes(path);
  return path;
}

} // namespace

EL_PatchConfig::EL_PatchConfig() : save_dir(Localized(u"./")) {}

// Returns false only when the XML cannot be parsed or has no root element. The entry lists and
// deletions are appended to, not cleared, and config fields whose attributes are absent keep their
// prior values.
bool ParsePatchConfig(EL_MessageList* messages, std::string_view text,
                      std::vector<EL_DeleteInfo>& deletions, EL_PatchConfig& config,
                      std::vector<EL_PatchEntry>* foreground,
                      std::vector<EL_PatchEntry>* background) {
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    AddLocalizedError(messages, u"XML_PARSING_ERROR");
    return false;
  }
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (!root) {
    AddLocalizedError(messages, u"XML_FIRST_ELEMENT_ERROR");
    return false;
  }
  ReadRootAttributes(root, config);
  ReadPatchList(root, "foreground_patch", foreground);
  ReadPatchList(root, "background_patch", background);
  ReadDeletions(root, deletions);
  return true;
}

// The comparison is unsigned, so a negative version counts as very large: remote -1 is read as
// 4294967295 and beats local 5.
bool IsNewerNotice(const EL_PatchConfig& remote, const EL_PatchConfig& local) {
  return static_cast<uint32_t>(remote.notice_ver) > static_cast<uint32_t>(local.notice_ver);
}

// The local document holds only the notice version; every other field reads back as its default.
std::string MakeLocalConfigText(int32_t notice_ver) {
  return "<torrent_config notice_ver='" + std::to_string(notice_ver) + "'/>";
}

bool MergePatchConfig(const EL_PatchConfig& defaults, const EL_PatchConfig& local,
                      const EL_PatchConfig& remote, const fs::path& exe_folder,
                      EL_PatchConfig& effective, EL_MessageList* messages) {
  EL_PatchConfig merged;
  // The local value wins only when it differs from the default. For example, with a default speed
  // of 0 and a remote speed of 500, local 0 gives 500 and local 200 gives 200, so a local value
  // equal to the default cannot override the remote one.
  auto local_over_remote = [&](int32_t EL_PatchConfig::*field) {
    merged.*field = local.*field != defaults.*field ? local.*field : remote.*field;
  };
  local_over_remote(&EL_PatchConfig::foreground_speed);
  local_over_remote(&EL_PatchConfig::background_speed);
  local_over_remote(&EL_PatchConfig::port_min);
  local_over_remote(&EL_PatchConfig::port_max);

  // Every field below is taken from the remote configuration alone.
  merged.max_half_open_connections = remote.max_half_open_connections;
  merged.max_uploads_per_torrent = remote.max_uploads_per_torrent;
  merged.max_connections_per_torrent = remote.max_connections_per_torrent;
  merged.max_uploads_per_session = remote.max_uploads_per_session;
  merged.max_connections_per_session = remote.max_connections_per_session;
  merged.seeding_duration = remote.seeding_duration;
  merged.web_seed_enable = remote.web_seed_enable;
  merged.run_path_enable = remote.run_path_enable;
  merged.post_patch_enable = remote.post_patch_enable;
  merged.bandwidth_list = remote.bandwidth_list;
  merged.new_patcher_crc32 = remote.new_patcher_crc32;
  merged.new_patcher_url = remote.new_patcher_url;
  merged.new_patcher_sha256 = remote.new_patcher_sha256;
  merged.new_patcher_size = remote.new_patcher_size;
  merged.new_patcher_version = remote.new_patcher_version;

  const std::u16string folder_text = FolderText(exe_folder);
  merged.save_dir = AbsoluteForm(folder_text + remote.save_dir);
  // run_path is resolved against the already-absolute save_dir, so it is the only path not glued
  // to the executable's folder directly.
  merged.run_path = AbsoluteForm(merged.save_dir + remote.run_path);
  merged.new_patcher_path = PatcherPath(folder_text, remote.new_patcher_path);
  merged.cur_patcher_path = PatcherPath(folder_text, remote.cur_patcher_path);

  // A publisher's document decides where the launcher writes and what it starts; none of these
  // may point outside the launcher's own folder tree.
  struct Checked {
    const char* name;
    // This references strings inside merged, which outlives the loop.
    const std::u16string& value;
  };
  // All four paths are checked before returning so that each refused path gets its own message.
  bool confined = true;
  for (const Checked& c :
       {Checked{"save_dir", merged.save_dir}, Checked{"run_path", merged.run_path},
        Checked{"new_patcher_path", merged.new_patcher_path},
        Checked{"cur_patcher_path", merged.cur_patcher_path}}) {
    if (IsInsideFolder(exe_folder, ToPath(c.value)))
      continue;
    confined = false;
    AddKeyedError(messages, u"CONFIG_PATH_REFUSED",
                  u"%s leaves the launcher's folder and is refused: %s",
                  EL_FormatArgs{EL_FormatArg(c.name), EL_FormatArg(c.value)});
  }
  if (!confined)
    return false;
  // effective changes only on success; a refusal leaves the caller's previous configuration in
  // place.
  effective = std::move(merged);
  return true;
}

std::optional<fs::path> ResolveDeletePath(const EL_DeleteInfo& info, const fs::path& exe_folder,
                                          EL_MessageList* messages) {
  std::u16string path = AnsiToWide(info.path);
  // The conversion stops at the first byte that is not well-formed: a name cut there would delete
  // another file than the one named. Shown with its bytes escaped, so the refusal says what came.
  const bool whole = WideToAnsi(path) == info.path;
  if (!whole)
    path = PathBytesToWide(info.path);
  // Only a name that converts back to the same bytes is confined. A refusal by ConfineRelativeName
  // and a cut name end in the same message and the same nullopt.
  std::optional<fs::path> resolved = whole ? ConfineRelativeName(exe_folder, path) : std::nullopt;
  if (!resolved)
    AddKeyedError(messages, u"DELETE_PATH_REFUSED",
                  u"A file to delete outside the launcher's folder is refused: %s",
                  EL_FormatArgs{EL_FormatArg(path)});
  return resolved;
}
