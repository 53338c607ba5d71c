/*
 * Runs one patch session on its own thread: it loads the configurations, runs the foreground list,
 * checks the program to start when a release guard is active, then starts the game or a newer
 * launcher, runs the background list and idles. Entry drives these stages in order; each returns
 * false on failure, and a failed run ends with an error event built from the shared message list.
 * Progress lives in one record, progress_, that the setters change and PostProgress publishes.
 * Stop requests come from RequestStop or a shared stop word and are polled between steps.
 */
#include "patch/patch_thread.h"

#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/message_list.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "config/launcher_settings.h"
#include "config/path_confine.h"
#include "launch/launch_flags.h"
#include "net/http_fetch.h"
#include "patch/crc_check.h"
#include "patch/patch_front_end.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

// settings_ is moved in and then read to fill self_update_settings_, which works only if settings_
// precedes it in the class's member order, because members are initialized in declaration order;
// self_update_ is built from both later members and depends on that order too.
EL_PatchThread::EL_PatchThread(wxEvtHandler* panel, wxEvtHandler* tray, EL_PatchFrontEnd* front_end,
                               EL_PatchThreadSettings settings, wxThreadKind kind)
    : wxThread(kind), panel_(panel), tray_(tray), front_end_(front_end),
      settings_(std::move(settings)), self_update_settings_{.spawned = settings_.spawned,
                                                            .prefix = settings_.prefix,
                                                            .launch_flags = settings_.launch_flags,
                                                            .executable = {}},
      self_update_(*this, config_, self_update_settings_) {}

EL_PatchThread::~EL_PatchThread() = default;

// The flag is set while stop_mutex_ is held, so IdleWait cannot test its predicate, see false, and
// then miss this notification before it starts waiting.
void EL_PatchThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_signal_.notify_all();
}

bool EL_PatchThread::KeepRunning() {
  return !stop_.load() && IsAlive();
}

// Returns after ms milliseconds or as soon as a stop is requested; the predicate also absorbs
// spurious wakeups and returns at once if stop_ was already set.
void EL_PatchThread::IdleWait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  stop_signal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

// Progress record ------------------------------------------------------------------------------

void EL_PatchThread::SetMainText(const std::u16string& text) {
  // From here on the main line shows its percentage, while a new sub text hides the second line's
  // percentage.
  progress_.main_text = text;
  progress_.main_percent = 1;
}

void EL_PatchThread::SetSubText(const std::u16string& text) {
  progress_.sub_text = text;
  progress_.sub_percent = 0;
}

void EL_PatchThread::SetDetailText(const std::u16string& text) {
  progress_.detail_text = text;
}

// main_progress is the fraction of the whole list: with steps_total 4, steps_done 1 and fraction
// 0.5 it becomes 0.5/4 + 1/4 = 0.375. Before a non-empty list sets steps_total, nothing changes.
void EL_PatchThread::SetStepFraction(float fraction) {
  if (progress_.steps_total <= 0)
    return;
  const float total = static_cast<float>(progress_.steps_total);
  progress_.main_progress = fraction / total + static_cast<float>(progress_.steps_done) / total;
}

void EL_PatchThread::SetFractions(float file_fraction, float total_fraction) {
  progress_.sub_progress = file_fraction;
  SetStepFraction(total_fraction);
}

void EL_PatchThread::SetFileFraction(float file_fraction) {
  progress_.sub_progress = file_fraction;
}

void EL_PatchThread::SetDownloadRate(int32_t rate, int32_t second_rate) {
  progress_.download_rate = rate;
  progress_.upload_rate = second_rate;
}

// Notifications --------------------------------------------------------------------------------

void EL_PatchThread::Post(const wxEvent& event) {
  // AddPendingEvent queues a clone, so the record may change right after.
  panel_->AddPendingEvent(event);
}

void EL_PatchThread::PostProgress() {
  // Called for every received piece and every examined file: only the latest record matters to
  // the receiver, so an event is posted only when it has taken the previous one.
  if (progress_mailbox_->Store(progress_))
    Post(wxOstrelProgressEvent(wxEVT_OSTREL_PROGRESS, kOstrelPanelId, progress_mailbox_));
}

