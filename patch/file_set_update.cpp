#include "patch/file_set_update.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/http_url.h"
#include "patch/crc_confirm.h"
#include "patch/delta_update.h"
#include "patch/game_file_target.h"
#include "patch/listed_name.h"
#include "patch/local_index_store.h"
#include "patch/transfer_progress.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

// Figures in messages about space: MiB with one decimal, and the exact bytes.
std::u16string SpaceText(uint64_t bytes) {
  char text[64];
  snprintf(text, sizeof text, "%.1f MiB (%llu bytes)", double(bytes) / (1024.0 * 1024.0),
           static_cast<unsigned long long>(bytes));
  return Utf8ToWide(text);
}

} // namespace

EL_FileSetUpdate::EL_FileSetUpdate(EL_CrcPatcher& patcher, const EL_CrcTable& table,
                                   std::u16string_view base_location,
                                   std::u16string_view local_folder, EL_MessageList* messages,
                                   const fs::path& root, const EL_SetChunkIndexes* chunks)
    : patcher_(patcher), table_(table), base_location_(base_location), local_folder_(local_folder),
      messages_(messages), root_(root), chunks_(chunks) {}

bool EL_FileSetUpdate::Run() {
  if (!Start() || !Scan())
    return false;
  Plan();
  if (work_.empty()) {
    patcher_.OnFileDone(EL_CrcEntry{}, 0);
    return !refused_;
  }
  DeleteUnwantedPartials();
  return MakeRoom() && Fetch();
}

bool EL_FileSetUpdate::Start() {
  if (!patcher_.IsRunning())
    return false;
  patcher_.files_to_download = 0;
  patcher_.total_bytes = 0;
  patcher_.total_bytes_done = 0;
  patcher_.file_bytes_done = 0;
  patcher_.file_size = 0;
  patcher_.rate_start_tick = 0;
  if (table_.Empty()) {
    if (messages_)
      messages_->Add(Localized(u"INVALID_CRC_TABLE"), EL_MessageList::kError);
    return false;
  }
  patcher_.SetStage(u"TORRENT_STATE_CHECKING", u"");

  folder_ = ToPath(local_folder_).lexically_normal();
  const std::optional<fs::path> local_below_root = LocalBelowRoot(root_, folder_);
  if (!local_below_root) {
    AddLocalizedError(messages_, u"CRC_NAME_REFUSED", local_folder_);
    return false;
  }
  local_below_root_ = *local_below_root;
  if (patcher_.launcher_files)
    launcher_names_ = patcher_.launcher_files->Below(folder_);
  root_path_ = root_.empty() ? folder_ : root_;
  folders_.emplace(root_path_, local_below_root_);
  if (std::error_code ec;
      !folders_->Open(fs::path(), false, ec) && ec == std::errc::too_many_symbolic_link_levels) {
    AddLinkRefused(messages_, local_folder_);
    return false;
  }
  return true;
}

// Scan ------------------------------------------------------------------------------------------

// The scan goes through the list in blocks of this many names; the patch thread asks whether to
// go on before each block it takes.
constexpr size_t kScanBlock = 256;
// From this many names on, other threads scan blocks beside the patch thread: the stat calls
// of a large set are most of an up-to-date run, and they scale with the cores.
constexpr size_t kParallelScanNames = 4096;
constexpr unsigned kMaxScanThreads = 4;

bool EL_FileSetUpdate::Scan() {
  const size_t count = table_.Entries().size();
  scan_blocks_.resize((count + kScanBlock - 1) / kScanBlock);
  const unsigned threads =
      count < kParallelScanNames
          ? 1
          : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxScanThreads);
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    helpers.emplace_back([this] {
      EL_GameFolders own(root_path_, local_below_root_);
      ScanShare unused;
      ScanBlocks(own, false, unused);
    });
  }
  ScanShare share;
  ScanBlocks(*folders_, true, share);
  for (std::thread& helper : helpers)
    helper.join();
  if (!scan_stopped_ && share.examined != count)
    PublishScanShare(count, share); // helpers finished the last blocks
  MergeScanBlocks();
  return !scan_stopped_;
}

