// The skin loader: every attribute rule over small skin.xml fixtures, the link rule with
// "patch.cfg", where the document and images come from (archive, working folder, skin folder),
// and the failures. Runs on the test's own Xvfb (fonts and bitmaps need the toolkit).
#include "ui/skin.h"

#include "base/loaders.h"
#include "base/locale_strings.h"
#include "support/test_support.h"
#include "ui/skin_button.h"
#include "ui/skin_gauge.h"
#include "ui/skin_text.h"
#include "unit/base/sfx_fixture.h"
#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/wfstream.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using ostrel::test::Errors;
using ostrel_test::MakeSfx;
using ostrel_test::MakeZip;
using ostrel_test::ReadFile;
using ostrel_test::TempDir;
using ostrel_test::WriteFile;

// A PNG of one colour, as bytes.
std::string Png(int width, int height, const wxColour& colour) {
  // Encodes a solid image as PNG in memory; the EXPECT marks the test failed if encoding fails
  // rather than quietly returning whatever the stream holds.
  const wxImage image = ostrel::test::SolidImage(width, height, colour);
  wxMemoryOutputStream out;
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
  // The string is sized to the stream's length first so CopyTo has room for every byte.
  std::string bytes(out.GetSize(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// Wraps control elements in a skin root whose background_image defaults to main, so loads look for
// main.png; a root without that attribute fails to load, as the failure cases show.
std::string SkinXml(const std::string& controls, const std::string& background = "main") {
  return "<?xml version='1.0'?>\n<skin background_image='" + background + "'>\n" + controls +
         "</skin>\n";
}

// Each test runs with a fresh temporary folder as the working folder and a fresh locale table, so
// relative skin paths and localized keys resolve the same way in every test.
class SkinTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    // Relative paths such as LauncherSkin/skin.xml and patch.cfg now resolve inside the temporary
    // folder.
    fs::current_path(dir_.path());
    // No archive unless a test appends one.
    SetResourceExecutable(dir_ / "no-archive");
    // Releasing first drops any strings an earlier test inserted; the two keys are the ones the
    // text and link cases look up.
    EL_LocaleStrings::Release();
    EL_LocaleStrings::Get().Insert(u"TORRENT_MAIN", u"Patching the game");
    EL_LocaleStrings::Get().Insert(u"URL_REGISTER", u"https://example.org/register");
  }
  // Undoes SetUp: the skin and locale singletons are dropped, the resource executable is cleared
  // and the original working folder comes back.
  void TearDown() override {
    EL_Skin::Destroy();
    EL_LocaleStrings::Release();
    SetResourceExecutable({});
    fs::current_path(saved_cwd_);
  }

  // Writes LauncherSkin/skin.xml and loads it; the one control it holds.
  EL_SkinControlDesc LoadOne(const std::string& control) {
    WriteFile(dir_ / "LauncherSkin/skin.xml", SkinXml(control));
    EL_MessageList messages;
    // The control's XML is streamed into the failure message so a failing case shows its fragment.
    EXPECT_TRUE(EL_Skin::Create(u"LauncherSkin", &messages)) << control;
    EL_Skin* skin = EL_Skin::Get();
    // A missing skin or a wrong count yields a default description, so the case's checks fail on
    // empty fields instead of reading a control that is not there.
    if (!skin || skin->GetControlCount() != 1) {
      ADD_FAILURE() << "expected one control from " << control;
      return {};
    }
    return skin->GetControl(0);
  }

  TempDir dir_;
  fs::path saved_cwd_;
};

// A named attribute case: one control element and a check run on the description it loads to.
struct AttributeCase {
  const char* name;
  const char* control;
  std::function<void(const EL_SkinControlDesc&)> check;
};

// Prints the control fragment when googletest reports a failing parameter.
std::ostream& operator<<(std::ostream& out, const AttributeCase& c) {
  return out << c.control;
}

class SkinAttributeTest : public SkinTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(SkinAttributeTest, ReadsAsTheSkinFormatSays) {
  GetParam().check(LoadOne(GetParam().control));
}

const AttributeCase kAttributeCases[] = {
    {"ColourBytesAreRedGreenBlueFromTheLowByte",
     "<control type='text' id='T' color='#d7c5b4' bg_color='#010203'/>",
     [](const EL_SkinControlDesc& d) {
       // Colours are read as one hex number whose three bytes are then reversed: #d7c5b4 is
       // 0xD7C5B4 and becomes 0xB4C5D7, #12 is 0x000012 and becomes 0x120000, and #ff00zz stops at
       // ff00 and becomes 0x00FF00.
       EXPECT_EQ(d.color, 0xB4C5D7u);
       EXPECT_EQ(d.bg_color, 0x030201u);
     }},
    {"BlackMeansNoColour", "<control type='text' id='T' color='#000000'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.color, 0u); }},
    {"ShortColourIsReadAsANumber", "<control type='text' id='T' color='#12'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.color, 0x120000u); }},
    {"ColourEndsAtTheFirstNonHexDigit", "<control type='text' id='T' color='#ff00zz'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.color, 0xFF00u); }},
    {"ColourWithoutDigitsIsZero", "<control type='text' id='T' color='#zz'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.color, 0u); }},
    {"ColourTooLargeReadsAsAllOnes", "<control type='text' id='T' color='#123456789abc'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.color, 0xFFFFFFu); }},
    {"PlacesAreLeadingIntegers",
     "<control type='text' id='T' x='12px' y='-5' width='auto' height=' 7'/>",
     [](const EL_SkinControlDesc& d) {
       // Only a leading integer counts: 12px gives 12, auto gives 0, and the space before 7 is
       // skipped.
       EXPECT_EQ(d.x, 12);
       EXPECT_EQ(d.y, -5);
       EXPECT_EQ(d.width, 0);
       EXPECT_EQ(d.height, 7);
     }},
    {"AbsentAttributesAreEmptyAndZero", "<control type='button' id='B'/>",
     [](const EL_SkinControlDesc& d) {
       EXPECT_EQ(d.type, SKIN_CONTROL_BUTTON);
       EXPECT_EQ(d.id, u"B");
       EXPECT_TRUE(d.image.empty() && d.text.empty() && d.link.empty() && d.exec_path.empty());
       EXPECT_EQ(d.x + d.y + d.width + d.height, 0);
       EXPECT_EQ(d.color + d.bg_color + d.flags, 0u);
       EXPECT_FALSE(d.font.IsOk());
     }},
    {"EnableOnCompleteFalseInCapitalsIsClear",
     "<control type='button' id='B' enable_on_complete='FALSE'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.flags, 0u); }},
    {"EnableOnCompleteZeroIsClear", "<control type='button' id='B' enable_on_complete='0'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.flags, 0u); }},
    {"EnableOnCompleteAnythingElseSets", "<control type='button' id='B' enable_on_complete='no'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.flags, SKIN_CONTROL_ENABLE_ON_COMPLETE); }},
    {"TextIsLocalized", "<control type='text' id='T' text='TORRENT_MAIN'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.text, u"Patching the game"); }},
    {"TextKeyWithoutEntryShowsTheKey", "<control type='text' id='T' text='NO_SUCH_KEY'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.text, u"NO_SUCH_KEY"); }},
    {"TypeIgnoresLetterCase", "<control type='GaUgE' id='G'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_EQ(d.type, SKIN_CONTROL_GAUGE); }},
    {"ProgramSecretAndImageAsTheyStand",
     "<control type='button' id='B' image='btn_start' exec_path='config.exe' "
     "exec_args='-w &quot;a b&quot;' sec_key='k\xc3\xa9y'/>",
     [](const EL_SkinControlDesc& d) {
       // Without an archive the image name gets the skin folder prefix, exec_args is
       // entity-decoded, and sec_key keeps its raw UTF-8 bytes.
       EXPECT_EQ(d.image, u"LauncherSkin/btn_start");
       EXPECT_EQ(d.exec_path, u"config.exe");
       EXPECT_EQ(d.exec_args, u"-w \"a b\"");
       EXPECT_EQ(d.sec_key, "k\xc3\xa9y");
     }},
    {"NoFontAttributeLeavesTheFontInvalid", "<control type='text' id='T' color='#102030'/>",
     [](const EL_SkinControlDesc& d) { EXPECT_FALSE(d.font.IsOk()); }},
    {"BoldFalseInCapitalsAndItalicZeroStillApply",
     "<control type='text' id='T' bold='False' italic='0'/>",
     [](const EL_SkinControlDesc& d) {
       // Any font attribute makes a valid font at the default GUI size. bold='False' and
       // italic='0' still turn the style on, while lowercase false below turns it off;
       // enable_on_complete instead clears for FALSE and 0.
       ASSERT_TRUE(d.font.IsOk());
       EXPECT_EQ(d.font.GetWeight(), wxFONTWEIGHT_BOLD);
       EXPECT_EQ(d.font.GetStyle(), wxFONTSTYLE_ITALIC);
       EXPECT_EQ(d.font.GetPointSize(),
                 wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
     }},
    {"BoldFalseIsNormal", "<control type='text' id='T' bold='false' italic='false'/>",
     [](const EL_SkinControlDesc& d) {
       ASSERT_TRUE(d.font.IsOk());
       EXPECT_EQ(d.font.GetWeight(), wxFONTWEIGHT_NORMAL);
       EXPECT_EQ(d.font.GetStyle(), wxFONTSTYLE_NORMAL);
     }},
    {"FaceAndLeadingSize", "<control type='text' id='T' font='DejaVu Sans' fontsize='14pt'/>",
     [](const EL_SkinControlDesc& d) {
       // The face is taken as written, and fontsize 14pt gives its leading 14.
       ASSERT_TRUE(d.font.IsOk());
       EXPECT_EQ(d.font.GetFaceName(), "DejaVu Sans");
       EXPECT_EQ(d.font.GetPointSize(), 14);
     }},
    {"SizeThatIsNoNumberKeepsTheDefaultSize", "<control type='text' id='T' fontsize='big'/>",
     [](const EL_SkinControlDesc& d) {
       ASSERT_TRUE(d.font.IsOk());
       EXPECT_EQ(d.font.GetPointSize(),
                 wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
     }},
};

INSTANTIATE_TEST_SUITE_P(Attributes, SkinAttributeTest, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Controls are the first control element and each element after it, whatever its tag. So BEFORE is
// skipped while the gauge element counts. Comments and text are passed over, and the unknown type,
// the element without a type and the one without an id yield no control.
TEST_F(SkinTest, ControlsAreTheFirstControlElementAndEverySiblingAfterIt) {
  WriteFile(dir_ / "LauncherSkin/skin.xml",
            SkinXml("<button type='button' id='BEFORE'/>\n<!-- a note -->\n"
                    "<control type='label' id='UNKNOWN'/>\n"
                    "<control type='Button' id='START'/>\ntext between\n"
                    "<gauge type='gauge' id='PROGRESS_MAIN'/>\n"
                    "<control type='iframe' id='IFRAME_MAIN'/>\n"
                    "<control id='NO_TYPE'/>\n<control type='text'/>\n"));
  // A null message list is accepted.
  ASSERT_TRUE(EL_Skin::Create(u"LauncherSkin", nullptr));
  EL_Skin* skin = EL_Skin::Get();
  ASSERT_NE(skin, nullptr);
  // The unknown type takes no index: START is control 0, so its window id is 256.
  ASSERT_EQ(skin->GetControlCount(), 3u);
  EXPECT_EQ(skin->GetControl(0).id, u"START");
  EXPECT_EQ(skin->GetControl(1).id, u"PROGRESS_MAIN");
  EXPECT_EQ(skin->GetControl(2).type, SKIN_CONTROL_IFRAME);
}

// A link case: the control, an optional patch.cfg body for the working folder, and the link
// expected on the loaded control.
struct LinkCase {
  const char* name;
  const char* control;
  const char* patch_cfg; // nullptr: no file
  std::u16string link;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c) {
  return out << c.name;
}

class SkinLinkTest : public SkinTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SkinLinkTest, PatchCfgOverridesByIdOnlyWithLinkUrl) {
  if (GetParam().patch_cfg)
    WriteFile(dir_ / "patch.cfg", GetParam().patch_cfg);
  EXPECT_EQ(LoadOne(GetParam().control).link, GetParam().link);
}

// A patch.cfg line ID: url for the control's id replaces the link, even when the url holds the
// key's text. A line for the key itself is not used. Without patch.cfg the link_url key is
// localized, and without link_url nothing is linked at all.
INSTANTIATE_TEST_SUITE_P(
    Links, SkinLinkTest,
    ::testing::Values(
        LinkCase{"PatchCfgLineOfTheIdWins",
                 "<control type='button' id='REGISTER' "
                 "link_url='URL_REGISTER'/>",
                 "# operator links\nREGISTER: https://shop.example.net/a?b=URL_REGISTER\n",
                 u"https://shop.example.net/a?b=URL_REGISTER"},
        LinkCase{"PatchCfgIsAskedForTheIdNotTheKey",
                 "<control type='button' id='REGISTER' link_url='URL_REGISTER'/>",
                 "URL_REGISTER: https://wrong.example.net/\n", u"https://example.org/register"},
        LinkCase{"WithoutPatchCfgTheKeyIsLocalized",
                 "<control type='button' id='REGISTER' link_url='URL_REGISTER'/>", nullptr,
                 u"https://example.org/register"},
        LinkCase{"WithoutLinkUrlThePatchCfgLineIsIgnored", "<control type='button' id='REGISTER'/>",
                 "REGISTER: https://shop.example.net/\n", u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* document; // nullptr: no skin.xml anywhere
  std::u16string message;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
  return out << c.name;
}

class SkinFailureTest : public SkinTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SkinFailureTest, ReportsAndLeavesNoSkin) {
  // A good skin first: a failed load must not leave it (or a half-read one) behind.
  WriteFile(dir_ / "Good/skin.xml", SkinXml("<control type='text' id='T'/>"));
  ASSERT_TRUE(EL_Skin::Create(u"Good", nullptr));
  if (GetParam().document)
    WriteFile(dir_ / "LauncherSkin/skin.xml", GetParam().document);
  EL_MessageList messages;
  EXPECT_FALSE(EL_Skin::Create(u"LauncherSkin", &messages));
  EXPECT_EQ(EL_Skin::Get(), nullptr);
  // Exactly one error is expected for each failure.
  EXPECT_EQ(Errors(messages), std::vector<std::u16string>{GetParam().message});
  // Without a message list the failure is the same, silently.
  EXPECT_FALSE(EL_Skin::Create(u"LauncherSkin", nullptr));
}

// A missing and an empty document both report ERROR_NO_SKIN, while broken XML and a root without
// background_image report XML_PARSING_ERROR.
INSTANTIATE_TEST_SUITE_P(Failures, SkinFailureTest,
                         ::testing::Values(FailureCase{"NoSkinAnywhere", nullptr, u"ERROR_NO_SKIN"},
                                           FailureCase{"EmptyDocument", "", u"ERROR_NO_SKIN"},
                                           FailureCase{"NotWellFormed",
                                                       "<skin background_image='main'><control",
                                                       u"XML_PARSING_ERROR"},
                                           FailureCase{"RootWithoutBackground",
                                                       "<skin><control type='text' id='T'/></skin>",
                                                       u"XML_PARSING_ERROR"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkinTest, WithoutArchiveEverythingComesFromTheSkinFolder) {
  WriteFile(dir_ / "LauncherSkin/skin.xml",
            SkinXml("<control type='button' id='START' image='btn'/>"
                    "<control type='gauge' id='PROGRESS_MAIN' image='bar'/>"));
  WriteFile(dir_ / "LauncherSkin/main.png", Png(40, 30, *wxBLUE));
  WriteFile(dir_ / "LauncherSkin/btn_up.png", Png(21, 11, *wxRED));
  WriteFile(dir_ / "LauncherSkin/bar.png", Png(33, 5, *wxGREEN));
  // Same names in the working folder must not be taken.
  WriteFile(dir_ / "main.png", Png(7, 7, *wxRED));
  WriteFile(dir_ / "btn_up.png", Png(7, 7, *wxRED));
  ASSERT_TRUE(EL_Skin::Create(u"LauncherSkin", nullptr));
  EL_Skin* skin = EL_Skin::Get();
  EXPECT_EQ(skin->GetBackgroundPath(), u"LauncherSkin/main.png");
  ASSERT_TRUE(skin->GetBackground().IsOk());
  EXPECT_EQ(skin->GetBackground().GetSize(), wxSize(40, 30));

  // The frame is on the stack and, as the parent, destroys the controls created with new when the
  // test ends.
  wxFrame frame(nullptr, wxID_ANY, "skin");
  EL_SkinButton* button = new EL_SkinButton(&frame, 256, "");
  ASSERT_TRUE(EL_Skin::LoadControlImages(skin->GetControl(0), button));
  EXPECT_EQ(button->GetSize(), wxSize(21, 11));
  EXPECT_TRUE(button->GetNormalImage().IsOk());
  // No btn_on.png or btn_dn.png exists, so hover and pressed stay invalid.
  EXPECT_FALSE(button->GetHoverImage().IsOk());
  EXPECT_FALSE(button->GetPressedImage().IsOk());
  EL_SkinGauge* gauge = new EL_SkinGauge(&frame, 257);
  ASSERT_TRUE(EL_Skin::LoadControlImages(skin->GetControl(1), gauge));
  EXPECT_EQ(gauge->GetSize(), wxSize(33, 5));
  EXPECT_TRUE(gauge->GetBarImage().IsOk());
}

// A zip holding SKIN.XML in capitals is appended to an executable that becomes the resource
// executable, and its document is used. Names stay bare, and images are looked for in the archive
// first, then in the working folder, never in LauncherSkin/.
TEST_F(SkinTest, ArchiveSkinTakesBareNamesFromTheArchiveThenTheWorkingFolder) {
  const std::string archive = ReadFile(
      MakeZip(dir_.path(), "res.zip",
              {{"SKIN.XML", SkinXml("<control type='button' id='QUIT' image='btn_quit'/>")},
               {"main.png", Png(50, 20, *wxGREEN)},
               {"btn_quit_up.png", Png(12, 9, *wxGREEN)}}));
  SetResourceExecutable(MakeSfx(dir_.path(), "ostrel", archive));
  // The working folder has the image the archive lacks; the skin folder has everything, and a
  // different document, and must not be read at all.
  WriteFile(dir_ / "btn_quit_ds.png", Png(12, 9, *wxRED));
  // This larger btn_quit_up.png loses to the archive's copy, which the 12×9 size below confirms.
  WriteFile(dir_ / "btn_quit_up.png", Png(99, 99, *wxRED));
  WriteFile(dir_ / "LauncherSkin/skin.xml", SkinXml("<control type='text' id='OTHER'/>"));
  WriteFile(dir_ / "LauncherSkin/btn_quit_on.png", Png(12, 9, *wxRED));

  ASSERT_TRUE(EL_Skin::Create(u"LauncherSkin", nullptr));
  EL_Skin* skin = EL_Skin::Get();
  ASSERT_EQ(skin->GetControlCount(), 1u);
  const EL_SkinControlDesc quit = skin->GetControl(0);
  EXPECT_EQ(quit.image, u"btn_quit");
  EXPECT_EQ(skin->GetBackgroundPath(), u"main.png");
  EXPECT_EQ(skin->GetBackground().GetSize(), wxSize(50, 20));

  wxFrame frame(nullptr, wxID_ANY, "skin");
  EL_SkinButton* button = new EL_SkinButton(&frame, 256, "");
  ASSERT_TRUE(EL_Skin::LoadControlImages(quit, button));
  EXPECT_EQ(button->GetSize(), wxSize(12, 9)); // the archive's image, not the folder's
  ASSERT_TRUE(button->GetDisabledImage().IsOk());
  // The _ds image is the disabled state; red shows it came from the working folder.
  EXPECT_EQ(button->GetDisabledImage().GetRed(0, 0), 255); // from the working folder
  EXPECT_FALSE(button->GetHoverImage().IsOk());            // never from LauncherSkin/
}

// An archive without skin.xml sends the loader to skin.xml in the working folder, not
// LauncherSkin/, and the image name stays bare.
TEST_F(SkinTest, ArchiveWithoutSkinXmlUsesTheWorkingFolderByBareName) {
  const std::string archive =
      ReadFile(MakeZip(dir_.path(), "res.zip", {{"Ostrel.locale.xml", "<torrent_locale/>"}}));
  SetResourceExecutable(MakeSfx(dir_.path(), "ostrel", archive));
  WriteFile(dir_ / "skin.xml", SkinXml("<control type='gauge' id='HERE' image='bar'/>"));
  WriteFile(dir_ / "LauncherSkin/skin.xml", SkinXml("<control type='text' id='THERE'/>"));
  ASSERT_TRUE(EL_Skin::Create(u"LauncherSkin", nullptr));
  ASSERT_EQ(EL_Skin::Get()->GetControlCount(), 1u);
  EXPECT_EQ(EL_Skin::Get()->GetControl(0).id, u"HERE");
  EXPECT_EQ(EL_Skin::Get()->GetControl(0).image, u"bar");
  // No main.png anywhere: a skin without a picture still loads.
  EXPECT_FALSE(EL_Skin::Get()->GetBackground().IsOk());
}

// Unreadable images leave their state invalid without failing the load: main.png is not an image,
// btn_up.png stops after the PNG signature and btn_on.png is empty, while btn_dn.png decodes. With
// no normal image the button keeps its 80×24, and the gauge, whose bar.png is missing, keeps 60×8.
TEST_F(SkinTest, BrokenOrMissingImagesLeaveTheStateBlankAndTheSizeAlone) {
  WriteFile(dir_ / "LauncherSkin/skin.xml", SkinXml("<control type='button' id='B' image='btn'/>"
                                                    "<control type='gauge' id='G' image='bar'/>"
                                                    "<control type='text' id='T' image='btn'/>"));
  WriteFile(dir_ / "LauncherSkin/main.png", "not a picture");
  WriteFile(dir_ / "LauncherSkin/btn_up.png", "\x89PNG\r\n\x1a\n truncated");
  WriteFile(dir_ / "LauncherSkin/btn_on.png", "");
  WriteFile(dir_ / "LauncherSkin/btn_dn.png", Png(5, 5, *wxRED));
  ASSERT_TRUE(EL_Skin::Create(u"LauncherSkin", nullptr));
  EL_Skin* skin = EL_Skin::Get();
  EXPECT_FALSE(skin->GetBackground().IsOk());

  wxFrame frame(nullptr, wxID_ANY, "skin");
  EL_SkinButton* button = new EL_SkinButton(&frame, 256, "");
  button->SetSize(80, 24);
  ASSERT_TRUE(EL_Skin::LoadControlImages(skin->GetControl(0), button));
  EXPECT_FALSE(button->GetNormalImage().IsOk());
  EXPECT_FALSE(button->GetHoverImage().IsOk());
  EXPECT_TRUE(button->GetPressedImage().IsOk());
  EXPECT_EQ(button->GetSize(), wxSize(80, 24));
  EL_SkinGauge* gauge = new EL_SkinGauge(&frame, 257);
  gauge->SetSize(60, 8);
  ASSERT_TRUE(EL_Skin::LoadControlImages(skin->GetControl(1), gauge));
  EXPECT_EQ(gauge->GetSize(), wxSize(60, 8));
  // A text loads no images; an unknown type is refused.
  EL_SkinText* text = new EL_SkinText(&frame, 258, "x");
  EXPECT_TRUE(EL_Skin::LoadControlImages(skin->GetControl(2), text));
  EL_SkinControlDesc unknown = skin->GetControl(2);
  // Clearing the type to SKIN_CONTROL_NONE is the only change, so the refusal comes from the type
  // alone.
  unknown.type = SKIN_CONTROL_NONE;
  EXPECT_FALSE(EL_Skin::LoadControlImages(unknown, text));
}

} // namespace