void EL_PatchThread::OnFileFetched(const std::u16string& name) {
  if (progress_mailbox_->AddFetched(name))
    Post(wxOstrelProgressEvent(wxEVT_OSTREL_PROGRESS, kOstrelPanelId, progress_mailbox_));
}

// The tray handler is optional and gets its own queued clone; the panel always gets one through
// Post.
void EL_PatchThread::PostConfig(const EL_PatchConfig& configuration) {
  wxOstrelConfigEvent event(wxEVT_OSTREL_CONFIG, configuration);
  if (tray_)
    tray_->AddPendingEvent(event);
  Post(event);
}

void EL_PatchThread::PostProgramStarted() {
  Post(wxOstrelNotifyEvent(wxEVT_OSTREL_PROGRAM_STARTED, kOstrelPanelId, u""));
}

void EL_PatchThread::PostFinished() {
  Post(wxOstrelNotifyEvent(wxEVT_OSTREL_FINISHED, kOstrelPanelId, u""));
}

void EL_PatchThread::PostReady(bool terminate) {
  Post(wxOstrelNotifyEvent(wxEVT_OSTREL_READY, kOstrelPanelId,
                           terminate ? Localized(u"terminate") : std::u16string()));
}

void EL_PatchThread::PostError(const std::u16string& text) {
  Post(wxOstrelNotifyEvent(wxEVT_OSTREL_ERROR, kOstrelPanelId, text));
}

void EL_PatchThread::ShowWarning(const std::u16string& text) {
  front_end_->ShowWarning(text);
}

void EL_PatchThread::ShowNoticeBox(const std::u16string& text) {
  front_end_->ShowMessageBox(text, Localized(u"NOTICE"));
}

void EL_PatchThread::ReleaseInstanceLock() {
  front_end_->ReleaseInstanceLock();
}

void EL_PatchFrontEnd::RunSelfUpdate(EL_PatchThread& thread) {
  if (thread.Settings().self_update)
    thread.SelfUpdate().RunSequence();
}

bool EL_PatchFrontEnd::IsRunningNewPatcher(EL_PatchThread& thread) {
  return thread.Settings().self_update && thread.SelfUpdate().IsRunningNewPatcher();
}

bool EL_PatchFrontEnd::StartNewPatcher(EL_PatchThread& thread) {
  return thread.Settings().self_update && thread.SelfUpdate().StartNewPatcher();
}

// Exchange reads and clears the shared word in one step, so each request is taken once even when
// polled repeatedly.
bool EL_PatchThread::TakeSharedStopRequest() {
  return shared_stop_.Exchange(0) != 0;
}

void EL_PatchThread::ClearSharedStopRequest() {
  shared_stop_.Store(0);
}

// Work function --------------------------------------------------------------------------------

wxThread::ExitCode EL_PatchThread::Entry() {
  // messages gathers the errors of every stage; what it holds when a stage fails becomes the error
  // event's text.
  EL_MessageList messages;
  std::error_code ignored;
  // The error from opening the shared stop word is discarded, and the run goes on.
  shared_stop_.Open(settings_.shared_stop_word, ignored);
  front_end_->ShowMainFrame();

  bool ok = LoadConfiguration(messages);
  // A patcher is created up front only when some list entry has a CRC patch URL.
  if (ok)
    CreateCrcPatcher();
  // LAUNCH_NO_DATA_PATCH skips the early deletions and the foreground list; the background list
  // further down still runs.
  if (ok && !(settings_.launch_flags & LAUNCH_NO_DATA_PATCH)) {
    DeleteListedFiles(false);
    ok = RunPatchList(foreground_, messages);
  }

  if (ok)
    ok = CheckProgramSigned(messages);
  if (ok) {
    // When IsRunningNewPatcher answers true, no new launcher is started and the ready event below
    // carries the localized terminate text.
    const bool running_new_patcher = front_end_->IsRunningNewPatcher(*this);
    if (!running_new_patcher && front_end_->StartNewPatcher(*this)) {
      // The new launcher takes over; it has been announced already.
      patcher_.reset();
      return 0;
    }
    if (settings_.launch_flags & LAUNCH_AUTO_START) {
      wxMilliSleep(100);
      front_end_->StartGame();
    } else {
      PostReady(running_new_patcher);
    }
    PostFinished();

    ok = RunPatchList(background_, messages);
    if (ok) {
      DeleteListedFiles(true);
      folder_lock_.Release();
      front_end_->OnPatchingDone(*this);
      // The idle loop checks every 50 ms; a plain stop leaves ok true and posts nothing, while a
      // request on the shared stop word ends the run as a failure.
      for (;;) {
        if (!KeepRunning())
          break;
        if (TakeSharedStopRequest()) {
          ok = false;
          break;
        }
        IdleWait(50);
      }
    }
  }

  patcher_.reset();
  folder_lock_.Release();
  if (!ok) {
    // A stop asked for by another launcher is no failure to show.
    PostError(shared_stop_.Load() == 0 ? messages.GetText() : std::u16string());
  }
  return 0;
}

