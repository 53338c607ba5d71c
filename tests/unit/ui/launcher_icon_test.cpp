// The launcher's icon: the skin's Ostrel.ico wherever it decodes, otherwise the icon compiled into
// the program, which must be the default skin's Ostrel.ico. On the test's own Xvfb.
#include "ui/launcher_icon.h"

#include "base/loaders.h"
#include "support/test_support.h"
#include "unit/base/sfx_fixture.h"
#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstring>
#include <optional>

namespace {

namespace fs = std::filesystem;
using ostrel_test::ReadFile;
using ostrel_test::TempDir;
using ostrel_test::WriteFile;

// An ICO file of one 16 x 16 picture of one colour, as bytes.
std::string Ico(const wxColour& colour) {
  const wxImage image = ostrel::test::SolidImage(16, 16, colour);
  wxMemoryOutputStream out;
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_ICO));
  std::string bytes(out.GetSize(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// Same size and the same colour and opacity at every point, once both are bitmaps of the screen
// (which may store colours premultiplied).
bool SamePicture(const wxBitmap& bitmap, const wxImage& expected) {
  const wxImage image = bitmap.ConvertToImage();
  const wxImage want = wxBitmap(expected).ConvertToImage();
  if (image.GetSize() != want.GetSize() || image.HasAlpha() != want.HasAlpha())
    return false;
  const size_t points = size_t(image.GetWidth()) * image.GetHeight();
  if (memcmp(image.GetData(), want.GetData(), points * 3) != 0)
    return false;
  return !image.HasAlpha() || memcmp(image.GetAlpha(), want.GetAlpha(), points) == 0;
}

wxImage DefaultIcon() {
  wxImage icon;
  EXPECT_TRUE(icon.LoadFile(OSTREL_SOURCE_DIR "/assets/Ostrel.ico", wxBITMAP_TYPE_ICO));
  return icon;
}

class LauncherIconTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    // No archive: the working folder's Ostrel.ico is the skin's icon.
    SetResourceExecutable(dir_ / "no-archive");
  }
  void TearDown() override {
    SetResourceExecutable({});
    fs::current_path(saved_cwd_);
  }

  TempDir dir_;
  fs::path saved_cwd_;
};

TEST_F(LauncherIconTest, TheBuiltInIconIsTheDefaultSkinsIcon) {
  const wxBitmap built_in = BuiltInLauncherIcon();
  ASSERT_TRUE(built_in.IsOk());
  EXPECT_TRUE(SamePicture(built_in, DefaultIcon()));
}

TEST_F(LauncherIconTest, TheSkinsIconWhereItDecodesElseTheBuiltInOne) {
  const std::string default_icon = ReadFile(fs::path(OSTREL_SOURCE_DIR) / "assets" / "Ostrel.ico");
  struct Case {
    const char* what;
    std::optional<std::string> file; // Ostrel.ico in the working folder, or none
    bool own;                        // the file's own picture shows, not the built-in one
  };
  const Case cases[] = {
      {"no icon file", std::nullopt, false},
      {"an empty file", "", false},
      {"not an icon", "<html>not found</html>", false},
      {"an icon cut short", default_icon.substr(0, 400), false},
      {"a good icon", Ico(*wxRED), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "Ostrel.ico");
    if (c.file)
      WriteFile(dir_ / "Ostrel.ico", *c.file);
    const wxBitmap icon = LoadLauncherIcon();
    ASSERT_TRUE(icon.IsOk()) << "the window and the tray would have no icon";
    if (c.own) {
      EXPECT_EQ(icon.GetSize(), wxSize(16, 16));
      // The toolkit writes icons with a palette: red comes back nearly red.
      const wxColour centre = ostrel::test::PixelAt(icon, 8, 8);
      EXPECT_TRUE(centre.Red() > 240 && centre.Green() < 16 && centre.Blue() < 16)
          << centre.GetAsString(wxC2S_HTML_SYNTAX);
    } else {
      EXPECT_TRUE(SamePicture(icon, DefaultIcon()));
    }
  }
}

} // namespace