void EL_FileSetUpdate::ScanBlocks(EL_GameFolders& folders, bool publishing, ScanShare& share) {
  const std::vector<EL_CrcEntry>& entries = table_.Entries();
  for (;;) {
    const size_t index = next_scan_block_++;
    if (index >= scan_blocks_.size() || scan_stopped_)
      return;
    if (publishing && !patcher_.IsRunning()) {
      scan_stopped_ = true;
      return;
    }
    const size_t begin = index * kScanBlock;
    const size_t end = std::min(begin + kScanBlock, entries.size());
    ScanCursor at;
    for (size_t k = begin; k < end; ++k) {
      ScanEntry(entries[k], folders, at, scan_blocks_[index]);
      if (publishing)
        PublishScanShare(examined_ + (k + 1 - begin), share);
    }
    examined_ += end - begin;
  }
}

void EL_FileSetUpdate::ScanEntry(const EL_CrcEntry& entry, EL_GameFolders& folders, ScanCursor& at,
                                 ScanBlock& block) {
  // The list comes from the server: a name may not reach outside the game folder.
  const std::optional<EL_ListedName> name = SplitListedName(folder_, entry.name, at.name_storage);
  if (!name) {
    block.refusals.push_back(Refusal{&entry, fs::path()});
    return;
  }
  if (!launcher_names_.Empty() && launcher_names_.Matches(name->folder, name->file)) {
    block.refusals.push_back(Refusal{&entry, fs::path(), true});
    return;
  }
  // Lists name the files of one folder together: the folder is opened once for them.
  if (!at.entered || name->folder != at.folder_text)
    EnterFolder(name->folder, folders, at, block);
  if (at.folder_is_link) {
    block.refusals.push_back(Refusal{&entry, at.folder / name->file});
    return;
  }
  std::error_code ec;
  const std::optional<platform::FileFacts> facts =
      at.holder ? at.holder->Facts(name->file.data(), ec) : std::nullopt;
  // A link is not the file: it is replaced by a real one, never read or timed.
  const bool same_size =
      facts && facts->kind == platform::FileFacts::Kind::File && facts->size == entry.size;
  if (same_size && !patcher_.verify_all && facts->write_time == ListedTime(entry))
    return;
  const bool present = facts && facts->kind == platform::FileFacts::Kind::File && facts->size > 0;
  block.findings.push_back(Finding{&entry, at.folder / name->file, same_size, present});
}

void EL_FileSetUpdate::EnterFolder(std::string_view folder_text, EL_GameFolders& folders,
                                   ScanCursor& at, ScanBlock& block) {
  at.entered = true;
  at.folder_text = folder_text;
  at.folder = fs::path(at.folder_text);
  std::error_code ec;
  at.holder = folders.Open(at.folder, false, ec);
  at.folder_is_link = !at.holder && ec == std::errc::too_many_symbolic_link_levels;
  if (!at.folder_is_link && (block.folders.empty() || block.folders.back() != at.folder))
    block.folders.push_back(at.folder);
}

// Publishes the share of the list examined whenever it grows by a percent.
void EL_FileSetUpdate::PublishScanShare(size_t examined, ScanShare& share) {
  const size_t count = table_.Entries().size();
  const uint64_t percent = uint64_t(examined) * 100 / count;
  if (percent == share.percent && examined != count)
    return;
  share.percent = percent;
  share.examined = examined;
  if (EL_CrcPatcherOwner* owner = patcher_.owner) {
    owner->SetFileFraction(float(examined) / float(count));
    owner->PostProgress();
  }
}

// The findings, refusals and folders of every block, in the order of the list. The messages are
// made here, on the calling thread: the table of localized texts is made on first use, unguarded.
void EL_FileSetUpdate::MergeScanBlocks() {
  std::set<fs::path> seen;
  for (ScanBlock& block : scan_blocks_) {
    for (fs::path& folder : block.folders)
      if (seen.insert(folder).second)
        listed_folders_.push_back(std::move(folder));
    for (const Refusal& refusal : block.refusals) {
      if (refusal.launcher_file)
        AddLauncherFileRefused(messages_, refusal.entry->name);
      else if (refusal.link.empty())
        AddLocalizedError(messages_, u"CRC_NAME_REFUSED", refusal.entry->name);
      else
        AddLinkRefused(messages_, FromPath(folder_ / refusal.link));
      refused_ = true;
    }
    std::move(block.findings.begin(), block.findings.end(), std::back_inserter(findings_));
  }
  scan_blocks_ = {};
}

