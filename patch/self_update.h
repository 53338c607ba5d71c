// The launcher's self-update: when the server publishes another launcher (new_patcher_crc32 and
// new_patcher_url), it is downloaded beside this one (new_patcher_path), checked, and started with
// "-u <current launcher>"; that instance ends this one, copies itself over cur_patcher_path and
// starts the copy with "-s", which deletes the downloaded file.
//
// A downloaded launcher is code that runs on the player's machine, so it is started only when its
// Ed25519 signature (new_patcher_sig of the remote configuration) verifies against the
// publisher's key from the launcher settings file (update_public_key). Without a key nothing
// downloaded is ever started; the player is told once per run.
//
// Runs on the patch thread. Nothing here throws; every failure is a false result, and what the
// player must know is shown through the owner's notice box.
#pragma once

#include "config/patch_config.h"
#include "patch/crc_patcher.h"

#include <cstdint>
#include <filesystem>
#include <string>

// What the self-update needs of the thread that runs it. Implemented by EL_PatchThread.
class EL_SelfUpdateOwner : public EL_CrcPatcherOwner {
public:
  // A message box the player closes; returns once it has been closed.
  virtual void ShowNoticeBox(const std::u16string& text) = 0;
  // Tells the window that another launcher has taken over (it hides and closes).
  virtual void PostProgramStarted() = 0;
  virtual void PostError(const std::u16string& text) = 0;
  // Lets the launcher about to be started take the single-instance lock.
  virtual void ReleaseInstanceLock() = 0;
};

// From the command line and the launcher settings file.
struct EL_SelfUpdateSettings {
  bool spawned = false;             // "-s": started by an update
  std::u16string prefix;            // "-p", passed on to the launcher started
  uint32_t launch_flags = 0;        // LAUNCH_* bits
  std::u16string update_public_key; // hex; empty: no downloaded launcher is started
  std::filesystem::path executable; // the running launcher; empty: this process's executable
};

// Arguments for the new launcher: -u "cur_patcher_path" [-p "prefix"].
std::u16string NewPatcherArguments(std::u16string_view cur_patcher_path,
                                   std::u16string_view prefix);
// Arguments for the restarted current launcher: -s [-p "prefix"].
std::u16string RestartArguments(std::u16string_view prefix);

class EL_SelfUpdate {
public:
  // config and settings are read at each call (the configuration is complete only after the
  // configuration stage); all three must outlive this object.
  EL_SelfUpdate(EL_SelfUpdateOwner& owner, const EL_PatchConfig& config,
                const EL_SelfUpdateSettings& settings);

  // The running launcher is the one at new_patcher_path (ASCII case ignored).
  bool IsRunningNewPatcher() const;
  // Makes sure a launcher file with the expected CRC-32 lies at new_patcher_path (downloading
  // it when needed); running as the new launcher, only checks cur_patcher_path.
  bool PrepareNewPatcher(bool running_as_new);
  // Starts the verified new launcher with -u when this launcher is not the expected one.
  bool StartNewPatcher();
  // Running as the new launcher: copies it over cur_patcher_path and starts that with -s.
  bool ReplaceCurrentPatcher();
  // The whole sequence at the end of the configuration stage.
  void RunSequence();

private:
  std::filesystem::path Executable() const;
  bool ComputeRunningCrc(uint32_t* crc) const;
  // An update is published (CRC not 0, a path to fetch it to) and this launcher's own CRC-32 is
  // known; a box says which is missing otherwise.
  bool UpdatePublished(uint32_t* running_crc);
  // Reads the file and checks its signature; says why once per run when it cannot be trusted.
  bool LoadVerifiedLauncher(const std::u16string& path, std::string& content);
  bool Start(const std::u16string& path, const std::u16string& arguments);

  EL_SelfUpdateOwner& owner_;
  const EL_PatchConfig& config_;
  const EL_SelfUpdateSettings& settings_;
  bool told_no_key_ = false;
  bool told_bad_signature_ = false;
};
