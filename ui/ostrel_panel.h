// EL_OstrelPanel: the main frame's only child. Paints the skin's background, turns each control of
// the skin into a skinned control (or the news web view), shows the patch thread's progress,
// enables the start button once the game is up to date, runs the skin buttons' actions, starts
// the game, and moves the frameless window when dragged by its background.
//
// Receives every event of the patch thread (window id 2). GUI thread only, except the notice
// answer, which the patch thread waits on.
//
// The host (ui/frame_host.h) hides the window and gives the game its switches; without one (a
// bare panel in tests) the top window is hidden directly and the game gets no switches.
#pragma once

#include "config/web_origin.h"
#include "platform/platform.h"
#include "ui/notice_answer.h"
#include "ui/progress_display.h"

#include <wx/panel.h>
#include <wx/timer.h>

#include <string>
#include <vector>

class EL_FrameHost;
class EL_SkinGauge;
class EL_WebBrowserPanel;
class wxOstrelConfigEvent;
class wxOstrelNotifyEvent;
class wxOstrelProgressEvent;
struct EL_SkinControlDesc;

// Fixed commands of the panel, and the window id of the skin control at index 0.
inline constexpr int kHideCommandId = 3;
inline constexpr int kExitCommandId = 4;
inline constexpr int kStartCommandId = 5;
inline constexpr int kFirstSkinControlId = 256;
inline constexpr int kLastSkinControlId = 512;

class EL_OstrelPanel : public wxPanel {
public:
  explicit EL_OstrelPanel(wxWindow* parent, EL_FrameHost* host = nullptr);
  ~EL_OstrelPanel() override;

  // Starts the game client from the launch state: run path, game arguments plus the switches of
  // the command line. On success OnProgramStarted, on failure OnPatchError with the reason.
  void LaunchGame();

  void OnProgramStarted(wxOstrelNotifyEvent& event);
  void OnPatchError(wxOstrelNotifyEvent& event);

  EL_NoticeAnswer& NoticeAnswer() { return notice_; }

  // For the window tests and the tray: the control that decides whether the game may start.
  wxWindow* StartButton() const { return start_button_; }
  bool CloseAfterLaunch() const { return close_after_launch_; }

private:
  void CreateDefaultControls();
  void CreateSkinControls();
  void OnConfig(wxOstrelConfigEvent& event);
  void OnHideCommand(wxCommandEvent& event);
  void OnExitCommand(wxCommandEvent& event);
  void OnStartCommand(wxCommandEvent& event);
  void OnButtonCommand(wxCommandEvent& event);
  void OnProgress(wxOstrelProgressEvent& event);
  void OnPatchFinished(wxOstrelNotifyEvent& event);
  void OnPatchReady(wxOstrelNotifyEvent& event);
  void OnNotice(wxOstrelNotifyEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnPaint(wxPaintEvent& event);
  // The part of the skin's background under area (at its top left), or nothing.
  wxBitmap SkinUnder(const wxRect& area) const;
  void OnLeftDown(wxMouseEvent& event);
  void OnGameWatch(wxTimerEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnMouseMove(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void PlaceControl(wxWindow* control, const EL_SkinControlDesc& desc);
  void StartAction(const EL_SkinControlDesc& desc);
  // What the web views and the skin's links may do: from the host's settings (the remote
  // configuration's scheme, the listed sites); https only and no listed site without a host.
  EL_WebPolicy WebPolicy() const;
  void OpenSkinLink(const std::u16string& link);
  wxWindow* TopWindow() const;
  void HideMainWindow();
  void DestroyMainWindow();
  void ExitLauncher();
  void SetCompletionListEnabled(bool enable);

  // Role references: the skin's control of that role, else a hidden default control.
  wxWindow* sub_text_ = nullptr;
  wxWindow* main_text_ = nullptr;
  wxWindow* detail_text_ = nullptr;
  wxWindow* upload_text_ = nullptr;
  wxWindow* download_text_ = nullptr;
  wxWindow* peers_text_ = nullptr;
  wxWindow* seeds_text_ = nullptr;
  EL_SkinGauge* sub_gauge_ = nullptr;
  EL_SkinGauge* main_gauge_ = nullptr;
  wxWindow* start_button_ = nullptr;
  std::vector<wxWindow*> completion_list_;
  std::vector<wxWindow*> defaults_; // the hidden fallbacks of the roles
  std::vector<EL_WebBrowserPanel*> web_panels_; // made on request, after the first paint
  bool web_views_started_ = false;

  EL_FrameHost* host_;

  // Launch state.
  std::u16string run_path_;
  std::u16string game_arguments_;
  bool close_after_launch_ = false;
  ostrel::platform::ChildProcess game_process_;
  wxTimer game_watch_; // runs while the game runs; re-enables the controls when it has ended

  EL_NoticeAnswer notice_;
  EL_ProgressDisplay progress_;
  wxPoint drag_offset_; // where the pointer holds the frame, relative to its corner

  wxDECLARE_EVENT_TABLE();
};
