#include "patch/crc_check.h"

#include "base/file_crc.h"
#include "base/locale_strings.h"
#include "base/text.h"
#include "config/path_confine.h"
#include "net/http_fetch.h"
#include "net/http_transfers.h"
#include "net/http_url.h"
#include "patch/game_file_target.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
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

  // The folder that holds relative (a name below the game folder); null with ec set when it
  // cannot be opened (no_such_file_or_directory: missing, too_many_symbolic_link_levels: a link
  // on the way). With create, missing levels are made.
  const platform::Folder* Open(const fs::path& relative_folder, bool create, std::error_code& ec) {
    if (open_ && relative_folder == open_relative_) {
      ec.clear();
      return &folder_;
    }
    // The last folder found missing stays missing until something is made.
    if (!create && missing_ && relative_folder == missing_relative_) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return nullptr;
    }
    open_ = false;
    missing_ = false;
    if ((!root_.IsOpen() && !OpenRoot(create, ec)) ||
        !folder_.OpenBelow(root_, (local_ / relative_folder).lexically_normal(), create, ec)) {
      if (!create && ec == std::errc::no_such_file_or_directory) {
        missing_ = true;
        missing_relative_ = relative_folder;
      }
      return nullptr;
    }
    open_ = true;
    open_relative_ = relative_folder;
    return &folder_;
  }
  // For callers to whom a missing folder and a refused one are alike.
  const platform::Folder* Open(const fs::path& relative_folder, bool create) {
    std::error_code ignored;
    return Open(relative_folder, create, ignored);
  }

  // Free space where the game folder is (or would be made): the game folder itself, else the
  // nearest folder above it that exists.
  std::optional<uint64_t> FreeBytes() {
    platform::Folder probe;
    std::error_code ec;
    for (fs::path path = root_path_ / local_;; path = path.parent_path()) {
      if (probe.Open(path, ec))
        return platform::FreeBytes(probe, ec);
      if (path == path.parent_path() || path.empty())
        return std::nullopt;
    }
  }

private:
  bool OpenRoot(bool create, std::error_code& ec) {
    if (root_.Open(root_path_, ec))
      return true;
    // A fresh install into a game folder given as the root itself.
    if (!create || ec != std::errc::no_such_file_or_directory)
      return false;
    std::error_code ignored;
    fs::create_directories(root_path_, ignored);
    return root_.Open(root_path_, ec);
  }

  fs::path root_path_;
  fs::path local_; // relative to root_path_
  platform::Folder root_;
  platform::Folder folder_;
  bool open_ = false;
  fs::path open_relative_;
  bool missing_ = false;
  fs::path missing_relative_;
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

// A listed name split into its folder below the game folder and its file name (UTF-8).
struct ListedName {
  std::string folder; // empty: the game folder itself
  std::string file;
};

// True for a name that stays below the game folder as it is written: "/"-separated parts, none
// empty, "." or "..", and nothing that another system reads as a separator or a drive.
bool IsPlainRelativeName(std::string_view text) {
  if (text.empty() || text.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    return false;
  for (size_t start = 0;;) {
    const size_t end = text.find('/', start);
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (end == std::string_view::npos)
      return true;
    start = end + 1;
  }
}

// The parts of a listed name, or nullopt when it does not name a file strictly below folder.
// Plain names, nearly all of them, are split as text; any other goes through the full lexical
// confinement.
std::optional<ListedName> SplitListedName(const fs::path& folder, std::u16string_view name) {
  std::string text;
  if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; }))
    text.assign(name.begin(), name.end()); // plain ASCII, as nearly every name is
  else
    text = WideToUtf8(name);
  if (IsPlainRelativeName(text)) {
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos)
      return ListedName{std::string(), std::move(text)};
    return ListedName{text.substr(0, slash), text.substr(slash + 1)};
  }
  const std::optional<fs::path> path = ConfineRelativeName(folder, name);
  if (!path)
    return std::nullopt;
  const fs::path relative = path->lexically_relative(folder);
  if (relative.filename().empty())
    return std::nullopt;
  return ListedName{relative.parent_path().string(), relative.filename().string()};
}

