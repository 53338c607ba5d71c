// The skinned button: which mouse sequences click, the label without "&", and the label drawn in
// grey while disabled. On the test's own Xvfb.
#include "ui/skin_button.h"

#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <string>
#include <vector>

namespace {

using ostrel::test::PixelAt;
using ostrel::test::SolidImage;

class SkinButtonTest : public ::testing::Test {
protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(200, 100));
    frame_->SetBackgroundColour(*wxBLACK);
    button_ = new EL_SkinButton(frame_, 300, "&Start");
    button_->SetSize(0, 0, 80, 24);
    frame_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
      clicks_.push_back(event.GetId());
      EXPECT_EQ(event.GetEventObject(), button_);
    });
  }
  void TearDown() override { frame_->Destroy(); }

  void Send(wxEventType type) {
    wxMouseEvent event(type);
    event.SetEventObject(button_);
    button_->GetEventHandler()->ProcessEvent(event);
  }

  wxFrame* frame_ = nullptr;
  EL_SkinButton* button_ = nullptr;
  std::vector<int> clicks_;
};

struct ClickCase {
  const char* name;
  bool enabled;
  std::string sequence; // d = left down, u = left up, e = enter, l = leave
  size_t clicks;
};

class SkinButtonClickTest : public SkinButtonTest,
                            public ::testing::WithParamInterface<ClickCase> {};

TEST_P(SkinButtonClickTest, ClicksOnlyOnAPressAndReleaseOverTheEnabledButton) {
  button_->SetPressedImage(SolidImage(80, 24, *wxRED));
  button_->Enable(GetParam().enabled);
  for (char step : GetParam().sequence) {
    Send(step == 'd'   ? wxEVT_LEFT_DOWN
         : step == 'u' ? wxEVT_LEFT_UP
         : step == 'e' ? wxEVT_ENTER_WINDOW
                       : wxEVT_LEAVE_WINDOW);
  }
  EXPECT_EQ(clicks_, std::vector<int>(GetParam().clicks, 300));
  EXPECT_FALSE(button_->IsPressed());
}

INSTANTIATE_TEST_SUITE_P(Sequences, SkinButtonClickTest,
                         ::testing::Values(ClickCase{"PressAndRelease", true, "edu", 1},
                                           ClickCase{"TwoClicks", true, "edudu", 2},
                                           ClickCase{"ReleaseAfterAPressElsewhere", true, "eu", 0},
                                           ClickCase{"LeaveBeforeRelease", true, "edleu", 0},
                                           ClickCase{"Disabled", false, "edu", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkinButtonTest, PressedImageShowsWhileHeld) {
  button_->SetStateImages(SolidImage(80, 24, *wxBLUE), wxImage(), wxImage());
  button_->SetPressedImage(SolidImage(80, 24, *wxRED));
  button_->SetLabel("");
  Send(wxEVT_LEFT_DOWN);
  EXPECT_EQ(button_->CurrentState(), EL_SkinState::Pressed);
  Send(wxEVT_LEFT_UP);
  EXPECT_EQ(button_->CurrentState(), EL_SkinState::Normal);
}

// The pressed image fills the button at any size, also after the button was resized while the
// image stayed; the normal image is drawn at its own size.
TEST_F(SkinButtonTest, PressedImageIsScaledToTheButton) {
  button_->SetLabel("");
  button_->SetStateImages(SolidImage(10, 10, *wxBLUE), wxImage(), wxImage());
  // Red on the left half, green on the right, so a piece or a corner of it shows as such.
  wxImage pressed = SolidImage(40, 12, *wxRED);
  pressed.SetRGB(wxRect(20, 0, 20, 12), 0, 255, 0);
  button_->SetPressedImage(pressed);
  Send(wxEVT_LEFT_DOWN);
  ASSERT_EQ(button_->CurrentState(), EL_SkinState::Pressed);
  for (const wxSize size : {wxSize(80, 24), wxSize(120, 30), wxSize(16, 6)}) {
    SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
    button_->SetSize(size);
    wxBitmap shown(size);
    {
      wxMemoryDC dc(shown);
      button_->Render(dc);
    }
    EXPECT_EQ(PixelAt(shown, 1, 1), *wxRED);
    EXPECT_EQ(PixelAt(shown, size.x / 2 - 2, size.y - 1), *wxRED);
    EXPECT_EQ(PixelAt(shown, size.x / 2 + 1, 1), *wxGREEN);
    EXPECT_EQ(PixelAt(shown, size.x - 1, size.y - 1), *wxGREEN);
  }
  Send(wxEVT_LEFT_UP);
  wxBitmap released(16, 6);
  {
    wxMemoryDC dc(released);
    button_->Render(dc);
  }
  EXPECT_EQ(PixelAt(released, 1, 1), *wxBLUE);
}

// The brightest red, green and blue levels of the label's pixels over a black button.
int Brightest(EL_SkinButton* button) {
  wxBitmap bitmap(80, 24);
  {
    wxMemoryDC dc(bitmap);
    button->Render(dc);
  }
  int brightest = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 80; ++x) {
      const wxColour c = PixelAt(bitmap, x, y);
      brightest = std::max({brightest, int(c.Red()), int(c.Green()), int(c.Blue())});
    }
  return brightest;
}

TEST_F(SkinButtonTest, LabelHasNoAmpersandAndTurnsGreyWhenDisabled) {
  EXPECT_EQ(button_->GetLabel(), "Start");
  button_->SetStateImages(SolidImage(80, 24, *wxBLACK), wxImage(), SolidImage(80, 24, *wxBLACK));
  button_->SetForegroundColour(*wxWHITE);
  EXPECT_GE(Brightest(button_), 250);
  button_->Enable(false);
  const int grey = Brightest(button_);
  EXPECT_GE(grey, 100);
  EXPECT_LE(grey, 130);
}

TEST_F(SkinButtonTest, BestSizeIsTheLabelOrTheImage) {
  const wxSize with_label = button_->GetBestSize();
  EXPECT_GT(with_label.x, 6);
  button_->SetLabel("");
  button_->SetStateImages(SolidImage(31, 17, *wxRED), wxImage(), wxImage());
  button_->InvalidateBestSize();
  EXPECT_EQ(button_->GetBestSize(), wxSize(31, 17));
}

} // namespace
