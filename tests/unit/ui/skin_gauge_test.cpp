// The skinned gauge: how the displayed value follows the set value, how much of the bar shows,
// and the glide over idle events on the test's own Xvfb.
#include "ui/skin_gauge.h"

#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using ostrel::test::PixelAt;
using ostrel::test::SolidImage;

// One scripted move: Set gives the value a new target, Step hands it a clock reading that only
// grows within a case, and expected is what Displayed must return right after that move.
struct Action {
  enum { Set, Step } kind;
  int32_t value;    // Set: the value
  double time;      // Step: seconds
  int32_t expected; // displayed afterwards
};

struct MotionCase {
  const char* name;
  std::vector<Action> actions;
};

// Lets googletest print a failing parameter as its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const MotionCase& c) {
  return out << c.name;
}

class SmoothGaugeValueTest : public ::testing::TestWithParam<MotionCase> {};

// Every action runs in order on one value, and the display is checked after each, so a wrong move
// is reported by its index.
TEST_P(SmoothGaugeValueTest, DisplayedValueFollowsTheTarget) {
  EL_SmoothGaugeValue value;
  int step = 0;
  for (const Action& a : GetParam().actions) {
    if (a.kind == Action::Set)
      value.Set(a.value);
    else
      value.Step(a.time);
    EXPECT_EQ(value.Displayed(), a.expected) << "after action " << step;
    ++step;
  }
}

// A rise shows nothing until the first Step, which jumps straight to the target. Later Steps move
// by a share of the remaining distance that the expected numbers put at twice the seconds since
// the full Step at 100.0: 0.01 s gives 0.02 × 3000 = 60, so 5060, and 0.04 s gives 0.08 × 2940 =
// 235.2, truncated to 235. A fall shows at once, so does 10000, and Set clamps to 0..10000.
INSTANTIATE_TEST_SUITE_P(
    Motion, SmoothGaugeValueTest,
    ::testing::Values(MotionCase{"RisingValueWaitsForIdleThenTheFirstStepIsFull",
                                 {{Action::Set, 5000, 0, 0}, {Action::Step, 0, 100.0, 5000}}},
                      MotionCase{"LaterStepsGlideByTheTimeSinceTheLastFullStep",
                                 {{Action::Set, 5000, 0, 0},
                                  {Action::Step, 0, 100.0, 5000},
                                  {Action::Set, 8000, 0, 5000},
                                  {Action::Step, 0, 100.01, 5060},
                                  {Action::Step, 0, 100.04, 5060 + int(0.08 * (8000 - 5060))}}},
                      MotionCase{"LowerValueJumpsDown",
                                 {{Action::Set, 6000, 0, 0},
                                  {Action::Step, 0, 50.0, 6000},
                                  {Action::Set, 2000, 0, 2000}}},
                      MotionCase{"FullBarShowsAtOnce", {{Action::Set, 10000, 0, 10000}}},
                      MotionCase{"NegativeCountsAsZeroAndTooLargeAsFull",
                                 {{Action::Set, -7, 0, 0}, {Action::Set, 123456, 0, 10000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a full Step to 9000, a 5-unit rise is stepped every millisecond. The check needs the
// display to land exactly on 9995, so the glide may not stall a few units short once the share of
// the small remainder drops under one.
TEST(SmoothGaugeValue, ReachesTheTargetExactlyInSmallSteps) {
  EL_SmoothGaugeValue value;
  value.Set(9000);
  value.Step(10.0); // full step
  value.Set(9995);
  double now = 10.0;
  int steps = 0;
  // The 10000-step bound turns a value that never stops moving into a failed check instead of a
  // hung test.
  while (value.Moving() && steps < 10000) {
    now += 0.001;
    value.Step(now);
    ++steps;
  }
  EXPECT_EQ(value.Displayed(), 9995);
}

// The expected widths are value / 10000 of the width, rounded down and capped: 5000 on 524 is 262,
// 3333 on 3 is 0.9999 and so 0, and 20000 on 100 is capped at 100.
TEST(GaugeBarWidth, IsTheShareOfTheWidth) {
  EXPECT_EQ(GaugeBarWidth(5000, 524), 262);
  EXPECT_EQ(GaugeBarWidth(0, 524), 0);
  EXPECT_EQ(GaugeBarWidth(10000, 524), 524);
  EXPECT_EQ(GaugeBarWidth(3333, 3), 0);
  EXPECT_EQ(GaugeBarWidth(20000, 100), 100);
}

class SkinGaugeTest : public ::testing::Test {
protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "gauge", wxDefaultPosition, wxSize(600, 100));
    frame_->SetBackgroundColour(*wxBLACK);
  }
  void TearDown() override { frame_->Destroy(); }

  EL_SkinGauge* MakeGauge(long style) {
    EL_SkinGauge* gauge = new EL_SkinGauge(frame_, 256, style);
    gauge->SetBarImage(SolidImage(524, 10, *wxRED));
    gauge->SetSize(0, 0, 524, 10);
    gauge->CaptureBackground();
    return gauge;
  }

  // Selecting wxNullBitmap detaches the bitmap from the memory DC, which wxWidgets requires before
  // the bitmap is used elsewhere or returned.
  static wxBitmap Paint(EL_SkinGauge* gauge) {
    wxBitmap bitmap(524, 10);
    wxMemoryDC dc(bitmap);
    gauge->Render(dc);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
  }

  wxFrame* frame_ = nullptr;
};

// 5000 of 10000 on 524 pixels reveals columns 0 to 261, so 262 is the first column left
// unrevealed.
TEST_F(SkinGaugeTest, HalfOfTheRangeRevealsTheLeftHalfOfTheBar) {
  EL_SkinGauge* gauge = MakeGauge(wxGA_HORIZONTAL);
  gauge->SetValue(5000);
  const wxBitmap painted = Paint(gauge);
  EXPECT_EQ(PixelAt(painted, 0, 5), *wxRED);
  EXPECT_EQ(PixelAt(painted, 261, 5), *wxRED);
  EXPECT_EQ(PixelAt(painted, 262, 5), *wxBLACK);
  EXPECT_EQ(PixelAt(painted, 523, 5), *wxBLACK);
}

// With wxGA_SMOOTH a rise shows nothing until idle events step it, so the display starts at 0 and
// is pumped for up to 10 seconds. A fall to 1000 shows at once, and column 53, just past the 52
// revealed columns, is black.
TEST_F(SkinGaugeTest, SmoothGaugeGlidesToTheValueOnIdleEvents) {
  frame_->Show();
  EL_SkinGauge* gauge = MakeGauge(wxGA_HORIZONTAL | wxGA_SMOOTH);
  gauge->SetValue(7000);
  EXPECT_EQ(gauge->GetDisplayedValue(), 0);
  EXPECT_TRUE(ostrel::test::PumpUntil([&] { return gauge->GetDisplayedValue() == 7000; }, 10s));
  EXPECT_EQ(PixelAt(Paint(gauge), GaugeBarWidth(7000, 524) - 1, 5), *wxRED);
  gauge->SetValue(1000);
  EXPECT_EQ(gauge->GetDisplayedValue(), 1000);
  EXPECT_EQ(PixelAt(Paint(gauge), GaugeBarWidth(1000, 524) + 1, 5), *wxBLACK);
}

} // namespace