void EL_PatchThread::OnExit() {
  front_end_->OnThreadExit(*this);
}

// Configuration stage --------------------------------------------------------------------------

bool EL_PatchThread::ReadLocalConfiguration(EL_PatchConfig& local, EL_MessageList& messages) {
  std::string text;
  if (!LoadFile(text, settings_.local_config_path, &messages)) {
    // No local file yet (first run): the defaults stand.
    messages.Clear();
    return true;
  }
  // The local parse gets no list outputs, so only its settings and deletions count; deletions_ is
  // handed to both this parse and the remote one.
  if (!ParsePatchConfig(&messages, text, deletions_, local, nullptr, nullptr)) {
    messages.Add(Localized(u"XML_PARSING_ERROR"), EL_MessageList::kError);
    return false;
  }
  return true;
}

// The file is replaced only by a complete new one, so a failed write keeps the old answer. Inside
// the launcher's folder it is written like a game file, never through a link.
void EL_PatchThread::WriteLocalConfiguration(int32_t notice_ver) {
  // ConfineRelativeName yields no path when the configured name lies outside the launcher's
  // folder, and that case writes to the name as given.
  const std::string text = MakeLocalConfigText(notice_ver);
  const std::optional<fs::path> path =
      ConfineRelativeName(launcher_folder_, settings_.local_config_path);
  if (!path) {
    // The settings file put it elsewhere on purpose (an absolute path of the installer's).
    ReplaceFileContent(ToPath(settings_.local_config_path), text, nullptr);
    return;
  }
  const fs::path relative = path->lexically_relative(launcher_folder_);
  ostrel::platform::Folder root, folder;
  std::error_code ec;
  // If either folder cannot be opened, nothing is written, nothing is reported, and the run
  // continues.
  if (root.Open(launcher_folder_, ec) && folder.OpenBelow(root, relative.parent_path(), false, ec))
    ReplaceFileContent(folder, relative.filename(), text, nullptr);
}

// The notice event carries the URL and the window size; a timeout and a refusal both return false,
// which makes LoadConfiguration fail.
bool EL_PatchThread::RequestNotice(const std::u16string& url, int32_t width, int32_t height) {
  Post(wxOstrelNotifyEvent(wxEVT_OSTREL_NOTICE, kOstrelPanelId, url, width, height));
  bool accepted = false;
  if (!front_end_->WaitNoticeAnswer(kNoticeTimeoutMs, accepted))
    return false;
  return accepted;
}

// Two runs on one folder would write the same files at once.
bool EL_PatchThread::LockLauncherFolder(EL_MessageList& messages) {
  using ostrel::platform::FolderLock;
  ostrel::platform::Folder folder;
  std::error_code ec;
  const FolderLock::Result result = folder.Open(launcher_folder_, ec)
                                        ? folder_lock_.Acquire(folder, ec)
                                        : FolderLock::Result::Failed;
  if (result == FolderLock::Result::Acquired)
    return true;
  if (result == FolderLock::Result::AlreadyHeld) {
    messages.AddFormat(EL_MessageList::kError,
                       LocalizedOr(u"FOLDER_IN_USE", u"Another launcher or ostrel-patch is "
                                                     u"already running on this folder: %s"),
                       FromPath(launcher_folder_));
  } else {
    // The lock file lives outside the folder: its path says where the refusal came from.
    std::u16string reason = Utf8ToWide(ec.message());
    if (!folder_lock_.Path().empty())
      reason = FromPath(folder_lock_.Path()) + u": " + reason;
    messages.AddFormat(
        EL_MessageList::kError,
        LocalizedOr(u"FOLDER_LOCK_ERROR", u"Cannot lock the launcher's folder %s: %s"),
        FromPath(launcher_folder_), reason);
  }
  return false;
}

