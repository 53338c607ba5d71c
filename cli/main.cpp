// ostrel-patch: the launcher's start and patch run without a window, for server admins, CI and
// tests. It reads the same settings and locale as the launcher (loose files in the launcher's
// folder, else the archive appended to this program) and runs the same patch thread, whose lock
// on the launcher's folder keeps it from patching a folder that a launcher or another run is
// patching; runs on other folders go on side by side. It neither starts the game nor updates a
// launcher.
#include "base/locale_strings.h"
#include "base/message_list.h"
#include "base/text.h"
#include "cli/cli_options.h"
#include "cli/terminal_front_end.h"
#include "launch/launch_flags.h"
#include "patch/launcher_startup.h"
#include "patch/patch_thread.h"
#include "platform/platform.h"

#include <wx/init.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

void PrintError(std::u16string_view text) {
  std::string line = "ostrel-patch: " + WideToUtf8(TrimTrailingSpace(text, kNoLimit)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// DIR, or this program's folder; made absolute and the current folder, as every relative path
// of the settings and configuration is relative to the launcher's folder.
bool EnterLauncherFolder(const std::u16string& dir, fs::path& folder) {
  folder = dir.empty() ? ostrel::platform::ExecutablePath().parent_path() : ToPath(dir);
  std::error_code ec;
  folder = fs::absolute(folder, ec);
  if (!ec)
    fs::current_path(folder, ec);
  if (ec) {
    PrintError(u"cannot use the launcher folder \"" + FromPath(folder) + u"\": " +
               Utf8ToWide(ec.message()));
    return false;
  }
  folder = folder.lexically_normal();
  return true;
}

int RunPatch(const EL_CliOptions& options) {
  fs::path folder;
  if (!EnterLauncherFolder(options.dir, folder))
    return 1;

  EL_MessageList messages;
  EL_PatchThreadSettings thread_settings;
  if (!LoadLauncherStartup(options.prefix, thread_settings, &messages)) {
    PrintError(messages.GetText());
    return 1;
  }

  // From here on Ctrl-C stops the patch thread cleanly rather than ending the program in the
  // middle of a write; a second Ctrl-C still ends it at once.
  if (std::error_code ignored; !ostrel::platform::InstallInterruptHandler(ignored))
    PrintError(u"cannot catch Ctrl-C; it will end the program at once.");
  EL_TerminalFrontEnd front_end({.accept_notice = options.accept_notice,
                                 .quiet = options.quiet,
                                 .terminal = ostrel::platform::StderrIsTerminal(),
                                 .verify = options.verify,
                                 .interrupted = &ostrel::platform::InterruptRequested});
  thread_settings.launcher_folder = FromPath(folder);
  thread_settings.launch_flags = options.no_data_patch ? LAUNCH_NO_DATA_PATCH : 0;
  // The command line over the settings file (read above) over the thread's default.
  if (options.jobs)
    thread_settings.connections = options.jobs;
  thread_settings.verify_all = options.verify;

  // Joinable: the program ends right after the run, and must not end while the thread is still
  // leaving wxWidgets' thread code.
  auto thread = std::make_unique<EL_PatchThread>(front_end.Receiver(), nullptr, &front_end,
                                                 thread_settings, wxTHREAD_JOINABLE);
  if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
    PrintError(u"cannot start the patch thread.");
    return 1;
  }
  const int status = front_end.Run(*thread);
  // Run returns once the thread's exit hook has run, so this wait is short.
  thread->Wait();
  return status;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  EL_CliOptions options;
  std::string error;
  switch (ParseCliOptions(args, options, error)) {
  case EL_CliParse::Help:
    std::fputs(kCliUsage, stdout);
    return 0;
  case EL_CliParse::Error:
    std::fprintf(stderr, "ostrel-patch: %s\n%s", error.c_str(), kCliUsage);
    return 2;
  case EL_CliParse::Run:
    break;
  }

  wxInitializer wx;
  if (!wx.IsOk()) {
    PrintError(u"cannot initialise wxWidgets.");
    return 1;
  }
  const int status = RunPatch(options);
  EL_LocaleStrings::Release();
  return status;
}
