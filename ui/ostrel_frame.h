// EL_OstrelFrame: the launcher's one top-level window, shaped by the skin's background (black is
// transparent). It owns the main panel and the tray icon, starts the patch thread with its host's
// settings, and on Destroy stops the thread and waits for it (at most 10 s) before the window
// goes away, so the process never ends while the thread still runs. GUI thread only.
#pragma once

#include <wx/frame.h>

#include <memory>

class EL_FrameHost;
class EL_GuiFrontEnd;
class EL_OstrelPanel;
class EL_OstrelTaskBarIcon;
class EL_PatchThread;

// How long Destroy waits for the patch threads to end after asking them to stop.
inline constexpr unsigned kPatchThreadStopWaitMs = 10000;

class EL_OstrelFrame : public wxFrame {
public:
  // host (startup's settings, the thread registry, showing the window) outlives the frame.
  EL_OstrelFrame(const wxString& title, EL_FrameHost& host);
  ~EL_OstrelFrame() override;

  // Creates the patch thread with the panel and the tray as receivers, registers it and runs it.
  void StartPatching();

  // Stops and waits for the patch thread, then destroys the window and the skin.
  bool Destroy() override;

  EL_OstrelPanel* Panel() const { return panel_; }
  EL_OstrelTaskBarIcon* TaskBarIcon() const { return tray_; }

private:
  void LoadIcon();
  void ShapeFromSkin();
  void StopPatchThread();
  void OnClose(wxCloseEvent& event);
  void OnEraseBackground(wxEraseEvent& event);

  EL_FrameHost& host_;
  EL_OstrelPanel* panel_ = nullptr;
  EL_OstrelTaskBarIcon* tray_ = nullptr;
  std::unique_ptr<EL_GuiFrontEnd> front_end_;
  // Joinable, so Destroy can wait for its very end; deleted after the join.
  EL_PatchThread* thread_ = nullptr;
  bool destroying_ = false;

  wxDECLARE_EVENT_TABLE();
};