bool EL_PatchThread::LoadConfiguration(EL_MessageList& messages) {
  // An empty setting means the folder holding the executable; either failure below returns false
  // without adding a message.
  fs::path folder = ToPath(settings_.launcher_folder);
  if (folder.empty()) {
    const fs::path executable = ostrel::platform::ExecutablePath();
    if (executable.empty())
      return false;
    folder = executable.parent_path();
  }
  std::error_code ec;
  folder = fs::absolute(folder, ec);
  if (ec)
    return false;
  // Normalizing gives later containment checks and lexically_relative one form, e.g. /a/b/../c
  // becomes /a/c.
  launcher_folder_ = folder.lexically_normal();
  if (!LockLauncherFolder(messages))
    return false;
  launcher_files_ =
      LauncherFilesOf(launcher_folder_, {.prefix = settings_.prefix,
                                         .language_path = settings_.language_path,
                                         .local_config_path = settings_.local_config_path,
                                         .skin_folder = Localized(u"LauncherSkin")});
  // The guard exists before any download, so VerifyConfiguration, the patcher and
  // CheckProgramSigned all use the same one.
  release_guard_ = std::make_unique<EL_ReleaseGuard>(settings_.publisher_trust, launcher_folder_);

  SetMainText(Localized(u"OSTREL_INIT"));
  PostProgress();

  const EL_PatchConfig defaults;
  EL_PatchConfig local;
  EL_PatchConfig remote;
  if (!ReadLocalConfiguration(local, messages))
    return false;

  SetSubText(Localized(u"CONFIG_LOADING"));
  // The configuration stage shows two steps on the second line: 0.5 while downloading, 1.0 once
  // the text is parsed.
  progress_.sub_progress = 0.5f;
  PostProgress();
  if (!KeepRunning())
    return false;

  std::string text;
  if (!HttpDownloadToMemory(
          text, settings_.remote_config_path, &messages, [this] { return KeepRunning(); },
          ServerBusyNotice(this))) {
    // A download cut off by a stop adds no error message.
    if (KeepRunning())
      messages.Add(Localized(u"REMOTE_CONFIG_OPEN_ERROR"), EL_MessageList::kError);
    return false;
  }
  // With an inactive guard the remote text is used unverified; an expired verdict still returns
  // true, with release_expired_ set.
  if (release_guard_->Active() && !VerifyConfiguration(text, messages))
    return false;
  if (!ParsePatchConfig(&messages, text, deletions_, remote, &foreground_, &background_)) {
    messages.AddFormat(EL_MessageList::kError, u"%s: %s", Localized(u"XML_PARSING_ERROR"),
                       settings_.remote_config_path);
    return false;
  }

  SetSubText(Localized(u"CONFIG_APPYING"));
  progress_.sub_progress = 1.0f;
  PostProgress();
  if (!KeepRunning())
    return false;

  // Only an accepted notice is recorded, by writing remote.notice_ver to the local file; a refused
  // or unanswered one ends the run.
  if (IsNewerNotice(remote, local)) {
    if (!RequestNotice(remote.notice_url, remote.notice_width, remote.notice_height))
      return false;
    WriteLocalConfiguration(remote.notice_ver);
  }

  if (!MergePatchConfig(defaults, local, remote, launcher_folder_, config_, &messages))
    return false;
  if (!config_.run_path.empty() && launcher_files_.Contains(ToPath(config_.run_path))) {
    AddLauncherFileRefused(&messages, config_.run_path);
    return false;
  }
  if (release_expired_) {
    // Nothing of this release may change the installed game; what is installed may still start.
    foreground_.clear();
    background_.clear();
    deletions_.clear();
  }
  // The guard learns the program before any list runs, so CheckProgramSigned can later ask whether
  // a signed set listed it.
  release_guard_->ExpectProgram(ToPath(config_.run_path));
  PostConfig(config_);
  if (!release_expired_)
    front_end_->RunSelfUpdate(*this);
  return true;
}