// One listed file that is to be fetched, or whose CRC-32 is to be computed first.
struct FileWork {
  const EL_CrcEntry* entry = nullptr;
  fs::path relative; // below the game folder
  std::u16string url;
  bool confirm_first = false; // same size, other time (or --verify): CRC before fetching
  bool settled = false;       // confirmed by its CRC-32: nothing to fetch
  bool late = false;          // failed its CRC check: fetched although not counted at first
  std::unique_ptr<class LazyTarget> target;
  // Kept by the transfer observer, on the thread that runs the pool.
  int64_t counted = 0;
  uint64_t position = 0;
  uint64_t length = 0;
};

// The target of one listed file, made when its transfer starts and dropped when it ends, so a
// set of many thousand files never holds more open files than it has transfers. Used only on
// the thread that runs the transfers, with that thread's folder handles.
class LazyTarget : public EL_TransferTarget {
public:
  LazyTarget(GameFolders& folders, const FileWork& file)
      : folders_(folders), relative_(file.relative), entry_(*file.entry), url_(file.url) {}

  uint64_t Held() const override { return Real() ? real_->Held() : 0; }
  std::string HeldValidator() const override {
    return Real() ? real_->HeldValidator() : std::string();
  }
  bool Begin(uint64_t start, uint64_t total, const std::string& validator) override {
    return Real() && real_->Begin(start, total, validator);
  }
  bool Write(const char* data, size_t size, EL_MessageList* messages) override {
    if (Real())
      return real_->Write(data, size, messages);
    AddLocalizedError(messages, u"FAILED_CREATE_FILE");
    return false;
  }
  bool Complete(EL_MessageList* messages) override {
    if (Real())
      return real_->Complete(messages);
    AddLocalizedError(messages, u"FAILED_CREATE_FILE");
    return false;
  }
  // Closes the files of a transfer that has ended.
  void Drop() { real_.reset(); }

private:
  EL_GameFileTarget* Real() const {
    if (!real_) {
      // The folder was made when the file was queued; it is missing now only if someone removed
      // it meanwhile, and then the transfer fails.
      if (const platform::Folder* holder = folders_.Open(relative_.parent_path(), false))
        real_ = std::make_unique<EL_GameFileTarget>(*holder, relative_.filename(), entry_, url_);
    }
    return real_.get();
  }

  GameFolders& folders_;
  fs::path relative_;
  const EL_CrcEntry& entry_;
  std::u16string url_;
  mutable std::unique_ptr<EL_GameFileTarget> real_;
};

// Figures in messages about space: MiB with one decimal, and the exact bytes.
std::u16string SpaceText(uint64_t bytes) {
  char text[64];
  snprintf(text, sizeof text, "%.1f MiB (%llu bytes)", double(bytes) / (1024.0 * 1024.0),
           static_cast<unsigned long long>(bytes));
  return Utf8ToWide(text);
}

// Copies the reasons a job gave into the run's messages.
void AppendMessages(EL_MessageList* messages, const EL_MessageList& from) {
  if (!messages)
    return;
  for (const EL_MessageList::Entry& entry : from.Entries())
    if (entry.text != u"\r\n")
      messages->Add(entry.text, entry.level);
}

// True when the open file holds the listed content; gives it the listed time when it does, so
// the next check takes the fast path again. The time goes on the very file that was read.
bool ConfirmByCrc(const platform::Folder& folder, const fs::path& name, const EL_CrcEntry& entry) {
  platform::NativeFile file;
  uint32_t crc = 0;
  // A file that grows or shrinks while it is read is no match.
  std::error_code ec;
  if (!folder.OpenFile(name, platform::FileAccess::Read, file, ec) ||
      !ComputeFileCrc32(&crc, file, entry.size) || crc != entry.crc)
    return false;
  file.SetWriteTime(ListedTime(entry), ec);
  return true;
}

// Turns what the transfers report into the patcher's counters and the owner's progress record.
// The total counts every byte of the set once; the file gauge and the detail text follow the
// file that has been in flight longest. Runs on the thread that runs the pool.
class TransferProgress : public EL_TransferObserver {
public:
  TransferProgress(EL_CrcPatcher& patcher, std::vector<FileWork>& work, std::atomic<bool>& stopped)
      : patcher_(patcher), work_(work), stopped_(stopped) {}

