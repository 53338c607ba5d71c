// The skinned text: always as large as its text, drawn over the skin background that lies under
// its extent. On the test's own Xvfb.
#include "ui/skin_text.h"

#include "base/loaders.h"
#include "support/test_support.h"
#include "ui/skin.h"
#include "unit/base/sfx_fixture.h"
#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

namespace {

namespace fs = std::filesystem;
using ostrel::test::PixelAt;

class SkinTextTest : public ::testing::Test {
protected:
  static wxColour BackgroundAt(int x, int y) { return wxColour(x % 256, y * 3, 40); }

  void SetUp() override {
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    SetResourceExecutable(dir_ / "no-archive");
    wxImage background(400, 60);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 400; ++x)
        background.SetRGB(x, y, BackgroundAt(x, y).Red(), BackgroundAt(x, y).Green(), 40);
    fs::create_directories(dir_ / "Skin");
    ASSERT_TRUE(background.SaveFile((dir_ / "Skin/main.png").string(), wxBITMAP_TYPE_PNG));
    ostrel_test::WriteFile(dir_ / "Skin/skin.xml", "<skin background_image='main'/>");
    ASSERT_TRUE(EL_Skin::Create(u"Skin", nullptr));
    frame_ = new wxFrame(nullptr, wxID_ANY, "text", wxDefaultPosition, wxSize(400, 60));
  }
  void TearDown() override {
    frame_->Destroy();
    EL_Skin::Destroy();
    SetResourceExecutable({});
    fs::current_path(saved_cwd_);
  }

  // Share of the piece's pixels that are the background under (x0, y0) + their place, and
  // whether some pixel carries the text colour (white).
  void Inspect(const wxBitmap& piece, int x0, int y0, double& background_share, bool& has_text) {
    const wxImage image = piece.ConvertToImage();
    int same = 0;
    has_text = false;
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) {
        const wxColour c(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
        same += c == BackgroundAt(x0 + x, y0 + y);
        has_text |= c.Red() > 240 && c.Green() > 240 && c.Blue() > 240;
      }
    background_share = double(same) / (image.GetWidth() * image.GetHeight());
  }

  ostrel_test::TempDir dir_;
  fs::path saved_cwd_;
  wxFrame* frame_ = nullptr;
};

TEST_F(SkinTextTest, GrowsWithItsLabelAndShowsTheBackgroundUnderIt) {
  EL_SkinText* text = new EL_SkinText(frame_, 256, "");
  EXPECT_EQ(text->GetSize(), wxSize(0, 0));
  text->SetForegroundColour(*wxWHITE);
  text->SetFont(wxFont(wxFontInfo(12).FaceName("DejaVu Sans")));
  text->Move(30, 10);
  text->SetLabel("Hi");
  const wxSize small = text->GetSize();
  EXPECT_EQ(small, text->GetTextExtent("Hi"));

  text->SetLabel("Checking game files, 35 of 120");
  const wxSize large = text->GetSize();
  EXPECT_EQ(large, text->GetTextExtent("Checking game files, 35 of 120"));
  EXPECT_GT(large.x, small.x * 4);
  ASSERT_EQ(text->GetBackgroundPiece().GetSize(), large);
  double background_share = 0;
  bool has_text = false;
  Inspect(text->GetBackgroundPiece(), 30, 10, background_share, has_text);
  EXPECT_TRUE(has_text);
  // Glyphs cover a small part; everything else is the skin under the text's new extent.
  EXPECT_GT(background_share, 0.6);
  EXPECT_EQ(text->GetBestSize(), large);
}

} // namespace
