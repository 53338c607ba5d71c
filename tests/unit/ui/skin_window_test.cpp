// What a skinned control shows: the choice of state image, and the paint itself (background piece
// under the control, PNG alpha blended over it), rendered into a bitmap on the test's own Xvfb.
#include "ui/skin_window.h"

#include "base/loaders.h"
#include "support/test_support.h"
#include "ui/skin.h"
#include "ui/skin_button.h"
#include "unit/base/sfx_fixture.h"
#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using ostrel::test::PixelAt;
using ostrel::test::SolidImage;
using ostrel_test::TempDir;

struct StateCase {
  bool hover, pressed, enabled, has_hover, has_pressed, has_normal, has_disabled;
  EL_SkinState expected;
};

class ChooseSkinStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ChooseSkinStateTest, PicksTheImageOfTheState) {
  const StateCase& c = GetParam();
  EXPECT_EQ(ChooseSkinState(c.hover, c.pressed, c.enabled, c.has_hover, c.has_pressed, c.has_normal,
                            c.has_disabled),
            c.expected);
}

using S = EL_SkinState;
INSTANTIATE_TEST_SUITE_P(
    States, ChooseSkinStateTest,
    ::testing::Values(
        // hover pressed enabled | has: hover pressed normal disabled
        StateCase{false, false, true, true, true, true, true, S::Normal},
        StateCase{true, false, true, true, true, true, true, S::Hover},
        StateCase{true, false, true, false, true, true, true, S::Normal}, // no "_on" image
        StateCase{true, true, true, true, true, true, true, S::Pressed},
        StateCase{true, true, true, true, false, true, true, S::Hover}, // no "_dn" image
        StateCase{false, false, false, true, true, true, true, S::Disabled},
        StateCase{false, true, false, true, true, true, true, S::Disabled}, // no press when off
        StateCase{false, false, false, true, true, true, false, S::None},   // no "_ds": background
        StateCase{true, false, false, true, true, true, true, S::Hover},
        StateCase{false, false, true, true, true, false, true, S::None})); // no "_up" image

// A skin whose background has a different colour at every point, so a piece shows where it was
// taken from.
class SkinWindowPaintTest : public ::testing::Test {
protected:
  static wxColour BackgroundAt(int x, int y) { return wxColour(x * 2, y * 4, 100); }

  void SetUp() override {
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    SetResourceExecutable(dir_ / "no-archive");
    wxImage background(100, 50);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 100; ++x)
        background.SetRGB(x, y, BackgroundAt(x, y).Red(), BackgroundAt(x, y).Green(), 100);
    fs::create_directories(dir_ / "Skin");
    ASSERT_TRUE(background.SaveFile((dir_ / "Skin/main.png").string(), wxBITMAP_TYPE_PNG));
    ostrel_test::WriteFile(dir_ / "Skin/skin.xml", "<skin background_image='main'/>");
    ASSERT_TRUE(EL_Skin::Create(u"Skin", nullptr));
    frame_ = new wxFrame(nullptr, wxID_ANY, "paint", wxDefaultPosition, wxSize(200, 100));
    button_ = new EL_SkinButton(frame_, 256, "");
    button_->SetSize(10, 5, 20, 10);
    button_->CaptureBackground();
  }
  void TearDown() override {
    frame_->Destroy();
    EL_Skin::Destroy();
    SetResourceExecutable({});
    fs::current_path(saved_cwd_);
  }

  wxBitmap Paint() {
    wxBitmap bitmap(20, 10);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    button_->Render(dc);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
  }

  static void ExpectNear(const wxColour& actual, const wxColour& expected, int tolerance = 3) {
    EXPECT_LE(std::abs(actual.Red() - expected.Red()), tolerance) << actual.GetAsString();
    EXPECT_LE(std::abs(actual.Green() - expected.Green()), tolerance) << actual.GetAsString();
    EXPECT_LE(std::abs(actual.Blue() - expected.Blue()), tolerance) << actual.GetAsString();
  }

  TempDir dir_;
  fs::path saved_cwd_;
  wxFrame* frame_ = nullptr;
  EL_SkinButton* button_ = nullptr;
};

TEST_F(SkinWindowPaintTest, BackgroundPieceIsThePartOfTheSkinUnderTheControl) {
  ASSERT_EQ(button_->GetBackgroundPiece().GetSize(), wxSize(20, 10));
  const wxBitmap painted = Paint();
  for (auto [x, y] : {std::pair{0, 0}, {19, 0}, {0, 9}, {19, 9}, {7, 4}})
    ExpectNear(PixelAt(painted, x, y), BackgroundAt(10 + x, 5 + y), 0);
  // Explicit place and size, as a text asks for its own extent.
  button_->CaptureBackground(30, 20, 4, 3);
  EXPECT_EQ(button_->GetBackgroundPiece().GetSize(), wxSize(4, 3));
  ExpectNear(PixelAt(button_->GetBackgroundPiece(), 3, 2), BackgroundAt(33, 22), 0);
}

TEST_F(SkinWindowPaintTest, StateImageIsAlphaBlendedOverTheBackground) {
  button_->SetStateImages(SolidImage(20, 10, *wxRED, 128), SolidImage(20, 10, *wxGREEN), wxImage());
  const wxColour under = BackgroundAt(15, 7);
  const wxColour half_red((255 + under.Red()) / 2, under.Green() / 2, under.Blue() / 2);
  ExpectNear(PixelAt(Paint(), 5, 2), half_red);

  wxMouseEvent enter(wxEVT_ENTER_WINDOW);
  button_->GetEventHandler()->ProcessEvent(enter);
  EXPECT_EQ(button_->CurrentState(), EL_SkinState::Hover);
  ExpectNear(PixelAt(Paint(), 5, 2), *wxGREEN, 0);

  wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
  button_->GetEventHandler()->ProcessEvent(leave);
  ExpectNear(PixelAt(Paint(), 5, 2), half_red);

  // Disabled without a "_ds" image: only the background shows.
  button_->Enable(false);
  ExpectNear(PixelAt(Paint(), 5, 2), under, 0);
}

TEST_F(SkinWindowPaintTest, DisablingForgetsAHoverThatGtkWillNeverEnd) {
  button_->SetStateImages(SolidImage(20, 10, *wxRED), SolidImage(20, 10, *wxGREEN),
                          SolidImage(20, 10, *wxBLUE));
  wxMouseEvent enter(wxEVT_ENTER_WINDOW);
  button_->GetEventHandler()->ProcessEvent(enter);
  ASSERT_TRUE(button_->IsHover());
  // The pointer is not over the (unshown) button, and a disabled window gets no leave event.
  button_->Enable(false);
  ExpectNear(PixelAt(Paint(), 5, 2), *wxBLUE, 0);
  button_->Enable(true);
  ExpectNear(PixelAt(Paint(), 5, 2), *wxRED, 0);
}

} // namespace
