#include "ui/skin_window.h"

#include "ui/skin.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/utils.h>

wxIMPLEMENT_ABSTRACT_CLASS(EL_SkinWindow, wxWindow);

wxBEGIN_EVENT_TABLE(EL_SkinWindow, wxWindow) EVT_ERASE_BACKGROUND(EL_SkinWindow::OnEraseBackground)
    EVT_PAINT(EL_SkinWindow::OnPaint) EVT_SIZE(EL_SkinWindow::OnSize)
        EVT_ENTER_WINDOW(EL_SkinWindow::OnEnterWindow)
            EVT_LEAVE_WINDOW(EL_SkinWindow::OnLeaveWindow) wxEND_EVENT_TABLE()

                EL_SkinState ChooseSkinState(bool hover, bool pressed, bool enabled, bool has_hover,
                                             bool has_pressed, bool has_normal, bool has_disabled) {
  if (pressed && enabled && has_pressed)
    return EL_SkinState::Pressed;
  if (hover && has_hover)
    return EL_SkinState::Hover;
  if (enabled)
    return has_normal ? EL_SkinState::Normal : EL_SkinState::None;
  return has_disabled ? EL_SkinState::Disabled : EL_SkinState::None;
}

bool EL_SkinWindow::Create(wxWindow* parent, wxWindowID id, long style, const wxString& name) {
  // The control paints every pixel itself (background piece first), so the system must not
  // clear it before a paint: that clearing is what flickers.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  return wxWindow::Create(parent, id, wxDefaultPosition, wxDefaultSize, style, name);
}

bool EL_SkinWindow::Enable(bool enable) {
  const bool changed = wxWindow::Enable(enable);
  // GTK sends no crossing events to a disabled window, so a hover flag kept over the disabled
  // time would outlive the pointer. Take it from where the pointer is now instead.
  hover_ = enable && GetClientRect().Contains(ScreenToClient(wxGetMousePosition()));
  Refresh();
  return changed;
}

bool EL_SkinWindow::CaptureBackground(int x, int y, int width, int height) {
  if (x < 0 || y < 0)
    GetPosition(&x, &y);
  if (width < 0 || height < 0)
    GetSize(&width, &height);
  if (width <= 0 || height <= 0) {
    background_piece_ = wxBitmap();
    return true;
  }
  background_piece_ = wxBitmap(width, height);
  wxMemoryDC dc(background_piece_);
  const EL_Skin* skin = EL_Skin::Get();
  if (skin && skin->GetBackground().IsOk()) {
    dc.DrawBitmap(skin->GetBackground(), -x, -y, false);
  } else {
    // No skin picture: the parent's colour rather than whatever the new bitmap holds.
    dc.SetBackground(
        wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
  }
  return true;
}

void EL_SkinWindow::SetStateImages(const wxImage& normal, const wxImage& hover,
                                   const wxImage& disabled) {
  normal_image_ = normal;
  hover_image_ = hover;
  disabled_image_ = disabled;
  state_bitmaps_.clear();
}

EL_SkinState EL_SkinWindow::CurrentState() const {
  return ChooseSkinState(hover_, false, IsThisEnabled(), hover_image_.IsOk(), false,
                         normal_image_.IsOk(), disabled_image_.IsOk());
}

const wxImage& EL_SkinWindow::StateImage(EL_SkinState state) const {
  static const wxImage none;
  switch (state) {
  case EL_SkinState::Normal:
    return normal_image_;
  case EL_SkinState::Hover:
    return hover_image_;
  case EL_SkinState::Disabled:
    return disabled_image_;
  default:
    return none;
  }
}

const wxBitmap& EL_SkinWindow::StateBitmap(EL_SkinState state) {
  // Converted once per state, and again when the state's image changed size with the control: a
  // paint only blits.
  const wxImage& image = StateImage(state);
  wxBitmap& bitmap = state_bitmaps_[int(state)];
  if (!image.IsOk())
    bitmap = wxBitmap();
  else if (!bitmap.IsOk() || bitmap.GetSize() != image.GetSize())
    bitmap = wxBitmap(image);
  return bitmap;
}

void EL_SkinWindow::ForgetStateBitmaps() {
  state_bitmaps_.clear();
}

void EL_SkinWindow::OnEraseBackground(wxEraseEvent&) {
  // Nothing: the paint covers everything, and skipping the event would let the system erase.
}

void EL_SkinWindow::OnPaint(wxPaintEvent&) {
  wxBufferedPaintDC dc(this);
  Render(dc);
}

void EL_SkinWindow::Render(wxDC& dc) {
  if (background_piece_.IsOk()) {
    dc.DrawBitmap(background_piece_, 0, 0, true);
  } else {
    dc.SetBackground(
        wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
  }
  const EL_SkinState state = CurrentState();
  if (state != EL_SkinState::None) {
    const wxBitmap& bitmap = StateBitmap(state);
    if (bitmap.IsOk())
      dc.DrawBitmap(bitmap, 0, 0, true);
  }
  DrawContent(dc);
}

void EL_SkinWindow::OnSize(wxSizeEvent& event) {
  Refresh();
  event.Skip();
}

void EL_SkinWindow::OnEnterWindow(wxMouseEvent& event) {
  hover_ = true;
  if (hover_image_.IsOk())
    Refresh();
  event.Skip();
}

void EL_SkinWindow::OnLeaveWindow(wxMouseEvent& event) {
  hover_ = false;
  OnPointerLeft();
  if (HasCapture())
    ReleaseMouse();
  Refresh();
  event.Skip();
}