// The statement is fetched from the remote path plus .sig; a failed fetch refuses the
// configuration.
bool EL_PatchThread::VerifyConfiguration(const std::string& text, EL_MessageList& messages) {
  const std::u16string location = settings_.remote_config_path + u".sig";
  std::string statement_text;
  if (!HttpDownloadToMemory(
          statement_text, location, &messages, [this] { return KeepRunning(); },
          ServerBusyNotice(this)))
    return false;
  EL_SignedStatement statement;
  switch (release_guard_->Check(EL_StatementKind::Config, "config", location, statement_text, text,
                                statement, &messages)) {
  case EL_ReleaseGuard::Verdict::Accepted:
    config_signed_ = true;
    return true;
  // The expiry text goes into a list of its own and is shown as a warning, so it never joins the
  // run's error text.
  case EL_ReleaseGuard::Verdict::Expired: {
    EL_MessageList expired;
    AddReleaseExpired(&expired, settings_.remote_config_path, statement.expires);
    front_end_->ShowWarning(expired.GetText());
    release_expired_ = true;
    return true;
  }
  case EL_ReleaseGuard::Verdict::Refused:
    return false;
  }
  return false;
}

bool EL_PatchThread::CheckProgramSigned(EL_MessageList& messages) {
  // Without run_path the merged path is the game folder itself: no program to start.
  const fs::path program = ToPath(config_.run_path).lexically_normal();
  // For example, an empty run_path, one equal to save_dir, or one ending in a separator such as
  // game/ names no program.
  const bool names_program = !config_.run_path.empty() &&
                             program != ToPath(config_.save_dir).lexically_normal() &&
                             !program.filename().empty();
  // Nothing is checked without an active guard, for an expired release, when no program is named,
  // or when the guard already reports the program signed.
  if (!release_guard_ || !release_guard_->Active() || release_expired_ || !names_program ||
      release_guard_->ProgramSigned())
    return true;
  // No set run so far listed it (with -n none ran, or only a later set carries it): the installed
  // file itself must match a signed manifest.
  if (!patcher_)
    MakeCrcPatcher();
  const bool foreground_ran = !(settings_.launch_flags & LAUNCH_NO_DATA_PATCH);
  // Only lists that have not run are searched, so the foreground list is searched only under
  // LAUNCH_NO_DATA_PATCH. The first matching manifest ends the search with success, and a failure
  // ends it at once.
  for (const auto* list : {&foreground_, &background_}) {
    if (list == &foreground_ && foreground_ran)
      continue;
    for (const EL_PatchEntry& entry : *list) {
      switch (ConfirmSignedProgram(entry, *patcher_, ToPath(config_.save_dir), &messages)) {
      case EL_ProgramCheck::Matches:
        return true;
      case EL_ProgramCheck::Failed:
        return false;
      case EL_ProgramCheck::NotListed:
      case EL_ProgramCheck::Differs:
        break;
      }
      if (!KeepRunning())
        return false;
    }
  }
  messages.AddFormat(EL_MessageList::kError,
                     LocalizedOr(u"RUN_PATH_NOT_SIGNED",
                                 u"The program to start is not a file the publisher signed: %s"),
                     config_.run_path);
  return false;
}

// Lists ----------------------------------------------------------------------------------------

void EL_PatchThread::CreateCrcPatcher() {
  // Lists are scanned in order, and creation happens at the first entry with a CRC patch URL; a
  // stop request breaks out of the current list's scan.
  for (const auto* list : {&foreground_, &background_}) {
    for (const EL_PatchEntry& entry : *list) {
      if (!KeepRunning())
        break;
      if (!entry.crcpatch_url.empty()) {
        MakeCrcPatcher();
        return;
      }
    }
  }
}

