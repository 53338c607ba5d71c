/*
 * Carries out the launcher's self-update across two processes. In the running launcher,
 * RunSequence first removes a leftover staged copy when it was spawned. PrepareNewPatcher then
 * requires a newer published build, a signed configuration and a running file that differs from
 * that build, and reuses or downloads a copy in the private update folder until its SHA-256
 * matches. StartNewPatcher verifies that copy again on the very descriptor it starts, passing -u
 * and the current path. The started copy runs RunUpdateStep: it confirms that its target is the
 * launcher that staged it, ends processes running from that file, copies its own image over it
 * with retries, and restarts it with -s.
 */
#include "patch/self_update.h"

#include "base/file_crc.h"
#include "base/locale_strings.h"
#include "base/program_version.h"
#include "base/replace_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "launch/launch_flags.h"
#include "launch/process_utils.h"
#include "net/http_transfers.h"
#include "patch/game_file_target.h"

#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

// The update step: how often, and how far apart, it tries to copy the new launcher over the old
// one (which may still be ending).
constexpr int kCopyAttempts = 100;
// With 100 attempts there are at most 99 pauses, about 49.5 seconds of waiting in all.
constexpr auto kCopyPause = std::chrono::milliseconds(500);
// Owner-only read, write and execute, set on the staged program just before it is started.
constexpr uint32_t kPrivateMode = 0700;
// CopyImage reads its own image in chunks of 256 KiB.
constexpr size_t kReadBytes = 256 * 1024;

// Empty prefix adds nothing; otherwise the option carries its own leading space so it can be
// appended directly, for example prefix x gives ` -p "x"`.
std::u16string PrefixOption(std::u16string_view prefix) {
  if (prefix.empty())
    return {};
  return u" -p \"" + std::u16string(prefix) + u"\"";
}

// Tolerates a null message list, so callers pass their optional list straight through.
void AddError(EL_MessageList* messages, std::u16string_view key, std::u16string_view fallback,
              const EL_FormatArgs& args) {
  if (messages)
    messages->Add(FormatArgs(LocalizedOr(key, fallback), args), EL_MessageList::kError);
}

// One level of the private folder: ours, and closed to everyone else (see Folder::OpenPrivate).
bool OpenPrivateLevel(const platform::Folder& parent, const char* name, platform::Folder& out,
                      EL_MessageList* messages) {
  std::error_code ec;
  // The message names only this level's folder name, not the full path.
  if (out.OpenPrivate(parent, name, ec))
    return true;
  AddError(messages, u"PRIVATE_FOLDER_ERROR",
           u"The launcher's private folder %s cannot be used: %s",
           EL_FormatArgs{EL_FormatArg(Utf8ToWide(name)), EL_FormatArg(Utf8ToWide(ec.message()))});
  return false;
}

// The one job of a self-update download, reporting to the patch thread's progress.
class DownloadObserver : public EL_TransferObserver {
public:
  // Feeds one download into the patch thread's progress; byte counts are ignored, and only job
  // positions move the file bar.
  DownloadObserver(EL_SelfUpdateOwner& owner, EL_MessageList& messages)
      : owner_(owner), messages_(messages) {}
  void OnBytes(size_t, int64_t) override {}
  void OnJobPosition(size_t, uint64_t position, uint64_t total) override {
    // A total of 0 (unknown) gives 0 instead of dividing by zero; 512 of 2048 bytes gives 0.25.
    owner_.SetFileFraction(total ? float(double(position) / double(total)) : 0.0f);
    owner_.PostProgress();
  }
  // ok_ starts false, so a job that never reports completion counts as failed.
  void OnJobDone(size_t, bool ok, const EL_MessageList& messages) override {
    ok_ = ok;
    messages_.Append(messages);
  }
  // A stop request on the patch thread reaches the transfer pool through this.
  bool KeepRunning() override { return owner_.KeepRunning(); }
  bool ok() const { return ok_; }

private:
  EL_SelfUpdateOwner& owner_;
  EL_MessageList& messages_;
  bool ok_ = false;
};

// The quoted program path becomes the first argument, followed by the split-up options.
std::vector<std::string> ArgumentsFor(const fs::path& program, std::u16string_view arguments) {
  return SplitCommandLine(u"\"" + FromPath(program) + u"\" " + std::u16string(arguments));
}

} // namespace

// Each of the two levels is opened private; the first that fails stops the chain and leaves its
// message.
bool OpenUpdateFolder(const platform::Folder& launcher_folder, platform::Folder& update_folder,
                      EL_MessageList* messages) {
  platform::Folder private_folder;
  return OpenPrivateLevel(launcher_folder, kPrivateFolderName, private_folder, messages) &&
         OpenPrivateLevel(private_folder, kUpdateFolderName, update_folder, messages);
}

