// EL_SkinText: a label drawn onto its piece of the skin background. The window is always exactly
// as large as its text; a new label renders and resizes it at once. GUI thread only.
#pragma once

#include "ui/skin_window.h"

class EL_SkinText : public EL_SkinWindow {
public:
  EL_SkinText() = default;
  EL_SkinText(wxWindow* parent, wxWindowID id, const wxString& label,
              const wxString& name = "EL_SkinText");
  bool Create(wxWindow* parent, wxWindowID id, const wxString& label,
              const wxString& name = "EL_SkinText");

  // Sets the text, renders it, resizes the window to the text and repaints.
  void SetLabel(const wxString& label) override;
  // Renders the label in the foreground colour and font onto the background under the control.
  // Called by the panel after it placed, coloured and sized the text.
  void RenderText();
  void DrawContent(wxDC&) override {}

protected:
  wxSize DoGetBestSize() const override;

  wxDECLARE_DYNAMIC_CLASS(EL_SkinText);
};
