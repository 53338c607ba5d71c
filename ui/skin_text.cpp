/*
 * Renders the label into the window's background piece so the text sits on the skin. SetLabel
 * stores the text, RenderText measures it with the window's font and captures the skin background
 * at the current position at exactly that extent. It then draws the text onto the piece in the
 * foreground colour and stores the result, after which SetLabel sizes the window to the piece.
 */
#include "ui/skin_text.h"

#include <wx/dcmemory.h>

wxIMPLEMENT_DYNAMIC_CLASS(EL_SkinText, EL_SkinWindow);

EL_SkinText::EL_SkinText(wxWindow* parent, wxWindowID id, const wxString& label,
                         const wxString& name) {
  Create(parent, id, label, name);
}

bool EL_SkinText::Create(wxWindow* parent, wxWindowID id, const wxString& label,
                         const wxString& name) {
  if (!EL_SkinWindow::Create(parent, id, wxBORDER_NONE, name))
    return false;
  SetLabel(label);
  return true;
}

void EL_SkinText::SetLabel(const wxString& label) {
  wxWindow::SetLabel(label);
  RenderText();
  const wxBitmap& piece = GetBackgroundPiece();
  // With an empty label the capture got a zero extent and left the piece invalid, so the window
  // shrinks to 0x0.
  SetSize(piece.IsOk() ? piece.GetSize() : wxSize(0, 0));
  Refresh();
}

void EL_SkinText::RenderText() {
  const wxString label = GetLabel();
  wxSize extent(0, 0);
  if (!label.empty()) {
    wxMemoryDC measure;
    measure.SetFont(GetFont());
    extent = measure.GetTextExtent(label);
  }
  // The piece is exactly the text's extent, taken from the background at the current place.
  CaptureBackground(-1, -1, extent.x, extent.y);
  if (label.empty() || !GetBackgroundPiece().IsOk())
    return;
  wxBitmap piece = GetBackgroundPiece();
  {
    wxMemoryDC dc(piece);
    dc.SetFont(GetFont());
    // Transparent mode keeps the captured skin visible between the glyphs.
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawText(label, 0, 0);
  }
  SetBackgroundPiece(piece);
}

wxSize EL_SkinText::DoGetBestSize() const {
  const wxBitmap& piece = GetBackgroundPiece();
  return piece.IsOk() ? piece.GetSize() : wxSize(0, 0);
}
