// The patch thread's front end in ostrel-patch: answers the notice from the command line,
// prints message boxes and warnings, stops the thread once patching is done, and turns the
// thread's events into progress on standard error. Run drains the events on the main thread
// until the thread has ended and yields the exit status.
#pragma once

#include "cli/terminal_output.h"
#include "patch/event_queue.h"
#include "patch/patch_front_end.h"

#include <atomic>
#include <functional>
#include <string>

class wxOstrelNotifyEvent;
class wxOstrelProgressEvent;

class EL_TerminalFrontEnd : public EL_PatchFrontEnd {
public:
  struct Options {
    bool accept_notice = false;
    bool quiet = false;
    bool terminal = false; // standard error is a terminal
    // Every file is confirmed by its CRC-32: the run ends with the counts of confirmed,
    // repaired and failed files (printed even when quiet, as it is what was asked for).
    bool verify = false;
    // Asked by Run between events: true once the user asked the program to stop (Ctrl-C).
    std::function<bool()> interrupted;
  };
  explicit EL_TerminalFrontEnd(Options options);

  // The thread's event receiver.
  wxEvtHandler* Receiver() { return &queue_; }
  // Main thread: handles events until the thread has ended, and asks the thread to stop once
  // interrupted. 0 when patching completed, 1 on a failure (its text printed) or an interruption.
  int Run(EL_PatchThread& thread);

  // EL_PatchFrontEnd, on the patch thread.
  bool WaitNoticeAnswer(uint32_t timeout_ms, bool& accepted) override;
  void ShowMessageBox(const std::u16string& text, const std::u16string& caption) override;
  void ShowWarning(const std::u16string& text) override;
  void OnPatchingDone(EL_PatchThread& thread) override;
  void OnThreadExit(EL_PatchThread& thread) override;

private:
  void HandleEvent(wxEvent& event);
  void OnProgress(wxOstrelProgressEvent& event);
  void PrintVerified(const EL_PatchThread& thread);
  // After the events: the closing line of the run and its exit status.
  int Outcome(const EL_PatchThread& thread);
  void OnNotice(const wxOstrelNotifyEvent& event);

  const Options options_;
  EL_TerminalOutput out_;
  EL_EventQueue queue_;
  std::atomic<bool> patching_done_{false};

  // Main thread only.
  bool interrupted_ = false;
  bool failed_ = false;
  std::u16string error_text_;
  std::u16string notice_url_;
};
