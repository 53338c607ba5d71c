#include "cli/terminal_front_end.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "patch/patch_events.h"
#include "patch/patch_thread.h"

#include <cmath>

namespace {

// Width of the status line: narrow enough for any terminal, so it never wraps (a wrapped line
// cannot be rewritten in place).
constexpr size_t kStatusColumns = 79;
// Events are waited for in bounded steps, between which an interruption is noticed; the
// thread's end closes the queue.
constexpr uint32_t kEventWaitMs = 100;

// A count of bytes as a reader takes it in: "812 bytes", "40.2 KiB", "12.3 MiB", "1.0 GiB".
std::u16string ByteCountText(uint64_t bytes) {
  constexpr const char16_t* kUnits[] = {u"KiB", u"MiB", u"GiB", u"TiB"};
  if (bytes < 1024)
    return Utf8ToWide(std::to_string(bytes)) + u" bytes";
  double value = double(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  std::u16string text;
  FormatText(text, kNoLimit, u"%.1f %s", value, kUnits[unit]);
  return text;
}

} // namespace

EL_TerminalFrontEnd::EL_TerminalFrontEnd(Options options)
    : options_(options), out_(options.terminal && !options.quiet) {}

bool EL_TerminalFrontEnd::WaitNoticeAnswer(uint32_t, bool& accepted) {
  // The answer was given on the command line; nobody is asked.
  accepted = options_.accept_notice;
  return true;
}

void EL_TerminalFrontEnd::ShowMessageBox(const std::u16string& text,
                                         const std::u16string& caption) {
  out_.Line(caption + u": " + text);
}

void EL_TerminalFrontEnd::ShowWarning(const std::u16string& text) {
  std::u16string line = TrimTrailingSpace(text, kNoLimit);
  if (!line.empty())
    out_.Line(u"warning: " + line);
}

void EL_TerminalFrontEnd::OnPatchingDone(EL_PatchThread& thread) {
  // The terminal front end has no game to start: its work ends with the background list.
  patching_done_ = true;
  thread.RequestStop();
}

void EL_TerminalFrontEnd::OnThreadExit(EL_PatchThread&) {
  queue_.Close();
}

int EL_TerminalFrontEnd::Run(EL_PatchThread& thread) {
  for (;;) {
    std::unique_ptr<wxEvent> event;
    const EL_EventQueue::TakeResult result = queue_.Take(event, kEventWaitMs);
    if (result == EL_EventQueue::TakeResult::Closed)
      break;
    if (result == EL_EventQueue::TakeResult::Event)
      HandleEvent(*event);
    // Once patching is done the thread is ending anyway: the run is complete.
    if (!interrupted_ && !patching_done_ && options_.interrupted && options_.interrupted()) {
      // The thread drops the transfer in progress (a file is only replaced once it is complete)
      // and ends; its remaining events still come through here.
      interrupted_ = true;
      thread.RequestStop();
    }
  }
  out_.Finish();
  const int status = Outcome(thread);
  if (options_.verify)
    PrintVerified(thread);
  return status;
}

// The thread has ended: its counts are final.
void EL_TerminalFrontEnd::PrintVerified(const EL_PatchThread& thread) {
  const EL_PatchFileCounts& counts = thread.FileCounts();
  std::u16string line;
  FormatText(line, kNoLimit, u"Verified: %u files confirmed, %u repaired, %u failed",
             counts.confirmed, counts.repaired, counts.failed);
  out_.Line(line);
}

int EL_TerminalFrontEnd::Outcome(const EL_PatchThread& thread) {
  if (interrupted_) {
    out_.Line(u"Interrupted: patching stopped before it was complete.");
    return 1;
  }

  if (failed_) {
    std::u16string text = TrimTrailingSpace(error_text_, kNoLimit);
    if (text.empty() && !notice_url_.empty() && !options_.accept_notice)
      text = u"The publisher's notice was refused: " + notice_url_ +
             u"\nRun again with --accept-notice to accept it.";
    if (text.empty())
      text = u"Patching stopped before it was complete.";
    out_.Line(text);
    return 1;
  }
  if (!patching_done_) {
    out_.Line(u"Patching ended before it was complete.");
    return 1;
  }
  if (!options_.quiet) {
    const EL_PatchFileCounts& counts = thread.FileCounts();
    std::u16string summary = Localized(u"TORRENT_STATE_FINISHED");
    if (counts.by_delta == 0)
      AppendFormat(summary, kNoLimit, u" (%u files fetched)", counts.repaired);
    else
      AppendFormat(summary, kNoLimit,
                   u" (%u files fetched, %u updated by delta: %s reused, %s fetched)",
                   counts.repaired, counts.by_delta, ByteCountText(counts.delta_reused_bytes),
                   ByteCountText(counts.delta_fetched_bytes));
    out_.Line(summary);
  }
  return 0;
}

void EL_TerminalFrontEnd::HandleEvent(wxEvent& event) {
  const wxEventType type = event.GetEventType();
  if (type == wxEVT_OSTREL_PROGRESS) {
    OnProgress(static_cast<wxOstrelProgressEvent&>(event));
  } else if (type == wxEVT_OSTREL_NOTICE) {
    OnNotice(static_cast<const wxOstrelNotifyEvent&>(event));
  } else if (type == wxEVT_OSTREL_ERROR) {
    failed_ = true;
    error_text_ = static_cast<const wxOstrelNotifyEvent&>(event).text;
  }
}

void EL_TerminalFrontEnd::OnNotice(const wxOstrelNotifyEvent& event) {
  notice_url_ = event.text;
  if (options_.accept_notice && !options_.quiet)
    out_.Line(u"Accepted the publisher's notice: " + event.text);
}

void EL_TerminalFrontEnd::OnProgress(wxOstrelProgressEvent& event) {
  const EL_PatchProgress& progress = event.TakeLatest();
  // After an interruption the files in transfer end without being fetched: none is listed.
  for (const std::u16string& name : event.fetched_files) {
    if (interrupted_)
      break;
    if (!out_.InPlace() && !options_.quiet)
      out_.Line(u"fetched " + name);
  }
  if (!out_.InPlace())
    return;

  std::u16string head = progress.main_text;
  if (progress.main_percent) {
    float fraction = progress.main_progress;
    fraction = fraction >= 0.0f ? (fraction <= 1.0f ? fraction : 1.0f) : 0.0f; // NaN too
    const int percent = static_cast<int>(std::lround(fraction * 100.0f));
    AppendFormat(head, kNoLimit, u" %3d%%", percent);
  }
  std::u16string tail;
  if (!progress.detail_text.empty() && progress.download_rate >= 0)
    tail = u"  " + FormatRate(progress.download_rate);
  std::u16string line = head;
  if (!progress.detail_text.empty()) {
    const size_t used = head.size() + tail.size() + 1;
    if (used < kStatusColumns)
      line += u" " + FitColumns(progress.detail_text, kStatusColumns - used);
  }
  out_.Status(FitColumns(line + tail, kStatusColumns));
}
