// The patch thread's front end in the window launcher. Every call comes on the patch thread;
// window work is queued to the GUI thread (CallAfter). A message box blocks the patch thread
// until the player has closed it on the GUI thread, or until the window shuts down (Cancel), so
// a shutdown never waits on a box that can no longer be shown.
#pragma once

#include "patch/patch_front_end.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class EL_FrameHost;
class EL_OstrelPanel;

class EL_GuiFrontEnd : public EL_PatchFrontEnd {
public:
  // The panel outlives the thread (the frame joins the thread before it goes); so does the host,
  // which shows the window, releases the instance lock and keeps the thread registry. Without a
  // host those calls do nothing.
  explicit EL_GuiFrontEnd(EL_OstrelPanel* panel, EL_FrameHost* host = nullptr);

  // GUI thread: the window is closing; wakes the thread wherever it waits on the player.
  void Cancel();

  void ShowMainFrame() override;
  bool WaitNoticeAnswer(uint32_t timeout_ms, bool& accepted) override;
  void ShowMessageBox(const std::u16string& text, const std::u16string& caption) override;
  void ShowWarning(const std::u16string& text) override;
  void ReleaseInstanceLock() override;
  void StartGame() override;
  void OnThreadExit(EL_PatchThread& thread) override;

private:
  // Shared with the box queued on the GUI thread, which may still be open when the window (and
  // this object) goes away during its nested event loop.
  struct BoxState {
    std::mutex mutex;
    std::condition_variable closed_signal;
    bool cancelled = false;
    unsigned closed = 0; // boxes closed so far
  };

  EL_OstrelPanel* panel_;
  EL_FrameHost* host_;
  std::shared_ptr<BoxState> boxes_ = std::make_shared<BoxState>();
};
