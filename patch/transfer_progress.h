// Turns what the transfers of a file set report into the patcher's counters and the owner's
// progress record. The total counts every byte of the set once; the file gauge and the detail
// text follow the file that has been in flight longest (the detail tells the wait instead while
// that file waits for a busy server); the rate is that of the whole set over the last second or
// more.
//
// Threads: every call comes from the thread that runs the transfer pool. The patcher, the work
// list and the stop flag outlive the object; the work list is not resized while it lives.
#pragma once

#include "base/message_list.h"
#include "net/http_transfers.h"
#include "patch/crc_patcher.h"
#include "patch/file_work.h"

#include <atomic>
#include <cstdint>
#include <vector>

class EL_TransferProgress : public EL_TransferObserver {
public:
  // work: the jobs, indexed by job id. stopped: set once the patcher stops running, and read as
  // the stop request of the whole update (the CRC check beside the transfers reads it too).
  EL_TransferProgress(EL_CrcPatcher& patcher, std::vector<EL_FileWork>& work,
                      std::atomic<bool>& stopped)
      : patcher_(patcher), work_(work), stopped_(stopped) {}

  void OnBytes(size_t job, int64_t bytes) override;
  void OnJobStarted(size_t job) override;
  void OnJobPosition(size_t job, uint64_t position, uint64_t total) override;
  // While the file shown waits for a busy server, the detail text says so and counts down.
  void OnServerBusy(size_t job, std::chrono::milliseconds wait) override;
  // A failed job (unless the patcher was stopped) is counted as failed, and its reasons are
  // kept, followed by "FAILED_DOWNLOAD_FILE - <url>".
  void OnJobDone(size_t job, bool ok, const EL_MessageList& reasons) override;
  // A file updated by delta rather than by a transfer (its bytes come through OnBytes and
  // OnJobPosition like a transfer's): placed, or left to be fetched whole.
  void OnDeltaDone(size_t job, bool placed);
  bool KeepRunning() override;
  void OnTurn() override { Publish(false); }

  bool failed() const { return failed_; }
  const EL_MessageList& failures() const { return failures_; }

private:
  // Publishes now (force) or when the last publication is old enough to be redrawn.
  void Publish(bool force);
  void UpdateRate(uint32_t now);

  static constexpr uint32_t kPublishMs = 40;
  EL_CrcPatcher& patcher_;
  std::vector<EL_FileWork>& work_;
  std::atomic<bool>& stopped_;
  std::vector<size_t> in_flight_; // in the order they started
  uint32_t last_publish_ = 0;
  uint32_t rate_tick_ = 0;
  uint64_t rate_bytes_ = 0;
  bool failed_ = false;
  bool download_stage_ = false;
  EL_MessageList failures_;
};