void EL_PatchThread::MakeCrcPatcher() {
  patcher_ = std::make_unique<EL_CrcPatcher>(this);
  patcher_->launcher_files = &launcher_files_;
  patcher_->release_guard = release_guard_.get();
  // A setting of 0 becomes 1, and anything above kMaxParallelDownloads becomes that maximum.
  patcher_->connections = std::clamp<size_t>(settings_.connections, 1, kMaxParallelDownloads);
  patcher_->verify_all = settings_.verify_all;
}

bool EL_PatchThread::RunPatchList(const std::vector<EL_PatchEntry>& list,
                                  EL_MessageList& messages) {
  // An empty list leaves the previous record, such as the foreground's final state, untouched;
  // every entry counts as a step, even one skipped for lacking a URL.
  if (!list.empty()) {
    progress_.Reset();
    progress_.steps_total = static_cast<int32_t>(list.size());
  }
  for (const EL_PatchEntry& entry : list) {
    if (!KeepRunning())
      break;
    if (entry.crcpatch_url.empty())
      continue;
    if (!patcher_)
      MakeCrcPatcher();
    const bool entry_ok =
        ProcessCrcEntry(entry, *patcher_, config_.save_dir, &messages, launcher_folder_);
    // The patcher's counts cover every list it has run; a failed entry's count too.
    file_counts_ = {.confirmed = patcher_->files_confirmed,
                    .repaired = patcher_->files_repaired,
                    .failed = patcher_->files_failed,
                    .by_delta = patcher_->files_by_delta,
                    .delta_reused_bytes = patcher_->delta_reused_bytes,
                    .delta_fetched_bytes = patcher_->delta_fetched_bytes};
    if (!entry_ok) {
      // An entry cut short by a stop request ends the list early; it is no failure.
      if (!KeepRunning())
        break;
      return false;
    }
    // Completing a step: with steps_total 3 and steps_done 0, main_progress becomes 1/3 before
    // steps_done rises to 1, so the next entry starts from there.
    progress_.sub_progress = 1.0f;
    SetStepFraction(1.0f);
    if (progress_.steps_done < progress_.steps_total)
      ++progress_.steps_done;
    PostProgress();
  }
  // This is also reached when a stop ended the loop early; the list then still returns true, and
  // both bars show complete.
  progress_.main_progress = 1.0f;
  progress_.sub_progress = 1.0f;
  PostProgress();
  return true;
}

void EL_PatchThread::DeleteListedFiles(bool after_patch) {
  ostrel::platform::Folder root;
  // Only entries of the given phase are handled: false before the foreground list, true after the
  // background list.
  for (const EL_DeleteInfo& info : deletions_) {
    if (info.after_patch != after_patch)
      continue;
    EL_MessageList refusal;
    // A path that ResolveDeletePath refuses, or one that names one of the launcher's own files, is
    // skipped with a warning that carries the refusal text.
    std::optional<fs::path> path = ResolveDeletePath(info, launcher_folder_, &refusal);
    if (path && launcher_files_.Contains(*path)) {
      AddLauncherFileRefused(&refusal, FromPath(*path));
      path.reset();
    }
    if (!path) {
      front_end_->ShowWarning(refusal.GetText());
      continue;
    }
    // Through folders held by descriptor: a link on the way is refused, never followed out of
    // the launcher's folder. A file, or a folder only when it is empty; whatever fails (a missing
    // file included) is left alone.
    const fs::path relative = path->lexically_relative(launcher_folder_);
    ostrel::platform::Folder folder;
    std::error_code ec;
    // root is opened once, at the first deletion that gets this far; if it cannot be opened, all
    // remaining deletions are abandoned.
    if (!root.IsOpen() && !root.Open(launcher_folder_, ec))
      return;
    if (!folder.OpenBelow(root, relative.parent_path(), false, ec)) {
      // Only a link on the way is reported; any other failure to reach the folder skips the entry
      // silently.
      if (ec == std::errc::too_many_symbolic_link_levels)
        front_end_->ShowWarning(
            FormatArgs(LocalizedOr(u"LINK_REFUSED",
                                   u"A symbolic link inside the launcher's folder is refused: %s"),
                       EL_FormatArgs{EL_FormatArg(FromPath(*path))}));
      continue;
    }
    folder.Remove(relative.filename(), ec);
  }
}