// For path /a/launcher and an empty prefix this gives `-u "/a/launcher"`.
std::u16string NewPatcherArguments(std::u16string_view cur_patcher_path,
                                   std::u16string_view prefix) {
  return u"-u \"" + std::u16string(cur_patcher_path) + u"\"" + PrefixOption(prefix);
}

// For prefix x this gives `-s -p "x"`.
std::u16string RestartArguments(std::u16string_view prefix) {
  return u"-s" + PrefixOption(prefix);
}

EL_SelfUpdate::EL_SelfUpdate(EL_SelfUpdateOwner& owner, const EL_PatchConfig& config,
                             const EL_SelfUpdateSettings& settings)
    : owner_(owner), config_(config), settings_(settings) {}

fs::path EL_SelfUpdate::Executable() const {
  // A configured executable path takes precedence over the actual running path.
  return settings_.executable.empty() ? platform::ExecutablePath() : settings_.executable;
}

// True when the executable sits at <launcher folder>/<private>/<update>/<name>, that is, this
// process is the staged copy; then nothing is prepared or started.
bool EL_SelfUpdate::IsRunningNewPatcher() const {
  const fs::path folder = Executable().parent_path();
  return folder.filename() == kUpdateFolderName &&
         folder.parent_path().filename() == kPrivateFolderName;
}

// A zero CRC or an empty URL disables the update, whatever the version says.
bool EL_SelfUpdate::NewerPublished() const {
  // A CRC of 0 switches the self-update off.
  return config_.new_patcher_crc32 != 0 && !config_.new_patcher_url.empty() &&
         IsVersionAbove(WideToUtf8(config_.new_patcher_version), ProgramVersion());
}

// Only a configuration verified with the publisher's key allows the update. The notice is shown
// once per object; later calls return false silently.
bool EL_SelfUpdate::Trusted() {
  if (owner_.ConfigurationSigned())
    return true;
  if (!told_unsigned_) {
    told_unsigned_ = true;
    owner_.ShowNoticeBox(LocalizedOr(
        u"NEW_PATCHER_NO_UPDATE_KEY",
        u"A new launcher is published, but its configuration carries no publisher's signature "
        u"that this launcher could check, so it is not started."));
  }
  return false;
}

// The staging folder lies below the executable's folder. A failure from OpenUpdateFolder is shown
// as a warning instead of stopping the run.
bool EL_SelfUpdate::OpenStaging(platform::Folder& folder) {
  platform::Folder root;
  std::error_code ec;
  EL_MessageList messages;
  if (root.Open(Executable().parent_path(), ec) && OpenUpdateFolder(root, folder, &messages))
    return true;
  owner_.ShowWarning(messages.GetText());
  return false;
}

// Hashes the staged file, passing the configured size to ComputeFileSha256. An unparsable expected
// digest fails. On any failure the descriptor is closed, while on success it stays open for Start,
// so the bytes checked are the bytes run.
bool EL_SelfUpdate::OpenVerified(const platform::Folder& folder, platform::NativeFile& file) {
  const std::optional<EL_Sha256Digest> expected =
      ParseSha256Hex(WideToUtf8(config_.new_patcher_sha256));
  std::error_code ec;
  EL_Sha256Digest digest{};
  const bool verified =
      expected && folder.OpenFile(Executable().filename(), platform::FileAccess::Read, file, ec) &&
      ComputeFileSha256(&digest, file, config_.new_patcher_size) && digest == *expected;
  if (!verified)
    file.Close();
  return verified;
}

bool EL_SelfUpdate::Download(const platform::Folder& folder) {
  // EL_CrcEntry holds the size as 32 bits, so a larger published size is not fetched at all, and
  // no message is given.
  if (config_.new_patcher_size > std::numeric_limits<uint32_t>::max())
    return false;
  EL_CrcEntry entry;
  entry.name = FromPath(Executable().filename());
  entry.crc = config_.new_patcher_crc32;
  entry.size = static_cast<uint32_t>(config_.new_patcher_size);
  // Streams to a temporary file in the staging folder; only a file of the listed size and CRC-32
  // takes the staged name (the SHA-256 is checked after).
  EL_GameFileTarget target(folder, Executable().filename(), entry, config_.new_patcher_url);
  EL_MessageList messages;
  DownloadObserver observer(owner_, messages);
  // One connection and one job; closing the queue first lets Run return once that job ends.
  EL_TransferPool pool(1, observer);
  pool.Add(EL_TransferJob{.id = 0, .url = config_.new_patcher_url, .target = &target});
  pool.CloseQueue();
  if (pool.Run() && observer.ok())
    return true;
  // Nothing is shown while stopping or when the transfer left no message.
  if (owner_.KeepRunning() && !messages.GetText().empty())
    owner_.ShowWarning(messages.GetText());
  return false;
}

