#include "patch/crc_check.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/http_fetch.h"
#include "net/http_url.h"
#include "patch/file_set_update.h"

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Skipped lines leave files unchecked, so a run that says "up to date" must say which.
std::u16string UnreadableLinesWarning(std::u16string_view list_location,
                                      const std::vector<size_t>& lines) {
  constexpr size_t kShown = 20;
  std::u16string numbers;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i)
    numbers += (i ? u", " : u"") + Utf8ToWide(std::to_string(lines[i]));
  if (lines.size() > kShown)
    numbers += u" (" + Utf8ToWide(std::to_string(lines.size())) + u" lines in all)";
  return FormatArgs(LocalizedOr(u"CRC_LINE_UNREADABLE",
                                u"Lines of the file list %s cannot be read and were skipped: %s"),
                    EL_FormatArgs{EL_FormatArg(list_location), EL_FormatArg(numbers)});
}

} // namespace

bool ProcessCrcEntry(const EL_PatchEntry& entry, EL_CrcPatcher& patcher,
                     std::u16string_view save_folder, EL_MessageList* messages,
                     const fs::path& root) {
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
  std::vector<size_t> unreadable;
  EL_CrcListReading reading;
  reading.keep_running = [&patcher] { return patcher.IsRunning(); };
  reading.unreadable_lines = &unreadable;
  if (!ParseCrcList(list_text, table, reading))
    return false;
  list_text = std::string();
  if (!unreadable.empty() && patcher.owner)
    patcher.owner->ShowWarning(UnreadableLinesWarning(list_location, unreadable));
  return CheckAndUpdateFiles(patcher, table, base_location, local_folder, messages, root);
}

bool CheckAndUpdateFiles(EL_CrcPatcher& patcher, const EL_CrcTable& table,
                         std::u16string_view base_location, std::u16string_view local_folder,
                         EL_MessageList* messages, const fs::path& root) {
  return EL_FileSetUpdate(patcher, table, base_location, local_folder, messages, root).Run();
}
