#include "patch/crc_check.h"

#include "base/file_crc.h"
#include "base/locale_strings.h"
#include "base/text.h"
#include "config/path_confine.h"
#include "net/http_fetch.h"
#include "net/http_url.h"
#include "patch/replace_file.h"
#include "patch/update_file.h"
#include "platform/platform.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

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

// True when the name in folder is a file that holds the listed content. Size and write time are
// read without opening it: a file that matches both is never opened. Only when the size matches
// but the time does not is the CRC-32 computed; a match then gets the listed time, so the next
// check is fast again. A link is not the file: it is replaced by a real one.
bool IsUpToDate(const platform::Folder& folder, const fs::path& name, const EL_CrcEntry& entry) {
  const std::optional<platform::FileFacts> facts = folder.Facts(name);
  if (!facts || facts->kind != platform::FileFacts::Kind::File || facts->size != entry.size)
    return false;
  if (facts->write_time == ListedTime(entry))
    return true;
  platform::NativeFile file;
  uint32_t crc = 0;
  if (!folder.OpenFile(name, platform::FileAccess::Read, file) || !ComputeFileCrc32(&crc, file) ||
      crc != entry.crc)
    return false;
  // A file that keeps its new time is still correct; it is only confirmed by CRC once more. The
  // time goes on the very file that was read.
  file.SetWriteTime(ListedTime(entry));
  return true;
}

struct PendingFile {
  const EL_CrcEntry* entry;
  fs::path relative; // below the local folder
};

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

// A link where a folder should be, met while opening it.
void AddLinkRefused(EL_MessageList* messages, std::u16string_view path) {
  if (messages)
    messages->AddFormat(EL_MessageList::kError,
                        LocalizedOr(u"LINK_REFUSED",
                                    u"A symbolic link inside the launcher's folder is refused: %s"),
                        path);
}

// The game folder and the folders below it, each level opened without following a link. The
// last folder opened is kept, as lists name the files of one folder together.
class GameFolders {
public:
  // root: the launcher's folder (links in its own path are followed); local: the game folder,
  // at or below root.
  GameFolders(fs::path root, fs::path local)
      : root_path_(std::move(root)), local_(std::move(local)) {}

  // The folder that holds relative (a name below the game folder); null with errno set when it
  // cannot be opened (ENOENT: missing, ELOOP: a link on the way). With create, missing levels
  // are made, and temporary files that a killed run left there are removed.
  const platform::Folder* Open(const fs::path& relative_folder, bool create) {
    const fs::path wanted = (local_ / relative_folder).lexically_normal();
    if (open_ && wanted == open_path_ && (!create || cleaned_.contains(wanted)))
      return &folder_;
    open_ = false;
    if (!root_.IsOpen() && !OpenRoot(create))
      return nullptr;
    if (!folder_.OpenBelow(root_, wanted, create))
      return nullptr;
    open_ = true;
    open_path_ = wanted;
    if (create && cleaned_.insert(wanted).second)
      RemoveStaleTemporaryFiles(folder_);
    return &folder_;
  }

private:
  bool OpenRoot(bool create) {
    if (root_.Open(root_path_))
      return true;
    // A fresh install into a game folder given as the root itself.
    if (!create || errno != ENOENT)
      return false;
    std::error_code ignored;
    fs::create_directories(root_path_, ignored);
    return root_.Open(root_path_);
  }

  fs::path root_path_;
  fs::path local_; // relative to root_path_
  platform::Folder root_;
  platform::Folder folder_;
  bool open_ = false;
  fs::path open_path_;
  std::set<fs::path> cleaned_;
};

// The game folder relative to root, or nullopt when it is not inside it.
std::optional<fs::path> LocalBelowRoot(const fs::path& root, const fs::path& local) {
  if (root.empty())
    return fs::path();
  const fs::path relative = local.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..")
    return std::nullopt;
  return relative == "." ? fs::path() : relative;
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

  const fs::path folder = ToPath(local_folder).lexically_normal();
  const std::optional<fs::path> local_below_root = LocalBelowRoot(root, folder);
  if (!local_below_root) {
    AddLocalizedError(messages, u"CRC_NAME_REFUSED", local_folder);
    return false;
  }
  GameFolders folders(root.empty() ? folder : root, *local_below_root);
  if (!folders.Open(fs::path(), false) && errno == ELOOP) {
    AddLinkRefused(messages, local_folder);
    return false;
  }
  const std::vector<EL_CrcEntry>& entries = table.Entries();
  std::vector<PendingFile> pending;
  bool refused = false;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (!patcher.IsRunning())
      return false;
    const EL_CrcEntry& entry = entries[k];
    // The list comes from the server: a name may not reach outside the game folder.
    std::optional<fs::path> path = ConfineRelativeName(folder, entry.name);
    fs::path relative = path ? path->lexically_relative(folder) : fs::path();
    if (relative.filename().empty()) {
      AddLocalizedError(messages, u"CRC_NAME_REFUSED", entry.name);
      refused = true;
    } else if (const platform::Folder* holder = folders.Open(relative.parent_path(), false);
               !holder && errno == ELOOP) {
      AddLinkRefused(messages, FromPath(*path));
      refused = true;
    } else if (!holder || !IsUpToDate(*holder, relative.filename(), entry)) {
      pending.push_back({&entry, std::move(relative)});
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
    const platform::Folder* holder = folders.Open(file.relative.parent_path(), true);
    if (!holder) {
      const std::u16string path = FromPath(folder / file.relative);
      if (errno == ELOOP)
        AddLinkRefused(messages, path);
      else
        AddLocalizedError(messages, u"FAILED_CREATE_FILE");
    }
    if (!holder || !UpdateFile(patcher, url, *holder, file.relative.filename(), messages)) {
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
