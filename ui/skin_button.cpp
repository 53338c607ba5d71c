#include "ui/skin_button.h"

#include <wx/dcclient.h>

wxIMPLEMENT_DYNAMIC_CLASS(EL_SkinButton, EL_SkinWindow);

wxBEGIN_EVENT_TABLE(EL_SkinButton, EL_SkinWindow) EVT_LEFT_DOWN(EL_SkinButton::OnLeftDown)
    EVT_LEFT_UP(EL_SkinButton::OnLeftUp) wxEND_EVENT_TABLE()

        namespace {

  wxString WithoutAmpersands(wxString label) {
    label.Replace("&", "");
    return label;
  }

} // namespace

EL_SkinButton::EL_SkinButton(wxWindow* parent, wxWindowID id, const wxString& label,
                             const wxString& name) {
  Create(parent, id, label, name);
}

bool EL_SkinButton::Create(wxWindow* parent, wxWindowID id, const wxString& label,
                           const wxString& name) {
  if (!EL_SkinWindow::Create(parent, id, wxBORDER_NONE, name))
    return false;
  wxWindow::SetLabel(WithoutAmpersands(label));
  return true;
}

void EL_SkinButton::SetLabel(const wxString& label) {
  wxWindow::SetLabel(label);
  Refresh();
}

bool EL_SkinButton::SetForegroundColour(const wxColour& colour) {
  const bool changed = wxWindow::SetForegroundColour(colour);
  Refresh();
  return changed;
}

void EL_SkinButton::SetPressedImage(const wxImage& image) {
  pressed_image_ = image;
  scaled_pressed_image_ = wxImage();
  ForgetStateBitmaps();
}

EL_SkinState EL_SkinButton::CurrentState() const {
  return ChooseSkinState(IsHover(), pressed_, IsThisEnabled(), GetHoverImage().IsOk(),
                         pressed_image_.IsOk(), GetNormalImage().IsOk(), GetDisabledImage().IsOk());
}

const wxImage& EL_SkinButton::StateImage(EL_SkinState state) const {
  if (state != EL_SkinState::Pressed)
    return EL_SkinWindow::StateImage(state);
  // The pressed image fills the button whatever its own size, so a skin that sizes its buttons
  // itself still gets a whole pressed look rather than a piece or a corner of it.
  const wxSize size = GetClientSize();
  if (!pressed_image_.IsOk() || size.x <= 0 || size.y <= 0 || pressed_image_.GetSize() == size)
    return pressed_image_;
  if (!scaled_pressed_image_.IsOk() || scaled_pressed_image_.GetSize() != size)
    scaled_pressed_image_ = pressed_image_.Scale(size.x, size.y, wxIMAGE_QUALITY_NORMAL);
  return scaled_pressed_image_;
}

void EL_SkinButton::OnPointerLeft() {
  // Leaving with the button held cancels the click, as with any push button.
  pressed_ = false;
}

wxSize EL_SkinButton::DoGetBestSize() const {
  const wxString label = GetLabel();
  if (!label.empty()) {
    wxClientDC dc(const_cast<EL_SkinButton*>(this));
    dc.SetFont(GetFont());
    const wxSize extent = dc.GetTextExtent(label);
    return wxSize(extent.x + 6, extent.y + 6);
  }
  if (GetNormalImage().IsOk())
    return GetNormalImage().GetSize();
  return wxSize(10, 10);
}

void EL_SkinButton::DrawContent(wxDC& dc) {
  const wxString label = GetLabel();
  if (label.empty())
    return;
  const wxSize size = GetClientSize();
  dc.SetFont(GetFont());
  const wxSize extent = dc.GetTextExtent(label);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(IsThisEnabled() ? GetForegroundColour() : wxColour(128, 128, 128));
  dc.DrawText(label, (size.x - extent.x) / 2, (size.y - extent.y) / 2);
}

void EL_SkinButton::OnLeftDown(wxMouseEvent& event) {
  if (IsThisEnabled()) {
    pressed_ = true;
    if (pressed_image_.IsOk())
      Refresh();
  }
  event.Skip();
}

void EL_SkinButton::OnLeftUp(wxMouseEvent&) {
  // A click needs the press to have begun on this button: a release after a press elsewhere
  // (a drag of the window that ends over START) must not start anything.
  const bool clicked = pressed_ && IsThisEnabled();
  pressed_ = false;
  if (!IsThisEnabled())
    return;
  Refresh();
  if (HasCapture())
    ReleaseMouse();
  if (!clicked)
    return;
  wxCommandEvent click(wxEVT_BUTTON, GetId());
  click.SetEventObject(this);
  // The handler may destroy this button (exit, launch): nothing may touch it afterwards.
  ProcessWindowEvent(click);
}
