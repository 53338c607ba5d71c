#include "patch/self_update.h"

#include "base/file_crc.h"
#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "launch/launch_flags.h"
#include "launch/process_utils.h"
#include "launch/update_signature.h"
#include "patch/update_file.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace {

constexpr int kCopyAttempts = 5;
constexpr auto kCopyPause = std::chrono::milliseconds(1000);

std::u16string PrefixOption(std::u16string_view prefix) {
  if (prefix.empty())
    return {};
  return u" -p \"" + std::u16string(prefix) + u"\"";
}

} // namespace

std::u16string NewPatcherArguments(std::u16string_view cur_patcher_path,
                                   std::u16string_view prefix) {
  return u"-u \"" + std::u16string(cur_patcher_path) + u"\"" + PrefixOption(prefix);
}

std::u16string RestartArguments(std::u16string_view prefix) {
  return u"-s" + PrefixOption(prefix);
}

EL_SelfUpdate::EL_SelfUpdate(EL_SelfUpdateOwner& owner, const EL_PatchConfig& config,
                             const EL_SelfUpdateSettings& settings)
    : owner_(owner), config_(config), settings_(settings) {}

std::filesystem::path EL_SelfUpdate::Executable() const {
  return settings_.executable.empty() ? ostrel::platform::ExecutablePath() : settings_.executable;
}

bool EL_SelfUpdate::ComputeRunningCrc(uint32_t* crc) const {
  const std::filesystem::path executable = Executable();
  return !executable.empty() && ComputeFileCrc32(crc, FromPath(executable));
}

bool EL_SelfUpdate::IsRunningNewPatcher() const {
  const std::u16string running = FromPath(Executable());
  const std::u16string& target = config_.new_patcher_path;
  return !target.empty() && running.size() == target.size() &&
         CompareTextNoCase(kNoLimit, running, target) == 0;
}

bool EL_SelfUpdate::PrepareNewPatcher(bool running_as_new) {
  // A CRC of 0 switches the self-update off: nothing is ended or downloaded.
  if (config_.new_patcher_crc32 == 0 || config_.new_patcher_url.empty() ||
      config_.new_patcher_path.empty())
    return false;
  const std::u16string& target =
      running_as_new ? config_.cur_patcher_path : config_.new_patcher_path;
  // A launcher still running from the target would keep the file busy; the wait for its end is
  // part of ending it.
  KillProgramInstances(target);

  uint32_t running_crc = 0;
  if (!ComputeRunningCrc(&running_crc))
    return false;
  if (!running_as_new && running_crc == config_.new_patcher_crc32)
    return false; // this launcher is the published one

  uint32_t target_crc = 0;
  if (ComputeFileCrc32(&target_crc, target) && target_crc == config_.new_patcher_crc32)
    return true;
  // Downloaded code goes only to the staging file, which is started once its signature holds;
  // the current launcher's file is replaced only by a launcher that was verified.
  if (running_as_new)
    return false;
  EL_CrcPatcher patcher(&owner_);
  return UpdateFile(patcher, config_.new_patcher_url, target, nullptr);
}

bool EL_SelfUpdate::LoadVerifiedLauncher(const std::u16string& path, std::string& content) {
  if (settings_.update_public_key.empty()) {
    if (!told_no_key_) {
      told_no_key_ = true;
      owner_.ShowNoticeBox(LocalizedOr(
          u"NEW_PATCHER_NO_UPDATE_KEY",
          u"A new launcher is published, but this launcher has no update_public_key in its "
          u"settings file to check it with, so it is not started."));
    }
    return false;
  }
  if (!LoadFileFromDisk(content, path, nullptr))
    return false;
  if (VerifyUpdateSignature(content, config_.new_patcher_sig, settings_.update_public_key))
    return true;
  if (!told_bad_signature_) {
    told_bad_signature_ = true;
    owner_.ShowNoticeBox(LocalizedOr(u"NEW_PATCHER_SIGNATURE_ERROR",
                                     u"The new launcher's signature does not match the "
                                     u"publisher's key, so it is not started."));
  }
  return false;
}

