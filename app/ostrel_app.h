// EL_OstrelApp: the window launcher's application object. Startup in order: command line (the
// update step ends here), single-instance lock, the launcher's settings and locale
// (patch/launcher_startup.h), administrator rights (relaunching through pkexec when missing),
// skin, main frame. It hosts the frame (ui/frame_host.h): what startup read, the registry of
// running patch threads that the frame's shutdown waits on, showing the frame, the lock.
//
// Threads: everything runs on the GUI thread except the registry (the patch thread removes itself
// at its end), ReleaseInstanceMutex (also from the patch thread's self-update) and the members,
// which are written before the patch thread starts and only read afterwards.
#pragma once

#include "patch/patch_thread.h"
#include "platform/platform.h"
#include "ui/frame_host.h"
#include "ui/patch_thread_registry.h"

#include <wx/app.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class wxCmdLineParser;

class EL_OstrelApp : public wxApp, public EL_FrameHost {
public:
  EL_OstrelApp();
  ~EL_OstrelApp() override;

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  bool OnInit() override;
  // The main loop, then (window gone) the wait for the game client to read its key: on X11 the
  // clipboard data lives only while this process answers for it. The single-instance lock is
  // let go before that wait, so the player can start the launcher again meanwhile.
  int OnRun() override;
  int OnExit() override;

  const EL_PatchThreadSettings& PatchSettings() const override { return thread_settings_; }
  EL_PatchThreadRegistry& PatchThreads() override { return threads_; }
  // Hiding minimizes instead when there is no notification area to bring the window back from.
  void ShowMainFrame(bool show) override;
  void ReleaseInstanceMutex() override;

  std::u16string prefix;    // "-p": glued before the settings file name
  uint32_t spawned = 0;     // "-s": started by a launcher update
  std::u16string param;     // "--param": the client's --openid-authkey value
  uint32_t launchFlags = 0; // "-n", "-a", "-c": LAUNCH_* bits (launch/launch_flags.h)

private:
  // The settings file and the locale, then the patch thread's settings from them and the command
  // line. False after the player was shown why not.
  bool LoadStartup();
  bool AcquireInstanceMutex();
  // Root or write access to the launcher folder; otherwise relaunched through pkexec with the
  // arguments as they came, less the update step and "-s" (ElevatedRelaunchArgv).
  bool EnsureAdministrator();
  bool UpdateStep(const std::u16string& target);

  EL_PatchThreadSettings thread_settings_;
  EL_PatchThreadRegistry threads_;

  std::mutex instance_lock_mutex_;
  ostrel::platform::InstanceLock instance_lock_;
  bool instance_lock_held_ = false;
};

wxDECLARE_APP(EL_OstrelApp);
