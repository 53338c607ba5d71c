// EL_PatchThread: the worker that does all network and file work of a launcher run, in order:
// configuration (local and remote documents, notice, merge), deletions before patching, the
// foreground list, the ready point, the background list, deletions after patching, idle until
// stopped. It never touches a window: what the user sees travels as events posted to the
// receivers (panel and tray), and what it needs of the program goes through EL_PatchFrontEnd.
//
// Ownership: created with new. Detached (the launcher window), it deletes itself once its work
// function has returned and OnExit (which calls EL_PatchFrontEnd::OnThreadExit) has run.
// Joinable (a program that ends right after the run), the owner waits for it and deletes it, so
// the process never ends while the thread is still leaving wxWidgets' thread code. The receivers
// and the front end must outlive it. RequestStop may be called from any thread while it runs.
#pragma once

#include "config/patch_config.h"
#include "config/publisher_trust.h"
#include "config/web_origin.h"
#include "patch/crc_patcher.h"
#include "patch/launcher_files.h"
#include "patch/patch_events.h"
#include "patch/release_guard.h"
#include "patch/self_update.h"
#include "platform/platform.h"

#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EL_MessageList;
class EL_PatchFrontEnd;

// What the program read at startup and hands to the thread (the thread reads no globals).
struct EL_PatchThreadSettings {
  // The launcher's folder, absolute; the thread writes, deletes and starts only inside its tree.
  // Empty: the running executable's folder.
  std::u16string launcher_folder;
  // From the launcher settings file.
  std::u16string local_config_path;
  std::u16string remote_config_path;
  std::u16string language_path;
  // The publisher's product and keys, from the program's appended archive only. With keys, the
  // configuration and every file set must come with the publisher's signed statement.
  EL_PublisherTrust publisher_trust;
  // LAUNCH_* bits (launch/launch_flags.h).
  uint32_t launch_flags = 0;
  // From the command line and the settings file, for the launcher's self-update (run only when
  // self_update is set: the window launcher, not ostrel-patch).
  bool self_update = false;
  bool spawned = false;  // "-s"
  std::u16string prefix; // "-p"
  std::u16string param;  // "param"
  // How the CRC patcher works: files fetched at once (1..16; 1 fetches one after another), and
  // whether every file is confirmed by its CRC-32 whatever its write time says.
  size_t connections = 4;
  bool verify_all = false;
  // The per-user shared stop-request word (platform::SharedWord) that every launcher watches
  // while it idles. Tests give their own name, so they cannot stop each other.
  std::string shared_stop_word = "ostrel-stop-request";
  // The settings file's webOrigins, for the window's web views only; the thread ignores them.
  std::vector<EL_WebOrigin> web_origins;
};
// What the CRC patcher did with the listed files over all file sets of a run.
struct EL_PatchFileCounts {
  uint32_t confirmed = 0; // found intact by their CRC-32 (verify_all)
  uint32_t repaired = 0;  // fetched because they differed from their list (missing ones too)
  uint32_t failed = 0;
  // Of the repaired files, those updated by delta, with the bytes reused from files on disk and
  // the bytes fetched for them.
  uint32_t by_delta = 0;
  uint64_t delta_reused_bytes = 0;
  uint64_t delta_fetched_bytes = 0;

  bool operator==(const EL_PatchFileCounts&) const = default;
};

// How long the thread waits for the user's answer to a notice.
inline constexpr uint32_t kNoticeTimeoutMs = 3600000;

class EL_PatchThread : public wxThread, public EL_SelfUpdateOwner {
public:
  // panel receives every event; tray (may be null) receives the configuration event first.
  EL_PatchThread(wxEvtHandler* panel, wxEvtHandler* tray, EL_PatchFrontEnd* front_end,
                 EL_PatchThreadSettings settings, wxThreadKind kind = wxTHREAD_DETACHED);
  ~EL_PatchThread() override;

  // Any thread: asks every stage to wind down. Only ever changes from false to true.
  void RequestStop();