// Hashes the whole running executable; a match means the published build is already running.
bool EL_SelfUpdate::RunningIsPublished() const {
  const std::optional<EL_Sha256Digest> expected =
      ParseSha256Hex(WideToUtf8(config_.new_patcher_sha256));
  platform::NativeFile file;
  std::error_code ec;
  EL_Sha256Digest digest{};
  return expected && file.Open(Executable(), platform::FileAccess::Read, ec) &&
         ComputeFileSha256(&digest, file) && digest == *expected;
}

// The cheap checks run first. Trusted comes before hashing, so its notice appears only when a
// newer build is published. prepared_ records the outcome for StartNewPatcher.
bool EL_SelfUpdate::PrepareNewPatcher() {
  // The running launcher may be the published build already (restarted after the update, or a
  // build whose version was not raised): then there is nothing to fetch.
  if (IsRunningNewPatcher() || !NewerPublished() || !Trusted() || RunningIsPublished())
    return false;
  platform::Folder folder;
  if (!OpenStaging(folder))
    return false;
  platform::NativeFile file;
  // A staged copy left from an earlier run that still verifies is reused without a download.
  if (OpenVerified(folder, file))
    return prepared_ = true;
  if (!Download(folder))
    return false;
  // The downloaded file has passed its size and CRC-32 check, but it must also match the SHA-256;
  // a mismatch produces a once-only notice.
  prepared_ = OpenVerified(folder, file);
  if (!prepared_)
    TellMismatch();
  return prepared_;
}

void EL_SelfUpdate::TellMismatch() {
  if (told_mismatch_)
    return;
  told_mismatch_ = true;
  owner_.ShowNoticeBox(LocalizedOr(u"NEW_PATCHER_SIGNATURE_ERROR",
                                   u"The downloaded launcher is not the one the publisher "
                                   u"signed, so it is not started."));
}

bool EL_SelfUpdate::Start(const platform::NativeFile& program) {
  // Released before the child starts, so the new launcher can take the instance lock itself.
  owner_.ReleaseInstanceLock();
  platform::ChildProcess child;
  std::error_code ec;
  const std::vector<std::string> argv =
      ArgumentsFor(Executable(), NewPatcherArguments(FromPath(Executable()), settings_.prefix));
  if (!child.StartFile(program, argv, Executable().parent_path(), ec)) {
    owner_.ShowNoticeBox(LocalizedOr(u"NEW_PATCHER_RUN_ERROR",
                                     u"The new version of the launcher could not be "
                                     u"started. Please start the launcher again.") +
                         u"\n" + Utf8ToWide(ec.message()));
    return false;
  }
  // started_ blocks a second start from this object.
  started_ = true;
  owner_.PostProgramStarted();
  return true;
}

bool EL_SelfUpdate::StartNewPatcher() {
  // Repeats PrepareNewPatcher's conditions and also requires that preparation succeeded and that
  // nothing was started yet.
  if (started_ || !prepared_ || IsRunningNewPatcher() || !NewerPublished() || !Trusted())
    return false;
  platform::Folder folder;
  if (!OpenStaging(folder))
    return false;
  // The player may keep this box open as long as they like; the check comes after it, on the
  // descriptor that is then started.
  owner_.ShowNoticeBox(LocalizedOr(u"NEW_PATCHER_START",
                                   u"A new version of the launcher is ready and will start now."));
  platform::NativeFile program;
  if (!OpenVerified(folder, program)) {
    prepared_ = false;
    TellMismatch();
    return false;
  }
  // Only its owner may run or change it; a downloaded file arrives without execute permission.
  std::error_code ec;
  // On failure it returns false without a message.
  if (!program.SetPermissions(kPrivateMode, ec))
    return false;
  return Start(program);
}

void EL_SelfUpdate::RemoveStaged() {
  // Each level must already exist; a failure at any level ends it quietly, leaving nothing to
  // remove.
  platform::Folder root, private_folder, folder;
  std::error_code ec;
  if (root.Open(Executable().parent_path(), ec) &&
      private_folder.OpenBelow(root, kPrivateFolderName, false, ec) &&
      folder.OpenBelow(private_folder, kUpdateFolderName, false, ec))
    folder.Remove(Executable().filename(), ec);
}

void EL_SelfUpdate::RunSequence() {
  // A spawned launcher was restarted by the update step, so the staged copy has served its
  // purpose.
  if (settings_.spawned)
    RemoveStaged();
  // This launch flag skips the self-update entirely.
  if (settings_.launch_flags & LAUNCH_NO_DATA_PATCH)
    return;
  if (PrepareNewPatcher() && StartNewPatcher())
    owner_.PostProgramStarted();
}

