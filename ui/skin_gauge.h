// EL_SkinGauge: a progress bar drawn by revealing the skin's bar image from the left. With the
// wxGA_SMOOTH style the bar glides towards a higher value over idle events; a lower value or a
// full bar shows at once. GUI thread only.
#pragma once

#include "ui/skin_window.h"

#include <wx/gauge.h>

#include <cstdint>

// The value a smooth gauge shows while it moves towards its target. Pure logic, so the motion can
// be checked without a window. Times are seconds on a monotonic clock.
class EL_SmoothGaugeValue {
public:
  static constexpr int32_t kRange = 10000;

  // Negative counts as 0. A value below the displayed one, or a full bar, is shown at once.
  void Set(int32_t value);
  // One step towards the target at time now. The first step after a start or a jump reaches the
  // target; later steps cover a share of the rest that grows with the time since the last full
  // step. True when the displayed value changed.
  bool Step(double now);
  bool Moving() const { return displayed_ != target_; }
  int32_t Target() const { return target_; }
  int32_t Displayed() const { return displayed_; }

private:
  int32_t target_ = 0;
  int32_t displayed_ = 0;
  double last_step_ = 0; // 0: the next step is a full one
};

// Pixels of a bar width pixels wide that show value out of range (0 to width).
int32_t GaugeBarWidth(int32_t value, int32_t width, int32_t range = EL_SmoothGaugeValue::kRange);

class EL_SkinGauge : public EL_SkinWindow {
public:
  EL_SkinGauge() = default;
  EL_SkinGauge(wxWindow* parent, wxWindowID id, long style = wxGA_HORIZONTAL | wxGA_SMOOTH,
               const wxString& name = "EL_SkinGauge");
  bool Create(wxWindow* parent, wxWindowID id, long style = wxGA_HORIZONTAL | wxGA_SMOOTH,
              const wxString& name = "EL_SkinGauge");

  // 0 to GetRange(); the bar glides there (smooth style) or jumps.
  void SetValue(int32_t value);
  int32_t GetValue() const { return value_.Target(); }
  // What the bar shows now.
  int32_t GetDisplayedValue() const;
  int32_t GetRange() const { return EL_SmoothGaugeValue::kRange; }
  void SetBarImage(const wxImage& image);
  const wxImage& GetBarImage() const { return bar_image_; }
  void DrawContent(wxDC& dc) override;

protected:
  wxSize DoGetBestSize() const override;

private:
  void OnIdle(wxIdleEvent& event);

  wxImage bar_image_;
  wxBitmap bar_bitmap_; // bar_image_ converted once
  EL_SmoothGaugeValue value_;

  wxDECLARE_DYNAMIC_CLASS(EL_SkinGauge);
  wxDECLARE_EVENT_TABLE();
};