// Plan and delete -------------------------------------------------------------------------------

// Every file the scan did not settle is fetched from the file set's location; one of the listed
// size is confirmed by its CRC-32 first and counted only once that fails. One whose new content
// has a signed chunk index and whose old copy is there is tried by delta first: its bytes are
// counted as they are asked, not by its size.
void EL_FileSetUpdate::Plan() {
  std::map<EL_Sha256Digest, const EL_SignedChunkIndex*> indexed;
  if (chunks_)
    for (const EL_SignedChunkIndex& index : chunks_->indexes)
      indexed.emplace(index.file_sha256, &index);
  work_.reserve(findings_.size());
  for (Finding& found : findings_) {
    EL_FileWork file;
    file.entry = found.entry;
    file.relative = std::move(found.relative);
    file.url = base_location_ + found.entry->name;
    file.confirm_first = found.same_size;
    if (const auto index = found.entry->sha256 ? indexed.find(*found.entry->sha256) : indexed.end();
        found.present && index != indexed.end())
      file.delta_index = index->second;
    if (!file.confirm_first) {
      patcher_.files_to_download += 1;
      if (!file.delta_index)
        patcher_.total_bytes += found.entry->size;
    }
    // Partial files of an interrupted run are kept only for files that may still be fetched.
    keep_[file.relative.parent_path()].insert(file.relative.filename().string());
    work_.push_back(std::move(file));
  }
  findings_ = {};
}

// Partial files of files that are complete or no longer listed go, as do stale temporary files.
void EL_FileSetUpdate::DeleteUnwantedPartials() {
  for (const fs::path& relative : listed_folders_) {
    if (const platform::Folder* holder = folders_->Open(relative, false)) {
      const auto wanted = keep_.find(relative);
      RemoveUnwantedPartials(*holder,
                             wanted == keep_.end() ? std::set<std::string>() : wanted->second);
    }
  }
}

// Make room -------------------------------------------------------------------------------------

// Room before work: what is still to fetch, the bytes on disk from an interrupted transfer
// counting as fetched, plus the unpacked copy that a packed file needs beside its payload.
bool EL_FileSetUpdate::MakeRoom() {
  uint64_t needed = 0;
  uint64_t largest_unpacked = 0;
  for (EL_FileWork& file : work_) {
    if (file.confirm_first)
      continue;
    uint64_t held = 0;
    if (const platform::Folder* holder = folders_->Open(file.relative.parent_path(), false))
      held = EL_GameFileTarget(*holder, file.relative.filename(), *file.entry, file.url).Held();
    needed += file.entry->size - std::min<uint64_t>(held, file.entry->size);
    if (HasLzSuffix(file.url) && !HasLzSuffix(file.entry->name))
      largest_unpacked = std::max<uint64_t>(largest_unpacked, file.entry->size);
  }
  needed += largest_unpacked;
  const std::optional<uint64_t> free = folders_->FreeBytes();
  if (!free || needed <= *free)
    return true;
  if (messages_)
    messages_->AddFormat(EL_MessageList::kError,
                         LocalizedOr(u"NO_ROOM_FOR_FILES",
                                     u"Not enough free space in %s: the files to fetch need %s, "
                                     u"%s are free"),
                         FromPath(folder_), SpaceText(needed), SpaceText(*free));
  return false;
}

// Fetch -----------------------------------------------------------------------------------------

bool EL_FileSetUpdate::Fetch() {
  EL_TransferProgress progress(patcher_, work_, stopped_);
  EL_TransferPool pool(std::max<size_t>(patcher_.connections, 1), progress);
  EL_MessageList early_failures;
  FetchByDelta(progress);
  if (stopped_ || !patcher_.IsRunning())
    return false;
  if (patcher_.connections <= 1)
    FetchInListOrder(pool, early_failures);
  else
    FetchBesideCheck(pool, early_failures);

  patcher_.files_confirmed += confirmed_;
  if (!patcher_.IsRunning())
    return false;
  patcher_.files_failed += unqueued_;
  if (progress.failed() || unqueued_ > 0) {
    if (messages_) {
      messages_->Append(early_failures);
      messages_->Append(progress.failures());
    }
    return false;
  }
  patcher_.OnAllDone();
  return !refused_;
}