// The update step ------------------------------------------------------------------------------

namespace {

// The launcher's folder and file name when target is the launcher that staged running.
std::optional<std::pair<fs::path, fs::path>> ConfinedTarget(const fs::path& running,
                                                            const fs::path& target) {
  // running must be <folder>/<private>/<update>/<name> and the target exactly <folder>/<name>. For
  // running /g/<private>/<update>/launcher only /g/launcher passes. The target must also be
  // absolute and already normal, so no "." or ".." part slips past the comparison.
  const fs::path update = running.parent_path();
  const fs::path folder = update.parent_path().parent_path();
  if (!running.is_absolute() || update.filename() != kUpdateFolderName ||
      update.parent_path().filename() != kPrivateFolderName || folder.empty())
    return std::nullopt;
  if (!target.is_absolute() || target.lexically_normal() != target ||
      target != folder / running.filename())
    return std::nullopt;
  return std::make_pair(folder, running.filename());
}

bool CopyImage(const EL_UpdateStep& step, const platform::Folder& folder, const fs::path& name,
               EL_MessageList* messages) {
  platform::NativeFile image;
  std::error_code ec;
  std::string content;
  // The whole image is held in memory. Reading stops at end of file or on an error, and ec then
  // tells the two cases apart; a failed open also leaves ec set.
  if (image.Open(step.image, platform::FileAccess::Read, ec)) {
    std::string buffer(kReadBytes, '\0');
    while (const std::optional<size_t> n = image.Read(buffer.data(), buffer.size(), ec)) {
      if (*n == 0)
        break;
      content.append(buffer.data(), *n);
    }
  }
  if (ec) {
    AddError(messages, u"CUR_PATCHER_SELF_OPEN_ERROR",
             u"The launcher could not read its own program file: %s",
             EL_FormatArgs{EL_FormatArg(Utf8ToWide(ec.message()))});
    return false;
  }
  // The old launcher may still be ending; its file is replaced by rename, so a running copy
  // keeps its old content and the next start runs the new one.
  EL_MessageList attempt;
  // Up to 100 tries with a pause between them but none after the last; only the last failure's
  // messages are passed on.
  for (int i = 0; i < kCopyAttempts; ++i) {
    attempt.Clear(); // the last attempt's reason is the one to show
    if (ReplaceFileContent(folder, name, content, &attempt))
      return true;
    if (i + 1 < kCopyAttempts)
      std::this_thread::sleep_for(kCopyPause);
  }
  if (messages)
    messages->Append(attempt);
  return false;
}

} // namespace

bool RunUpdateStep(const EL_UpdateStep& step, EL_MessageList* messages) {
  const std::optional<std::pair<fs::path, fs::path>> confined =
      ConfinedTarget(step.running, ToPath(step.target));
  if (!confined) {
    AddError(messages, u"UPDATE_TARGET_REFUSED",
             u"The launcher to update must be the one that started this update; refused: %s",
             EL_FormatArgs{EL_FormatArg(step.target)});
    return false;
  }
  const auto& [folder_path, name] = *confined;
  platform::Folder folder;
  std::error_code ec;
  if (!folder.Open(folder_path, ec)) {
    AddWriteError(messages, FromPath(folder_path), ec);
    return false;
  }
  // Only what runs from this very file is ended: a process of the same name is another program.
  if (const std::optional<platform::FileFacts> facts = folder.Facts(name, ec);
      facts && facts->kind == platform::FileFacts::Kind::File)
    platform::EndProcessesRunning(facts->identity, kKillGraceMs, ec);
  // Copied only after the processes running from the target file have been asked to end.
  if (!CopyImage(step, folder, name, messages))
    return false;

  platform::NativeFile program;
  platform::ChildProcess child;
  // The hook runs only once the copied file has opened, right before the start.
  if (folder.OpenFile(name, platform::FileAccess::Read, program, ec)) {
    if (step.before_start)
      step.before_start();
    child.StartFile(program, ArgumentsFor(folder_path / name, RestartArguments(step.prefix)),
                    folder_path, ec);
  }
  // Covers both a file that did not open and a start that failed; ec holds the reason for
  // whichever happened.
  if (!child.IsOpen()) {
    if (messages)
      messages->Add(LocalizedOr(u"NEW_PATCHER_RUN_ERROR",
                                u"The new version of the launcher could not be started. Please "
                                u"start the launcher again.") +
                        u" (" + Utf8ToWide(ec.message()) + u")",
                    EL_MessageList::kError);
    return false;
  }
  return true;
}
