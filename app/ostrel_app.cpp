#include "app/ostrel_app.h"

#include "app/command_line.h"
#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/message_list.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "launch/clipboard/clipboard_publish.h"
#include "launch/process_utils.h"
#include "patch/launcher_startup.h"
#include "patch/self_update.h"
#include "platform/instance_name.h"
#include "ui/ostrel_frame.h"
#include "ui/skin.h"
#include "ui/wx_text.h"

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/taskbar.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// How long the relaunch waits for the player to answer the system's password prompt.
constexpr uint32_t kElevationPromptMs = 10 * 60 * 1000;

// Shown before the locale exists, so the caption is fixed text.
constexpr char kStartupCaption[] = "Nimbrel Patcher";

void ShowStartupError(EL_MessageList& messages) {
  wxMessageBox(ToWx(messages.GetText()), kStartupCaption, wxOK | wxICON_INFORMATION);
}

void ShowLocalizedError(std::u16string_view key) {
  wxMessageBox(ToWx(Localized(key)), ToWx(Localized(u"OSTREL")), wxOK | wxICON_ERROR);
}

} // namespace

EL_OstrelApp::EL_OstrelApp() = default;

EL_OstrelApp::~EL_OstrelApp() {
  ReleaseInstanceMutex();
}

// Command line ---------------------------------------------------------------------------------

void EL_OstrelApp::OnInitCmdLine(wxCmdLineParser& parser) {
  // Not the base class: the launcher has no --help or --verbose of its own.
  DescribeCommandLine(parser);
}

bool EL_OstrelApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  const EL_CommandLineOptions options = ReadCommandLine(parser);
  prefix = options.prefix;
  if (options.spawned)
    spawned = 1;
  if (options.update) {
    UpdateStep(*options.update);
    return false;
  }
  launchFlags |= options.launch_flags;
  param = options.param;
  return true;
}

bool EL_OstrelApp::UpdateStep(const std::u16string& target) {
  EL_UpdateStep step;
  step.running = ostrel::platform::ExecutablePath();
  step.target = target;
  step.prefix = prefix;
  step.before_start = [this] { ReleaseInstanceMutex(); };
  EL_MessageList messages;
  if (RunUpdateStep(step, &messages))
    return true;
  // The old launcher may have been ended already: without a word the player would be left with
  // no launcher running and no idea why.
  ShowStartupError(messages);
  return false;
}

// Startup --------------------------------------------------------------------------------------

bool EL_OstrelApp::OnInit() {
  const fs::path executable = ostrel::platform::ExecutablePath();
  if (executable.empty())
    return false;
  // Every relative path of the settings, the configuration and the skin is relative to the
  // launcher's folder.
  std::error_code ec;
  fs::current_path(executable.parent_path(), ec);

  if (!wxApp::OnInit())
    return false;
  if (!AcquireInstanceMutex())
    return false;

  if (!LoadStartup() || !EnsureAdministrator()) {
    EL_LocaleStrings::Release();
    return false;
  }

  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxICOHandler);

  EL_MessageList messages;
  if (!EL_Skin::Create(Localized(u"LauncherSkin"), &messages)) {
    ShowStartupError(messages);
    EL_LocaleStrings::Release();
    return false;
  }

  auto* frame = new EL_OstrelFrame(ToWx(Localized(u"OSTREL")), *this);
  frame->StartPatching();
  frame->Show(true);
  SetTopWindow(frame);
  return true;
}

bool EL_OstrelApp::LoadStartup() {
  EL_MessageList messages;
  thread_settings_ = EL_PatchThreadSettings{};
  if (!LoadLauncherStartup(prefix, thread_settings_, &messages)) {
    ShowStartupError(messages);
    return false;
  }
  thread_settings_.launch_flags = launchFlags;
  thread_settings_.spawned = spawned != 0;
  thread_settings_.param = param;
  thread_settings_.self_update = true; // only the window launcher replaces itself
  return true;
}

int EL_OstrelApp::OnRun() {
  const int status = wxApp::OnRun();
  // The window is gone: a launcher the player starts now must get its own window, not wait
  // behind a clipboard wait that may last a minute.
  ReleaseInstanceMutex();
  ServeClipboardUntilTaken();
  return status;
}

int EL_OstrelApp::OnExit() {
  EL_LocaleStrings::Release();
  return 0;
}

// Administrator rights -------------------------------------------------------------------------

bool EL_OstrelApp::EnsureAdministrator() {
  const fs::path folder = ostrel::platform::ExecutablePath().parent_path();
  if (ostrel::platform::IsRunningAsAdministrator(folder))
    return true;
  if (!ostrel::platform::IsElevationAvailable()) {
    ShowLocalizedError(u"NOT_SUPPORT_UAC");
    return false;
  }
  // The program itself is this executable by its full path, as pkexec wants one.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(WideToUtf8(FromWx(argv[i])));
  const std::optional<std::vector<std::string>> elevated =
      ElevatedRelaunchArgv(ostrel::platform::ExecutablePath().string(), arguments);
  if (!elevated) {
    ShowLocalizedError(u"LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES");
    return false;
  }
  ReleaseInstanceMutex();
  std::error_code ignored;
  if (ostrel::platform::RunElevated(*elevated, kElevationPromptMs, ignored) ==
      ostrel::platform::ElevationResult::Started)
    return false;
  ShowLocalizedError(u"LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES");
  return false;
}

// Single instance ------------------------------------------------------------------------------

bool EL_OstrelApp::AcquireInstanceMutex() {
  using ostrel::platform::InstanceLock;
  std::error_code ec;
  InstanceLock::Result result;
  {
    std::lock_guard lock(instance_lock_mutex_);
    result = instance_lock_.Acquire(ostrel::platform::kInstanceMutexName, ec);
    instance_lock_held_ = result == InstanceLock::Result::Acquired;
  }
  // A second launcher ends without a word; a lock that cannot be taken at all (a lock folder
  // that another user made first, say) is explained, or the launcher would seem not to start.
  if (result == InstanceLock::Result::Failed) {
    EL_MessageList messages;
    messages.AddFormat(EL_MessageList::kError, u"Cannot take the launcher's lock %s: %s",
                       FromPath(instance_lock_.Path()), Utf8ToWide(ec.message()));
    ShowStartupError(messages);
  }
  return result == InstanceLock::Result::Acquired;
}

void EL_OstrelApp::ReleaseInstanceMutex() {
  // The lock file is released at once; no other process keeps it open on our behalf, so there
  // is nothing to wait for.
  std::lock_guard lock(instance_lock_mutex_);
  if (!instance_lock_held_)
    return;
  instance_lock_.Release();
  instance_lock_held_ = false;
}

// Main window ----------------------------------------------------------------------------------

void EL_OstrelApp::ShowMainFrame(bool show) {
  auto* frame = dynamic_cast<wxFrame*>(GetTopWindow());
  if (!frame)
    return;
  if (!show) {
    // Hidden, the window comes back only from the tray icon; without a notification area to
    // hold that icon it is minimized instead, so the player can always reach it again.
    if (wxTaskBarIcon::IsAvailable())
      frame->Show(false);
    else
      frame->Iconize(true);
    return;
  }
  if (frame->IsIconized())
    frame->Iconize(false);
  frame->Show(true);
  frame->Raise();
}