  void OnBytes(size_t job, int64_t bytes) override {
    work_[job].counted += bytes;
    patcher_.CountBytes(bytes);
    // CountBytes also moves the file counter, which here follows one file only.
    patcher_.file_bytes_done = 0;
  }

  void OnJobStarted(size_t job) override {
    if (!download_stage_) {
      download_stage_ = true;
      SetStage(patcher_, u"TORRENT_TOTAL_PROGRESS", u"TORRENT_STATE_DOWNLOADING");
    }
    if (work_[job].late) {
      patcher_.files_to_download += 1;
      patcher_.total_bytes += work_[job].entry->size;
    }
    in_flight_.push_back(job);
    Publish(in_flight_.size() == 1);
  }

  void OnJobPosition(size_t job, uint64_t position, uint64_t total) override {
    work_[job].position = position;
    work_[job].length = total;
  }

  void OnJobDone(size_t job, bool ok, const EL_MessageList& reasons) override {
    FileWork& file = work_[job];
    const bool shown = !in_flight_.empty() && in_flight_.front() == job;
    if (ok) {
      // A packed file counted its payload's bytes; the set's total counts listed sizes.
      patcher_.CountBytes(int64_t(file.entry->size) - file.counted);
      ++patcher_.files_repaired;
      if (patcher_.owner)
        patcher_.owner->OnFileFetched(file.entry->name);
    } else if (patcher_.IsRunning()) {
      patcher_.CountBytes(-file.counted);
      ++patcher_.files_failed;
      failed_ = true;
      AppendMessages(&failures_, reasons);
      failures_.AddFormat(EL_MessageList::kError, u"%s - %s", Localized(u"FAILED_DOWNLOAD_FILE"),
                          file.url);
    }
    file.counted = 0;
    file.target->Drop();
    // The file shown is shown complete before the next one takes its place.
    if (shown && ok)
      Publish(true);
    std::erase(in_flight_, job);
    Publish(false);
  }

  bool KeepRunning() override {
    if (!patcher_.IsRunning())
      stopped_ = true;
    return !stopped_;
  }

  void OnTurn() override { Publish(false); }

  // Publishes now (force) or when the last publication is old enough to be redrawn.
  void Publish(bool force) {
    const uint32_t now = platform::TickCount();
    if (!force && uint32_t(now - last_publish_) < kPublishMs)
      return;
    last_publish_ = now;
    if (uint32_t(now - rate_tick_) >= 1000 && patcher_.owner) {
      if (rate_tick_ != 0 && patcher_.total_bytes_done >= rate_bytes) {
        const uint64_t bytes = patcher_.total_bytes_done - rate_bytes;
        const uint64_t rate = bytes * 1000 / uint64_t(now - rate_tick_);
        patcher_.owner->SetDownloadRate(int32_t(std::min<uint64_t>(rate, INT32_MAX)), -1);
      }
      rate_tick_ = now ? now : 1;
      rate_bytes = patcher_.total_bytes_done;
    }
    if (!in_flight_.empty()) {
      const FileWork& file = work_[in_flight_.front()];
      patcher_.current_name = file.entry->name;
      patcher_.file_bytes_done = file.position;
      patcher_.file_size = file.length ? file.length : file.entry->size;
    }
    patcher_.PostProgress();
  }