namespace {

// A delta update's bytes reach the gauge and the rate as a transfer's do: what crosses the
// network, asked and arrived, rather than the file's size.
class DeltaProgress : public EL_DeltaObserver {
public:
  DeltaProgress(EL_CrcPatcher& patcher, EL_TransferProgress& progress, size_t job,
                const EL_FileWork& file)
      : patcher_(patcher), progress_(progress), job_(job), file_(file) {}

  void OnAsking(uint64_t bytes) override {
    patcher_.total_bytes += bytes;
    progress_.OnJobPosition(job_, file_.position, file_.length + bytes);
  }
  void OnArrived(uint64_t bytes) override {
    progress_.OnBytes(job_, int64_t(bytes));
    progress_.OnJobPosition(job_, file_.position + bytes, file_.length);
    progress_.OnTurn();
  }
  bool KeepRunning() override { return progress_.KeepRunning(); }

private:
  EL_CrcPatcher& patcher_;
  EL_TransferProgress& progress_;
  size_t job_;
  const EL_FileWork& file_;
};

// The URL as the transfers send it.
std::optional<std::string> RequestUrl(std::u16string_view url) {
  EL_HttpUrl parts;
  if (!SplitHttpUrl(url, parts, nullptr))
    return std::nullopt;
  return MakeCurlUrl(parts, WideToUtf8(UrlEncode(WideToUtf8(parts.path))));
}

} // namespace

void EL_FileSetUpdate::FetchByDelta(EL_TransferProgress& progress) {
  if (!chunks_ || std::none_of(work_.begin(), work_.end(),
                               [](const EL_FileWork& file) { return file.delta_index; }))
    return;
  EL_LocalIndexStore store(root_path_);
  // Listed files in place whose content has an index in this release: big files, which the
  // launcher may keep a local index of; the files this loop places join them.
  std::vector<EL_DeltaOtherFile> others;
  std::set<const EL_CrcEntry*> to_fetch;
  for (const EL_FileWork& file : work_)
    to_fetch.insert(file.entry);
  std::set<EL_Sha256Digest> indexed;
  for (const EL_SignedChunkIndex& index : chunks_->indexes)
    indexed.insert(index.file_sha256);
  std::string storage;
  for (const EL_CrcEntry& entry : table_.Entries()) {
    if (!entry.sha256 || !indexed.contains(*entry.sha256) || to_fetch.contains(&entry))
      continue;
    const std::optional<EL_ListedName> name = SplitListedName(folder_, entry.name, storage);
    if (name && (launcher_names_.Empty() || !launcher_names_.Matches(name->folder, name->file)))
      others.push_back({&entry, fs::path(name->folder) / fs::path(name->file)});
  }

  for (size_t id = 0; id < work_.size(); ++id) {
    EL_FileWork& file = work_[id];
    if (!file.delta_index)
      continue;
    if (!patcher_.IsRunning()) {
      stopped_ = true;
      return;
    }
    if (file.confirm_first) {
      // Its size is the listed one: it may still be the listed file.
      const platform::Folder* holder = folders_->Open(file.relative.parent_path(), false);
      if (holder && ConfirmByCrc(*holder, file.relative.filename(), *file.entry)) {
        file.settled = true;
        ++confirmed_;
        continue;
      }
      file.confirm_first = false;
      patcher_.files_to_download += 1;
    }
    const std::optional<std::string> file_url = RequestUrl(file.url);
    const std::optional<std::string> index_url =
        RequestUrl(chunks_->location + Utf8ToWide(Sha256Hex(file.delta_index->file_sha256)));
    if (!file_url || !index_url) {
      patcher_.total_bytes += file.entry->size;
      continue; // the transfer reports the bad URL
    }
    const EL_DeltaTarget target{.entry = file.entry,
                                .relative = file.relative,
                                .file_url = *file_url,
                                .index_url = *index_url,
                                .index = *file.delta_index};
    progress.OnJobStarted(id);
    DeltaProgress observer(patcher_, progress, id, file);
    EL_DeltaUpdate update(*folders_, store, local_below_root_, patcher_.connections, observer);
    const EL_DeltaOutcome outcome = update.Run(target, others);
    progress.OnDeltaDone(id, outcome == EL_DeltaOutcome::Placed);
    if (outcome == EL_DeltaOutcome::Stopped) {
      stopped_ = true;
      return;
    }
    if (outcome == EL_DeltaOutcome::Placed) {
      file.settled = true;
      patcher_.files_by_delta += 1;
      patcher_.delta_reused_bytes += update.reused_bytes();
      patcher_.delta_fetched_bytes += update.fetched_bytes();
      others.push_back({file.entry, file.relative});
      continue;
    }
    // Fetched whole after all: the file's size joins the work still to do.
    patcher_.total_bytes += file.entry->size;
    if (patcher_.owner)
      patcher_.owner->ShowWarning(
          FormatArgs(LocalizedOr(u"DELTA_FALLBACK", u"%s is fetched whole: %s"),
                     EL_FormatArgs{EL_FormatArg(file.entry->name), EL_FormatArg(update.reason())}));
  }
}

