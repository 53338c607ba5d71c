// EL_OstrelApp: the window launcher's application object. Startup in order: command line (the
// update step ends here), single-instance lock, settings file, locale, administrator rights
// (relaunching through pkexec when missing), skin, main frame. It also keeps what the rest of the
// program reads from startup (options, settings paths, launch flags) and the registry of running
// patch threads that the main frame's shutdown waits on.
//
// Threads: everything runs on the GUI thread except RemovePatchThread (the patch thread, at its
// end), ReleaseInstanceMutex (also from the patch thread's self-update) and the members, which
// are written before the patch thread starts and only read afterwards.
#pragma once

#include "base/environment.h"
#include "platform/platform.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class EL_PatchThread;
class wxCmdLineParser;

// The launch flags word (patch/launch_flags.h bits), set while the command line is read.
extern uint32_t g_launchFlags;

class EL_OstrelApp : public wxApp {
public:
  EL_OstrelApp();
  ~EL_OstrelApp() override;

  // The running application object, or null (tests, ostrel-patch).
  static EL_OstrelApp* Get();

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnInit() override;
  // The main loop, then (window gone) the wait for the game client to read its key: on X11 the
  // clipboard data lives only while this process answers for it. The single-instance lock is
  // let go before that wait, so the player can start the launcher again meanwhile.
  int OnRun() override;
  int OnExit() override;

  // The thread registry. The frame adds the thread before it runs; the thread removes itself
  // from its exit hook. When the registry becomes empty the all-done semaphore is posted once.
  void AddPatchThread(EL_PatchThread* thread);
  void RemovePatchThread(EL_PatchThread* thread);
  // Asks every registered thread to stop; the lock is not held while a stop flag is set.
  void StopPatchThreads();
  // Waits at most timeout_ms for the all-done semaphore; true when it came.
  bool WaitPatchThreadsDone(uint32_t timeout_ms);
  // The last registered thread, removed from the registry; null when it is empty.
  EL_PatchThread* TakeLastPatchThread();
  size_t PatchThreadCount();

  // Shows (restoring and raising it) or hides the top window; nothing without a frame. Hiding
  // minimizes instead when there is no notification area to bring the window back from.
  void ShowMainFrame(bool show);

  // Lets another launcher take the single-instance lock. A second call does nothing. Any thread.
  void ReleaseInstanceMutex();

  // The relaunch command line: the arguments joined by blanks, an argument with a blank quoted
  // unless it already is. params_start is where the text after the program begins.
  struct CommandLine {
    std::u16string text;
    size_t params_start = 0;
    std::u16string Parameters() const { return text.substr(params_start); }
  };
  static CommandLine BuildCommandLine(int count, const wxChar* const* vector);
  static CommandLine BuildCommandLine(const std::vector<std::u16string>& arguments);
  // Back into arguments: a part that begins with a quote runs to the next quote, any other part
  // to the next blank; empty parts are dropped.
  static std::vector<std::u16string> SplitCommandLine(std::u16string_view text);

  std::u16string prefix;           // "-p": glued before the settings file name
  std::u16string localConfigPath;  // from the settings file
  std::u16string remoteConfigPath; // from the settings file
  std::u16string languagePath;     // from the settings file
  uint32_t spawned = 0;            // "-s": started by a launcher update
  std::u16string param;            // "--param": the client's --openid-authkey value
  std::u16string
      updatePublicKey; // from the settings file: the key launcher updates are signed with
  // From the settings file: transfers at once (0: the default).
  size_t parallelDownloads = 0;

private:
  bool AcquireInstanceMutex();
  // Root or write access to the launcher folder; otherwise relaunched through pkexec.
  bool EnsureAdministrator();
  bool UpdateStep(const std::u16string& target);

  std::vector<EL_PatchThread*> threads_;
  wxCriticalSection threads_lock_;
  wxSemaphore all_done_{0, 0};
  EL_Environment environment_;

  std::mutex instance_lock_mutex_;
  ostrel::platform::InstanceLock instance_lock_;
  bool instance_lock_held_ = false;
};

wxDECLARE_APP(EL_OstrelApp);
