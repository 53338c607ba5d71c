#include "ui/skin_gauge.h"

#include <wx/utils.h>

#include <algorithm>
#include <chrono>

wxIMPLEMENT_DYNAMIC_CLASS(EL_SkinGauge, EL_SkinWindow);

wxBEGIN_EVENT_TABLE(EL_SkinGauge, EL_SkinWindow) EVT_IDLE(EL_SkinGauge::OnIdle) wxEND_EVENT_TABLE()

    void EL_SmoothGaugeValue::Set(int32_t value) {
  value = std::clamp(value, 0, kRange);
  if (value < displayed_ || value == kRange) {
    // Never animate down, and show a full bar at once.
    displayed_ = value;
    last_step_ = 0;
  }
  target_ = value;
}

bool EL_SmoothGaugeValue::Step(double now) {
  if (displayed_ == target_)
    return false;
  const double elapsed = 2 * (now - last_step_);
  const double share = std::clamp(elapsed, 0.0, 1.0);
  int32_t next = int32_t(share * (target_ - displayed_) + displayed_);
  // The share shrinks with the distance, so the last few units would never be covered by
  // truncation alone; move at least one unit per step.
  if (next == displayed_ && share > 0)
    next += target_ > displayed_ ? 1 : -1;
  displayed_ = next;
  if (elapsed > 0.1)
    last_step_ = now;
  return true;
}

int32_t GaugeBarWidth(int32_t value, int32_t width, int32_t range) {
  if (range <= 0 || width <= 0)
    return 0;
  return int32_t(std::clamp<int64_t>(int64_t(value) * width / range, 0, width));
}

EL_SkinGauge::EL_SkinGauge(wxWindow* parent, wxWindowID id, long style, const wxString& name) {
  Create(parent, id, style, name);
}

bool EL_SkinGauge::Create(wxWindow* parent, wxWindowID id, long style, const wxString& name) {
  return EL_SkinWindow::Create(parent, id, style, name);
}

void EL_SkinGauge::SetBarImage(const wxImage& image) {
  bar_image_ = image;
  bar_bitmap_ = image.IsOk() ? wxBitmap(image) : wxBitmap();
}

void EL_SkinGauge::SetValue(int32_t value) {
  value_.Set(value);
  Refresh();
}

int32_t EL_SkinGauge::GetDisplayedValue() const {
  return HasFlag(wxGA_SMOOTH) ? value_.Displayed() : value_.Target();
}

wxSize EL_SkinGauge::DoGetBestSize() const {
  if (GetBackgroundPiece().IsOk())
    return GetBackgroundPiece().GetSize();
  return wxSize(70, 30);
}

void EL_SkinGauge::DrawContent(wxDC& dc) {
  if (!bar_bitmap_.IsOk())
    return;
  const wxSize size = GetClientSize();
  const int32_t bar = GaugeBarWidth(GetDisplayedValue(), size.x);
  if (bar <= 0)
    return;
  // The bar image is revealed from the left, never stretched.
  dc.SetClippingRegion(0, 0, bar, size.y);
  dc.DrawBitmap(bar_bitmap_, 0, 0, true);
  dc.DestroyClippingRegion();
}

void EL_SkinGauge::OnIdle(wxIdleEvent& event) {
  event.Skip();
  if (!HasFlag(wxGA_SMOOTH) || !value_.Moving())
    return;
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (value_.Step(now))
    Refresh(false);
  // More idle events while the bar glides; the short sleep keeps that loop off a whole core.
  event.RequestMore();
  wxMilliSleep(1);
}