bool EL_SelfUpdate::Start(const std::u16string& path, const std::u16string& arguments) {
  // A downloaded file arrives without permissions; this one has been verified.
  std::error_code ignored;
  ostrel::platform::AddOwnerExecute(ToPath(path), ignored);
  owner_.ReleaseInstanceLock();
  EL_MessageList messages;
  if (!RunProgram(path, arguments, nullptr, &messages)) {
    owner_.ShowNoticeBox(TrimTrailingSpace(messages.GetText(), kNoLimit));
    owner_.ShowNoticeBox(LocalizedOr(u"NEW_PATCHER_RUN_ERROR",
                                     u"The new version of the launcher could not be "
                                     u"started. Please start the launcher again."));
    return false;
  }
  owner_.PostProgramStarted();
  return true;
}

bool EL_SelfUpdate::UpdatePublished(uint32_t* running_crc) {
  if (config_.new_patcher_crc32 == 0)
    return false;
  if (config_.new_patcher_path.empty()) {
    owner_.ShowNoticeBox(LocalizedOr(u"NO_NEW_PATCHER_PATH",
                                     u"A new launcher is published, but the configuration names no "
                                     u"file to download it to (new_patcher_path)."));
    return false;
  }
  if (!ComputeRunningCrc(running_crc)) {
    owner_.ShowNoticeBox(LocalizedOr(u"CUR_PATCHER_SELF_OPEN_ERROR",
                                     u"The launcher could not read its own program file to "
                                     u"compare it with the new version."));
    return false;
  }
  return true;
}

bool EL_SelfUpdate::StartNewPatcher() {
  uint32_t running_crc = 0;
  if (!UpdatePublished(&running_crc))
    return false;
  if (running_crc == config_.new_patcher_crc32)
    return false;
  uint32_t new_crc = 0;
  if (!ComputeFileCrc32(&new_crc, config_.new_patcher_path) || new_crc != config_.new_patcher_crc32)
    return false;
  std::string content;
  if (!LoadVerifiedLauncher(config_.new_patcher_path, content))
    return false;

  owner_.ShowNoticeBox(LocalizedOr(u"NEW_PATCHER_START",
                                   u"A new version of the launcher is ready and will start now."));
  return Start(config_.new_patcher_path,
               NewPatcherArguments(config_.cur_patcher_path, settings_.prefix));
}

bool EL_SelfUpdate::ReplaceCurrentPatcher() {
  uint32_t running_crc = 0;
  if (!UpdatePublished(&running_crc))
    return false;
  // What goes over the player's launcher must carry the publisher's signature too.
  std::string content;
  if (!LoadVerifiedLauncher(config_.new_patcher_path, content))
    return false;
  KillProgramInstances(config_.cur_patcher_path);

  const std::filesystem::path target = ToPath(config_.cur_patcher_path);
  bool copied = false;
  EL_MessageList messages;
  for (int attempt = 0; attempt < kCopyAttempts && !copied; ++attempt) {
    messages.Clear(); // the last attempt's reason is the one to show
    copied = ReplaceFileContent(target, content, &messages);
    if (!copied && attempt + 1 < kCopyAttempts)
      std::this_thread::sleep_for(kCopyPause);
  }
  if (!copied) {
    owner_.ShowNoticeBox(LocalizedOr(u"NEW_PATCHER_CHANGE_ERROR",
                                     u"The launcher could not replace itself with the new "
                                     u"version.") +
                         u"\n" + TrimTrailingSpace(messages.GetText(), kNoLimit));
    return false;
  }
  return Start(config_.cur_patcher_path, RestartArguments(settings_.prefix));
}

void EL_SelfUpdate::RunSequence() {
  if (settings_.spawned && !config_.new_patcher_path.empty()) {
    std::error_code ec;
    std::filesystem::remove(ToPath(config_.new_patcher_path), ec);
  }
  bool restart = IsRunningNewPatcher();
  if (settings_.launch_flags & LAUNCH_NO_DATA_PATCH)
    return;
  if (PrepareNewPatcher(IsRunningNewPatcher()) && StartNewPatcher())
    restart = true;
  if (!restart)
    return;
  if (IsRunningNewPatcher()) {
    if (ReplaceCurrentPatcher())
      owner_.PostProgramStarted();
    else
      owner_.PostError(LocalizedOr(u"NEW_PATCH_UNKNOWN_ERROR",
                                   u"The launcher could not finish its update. Please start "
                                   u"it again."));
  } else {
    owner_.PostProgramStarted();
  }
}