  bool failed() const { return failed_; }
  const EL_MessageList& failures() const { return failures_; }

private:
  static constexpr uint32_t kPublishMs = 40;
  EL_CrcPatcher& patcher_;
  std::vector<FileWork>& work_;
  std::atomic<bool>& stopped_;
  std::vector<size_t> in_flight_; // in the order they started
  uint32_t last_publish_ = 0;
  uint32_t rate_tick_ = 0;
  uint64_t rate_bytes = 0;
  bool failed_ = false;
  bool download_stage_ = false;
  EL_MessageList failures_;
};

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
  patcher.file_bytes_done = 0;
  patcher.file_size = 0;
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
  const fs::path root_path = root.empty() ? folder : root;
  GameFolders folders(root_path, *local_below_root);
  if (std::error_code ec;
      !folders.Open(fs::path(), false, ec) && ec == std::errc::too_many_symbolic_link_levels) {
    AddLinkRefused(messages, local_folder);
    return false;
  }

  // The quick pass: one stat per listed file. What it cannot settle (another size, no file, or
  // the same size with another time) becomes work for the second pass.
  const std::vector<EL_CrcEntry>& entries = table.Entries();
  std::vector<FileWork> work;
  std::vector<fs::path> listed_folders; // every folder the list names, each once
  std::set<fs::path> seen_folders;
  bool refused = false;
  uint64_t last_percent = 0;
  std::string open_text;  // the folder part of the last name, as listed
  fs::path open_relative; // the same as a path
  const platform::Folder* holder = nullptr;
  bool folder_is_link = false;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (k % 256 == 0 && !patcher.IsRunning())
      return false;
    const EL_CrcEntry& entry = entries[k];
    // The list comes from the server: a name may not reach outside the game folder.
    std::optional<ListedName> name = SplitListedName(folder, entry.name);
    if (!name) {
      AddLocalizedError(messages, u"CRC_NAME_REFUSED", entry.name);
      refused = true;
    } else {
      // Lists name the files of one folder together: the folder is opened once for them.
      if (k == 0 || name->folder != open_text) {
        open_text = name->folder;
        open_relative = fs::path(open_text);
        std::error_code ec;
        holder = folders.Open(open_relative, false, ec);
        folder_is_link = !holder && ec == std::errc::too_many_symbolic_link_levels;
        if (!folder_is_link && seen_folders.insert(open_relative).second)
          listed_folders.push_back(open_relative);
      }
      if (folder_is_link) {
        AddLinkRefused(messages, FromPath(folder / open_relative / name->file));
        refused = true;
      } else {
        std::error_code ec;
        const std::optional<platform::FileFacts> facts =
            holder ? holder->Facts(name->file.c_str(), ec) : std::nullopt;
        const bool fetch =
            !facts || facts->kind != platform::FileFacts::Kind::File || facts->size != entry.size;
        // A link is not the file: it is replaced by a real one, never read or timed.
        const bool confirm =
            !fetch && (patcher.verify_all || facts->write_time != ListedTime(entry));
        if (fetch || confirm) {
          FileWork file;
          file.entry = &entry;
          file.relative = open_relative / name->file;
          file.url = std::u16string(base_location) + entry.name;
          file.confirm_first = confirm;
          work.push_back(std::move(file));
        }
        if (fetch) {
          patcher.files_to_download += 1;
          patcher.total_bytes += entry.size;
        }
      }
    }
    // Publishes the share of the list examined whenever it grows by a percent.
    const uint64_t percent = uint64_t(k + 1) * 100 / entries.size();
    if (percent != last_percent || k + 1 == entries.size()) {
      last_percent = percent;
      if (EL_CrcPatcherOwner* owner = patcher.owner) {
        owner->SetFileFraction(float(k + 1) / float(entries.size()));
        owner->PostProgress();
      }
    }
  }
  if (work.empty()) {
    patcher.OnFileDone(EL_CrcEntry{}, 0);
    return !refused;
  }

  // Partial files of an interrupted run are kept only for files that may still be fetched;
  // those of files that are complete or no longer listed go, as do stale temporary files.
  std::map<fs::path, std::set<std::string>> keep;
  for (const FileWork& file : work)
    keep[file.relative.parent_path()].insert(file.relative.filename().string());
  for (const fs::path& relative : listed_folders) {
    if (const platform::Folder* holder = folders.Open(relative, false)) {
      const auto wanted = keep.find(relative);
      RemoveUnwantedPartials(*holder,
                             wanted == keep.end() ? std::set<std::string>() : wanted->second);
    }
  }

  // Room before work: what is still to fetch, the bytes on disk from an interrupted transfer
  // counting as fetched, plus the unpacked copy that a packed file needs beside its payload.
  uint64_t needed = 0;
  uint64_t largest_unpacked = 0;
  for (FileWork& file : work) {
    if (file.confirm_first)
      continue;
    uint64_t held = 0;
    if (const platform::Folder* holder = folders.Open(file.relative.parent_path(), false))
      held = EL_GameFileTarget(*holder, file.relative.filename(), *file.entry, file.url).Held();
    needed += file.entry->size - std::min<uint64_t>(held, file.entry->size);
    if (HasLzSuffix(file.url) && !HasLzSuffix(file.entry->name))
      largest_unpacked = std::max<uint64_t>(largest_unpacked, file.entry->size);
  }
  needed += largest_unpacked;
  if (const std::optional<uint64_t> free = folders.FreeBytes(); free && needed > *free) {
    if (messages)
      messages->AddFormat(EL_MessageList::kError,
                          LocalizedOr(u"NO_ROOM_FOR_FILES",
                                      u"Not enough free space in %s: the files to fetch need %s, "
                                      u"%s are free"),
                          FromPath(folder), SpaceText(needed), SpaceText(*free));
    return false;
  }

  std::atomic<bool> stopped{false};
  TransferProgress progress(patcher, work, stopped);
  EL_TransferPool pool(std::max<size_t>(patcher.connections, 1), progress);
  EL_MessageList early_failures;

  // Makes the file's folder levels and queues it. False when the folder cannot be made; the
  // reason is then in reasons.
  // game: the calling thread's folder handles; the target itself works with this thread's.
  auto queue = [&pool, &folder, &folders](GameFolders& game, FileWork& file, size_t id,
                                          EL_MessageList& reasons) {
    if (!file.target) {
      if (std::error_code ec; !game.Open(file.relative.parent_path(), true, ec)) {
        if (ec == std::errc::too_many_symbolic_link_levels)
          AddLinkRefused(&reasons, FromPath(folder / file.relative));
        else
          AddLocalizedError(&reasons, u"FAILED_CREATE_FILE");
        reasons.AddFormat(EL_MessageList::kError, u"%s - %s", Localized(u"FAILED_DOWNLOAD_FILE"),
                          file.url);
        return false;
      }
      file.target = std::make_unique<LazyTarget>(folders, file);
    }
    pool.Add(EL_TransferJob{.id = id, .url = file.url, .target = file.target.get()});
    return true;
  };

  // The second pass: files of the listed size but another time are confirmed by their CRC-32;
  // those that differ are fetched too (queued at once when queue_now, else marked).
  std::atomic<uint32_t> confirmed{0};
  std::atomic<uint32_t> unqueued{0};
  auto confirm_all = [&](GameFolders& game, EL_MessageList& reasons, bool queue_now) {
    for (size_t id = 0; id < work.size(); ++id) {
      FileWork& file = work[id];
      if (!file.confirm_first)
        continue;
      if (stopped || (!queue_now && !patcher.IsRunning()))
        return;
      const platform::Folder* holder = game.Open(file.relative.parent_path(), false);
      if (holder && ConfirmByCrc(*holder, file.relative.filename(), *file.entry)) {
        file.settled = true;
        ++confirmed;
        continue;
      }
      file.late = true;
      if (queue_now && !queue(game, file, id, reasons))
        ++unqueued;
    }
  };

  if (patcher.connections <= 1) {
    // One transfer at a time keeps the plain order: the whole check first, then every file in
    // the order of the list.
    confirm_all(folders, early_failures, false);
    for (size_t id = 0; id < work.size() && patcher.IsRunning(); ++id) {
      FileWork& file = work[id];
      if (!file.settled && !queue(folders, file, id, early_failures))
        ++unqueued;
    }
    pool.CloseQueue();
    if (patcher.IsRunning())
      pool.Run();
  } else {
    for (size_t id = 0; id < work.size(); ++id) {
      FileWork& file = work[id];
      if (!file.confirm_first && !queue(folders, file, id, early_failures))
        ++unqueued;
    }
    // The CRC check of the doubtful files runs beside the transfers, on its own thread with its
    // own folder handles; the transfers stay on this one.
    EL_MessageList checker_failures;
    std::thread checker([&] {
      GameFolders own(root_path, *local_below_root);
      confirm_all(own, checker_failures, true);
      pool.CloseQueue();
    });
    if (!pool.Run())
      stopped = true;
    checker.join();
    AppendMessages(&early_failures, checker_failures);
  }

  patcher.files_confirmed += confirmed;
  if (!patcher.IsRunning())
    return false;
  patcher.files_failed += unqueued;
  if (progress.failed() || unqueued > 0) {
    AppendMessages(messages, early_failures);
    AppendMessages(messages, progress.failures());
    return false;
  }
  patcher.OnAllDone();
  return !refused;
}
