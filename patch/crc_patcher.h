// EL_CrcPatcher carries the byte counters and the current file of one patch run, and is the
// sink through which a transfer reports progress and asks whether to go on. Lives on the patch
// thread; the owner (the patch thread) turns what it is told into progress events.
#pragma once

#include "base/crc_entry.h"
#include "net/progress_sink.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What a patcher needs of the thread that owns it. Implemented by EL_PatchThread (and by tests).
class EL_CrcPatcherOwner {
public:
  virtual ~EL_CrcPatcherOwner() = default;
  // False once the thread is asked to stop.
  virtual bool KeepRunning() = 0;
  // Status texts of the progress record.
  virtual void SetMainText(const std::u16string& text) = 0;
  virtual void SetSubText(const std::u16string& text) = 0;
  virtual void SetDetailText(const std::u16string& text) = 0;
  // The file fraction is stored as it is; the total fraction of the current entry is folded into
  // the overall progress of the run.
  virtual void SetFractions(float file_fraction, float total_fraction) = 0;
  virtual void SetFileFraction(float file_fraction) = 0;
  // Bytes per second of the current file, and the second rate value (-1: not shown).
  virtual void SetDownloadRate(int32_t rate, int32_t second_rate) = 0;
  // Publishes the progress record (posts a progress event).
  virtual void PostProgress() = 0;
  // Something skipped without failing the run, for the user to know (unreadable list lines).
  virtual void ShowWarning(const std::u16string& /*text*/) {}
  // A listed file was fetched, verified and put in place (name as the list gives it).
  virtual void OnFileFetched(const std::u16string& /*name*/) {}
};

// The progress detail while a busy server (429, 503) is waited for, with the seconds left
// rounded up: "The server is busy; trying again in 42 s".
std::u16string ServerBusyText(std::chrono::milliseconds left);
// The waiting report of a document fetch (HttpDownloadToMemory): shows ServerBusyText as the
// owner's detail text while the wait lasts and clears it once it is over. Empty without an
// owner.
std::function<void(std::chrono::milliseconds)> ServerBusyNotice(EL_CrcPatcherOwner* owner);

class EL_LauncherFiles;
class EL_ReleaseGuard;

class EL_CrcPatcher : public EL_ProgressSink {
public:
  explicit EL_CrcPatcher(EL_CrcPatcherOwner* owner = nullptr) : owner(owner) {}
  virtual ~EL_CrcPatcher() = default;

  // Adds to (or takes back from) file_bytes_done and total_bytes_done, never below 0.
  void CountBytes(int64_t bytes) override;
  // After every received chunk: position reached in the current download and its length.
  void OnProgress(uint64_t position, uint64_t total) override;
  virtual void OnFileDone(const EL_CrcEntry& entry, uint64_t size);
  virtual void OnAllDone();
  // The owner's running check; true without an owner.
  bool IsRunning() override;

  // Publishes the counters to the owner: total and file fractions (0 for 0/0), the detail text
  // (current file name), then a progress event. Nothing without an owner.
  void PostProgress();
  // Shows a stage of the run: the localized main text and sub text (none for an empty sub_key),
  // an empty detail text, then a progress event. Nothing without an owner.
  void SetStage(std::u16string_view main_key, std::u16string_view sub_key);

  EL_CrcPatcherOwner* owner = nullptr;
  uint32_t files_to_download = 0;
  uint64_t file_bytes_done = 0;
  uint64_t file_size = 0;
  uint64_t total_bytes_done = 0;
  uint64_t total_bytes = 0;
  uint64_t rate_start_bytes = 0;
  std::u16string current_name;
  uint32_t rate_start_tick = 0;

  // How files are checked and fetched (set by the owner before a run).
  size_t connections = 4;  // transfers at once; 1 fetches one file after another
  bool verify_all = false; // confirm every file by its CRC-32, whatever its write time says
  // The launcher's own files, which no list may name (none: every confined name is a game file),
  // and the guard that every file set's manifest must pass when the launcher carries the
  // publisher's key (none: lists are taken unsigned). Both outlive the patcher.
  const EL_LauncherFiles* launcher_files = nullptr;
  EL_ReleaseGuard* release_guard = nullptr;
  // Files of all lists so far: confirmed by their CRC-32 (verify_all), fetched again because
  // they differed from the list (missing ones included), and failed.
  uint32_t files_confirmed = 0;
  uint32_t files_repaired = 0;
  uint32_t files_failed = 0;
  // Of the repaired files, those updated by delta, the bytes of them copied from files on disk
  // and the bytes fetched for them (chunk index included).
  uint32_t files_by_delta = 0;
  uint64_t delta_reused_bytes = 0;
  uint64_t delta_fetched_bytes = 0;
};
