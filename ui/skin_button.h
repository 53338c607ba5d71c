// EL_SkinButton: an image button of the skin with normal, hover, pressed and disabled images and
// an optional centred label. A press and release of the left button on the enabled button sends
// wxEVT_BUTTON with the button's id up to the parent. GUI thread only.
#pragma once

#include "ui/skin_window.h"

class EL_SkinButton : public EL_SkinWindow {
public:
  EL_SkinButton() = default;
  // "&" characters are dropped from the label (there are no mnemonics on a skin).
  EL_SkinButton(wxWindow* parent, wxWindowID id, const wxString& label,
                const wxString& name = "EL_SkinButton");
  bool Create(wxWindow* parent, wxWindowID id, const wxString& label,
              const wxString& name = "EL_SkinButton");

  void SetLabel(const wxString& label) override;
  bool SetForegroundColour(const wxColour& colour) override;
  void DrawContent(wxDC& dc) override;

  // Drawn scaled to the button's size, unlike the other states' images.
  void SetPressedImage(const wxImage& image);
  const wxImage& GetPressedImage() const { return pressed_image_; }
  bool IsPressed() const { return pressed_; }
  EL_SkinState CurrentState() const override;

protected:
  wxSize DoGetBestSize() const override;
  const wxImage& StateImage(EL_SkinState state) const override;
  void OnPointerLeft() override;

private:
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);

  wxImage pressed_image_;
  // The pressed image at the button's size, made when first drawn at that size.
  mutable wxImage scaled_pressed_image_;
  bool pressed_ = false; // the left button went down on this button and is still held

  wxDECLARE_DYNAMIC_CLASS(EL_SkinButton);
  wxDECLARE_EVENT_TABLE();
};
