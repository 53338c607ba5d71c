/*
 * Builds the panel's controls in two passes: hidden default controls fill every role first, then
 * the skin's controls take over the roles they name, so the progress handler never meets a null
 * role. Events posted by the patch thread (configuration, progress, ready, finished, error,
 * notice) come through the event table and update those roles, the launch state and the start
 * controls. The game is started through LaunchGame, which reports back by calling OnProgramStarted
 * or OnPatchError directly with an event it builds itself. A timer then polls the game process and
 * turns the start controls on again once it has ended. Painting starts the web views one turn
 * after the first paint.
 */
#include "ui/ostrel_panel.h"

#include "base/locale_strings.h"
#include "base/message_list.h"
#include "base/text.h"
#include "launch/clipboard/clipboard_publish.h"
#include "launch/game_launch.h"
#include "launch/launch_flags.h"
#include "launch/process_utils.h"
#include "patch/patch_events.h"
#include "patch/patch_thread.h"
#include "ui/frame_host.h"
#include "ui/skin.h"
#include "ui/skin_button.h"
#include "ui/skin_gauge.h"
#include "ui/skin_text.h"
#include "ui/torrent_notice_dialog.h"
#include "ui/web_browser_panel.h"
#include "ui/wx_text.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <filesystem>
#include <system_error>

