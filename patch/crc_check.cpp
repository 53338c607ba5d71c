#include "patch/crc_check.h"

#include "base/file_crc.h"
#include "base/locale_strings.h"
#include "base/text.h"
#include "config/path_confine.h"
#include "net/http_fetch.h"
#include "patch/update_file.h"
#include "platform/platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform = ostrel::platform;

namespace {

// a, then "/" unless a is empty or already ends in a separator, then b. URLs always take "/",
// whatever the local separator is.
std::u16string JoinUrl(std::u16string_view a, std::u16string_view b) {
  std::u16string joined(a);
  if (!joined.empty() && joined.back() != u'/' && joined.back() != u'\\')
    joined += u'/';
  joined += b;
  return joined;
}

void SetStage(EL_CrcPatcher& patcher, std::u16string_view main_key, std::u16string_view sub_key) {
  if (EL_CrcPatcherOwner* owner = patcher.owner) {
    owner->SetMainText(Localized(main_key));
    owner->SetSubText(sub_key.empty() ? std::u16string() : Localized(sub_key));
    owner->SetDetailText(u"");
    owner->PostProgress();
  }
}

platform::FileTime ListedTime(const EL_CrcEntry& entry) {
  return (platform::FileTime(entry.time_high) << 32) | entry.time_low;
}

// True when the file at path holds the listed content. Size and write time are read with stat
// calls: a file that matches both is never opened. Only when the size matches but the time does
// not is the CRC-32 computed; a match then gets the listed time, so the next check is fast again.
bool IsUpToDate(const std::filesystem::path& path, const EL_CrcEntry& entry) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return false;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size >= (uintmax_t(1) << 32) || size != entry.size)
    return false;
  const std::optional<platform::FileTime> time = platform::GetFileWriteTime(path);
  if (!time)
    return false;
  if (*time == ListedTime(entry))
    return true;
  uint32_t crc = 0;
  if (!ComputeFileCrc32(&crc, FromPath(path)) || crc != entry.crc)
    return false;
  // A file that keeps its new time is still correct; it is only confirmed by CRC once more.
  platform::SetFileWriteTime(path, ListedTime(entry));
  return true;
}

struct PendingFile {
  const EL_CrcEntry* entry;
  std::filesystem::path path;
};

} // namespace

bool ProcessCrcEntry(const EL_PatchEntry& entry, EL_CrcPatcher& patcher,
                     std::u16string_view save_folder, EL_MessageList* messages) {
  if (!patcher.IsRunning())
    return false;
  std::u16string set_location = JoinUrl(entry.crcpatch_url, entry.crcversion);
  std::u16string list_location = JoinUrl(set_location, u"crclist");
  std::u16string base_location = set_location + u"/";
  ToForwardSlashes(list_location);
  ToForwardSlashes(base_location);

  if (EL_CrcPatcherOwner* owner = patcher.owner) {
    owner->SetMainText(Localized(u"TORRENT_STATE_DOWNLOADING_METADATA"));
    owner->PostProgress();
  }
  std::string list_text;
  if (!HttpDownloadToMemory(list_text, list_location, messages,
                            [&patcher] { return patcher.IsRunning(); }))
    return false;
  const std::u16string local_folder = std::u16string(save_folder) + u"/";
  if (!patcher.IsRunning())
    return false;
  EL_CrcTable table;
  ParseCrcList(list_text, table);
  return CheckAndUpdateFiles(patcher, table, base_location, local_folder, messages);
}

bool CheckAndUpdateFiles(EL_CrcPatcher& patcher, const EL_CrcTable& table,
                         std::u16string_view base_location, std::u16string_view local_folder,
                         EL_MessageList* messages) {
  if (!patcher.IsRunning())
    return false;
  patcher.files_to_download = 0;
  patcher.total_bytes = 0;
  patcher.total_bytes_done = 0;
  patcher.rate_start_tick = 0;
  if (table.Empty()) {
    if (messages)
      messages->Add(Localized(u"INVALID_CRC_TABLE"), EL_MessageList::kError);
    return false;
  }
  SetStage(patcher, u"TORRENT_STATE_CHECKING", u"");

  const std::filesystem::path folder = ToPath(local_folder);
  const std::vector<EL_CrcEntry>& entries = table.Entries();
  std::vector<PendingFile> pending;
  bool refused = false;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (!patcher.IsRunning())
      return false;
    const EL_CrcEntry& entry = entries[k];
    // The list comes from the server: a name may not reach outside the game folder.
    std::optional<std::filesystem::path> path = ConfineRelativeName(folder, entry.name);
    if (!path) {
      AddLocalizedError(messages, u"CRC_NAME_REFUSED", entry.name);
      refused = true;
    } else if (!IsUpToDate(*path, entry)) {
      pending.push_back({&entry, std::move(*path)});
      patcher.files_to_download += 1;
      patcher.total_bytes += entry.size;
    }
    if (EL_CrcPatcherOwner* owner = patcher.owner) {
      owner->SetFileFraction(float(k + 1) / float(entries.size()));
      owner->PostProgress();
    }
  }
  if (pending.empty()) {
    patcher.OnFileDone(EL_CrcEntry{}, 0);
    return !refused;
  }

  SetStage(patcher, u"TORRENT_TOTAL_PROGRESS", u"TORRENT_STATE_DOWNLOADING");
  for (const PendingFile& file : pending) {
    if (!patcher.IsRunning())
      return false;
    const std::u16string url = std::u16string(base_location) + file.entry->name;
    patcher.current_name = file.entry->name;
    patcher.file_bytes_done = 0;
    patcher.file_size = file.entry->size;
    patcher.PostProgress();
    if (!UpdateFile(patcher, url, FromPath(file.path), messages)) {
      if (messages && patcher.IsRunning())
        messages->AddFormat(EL_MessageList::kError, u"%s - %s", Localized(u"FAILED_DOWNLOAD_FILE"),
                            url);
      return false;
    }
    patcher.OnFileDone(*file.entry, file.entry->size);
  }
  patcher.OnAllDone();
  return !refused;
}