// One transfer at a time keeps the plain order: the whole check first, then every file in the
// order of the list.
void EL_FileSetUpdate::FetchInListOrder(EL_TransferPool& pool, EL_MessageList& failures) {
  ConfirmDoubtful(*folders_, failures, nullptr);
  for (size_t id = 0; id < work_.size() && patcher_.IsRunning(); ++id) {
    EL_FileWork& file = work_[id];
    if (!file.settled && !Queue(pool, *folders_, file, id, failures))
      ++unqueued_;
  }
  pool.CloseQueue();
  if (patcher_.IsRunning())
    pool.Run();
}

// The CRC check of the doubtful files runs beside the transfers, on its own thread with its own
// folder handles; the transfers stay on this one.
void EL_FileSetUpdate::FetchBesideCheck(EL_TransferPool& pool, EL_MessageList& failures) {
  for (size_t id = 0; id < work_.size(); ++id) {
    EL_FileWork& file = work_[id];
    if (!file.confirm_first && !file.settled && !Queue(pool, *folders_, file, id, failures))
      ++unqueued_;
  }
  EL_MessageList checker_failures;
  std::thread checker([&] {
    EL_GameFolders own(root_path_, local_below_root_);
    ConfirmDoubtful(own, checker_failures, &pool);
    pool.CloseQueue();
  });
  if (!pool.Run())
    stopped_ = true;
  checker.join();
  failures.Append(checker_failures);
}

// On the checker thread (with pool) the patcher is not asked whether to go on: its owner belongs
// to the patch thread, which sets stopped_ for both.
void EL_FileSetUpdate::ConfirmDoubtful(EL_GameFolders& game, EL_MessageList& reasons,
                                       EL_TransferPool* pool) {
  for (size_t id = 0; id < work_.size(); ++id) {
    EL_FileWork& file = work_[id];
    if (!file.confirm_first)
      continue;
    if (stopped_ || (!pool && !patcher_.IsRunning()))
      return;
    const platform::Folder* holder = game.Open(file.relative.parent_path(), false);
    if (holder && ConfirmByCrc(*holder, file.relative.filename(), *file.entry)) {
      file.settled = true;
      ++confirmed_;
      continue;
    }
    file.late = true;
    if (pool && !Queue(*pool, game, file, id, reasons))
      ++unqueued_;
  }
}

bool EL_FileSetUpdate::Queue(EL_TransferPool& pool, EL_GameFolders& game, EL_FileWork& file,
                             size_t id, EL_MessageList& reasons) {
  if (!file.target) {
    if (std::error_code ec; !game.Open(file.relative.parent_path(), true, ec)) {
      if (ec == std::errc::too_many_symbolic_link_levels)
        AddLinkRefused(&reasons, FromPath(folder_ / file.relative));
      else
        AddLocalizedError(&reasons, u"FAILED_CREATE_FILE");
      reasons.AddFormat(EL_MessageList::kError, u"%s - %s", Localized(u"FAILED_DOWNLOAD_FILE"),
                        file.url);
      return false;
    }
    // The target works with the transfer thread's folder handles, whichever thread queues it.
    file.target =
        std::make_unique<EL_LazyFileTarget>(*folders_, file.relative, *file.entry, file.url);
  }
  pool.Add(EL_TransferJob{.id = id, .url = file.url, .target = file.target.get()});
  return true;
}
