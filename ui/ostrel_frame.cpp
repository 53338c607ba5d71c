#include "ui/ostrel_frame.h"

#include "base/loaders.h"
#include "base/locale_strings.h"
#include "patch/patch_thread.h"
#include "ui/frame_host.h"
#include "ui/gui_front_end.h"
#include "ui/launcher_icon.h"
#include "ui/ostrel_panel.h"
#include "ui/ostrel_task_bar_icon.h"
#include "ui/patch_thread_registry.h"
#include "ui/skin.h"
#include "ui/wx_text.h"

#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/region.h>
#include <wx/settings.h>

#include <chrono>

namespace {

constexpr int kFrameId = 1;
// How long a thread that was killed gets to reach its end before the window goes without it.
constexpr uint32_t kKilledThreadWaitMs = 2000;

// The skin gives the window its outline, so a skinned frame has no caption or border.
long FrameStyle() {
  if (EL_Skin::Get())
    return wxFRAME_SHAPED | wxBORDER_NONE | wxCLIP_CHILDREN | wxSYSTEM_MENU | wxMINIMIZE_BOX;
  return wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER;
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(EL_OstrelFrame, wxFrame)
  EVT_CLOSE(EL_OstrelFrame::OnClose)
  EVT_ERASE_BACKGROUND(EL_OstrelFrame::OnEraseBackground)
wxEND_EVENT_TABLE()
    // clang-format on

    EL_OstrelFrame::EL_OstrelFrame(const wxString& title, EL_FrameHost& host)
    : wxFrame(nullptr, kFrameId, title, wxDefaultPosition, wxSize(400, 280), FrameStyle()),
      host_(host) {
  Centre(wxBOTH);
  panel_ = new EL_OstrelPanel(this, &host_);
  Layout();
  front_end_ = std::make_unique<EL_GuiFrontEnd>(panel_, &host_);
  tray_ = new EL_OstrelTaskBarIcon(this);
  LoadIcon();
  ShapeFromSkin();
}

EL_OstrelFrame::~EL_OstrelFrame() {
  // Normally Destroy has done this already; a frame deleted directly must not leave the thread.
  StopPatchThread();
  if (tray_) {
    tray_->RemoveIcon();
    delete tray_;
    tray_ = nullptr;
  }
}

void EL_OstrelFrame::LoadIcon() {
  const wxBitmap bitmap = LoadLauncherIcon();
  if (!bitmap.IsOk())
    return;
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  if (!tray_->SetIcon(wxBitmapBundle(bitmap), ToWx(Localized(u"TORRENT_START"))))
    wxMessageBox(ToWx(Localized(u"SET_ICON_ERROR")), "Message", wxOK | wxCENTRE);
  SetIcon(icon);
}

void EL_OstrelFrame::ShapeFromSkin() {
  EL_Skin* skin = EL_Skin::Get();
  if (!skin || !skin->GetBackground().IsOk())
    return;
  wxBitmap outline = skin->GetBackground();
  outline.SetMask(new wxMask(outline, *wxBLACK));
  const wxRegion region(outline);
  const wxRect box = region.GetBox();
  SetShape(region);
  SetSize(box.GetWidth(), box.GetHeight());
  Centre(wxBOTH);
}

void EL_OstrelFrame::StartPatching() {
  if (!panel_ || !tray_ || thread_)
    return;
  auto* thread =
      new EL_PatchThread(panel_, tray_, front_end_.get(), host_.PatchSettings(), wxTHREAD_JOINABLE);
  if (thread->Create() != wxTHREAD_NO_ERROR) {
    delete thread;
    return;
  }
  // Registered before it runs, so its own unregistering at the end always finds it.
  EL_PatchThreadRegistry& threads = host_.PatchThreads();
  threads.AddPatchThread(thread);
  if (thread->Run() != wxTHREAD_NO_ERROR) {
    threads.RemovePatchThread(thread);
    delete thread;
    return;
  }
  thread_ = thread;
}

void EL_OstrelFrame::StopPatchThread() {
  if (!thread_)
    return;
  EL_PatchThreadRegistry& threads = host_.PatchThreads();
  threads.StopPatchThreads();
  // A thread waiting for the player (a message box, the notice) is told the window is closing.
  front_end_->Cancel();

  // Each thread unregisters itself as it ends; the registry signals when the last one has gone.
  const bool ended =
      threads.PatchThreadCount() == 0 || threads.WaitPatchThreadsDone(kPatchThreadStopWaitMs);
  if (!ended) {
    while (EL_PatchThread* thread = threads.TakeLastPatchThread())
      thread->Kill();
  }
  // Join it, so the process never ends while the thread is still leaving its code. A killed
  // thread that does not reach its end in time is left behind.
  const auto give_up =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(ended ? kPatchThreadStopWaitMs : kKilledThreadWaitMs);
  while (thread_->IsAlive() && std::chrono::steady_clock::now() < give_up)
    wxMilliSleep(10);
  if (!thread_->IsAlive()) {
    thread_->Wait();
    delete thread_;
  }
  thread_ = nullptr;
}

bool EL_OstrelFrame::Destroy() {
  if (destroying_)
    return true;
  destroying_ = true;
  StopPatchThread();
  if (tray_)
    tray_->ForgetFrame();
  const bool result = wxFrame::Destroy();
  EL_Skin::Destroy();
  return result;
}

void EL_OstrelFrame::OnClose(wxCloseEvent&) {
  Destroy();
}

void EL_OstrelFrame::OnEraseBackground(wxEraseEvent& event) {
  if (!EL_Skin::Get())
    event.Skip();
}