  // EL_CrcPatcherOwner, called on this thread by the stages and the CRC patcher.
  bool KeepRunning() override;
  void SetMainText(const std::u16string& text) override;
  void SetSubText(const std::u16string& text) override;
  void SetDetailText(const std::u16string& text) override;
  void SetFractions(float file_fraction, float total_fraction) override;
  void SetFileFraction(float file_fraction) override;
  void SetDownloadRate(int32_t rate, int32_t second_rate) override;
  void PostProgress() override;
  // A file has been fetched and put in place: ostrel-patch lists it. Meant to be called by the
  // patcher (as EL_CrcPatcherOwner) once the file is complete, on this thread.
  void OnFileFetched(const std::u16string& name) override;
  void ShowWarning(const std::u16string& text) override;

  // main_progress = f / steps_total + steps_done / steps_total; nothing without steps.
  void SetStepFraction(float fraction);

  // The shared stop-request word: when set, clears it and yields true.
  bool TakeSharedStopRequest();
  void ClearSharedStopRequest();

  // Notifications and boxes used by the stages and the self-update.
  void ShowNoticeBox(const std::u16string& text) override;
  void PostConfig(const EL_PatchConfig& configuration);
  void PostProgramStarted() override;
  void PostFinished();
  void PostReady(bool terminate);
  void PostError(const std::u16string& text) override;
  void ReleaseInstanceLock() override;
  bool ConfigurationSigned() const override { return config_signed_; }

  const EL_PatchThreadSettings& Settings() const { return settings_; }
  EL_SelfUpdate& SelfUpdate() { return self_update_; }

  // The effective configuration (valid after the configuration stage) and the folder it is
  // confined to; read by the self-update on this thread.
  const EL_PatchConfig& Configuration() const { return config_; }
  const std::filesystem::path& LauncherFolder() const { return launcher_folder_; }
  const EL_PatchProgress& Progress() const { return progress_; }
  // Read by the owner once the thread has ended (after its exit hook has run).
  const EL_PatchFileCounts& FileCounts() const { return file_counts_; }

protected:
  ExitCode Entry() override;
  void OnExit() override;

private:
  bool LockLauncherFolder(EL_MessageList& messages);
  bool LoadConfiguration(EL_MessageList& messages);
  // With the publisher's key: the configuration's signed statement, fetched beside it. False when
  // it is refused; an expired one is no failure but stops every update of this run.
  bool VerifyConfiguration(const std::string& text, EL_MessageList& messages);
  // With the publisher's key, the program to start must be a file of a signed file set.
  bool CheckProgramSigned(EL_MessageList& messages);
  bool ReadLocalConfiguration(EL_PatchConfig& local, EL_MessageList& messages);
  void WriteLocalConfiguration(int32_t notice_ver);
  void CreateCrcPatcher();
  void MakeCrcPatcher();
  void DeleteListedFiles(bool after_patch);
  bool RunPatchList(const std::vector<EL_PatchEntry>& list, EL_MessageList& messages);
  bool RequestNotice(const std::u16string& url, int32_t width, int32_t height);
  // Sleeps ms, or less when a stop is requested meanwhile.
  void IdleWait(uint32_t ms);
  void Post(const wxEvent& event);

  wxEvtHandler* panel_;
  wxEvtHandler* tray_;
  EL_PatchFrontEnd* front_end_;
  EL_PatchThreadSettings settings_;
  std::filesystem::path launcher_folder_; // absolute

  std::atomic<bool> stop_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;

  std::vector<EL_PatchEntry> foreground_;
  std::vector<EL_PatchEntry> background_;
  std::vector<EL_DeleteInfo> deletions_;
  EL_PatchConfig config_;
  EL_PatchProgress progress_;
  // Shared with the progress events in flight, which may outlive the thread.
  std::shared_ptr<EL_ProgressMailbox> progress_mailbox_ = std::make_shared<EL_ProgressMailbox>();
  std::unique_ptr<EL_CrcPatcher> patcher_;
  EL_PatchFileCounts file_counts_;
  ostrel::platform::SharedWord shared_stop_;
  EL_SelfUpdateSettings self_update_settings_;
  EL_SelfUpdate self_update_;
  EL_LauncherFiles launcher_files_;
  std::unique_ptr<EL_ReleaseGuard> release_guard_;
  // The configuration was verified with the publisher's key (never without one).
  bool config_signed_ = false;
  // The configuration is signed but past its expiry: nothing is updated, the game may start.
  bool release_expired_ = false;
  // Held from the configuration stage to the end of the deletions after patching.
  ostrel::platform::FolderLock folder_lock_;
};
