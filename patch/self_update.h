// The launcher's self-update. When the configuration publishes another launcher
// (new_patcher_crc32 not 0, new_patcher_url) with a version above this one, it is downloaded into
// the launcher's private staging folder "<launcher folder>/.ostrel/update/", under the running
// launcher's own file name, and started from there with "-u <running launcher>"; that instance
// (RunUpdateStep) ends this one, copies its own running image over it and starts the copy with
// "-s", which removes the staged file.
//
// A downloaded launcher is code that runs on the player's machine, so it is started only when
// the configuration that names it was verified by the publisher's signature, and only the very
// bytes that configuration describes (new_patcher_sha256, new_patcher_size) with a version above
// the running launcher's (new_patcher_version: an older signed launcher is never taken again).
// The check reads the file through the descriptor that is then started, so nothing can be
// swapped in between. Without a signed configuration nothing is downloaded or started; the
// player is told once per run.
//
// new_patcher_path and cur_patcher_path are still read (and confined to the launcher's folder)
// for older configurations, but decide nothing any more: where a launcher is written and which
// one is replaced follow from the running launcher alone.
//
// Runs on the patch thread. Nothing here throws; every failure is a false result, and what the
// player must know is shown through the owner's notice box.
#pragma once

#include "base/message_list.h"
#include "config/patch_config.h"
#include "patch/crc_patcher.h"
#include "patch/launcher_files.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // True only when this launcher carries the publisher's key and the configuration's signed
  // statement verified against it: the new_patcher_* attributes can then be trusted.
  virtual bool ConfigurationSigned() const = 0;
};

// From the command line.
struct EL_SelfUpdateSettings {
  bool spawned = false;             // "-s": started by an update
  std::u16string prefix;            // "-p", passed on to the launcher started
  uint32_t launch_flags = 0;        // LAUNCH_* bits
  std::filesystem::path executable; // the running launcher; empty: this process's executable
};

// The staging folder below the launcher's private folder (kPrivateFolderName).
inline constexpr char kUpdateFolderName[] = "update";

// Opens (making missing levels) the launcher's private folder ".ostrel/update" below
// launcher_folder without following a link. Each level must belong to this user; one that
// others may enter is closed to them (mode 0700). False, with the reason in messages, when a
// level is a link, belongs to someone else or cannot be made.
bool OpenUpdateFolder(const ostrel::platform::Folder& launcher_folder,
                      ostrel::platform::Folder& update_folder, EL_MessageList* messages);

// Arguments for the new launcher: -u "running launcher" [-p "prefix"].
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

  // The running launcher is the staged one (it lies in the staging folder). Such a launcher
  // neither downloads nor starts another.
  bool IsRunningNewPatcher() const;
  // Makes sure the staging folder holds the published launcher, verified (downloading it when
  // needed); StartNewPatcher starts nothing before this held. False when no newer launcher is
  // published, the configuration is not signed, or the file cannot be had.
  bool PrepareNewPatcher();
  // After the player was told, checks the staged launcher once more through the descriptor that
  // is then started with -u.
  bool StartNewPatcher();
  // The whole sequence at the end of the configuration stage.
  void RunSequence();

private:
  std::filesystem::path Executable() const;
  // An update is published (CRC not 0, a URL) with a version above this launcher's.
  bool NewerPublished() const;
  // The running program's own bytes are those the configuration describes.
  bool RunningIsPublished() const;
  // Asks the owner; says once per run when the configuration was not signed.
  bool Trusted();
  bool OpenStaging(ostrel::platform::Folder& folder);
  // The staged file, opened for reading, when its size and SHA-256 are the published ones.
  bool OpenVerified(const ostrel::platform::Folder& folder, ostrel::platform::NativeFile& file);
  void TellMismatch();
  bool Download(const ostrel::platform::Folder& folder);
  bool Start(const ostrel::platform::NativeFile& program);
  void RemoveStaged();

  EL_SelfUpdateOwner& owner_;
  const EL_PatchConfig& config_;
  const EL_SelfUpdateSettings& settings_;
  bool told_unsigned_ = false;
  bool told_mismatch_ = false;
  bool prepared_ = false; // the staged file was the published one when this run looked
  bool started_ = false;
};

// The update step ("-u target") of a launcher that the self-update started from the staging
// folder. target must be the launcher that started it: the file in the launcher's folder (the
// staging folder's grandparent) with the running launcher's own file name; anything else is
// refused with a message. The processes running that file (and only that file) are ended, the
// running image is copied over it with the safe replace, and the copy is started with -s.
struct EL_UpdateStep {
  std::filesystem::path running; // the running launcher, as the system names it
  // What is copied: the running image itself, never a file a name points at.
  std::filesystem::path image = "/proc/self/exe";
  std::u16string target;
  std::u16string prefix;
  // Called right before the copy is started (lets it take the single-instance lock).
  std::function<void()> before_start;
};
// False, with the reason in messages, when the target is refused or the copy or the start
// failed.
bool RunUpdateStep(const EL_UpdateStep& step, EL_MessageList* messages);
