// EL_SkinWindow: the base of the skinned controls. A child window that looks transparent over the
// skin: it keeps a copy of the piece of the skin background under it, paints that piece and then
// its state image over it through a double buffer, and never lets the system erase it, so it
// never flickers. GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/image.h>
#include <wx/window.h>

#include <map>

// The image a skinned control shows, from its state and the images it has.
enum class EL_SkinState { None, Normal, Hover, Disabled, Pressed };

// Hover wins whenever its image exists (also over a disabled control); then the pressed image of
// an enabled button held down; then the normal image while enabled, the disabled image while
// disabled. None when the chosen state has no image: only the background shows.
EL_SkinState ChooseSkinState(bool hover, bool pressed, bool enabled, bool has_hover,
                             bool has_pressed, bool has_normal, bool has_disabled);

class EL_SkinWindow : public wxWindow {
public:
  EL_SkinWindow() = default;
  bool Create(wxWindow* parent, wxWindowID id, long style, const wxString& name);

  // Enables or disables, then repaints in the new state.
  bool Enable(bool enable = true) override;
  bool HasTransparentBackground() override { return true; }

  // Copies the piece of the skin background under the control: x and y below 0 take the current
  // position, width or height below 0 the current size. Does not repaint. Always true.
  virtual bool CaptureBackground(int x = -1, int y = -1, int width = -1, int height = -1);
  // Draws what the control shows over its state image (label, bar).
  virtual void DrawContent(wxDC& dc) = 0;

  // Images of the states; an invalid image leaves that state blank.
  void SetStateImages(const wxImage& normal, const wxImage& hover, const wxImage& disabled);
  const wxImage& GetNormalImage() const { return normal_image_; }
  const wxImage& GetHoverImage() const { return hover_image_; }
  const wxImage& GetDisabledImage() const { return disabled_image_; }
  const wxBitmap& GetBackgroundPiece() const { return background_piece_; }
  bool IsHover() const { return hover_; }
  // Draws the whole control as a paint does: background piece, state image, content.
  void Render(wxDC& dc);
  // The state the next paint shows.
  virtual EL_SkinState CurrentState() const;

protected:
  // The image of a state (invalid for None).
  virtual const wxImage& StateImage(EL_SkinState state) const;
  void SetBackgroundPiece(const wxBitmap& piece) { background_piece_ = piece; }
  // The image of a state as a bitmap of the screen's depth, converted on first use.
  const wxBitmap& StateBitmap(EL_SkinState state);
  // Drops the converted bitmaps after an image changed.
  void ForgetStateBitmaps();
  void OnEraseBackground(wxEraseEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnEnterWindow(wxMouseEvent& event);
  void OnLeaveWindow(wxMouseEvent& event);
  // Called when the pointer leaves, after the hover flag is cleared.
  virtual void OnPointerLeft() {}

private:
  wxBitmap background_piece_;
  wxImage normal_image_;
  wxImage hover_image_;
  wxImage disabled_image_;
  bool hover_ = false;
  std::map<int, wxBitmap> state_bitmaps_;

  wxDECLARE_ABSTRACT_CLASS(EL_SkinWindow);
  wxDECLARE_EVENT_TABLE();
};
