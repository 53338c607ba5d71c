#include "ui/gui_front_end.h"

#include "base/locale_strings.h"
#include "patch/patch_thread.h"
#include "ui/frame_host.h"
#include "ui/ostrel_panel.h"
#include "ui/patch_thread_registry.h"
#include "ui/wx_text.h"

#include <wx/msgdlg.h>

#include <memory>

EL_GuiFrontEnd::EL_GuiFrontEnd(EL_OstrelPanel* panel, EL_FrameHost* host)
    : panel_(panel), host_(host) {}

void EL_GuiFrontEnd::Cancel() {
  {
    std::lock_guard lock(boxes_->mutex);
    boxes_->cancelled = true;
  }
  boxes_->closed_signal.notify_all();
  panel_->NoticeAnswer().Cancel();
}

void EL_GuiFrontEnd::ShowMainFrame() {
  if (!host_)
    return;
  // Queued on the panel: dropped with the window, should that close first.
  EL_FrameHost* host = host_;
  panel_->CallAfter([host] { host->ShowMainFrame(true); });
}

bool EL_GuiFrontEnd::WaitNoticeAnswer(uint32_t timeout_ms, bool& accepted) {
  return panel_->NoticeAnswer().Wait(timeout_ms, accepted);
}

void EL_GuiFrontEnd::ShowMessageBox(const std::u16string& text, const std::u16string& caption) {
  // The box runs on the GUI thread; this thread waits until it has been closed. The call is queued
  // on the panel, so it is dropped with the window if that closes first (Cancel wakes us then).
  std::shared_ptr<BoxState> state = boxes_;
  unsigned ticket;
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled)
      return;
    ticket = state->closed + 1;
  }
  panel_->CallAfter([state, text, caption] {
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled)
        return;
    }
    wxMessageBox(ToWx(text), ToWx(caption), wxOK | wxCENTRE);
    {
      std::lock_guard lock(state->mutex);
      ++state->closed;
    }
    state->closed_signal.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->closed_signal.wait(lock, [&] { return state->closed >= ticket || state->cancelled; });
}

void EL_GuiFrontEnd::ShowWarning(const std::u16string& text) {
  // Something refused without failing the run: the player is told, patching goes on.
  panel_->CallAfter([text] {
    wxMessageBox(ToWx(text), ToWx(Localized(u"NOTICE")), wxOK | wxICON_WARNING | wxCENTRE);
  });
}

void EL_GuiFrontEnd::ReleaseInstanceLock() {
  if (host_)
    host_->ReleaseInstanceMutex();
}

void EL_GuiFrontEnd::StartGame() {
  EL_OstrelPanel* panel = panel_;
  panel->CallAfter([panel] { panel->LaunchGame(); });
}

void EL_GuiFrontEnd::OnThreadExit(EL_PatchThread& thread) {
  if (host_)
    host_->PatchThreads().RemovePatchThread(&thread);
}