namespace {

// How often the panel looks whether the game client has ended. A look never blocks; the client
// runs for minutes or hours, so a quarter of a second's delay in noticing its end is nothing.
constexpr int kGameWatchMs = 250;
// The id of the game watch timer among the panel's timer events.
constexpr int kGameWatchTimerId = 6;

// The low byte is red, the next green, the next blue: 0x0000FF gives red 255, and 0xFF0000 gives
// blue 255.
wxColour SkinColour(uint32_t value) {
  return wxColour(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// A control counts as a start control by its flag or by the id START; either way it starts
// disabled and waits for the patch to be ready.
bool IsStartControl(const EL_SkinControlDesc& desc) {
  return (desc.flags & SKIN_CONTROL_ENABLE_ON_COMPLETE) || desc.id == u"START";
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(EL_OstrelPanel, wxPanel)
  EVT_OSTREL_CONFIG(EL_OstrelPanel::OnConfig)
  EVT_BUTTON(kHideCommandId, EL_OstrelPanel::OnHideCommand)
  EVT_BUTTON(kExitCommandId, EL_OstrelPanel::OnExitCommand)
  EVT_BUTTON(kStartCommandId, EL_OstrelPanel::OnStartCommand)
  EVT_OSTREL_PROGRESS(kOstrelPanelId, EL_OstrelPanel::OnProgress)
  EVT_OSTREL_PROGRAM_STARTED(kOstrelPanelId, EL_OstrelPanel::OnProgramStarted)
  EVT_OSTREL_FINISHED(kOstrelPanelId, EL_OstrelPanel::OnPatchFinished)
  EVT_OSTREL_ERROR(kOstrelPanelId, EL_OstrelPanel::OnPatchError)
  EVT_OSTREL_NOTICE(kOstrelPanelId, EL_OstrelPanel::OnNotice)
  EVT_OSTREL_READY(kOstrelPanelId, EL_OstrelPanel::OnPatchReady)
  EVT_ERASE_BACKGROUND(EL_OstrelPanel::OnEraseBackground)
  EVT_PAINT(EL_OstrelPanel::OnPaint)
  EVT_COMMAND_RANGE(kFirstSkinControlId, kLastSkinControlId, wxEVT_BUTTON,
                    EL_OstrelPanel::OnButtonCommand)
  EVT_LEFT_DOWN(EL_OstrelPanel::OnLeftDown)
  EVT_LEFT_UP(EL_OstrelPanel::OnLeftUp)
  EVT_MOTION(EL_OstrelPanel::OnMouseMove)
  EVT_MOUSE_CAPTURE_LOST(EL_OstrelPanel::OnCaptureLost)
  EVT_TIMER(kGameWatchTimerId, EL_OstrelPanel::OnGameWatch)
wxEND_EVENT_TABLE()
    // clang-format on

    EL_OstrelPanel::EL_OstrelPanel(wxWindow* parent, EL_FrameHost* host)
    : wxPanel(parent, kOstrelPanelId, wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxCLIP_CHILDREN, "panel"),
      host_(host), game_watch_(this, kGameWatchTimerId) {
  // Defaults come first so every role points at a window before the skin replaces some of them.
  CreateDefaultControls();
  CreateSkinControls();
  // Nothing may start the game until the patch thread reports it ready.
  SetCompletionListEnabled(false);
}

EL_OstrelPanel::~EL_OstrelPanel() {
  // Nobody will answer any more; a waiting patch thread must not wait out its hour.
  notice_.Cancel();
}

// Construction ---------------------------------------------------------------------------------

void EL_OstrelPanel::CreateDefaultControls() {
  // Every default goes into defaults_ so all of them can be hidden together at the end.
  auto text = [this](std::u16string_view label) {
    auto* control = new EL_SkinText(this, wxID_ANY, ToWx(label));
    defaults_.push_back(control);
    return control;
  };
  auto gauge = [this] {
    auto* control = new EL_SkinGauge(this, wxID_ANY, wxGA_HORIZONTAL | wxGA_SMOOTH);
    defaults_.push_back(control);
    return control;
  };
  sub_text_ = text(Localized(u"OSTREL"));
  sub_gauge_ = gauge();
  main_text_ = text(Localized(u"TORRENT_TOTAL_PROGRESS"));
  main_gauge_ = gauge();
  detail_text_ = text(Localized(u""));
  download_text_ = text(Localized(u"TORRENT_DOWNLOAD_SPEED"));
  upload_text_ = text(Localized(u"TORRENT_UPLOAD_SPEED"));
  peers_text_ = text(Localized(u"TORRENT_PEERS_COUNT"));
  seeds_text_ = text(Localized(u"TORRENT_SEEDS_COUNT"));
  // The version line is not kept in any role; it lives only among the hidden defaults.
  text(EL_LocaleStrings::kPatcherVersion);
  auto* cancel = new EL_SkinButton(this, kHideCommandId, ToWx(Localized(u"OSTREL_CANCEL")));
  defaults_.push_back(cancel);
  auto* start = new EL_SkinButton(this, kStartCommandId, ToWx(Localized(u"OSTREL_START")));
  // The default start button stays disabled, and it is not in completion_list_, so
  // SetCompletionListEnabled never touches it.
  start->Enable(false);
  defaults_.push_back(start);
  start_button_ = start;
  for (wxWindow* control : defaults_)
    control->Hide();
}

// Without a skin the hidden defaults remain the only controls.
void EL_OstrelPanel::CreateSkinControls() {
  EL_Skin* skin = EL_Skin::Get();
  if (!skin)
    return;
  wxWindow* skin_start = nullptr;
  const size_t count = skin->GetControlCount();
  for (size_t i = 0; i < count; ++i) {
    const EL_SkinControlDesc desc = skin->GetControl(i);
    // The window id maps back to the control's index in the skin: index 3 becomes id 259, and
    // OnButtonCommand subtracts kFirstSkinControlId to find it again.
    const int id = kFirstSkinControlId + static_cast<int>(i);
    wxWindow* control = nullptr;
    switch (desc.type) {
    case SKIN_CONTROL_TEXT: {
      auto* text = new EL_SkinText(this, id, ToWx(desc.text), "EL_SkinText");
      EL_Skin::LoadControlImages(desc, text);
      if (desc.color)
        text->SetForegroundColour(SkinColour(desc.color));
      if (desc.bg_color)
        text->SetBackgroundColour(SkinColour(desc.bg_color));
      // Pointers to members map a skin id to the role it takes over; a later text control with the
      // same id replaces an earlier one.
      static constexpr std::pair<std::u16string_view, wxWindow * EL_OstrelPanel::*> kRoles[] = {
          {u"TEXT_MAIN", &EL_OstrelPanel::main_text_},
          {u"TEXT_SUB", &EL_OstrelPanel::sub_text_},
          {u"TEXT_TORRENT", &EL_OstrelPanel::detail_text_},
          {u"TEXT_UPSPEED", &EL_OstrelPanel::upload_text_},
          {u"TEXT_DNSPEED", &EL_OstrelPanel::download_text_},
          {u"TEXT_PEERS", &EL_OstrelPanel::peers_text_},
          {u"TEXT_SEEDS", &EL_OstrelPanel::seeds_text_},
      };
      // At most one role per control: the loop stops at the first id that matches.
      for (const auto& [role, member] : kRoles)
        if (desc.id == role) {
          this->*member = text;
          break;
        }
      control = text;
      break;
    }
    case SKIN_CONTROL_BUTTON: {
      auto* button = new EL_SkinButton(this, id, wxEmptyString, "EL_SkinButton");
      EL_Skin::LoadControlImages(desc, button);
      if (!desc.text.empty())
        button->SetLabel(ToWx(desc.text));
      if (desc.color)
        button->SetForegroundColour(SkinColour(desc.color));
      if (IsStartControl(desc)) {
        // The last such button in document order is the start button.
        skin_start = button;
        // Every start control is disabled and enabled together, but only the last one becomes
        // start_button_.
        completion_list_.push_back(button);
      }
      control = button;
      break;
    }
    case SKIN_CONTROL_GAUGE: {
      auto* gauge = new EL_SkinGauge(this, id, long{wxBORDER_NONE} | wxGA_HORIZONTAL | wxGA_SMOOTH,
                                     "EL_SkinGauge");
      EL_Skin::LoadControlImages(desc, gauge);
      gauge->SetValue(0);
      // Only these two ids replace the gauge roles; any other gauge is shown but never updated by
      // progress.
      if (desc.id == u"PROGRESS_MAIN")
        main_gauge_ = gauge;
      else if (desc.id == u"PROGRESS_SUB")
        sub_gauge_ = gauge;
      control = gauge;
      break;
    }
    case SKIN_CONTROL_IFRAME: {
      // The window opens before the web engine loads: the page comes once the skin is on
      // screen (OnPaint), and the skin shows in its place meanwhile.
      auto* web = new EL_WebBrowserPanel(this, id, desc.link, WebPolicy(), wxPoint(desc.x, desc.y),
                                         wxSize(desc.width, desc.height),
                                         EL_WebBrowserPanel::Start::OnRequest);
      // The placeholder is the piece of background the view covers, so the skin looks whole until
      // the page loads.
      web->SetPlaceholder(SkinUnder(wxRect(desc.x, desc.y, desc.width, desc.height)));
      web_panels_.push_back(web);
      control = web;
      break;
    }
    default:
      // An unknown control type gets no window and is not placed; its index still takes up its id
      // slot.
      continue;
    }
    PlaceControl(control, desc);
  }
  // A skin with no start control keeps the hidden default start button as start_button_.
  if (skin_start)
    start_button_ = skin_start;
}

void EL_OstrelPanel::PlaceControl(wxWindow* control, const EL_SkinControlDesc& desc) {
  // The font is set before the size and the relabelling below, which depend on it.
  if (desc.font.IsOk())
    control->SetFont(desc.font);
  if (IsStartControl(desc))
    control->Enable(false);
  control->Move(desc.x, desc.y);
  // A size is set only when both sides are given: width 120 with height 0 keeps the control's own
  // size.
  if (desc.width != 0 && desc.height != 0)
    control->SetSize(desc.width, desc.height);
  // Relabelling and capturing come last because they depend on the final font, position and size
  // set above.
  if (auto* text = dynamic_cast<EL_SkinText*>(control))
    text->SetLabel(text->GetLabel()); // renders in the final font and place, and fits the size
  else if (auto* skinned = dynamic_cast<EL_SkinWindow*>(control))
    skinned->CaptureBackground(-1, -1, -1, -1);
}

// Commands -------------------------------------------------------------------------------------

wxWindow* EL_OstrelPanel::TopWindow() const {
  // The application's top window is preferred; the panel's own top-level parent is the fallback
  // when the app has none.
  if (wxTheApp && wxTheApp->GetTopWindow())
    return wxTheApp->GetTopWindow();
  // wxGetTopLevelParent takes a non-const window, hence the const_cast in this const method.
  return wxGetTopLevelParent(const_cast<EL_OstrelPanel*>(this));
}

void EL_OstrelPanel::HideMainWindow() {
  // The host also keeps the tray in step, so hiding goes through it whenever there is one.
  if (host_)
    host_->ShowMainFrame(false);
  else if (wxWindow* top = TopWindow())
    top->Hide();
}

void EL_OstrelPanel::DestroyMainWindow() {
  // For the launcher frame, Destroy first stops and joins the patch thread.
  if (wxWindow* top = TopWindow())
    top->Destroy();
}

void EL_OstrelPanel::ExitLauncher() {
  // The cancelling text is set before the window is taken down, while the patch thread is still
  // being stopped.
  sub_text_->SetLabel(ToWx(Localized(u"TORRENT_STATE_CANCELING")));
  DestroyMainWindow();
}

void EL_OstrelPanel::OnHideCommand(wxCommandEvent&) {
  HideMainWindow();
}

void EL_OstrelPanel::OnExitCommand(wxCommandEvent&) {
  ExitLauncher();
}

void EL_OstrelPanel::OnStartCommand(wxCommandEvent&) {
  LaunchGame();
}

void EL_OstrelPanel::OnButtonCommand(wxCommandEvent& event) {
  EL_Skin* skin = EL_Skin::Get();
  // The ids come from CreateSkinControls, so subtracting the base gives back the skin index; an
  // index past the skin's count is ignored.
  const size_t index = static_cast<size_t>(event.GetId() - kFirstSkinControlId);
  if (!skin || index >= skin->GetControlCount())
    return;
  const EL_SkinControlDesc desc = skin->GetControl(index);
  // CLOSE and QUIT fall through the chain below and end in its link or program branch.
  if (desc.id == u"CLOSE" || desc.id == u"QUIT")
    HideMainWindow(); // and its link or program below runs too
  if (desc.id == u"EXIT" || desc.id == u"TERMINATE") {
    ExitLauncher();
  } else if (desc.id == u"START") {
    StartAction(desc);
  } else if (desc.id == u"MINIMIZE") {
    HideMainWindow();
  } else if (!desc.link.empty()) {
    OpenSkinLink(desc.link);
  } else if (!desc.exec_path.empty()) {
    // The player pressed the button and waits for the program: a failure must say why.
    EL_MessageList messages;
    // The program's messages are collected so the box can say why the start failed.
    if (!RunProgram(desc.exec_path, desc.exec_args, nullptr, &messages))
      wxMessageBox(ToWx(TrimTrailingSpace(messages.GetText(), kNoLimit)),
                   ToWx(Localized(u"NOTICE")), wxOK | wxCENTRE);
  }
}

EL_WebPolicy EL_OstrelPanel::WebPolicy() const {
  // With no host the default policy applies.
  if (!host_)
    return EL_WebPolicy();
  const EL_PatchThreadSettings& settings = host_->PatchSettings();
  return EL_WebPolicy::ForConfiguration(WideToUtf8(settings.remote_config_path),
                                        settings.web_origins);
}

void EL_OstrelPanel::OpenSkinLink(const std::u16string& link) {
  // The system browser would also open a local file, a program's own scheme or a script
  // address; a skin button only ever means a web page.
  if (!WebPolicy().MayOpenFromSkin(WideToUtf8(link))) {
    // A refused link leaves only a debug trace; the player sees nothing.
    ostrel::platform::DebugOutput(u"Skin link not opened, only web addresses leave (" + link +
                                  u")");
    return;
  }
  wxLaunchDefaultBrowser(ToWx(link));
}

void EL_OstrelPanel::StartAction(const EL_SkinControlDesc& desc) {
  // A START button's own arguments replace the game arguments, but only when it has some.
  if (!desc.exec_args.empty())
    game_arguments_ = desc.exec_args;
  // The hand-off key is published before the launch so the client can find it when it starts.
  if (!desc.sec_key.empty())
    PublishGameHandOff(desc.sec_key);
  LaunchGame();
}

void EL_OstrelPanel::LaunchGame() {
  // An empty run path means no configuration has arrived; the error path shows a box and then
  // closes the window.
  if (run_path_.empty()) {
    wxOstrelNotifyEvent error(wxEVT_OSTREL_ERROR, kOstrelPanelId, Localized(u"RUN_PATH_EMPTY"));
    OnPatchError(error);
    return;
  }
  // Any handle from an earlier launch is closed before game_process_ is reused.
  game_process_.Close();
  if (host_) {
    const EL_PatchThreadSettings& settings = host_->PatchSettings();
    // The switches are appended to game_arguments_ itself, which is the string handed to the
    // client below.
    AppendLaunchSwitches(game_arguments_, settings.launch_flags, settings.param);
  }
  std::u16string runner_text;
  std::u16string launch_error;
  if (StartGameClient(run_path_, game_arguments_, &game_process_, &runner_text, &launch_error)) {
    // The started and error events are built here and handled directly, not posted, so they take
    // effect before LaunchGame returns.
    wxOstrelNotifyEvent started(wxEVT_OSTREL_PROGRAM_STARTED, kOstrelPanelId, u"");
    OnProgramStarted(started);
    return;
  }
  // The runner's own text is shown first, then the error box from OnPatchError, which also closes
  // the window.
  if (!runner_text.empty())
    wxMessageBox(ToWx(runner_text), ToWx(Localized(u"NOTICE")), wxOK | wxCENTRE);
  wxOstrelNotifyEvent error(wxEVT_OSTREL_ERROR, kOstrelPanelId, launch_error);
  OnPatchError(error);
}

// Patch thread events --------------------------------------------------------------------------

void EL_OstrelPanel::OnConfig(wxOstrelConfigEvent& event) {
  // The run path used by LaunchGame comes only from this event.
  run_path_ = event.configuration.run_path;
  // Skip lets other handlers of the configuration event see it too.
  event.Skip();
}

void EL_OstrelPanel::OnProgress(wxOstrelProgressEvent& event) {
  // Taking the latest record lets the patch thread post its next event.
  const EL_ProgressChanges changes = progress_.Update(event.TakeLatest());
  // A field without a value did not change; that control keeps its current label.
  auto set = [](wxWindow* control, const std::optional<std::u16string>& label) {
    if (label)
      control->SetLabel(ToWx(*label));
  };
  set(main_text_, changes.main_text);
  set(sub_text_, changes.sub_text);
  set(detail_text_, changes.detail_text);
  set(download_text_, changes.download_rate);
  set(upload_text_, changes.upload_rate);
  set(peers_text_, changes.peers);
  set(seeds_text_, changes.seeds);
  if (changes.sub_gauge)
    sub_gauge_->SetValue(*changes.sub_gauge);
  if (changes.main_gauge)
    main_gauge_->SetValue(*changes.main_gauge);
  // Labels of a new length can change the panel's best size, so the cached size is dropped.
  InvalidateBestSize();
}

void EL_OstrelPanel::OnPatchReady(wxOstrelNotifyEvent& event) {
  // The ready event's text decides whether the launcher closes once the game has started.
  close_after_launch_ = event.text == Localized(u"terminate");
  SetCompletionListEnabled(true);
}

void EL_OstrelPanel::OnPatchFinished(wxOstrelNotifyEvent&) {
  sub_text_->SetLabel(ToWx(Localized(u"TORRENT_STATE_FINISHED")));
  // An enabled start button means the game has not yet been started from this launcher.
  if (start_button_->IsEnabled())
    close_after_launch_ = true; // the launcher closes once the game has been started
  else
    DestroyMainWindow(); // the game already runs, or cannot be started
}

void EL_OstrelPanel::OnProgramStarted(wxOstrelNotifyEvent&) {
  // The controls stay off while the game runs, so a second press cannot start another client.
  SetCompletionListEnabled(false);
  // The watch runs only when a process handle was kept; without one the controls stay disabled.
  if (game_process_.IsOpen())
    game_watch_.Start(kGameWatchMs);
  HideMainWindow();
  if (close_after_launch_)
    DestroyMainWindow();
}

void EL_OstrelPanel::OnPatchError(wxOstrelNotifyEvent& event) {
  if (!event.text.empty()) {
    // With empty text the window closes without any box.
    wxMessageBox(ToWx(event.text), ToWx(Localized(u"OSTREL_ERROR")), wxOK | wxICON_INFORMATION);
    // Left-overs of interrupted transfers of older launchers; the current folder is the
    // launcher's. A link named Temp is removed, never followed.
    std::error_code ec;
    std::filesystem::remove_all("Temp", ec);
  }
  DestroyMainWindow();
}

void EL_OstrelPanel::OnNotice(wxOstrelNotifyEvent& event) {
  auto* dialog =
      new EL_TorrentNoticeDialog(this, ToWx(event.text), WebPolicy(), event.width, event.height);
  // The modal dialog blocks the GUI thread until the player answers.
  const bool accepted = dialog->ShowModal() == wxID_OK;
  dialog->Destroy();
  // The answer is recorded only after the dialog is gone; this wakes the patch thread waiting on
  // it.
  notice_.Answer(accepted);
}

void EL_OstrelPanel::SetCompletionListEnabled(bool enable) {
  // Only the skin's start controls are in the list.
  for (wxWindow* control : completion_list_)
    control->Enable(enable);
}

// Painting, dragging, game watch ------------------------------------------------------------------

void EL_OstrelPanel::OnEraseBackground(wxEraseEvent&) {}

// The panel ignores erase events and paints the whole background itself at the origin, unmasked.
void EL_OstrelPanel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  EL_Skin* skin = EL_Skin::Get();
  if (skin && skin->GetBackground().IsOk())
    dc.DrawBitmap(skin->GetBackground(), 0, 0, false);
  // The flag is set before queuing, so later paints never queue the web views again.
  if (!web_views_started_) {
    // After this first paint is on screen (the event loop's next turn), not during it.
    web_views_started_ = true;
    CallAfter([this] {
      for (EL_WebBrowserPanel* web : web_panels_)
        web->StartView();
    });
  }
}

// The result may be smaller than area when it runs past the background's edge: on a 400x280
// background, area (350,250,100,50) gives the 50x30 piece at (350,250).
wxBitmap EL_OstrelPanel::SkinUnder(const wxRect& area) const {
  EL_Skin* skin = EL_Skin::Get();
  if (!skin || !skin->GetBackground().IsOk())
    return wxBitmap();
  const wxBitmap& background = skin->GetBackground();
  const wxRect part = area.Intersect(wxRect(background.GetSize()));
  // An area starting outside the background is refused: for (-10,0,...) the intersection starts at
  // 0, a different point from the area's.
  if (part.IsEmpty() || part.GetPosition() != area.GetPosition())
    return wxBitmap();
  return background.GetSubBitmap(part);
}

// The frame has no caption: a press on the panel's own background (never on a control, whose
// mouse events stay with it) moves the window while the button is held.
void EL_OstrelPanel::OnLeftDown(wxMouseEvent& event) {
  // The offset is measured against the top-level frame, since the frame is what moves.
  wxWindow* frame = wxGetTopLevelParent(this);
  if (!frame)
    return;
  // Pointer at screen (500,300) with the frame at (420,260) gives offset (80,40); a move to
  // (600,350) then puts the frame at (520,310).
  drag_offset_ = ClientToScreen(event.GetPosition()) - frame->GetPosition();
  // Capturing keeps move events arriving when the pointer outruns the panel during a fast drag.
  if (!HasCapture())
    CaptureMouse();
}

void EL_OstrelPanel::OnMouseMove(wxMouseEvent& event) {
  // A move without capture or without the left button held does not drag.
  if (!HasCapture() || !event.LeftIsDown())
    return;
  if (wxWindow* frame = wxGetTopLevelParent(this))
    frame->Move(ClientToScreen(event.GetPosition()) - drag_offset_);
}

void EL_OstrelPanel::OnLeftUp(wxMouseEvent&) {
  // Releasing ends the drag; without capture the next moves are ignored.
  if (HasCapture())
    ReleaseMouse();
}

// wxWidgets expects a lost capture to be handled; with nothing to undo, the handler is empty.
void EL_OstrelPanel::OnCaptureLost(wxMouseCaptureLostEvent&) {}

void EL_OstrelPanel::OnGameWatch(wxTimerEvent&) {
  // A closed handle leaves nothing to watch, so the timer stops.
  if (!game_process_.IsOpen()) {
    game_watch_.Stop();
    return;
  }
  // The controls come back once the game has ended, unless something else enabled them.
  if (start_button_->IsEnabled() || game_process_.IsRunning())
    return;
  // The game has ended: the timer stops, the start controls come back and the handle is closed, so
  // the next launch starts from a clean state.
  game_watch_.Stop();
  SetCompletionListEnabled(true);
  game_process_.Close();
}
