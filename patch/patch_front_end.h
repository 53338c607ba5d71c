// What the patch thread asks of the program around it: the window launcher and the terminal
// front end each implement this. Every method is called on the patch thread; an implementation
// that must do GUI work queues it to the GUI thread instead of doing it here.
#pragma once

#include <cstdint>
#include <string>

class EL_PatchThread;

class EL_PatchFrontEnd {
public:
  virtual ~EL_PatchFrontEnd() = default;

  // Asks the GUI thread to show the main window; does not wait for it.
  virtual void ShowMainFrame() {}

  // Called right after the notice notification was posted. Waits at most timeout_ms for the
  // user's answer; false when none came (the thread then treats the notice as refused).
  virtual bool WaitNoticeAnswer(uint32_t timeout_ms, bool& accepted) = 0;

  // A message box with an OK button; returns when it has been closed.
  virtual void ShowMessageBox(const std::u16string& text, const std::u16string& caption) = 0;

  // Something the thread refused or skipped without failing the run (an unsafe deletion path).
  virtual void ShowWarning(const std::u16string& /*text*/) {}

  // The launcher's self-update. RunSelfUpdate runs at the end of the configuration stage; the
  // other two after the foreground list, where a successful start of a new launcher ends the
  // thread. The defaults run the thread's EL_SelfUpdate (patch/self_update.h) when its settings
  // ask for it (self_update), and do nothing otherwise.
  virtual void RunSelfUpdate(EL_PatchThread& thread);
  virtual bool IsRunningNewPatcher(EL_PatchThread& thread);
  virtual bool StartNewPatcher(EL_PatchThread& thread);
  // Right before another launcher is started: let it take the single-instance lock.
  virtual void ReleaseInstanceLock() {}

  // The automatic game start: queued on the GUI thread ahead of the notifications that the
  // thread posts afterwards.
  virtual void StartGame() {}

  // The background list and the deletions after patching are done; the thread idles now until
  // it is asked to stop.
  virtual void OnPatchingDone(EL_PatchThread& /*thread*/) {}

  // The thread's last call, from its exit hook; the thread object is deleted right after.
  virtual void OnThreadExit(EL_PatchThread& /*thread*/) {}
};
