#include "patch/transfer_progress.h"

#include "base/locale_strings.h"
#include "patch/transfer_rate.h"
#include "platform/platform.h"

#include <algorithm>

void EL_TransferProgress::OnBytes(size_t job, int64_t bytes) {
  work_[job].counted += bytes;
  patcher_.CountBytes(bytes);
  // CountBytes also moves the file counter, which here follows one file only.
  patcher_.file_bytes_done = 0;
}

void EL_TransferProgress::OnJobStarted(size_t job) {
  if (!download_stage_) {
    download_stage_ = true;
    patcher_.SetStage(u"TORRENT_TOTAL_PROGRESS", u"TORRENT_STATE_DOWNLOADING");
  }
  if (work_[job].late) {
    patcher_.files_to_download += 1;
    patcher_.total_bytes += work_[job].entry->size;
  }
  in_flight_.push_back(job);
  Publish(in_flight_.size() == 1);
}

void EL_TransferProgress::OnJobPosition(size_t job, uint64_t position, uint64_t total) {
  work_[job].position = position;
  work_[job].length = total;
}

void EL_TransferProgress::OnServerBusy(size_t job, std::chrono::milliseconds wait) {
  work_[job].busy_until = ostrel::platform::TickCount() + uint32_t(wait.count());
  Publish(true);
}

void EL_TransferProgress::OnJobDone(size_t job, bool ok, const EL_MessageList& reasons) {
  EL_FileWork& file = work_[job];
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
    failures_.Append(reasons);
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

void EL_TransferProgress::OnDeltaDone(size_t job, bool placed) {
  EL_FileWork& file = work_[job];
  if (placed) {
    ++patcher_.files_repaired;
    if (patcher_.owner)
      patcher_.owner->OnFileFetched(file.entry->name);
  }
  // What arrived stays counted either way: it crossed the network.
  file.counted = 0;
  file.position = file.length = 0;
  const bool shown = !in_flight_.empty() && in_flight_.front() == job;
  if (shown && placed)
    Publish(true);
  std::erase(in_flight_, job);
  Publish(false);
}

bool EL_TransferProgress::KeepRunning() {
  if (!patcher_.IsRunning())
    stopped_ = true;
  return !stopped_;
}

void EL_TransferProgress::Publish(bool force) {
  const uint32_t now = ostrel::platform::TickCount();
  if (!force && uint32_t(now - last_publish_) < kPublishMs)
    return;
  last_publish_ = now;
  UpdateRate(now);
  if (!in_flight_.empty()) {
    EL_FileWork& file = work_[in_flight_.front()];
    patcher_.current_name = file.entry->name;
    if (file.busy_until) {
      // Signed: the tick count wraps at 32 bits, and a wait is far shorter than half of that.
      const int32_t left = int32_t(*file.busy_until - now);
      if (left > 0)
        patcher_.current_name = ServerBusyText(std::chrono::milliseconds(left));
      else
        file.busy_until.reset();
    }
    patcher_.file_bytes_done = file.position;
    patcher_.file_size = file.length ? file.length : file.entry->size;
  }
  patcher_.PostProgress();
}

// A new rate once a second has passed since the last one. The bytes done may go down (a refused
// file is taken back): that window shows no rate.
void EL_TransferProgress::UpdateRate(uint32_t now) {
  if (uint32_t(now - rate_tick_) < 1000 || !patcher_.owner)
    return;
  if (rate_tick_ != 0 && patcher_.total_bytes_done >= rate_bytes_)
    patcher_.owner->SetDownloadRate(
        BytesPerSecond(patcher_.total_bytes_done - rate_bytes_, now - rate_tick_), -1);
  rate_tick_ = now ? now : 1;
  rate_bytes_ = patcher_.total_bytes_done;
}
