/*
 * Checks EL_LocaleStrings, the process-wide table of localized texts loaded from an XML file, and
 * the helpers MakeStringKey, Localized and AddLocalizedError. The fixture runs each test in a
 * temporary current folder and releases the table before and after. Get returns one shared table,
 * which would otherwise carry entries from one test into the next. Loading goes through the
 * loaders, so a copy in the resource executable's archive is preferred to the disk file. A lookup
 * of a key the table lacks returns the key itself.
 */
#include "base/locale_strings.h"

#include "base/loaders.h"
#include "base/text.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

namespace {

using ostrel_test::TempDir;
using ostrel_test::WriteFile;

// The declaration is put before every body, so cases differ only in their elements.
constexpr const char* kHeader = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)";

class LocaleStringsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Stops the test before the current folder would be changed to an empty path.
    ASSERT_FALSE(dir_.path().empty());
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    SetResourceExecutable({}); // the test binary: no archive, so the disk file is read
    EL_LocaleStrings::Release();
  }
  void TearDown() override {
    EL_LocaleStrings::Release();
    SetResourceExecutable({});
    std::filesystem::current_path(old_cwd_);
  }
  // Writes the locale file and loads it into the process table.
  bool Load(const std::string& body, EL_MessageList* messages = nullptr) {
    WriteFile(dir_ / "locale.xml", std::string(kHeader) + body);
    // Get is still usable after Release and then returns an empty table, so each load starts from
    // nothing.
    return EL_LocaleStrings::Get().LoadFile(u"locale.xml", messages);
  }

  TempDir dir_;
  std::filesystem::path old_cwd_;
};

TEST(MakeStringKey, KnownCodes) {
  // Keys depend on case. The count argument limits the key to the first six characters, so
  // "NOTICE_MORE" with 6 keys as "NOTICE", and an embedded NUL ends the key the same way.
  EXPECT_EQ(MakeStringKey(u"NOTICE"), 0x1A343144u);
  EXPECT_EQ(MakeStringKey(u"notice"), 0x1AB4B1C4u);
  EXPECT_EQ(MakeStringKey(u""), 0u);
  EXPECT_EQ(MakeStringKey(u"NOTICE_MORE", 6), 0x1A343144u);
  EXPECT_EQ(MakeStringKey(std::u16string(u"NOTICE\0X", 8)), 0x1A343144u);
}

TEST_F(LocaleStringsTest, LoadsEntriesAndFallsBackToTheKey) {
  EL_MessageList messages;
  ASSERT_TRUE(Load(R"(<torrent_locale>
      <string key="NOTICE">Notice</string>
      <string key="notice">lower</string>
      <string key="SPACED">
         two   	words
      </string>
      <string key="AMP">Terms &amp; conditions \'quoted\'</string>
      <string key="UTF">gr&#252;&#223; &#x20AC; √</string>
      <string key="EMPTY"></string>
      <string>no key</string>
      <string key="CHILD"><b>bold</b>tail</string>
      <other key="OTHER">ignored</other>
    </torrent_locale>)",
                   &messages));
  // GetText is empty even though entries were added. The first of them is an info message, so info
  // messages do not reach GetText.
  EXPECT_EQ(messages.GetText(), u"");
  ASSERT_EQ(messages.Entries().size(), 2u);
  EXPECT_EQ(messages.Entries()[0].text, u"Loading language file (path='locale.xml')");
  EXPECT_EQ(messages.Entries()[0].level, EL_MessageList::kInfo);

  const EL_LocaleStrings& table = EL_LocaleStrings::Get();
  EXPECT_EQ(table.Lookup(u"NOTICE"), u"Notice");
  EXPECT_EQ(table.Lookup(u"notice"), u"lower");
  // Runs of spaces, tabs and line breaks collapse to one space, and the ends are trimmed.
  EXPECT_EQ(table.Lookup(u"SPACED"), u"two words");
  // &amp; is decoded, while backslash sequences are kept literally.
  EXPECT_EQ(table.Lookup(u"AMP"), u"Terms & conditions \\'quoted\\'");
  // Decimal and hexadecimal character references are decoded, and the raw UTF-8 for √ is read as
  // UTF-8.
  EXPECT_EQ(table.Lookup(u"UTF"), u"gr\u00FC\u00DF \u20AC \u221A");
  // An empty text, an element with child elements, and an element other than string are not
  // stored, so these lookups fall back to the key.
  EXPECT_EQ(table.Lookup(u"EMPTY"), u"EMPTY");
  EXPECT_EQ(table.Lookup(u"CHILD"), u"CHILD");
  EXPECT_EQ(table.Lookup(u"OTHER"), u"OTHER");
  EXPECT_EQ(table.Lookup(u"OSTREL_START"), u"OSTREL_START");
  EXPECT_EQ(Localized(u"NOTICE"), u"Notice");
  // Five entries are stored: NOTICE, notice, SPACED, AMP and UTF. The string without a key
  // attribute is not counted.
  EXPECT_EQ(table.Size(), 5u);
}

TEST_F(LocaleStringsTest, FirstEntryWinsAndTheRootNameDoesNotMatter) {
  ASSERT_TRUE(Load(R"(<anything>
      <string key="NOTICE">first</string>
      <string key="NOTICE">second</string>
    </anything>)"));
  EXPECT_EQ(Localized(u"NOTICE"), u"first");
  // A key with only the same code counts as present, too.
  EXPECT_FALSE(EL_LocaleStrings::Get().Insert(u"NOTICE", u"third"));
}

TEST_F(LocaleStringsTest, FailuresReportTheirMessageAndLeaveTheTableAlone) {
  struct Case {
    const char* name;
    std::string body;
    bool write; // false: no file at all
    std::u16string error;
  };
  const std::vector<Case> cases = {
      {"missing_file", "", false, u"Cannot find language file\r\n"},
      {"bad_xml", "<torrent_locale><string key=\"A\">x</torrent_locale>", true,
       u"Error while parsing XML\r\n"},
      {"no_element", "<!-- only a comment -->", true, u"No first element in XML\r\n"},
  };
  for (const auto& c : cases) {
    EL_LocaleStrings::Release();
    EL_LocaleStrings::Get().Insert(u"KEEP", u"kept");
    // The file is removed each round, so the missing_file case really has no file, whatever an
    // earlier case wrote.
    std::filesystem::remove(dir_ / "locale.xml");
    if (c.write)
      WriteFile(dir_ / "locale.xml", std::string(kHeader) + c.body);
    EL_MessageList messages;
    EXPECT_FALSE(EL_LocaleStrings::Get().LoadFile(u"locale.xml", &messages)) << c.name;
    // The disk loader adds its own message before ours when the file is missing.
    const std::u16string text = messages.GetText();
    // Only the end of the text is compared, since a missing file also carries the disk loader's
    // message ahead of this one.
    ASSERT_GE(text.size(), c.error.size()) << c.name;
    EXPECT_EQ(text.substr(text.size() - c.error.size()), c.error) << c.name;
    // The failed load leaves the entry inserted before it untouched, and adds nothing.
    EXPECT_EQ(EL_LocaleStrings::Get().Size(), 1u) << c.name;
    EXPECT_EQ(Localized(u"KEEP"), u"kept") << c.name;
    // No list given: still fails, and nothing crashes.
    EXPECT_FALSE(EL_LocaleStrings::Get().LoadFile(u"locale.xml", nullptr)) << c.name;
  }
}

TEST_F(LocaleStringsTest, PatcherVersionReplacesTheFileAndReleaseEmptiesTheTable) {
  ASSERT_TRUE(Load(R"(<l><string key="TEXT_PATCHER_VER">v0.0.1</string>
                       <string key="NOTICE">Notice</string></l>)"));
  // SetPatcherVersion overwrites the value loaded from the file even though Insert keeps the first
  // value. It also works on a freshly emptied table.
  EL_LocaleStrings::Get().SetPatcherVersion();
  EXPECT_EQ(Localized(u"TEXT_PATCHER_VER"), u"v2.6.16");
  EL_LocaleStrings::Release();
  EXPECT_EQ(Localized(u"NOTICE"), u"NOTICE");
  EL_LocaleStrings::Get().SetPatcherVersion();
  EXPECT_EQ(Localized(u"TEXT_PATCHER_VER"), u"v2.6.16");
}

TEST_F(LocaleStringsTest, TheArchiveCopyWinsOverTheDiskFile) {
  const std::string archived =
      std::string(kHeader) + "<l><string key=\"NOTICE\">from archive</string></l>";
  const auto zip = ostrel_test::MakeZip(dir_.path(), "res.zip", {{"Ostrel.locale.xml", archived}});
  const auto exe = ostrel_test::MakeSfx(dir_.path(), "launcher", ostrel_test::ReadFile(zip));
  WriteFile(dir_ / "Ostrel.locale.xml",
            std::string(kHeader) + "<l><string key=\"NOTICE\">from disk</string></l>");
  WriteFile(dir_ / "other.xml",
            std::string(kHeader) + "<l><string key=\"OTHER\">only on disk</string></l>");
  SetResourceExecutable(exe);
  // The archive copy is read instead of the disk file of the same name. A file the archive lacks
  // is loaded from disk.
  ASSERT_TRUE(EL_LocaleStrings::Get().LoadFile(u"Ostrel.locale.xml", nullptr));
  EXPECT_EQ(Localized(u"NOTICE"), u"from archive");
  ASSERT_TRUE(EL_LocaleStrings::Get().LoadFile(u"other.xml", nullptr));
  EXPECT_EQ(Localized(u"OTHER"), u"only on disk");
}

TEST(AddLocalizedError, UsesTheLocalizedTextAsFormat) {
  // A plain test without the fixture, so it empties the shared table itself before and after.
  EL_LocaleStrings::Release();
  EL_LocaleStrings::Get().Insert(u"HTTP_OPEN_REQUEST_ERROR", u"Cannot open %s (%d)");
  EL_MessageList messages;
  // The localized text is the format: the URL fills %s and 12 fills %d.
  AddLocalizedError(&messages, u"HTTP_OPEN_REQUEST_ERROR", u"http://127.0.0.1/x", 12);
  // With no entry for the key, the key itself serves as the format, and the extra argument is not
  // printed.
  AddLocalizedError(&messages, u"NOT_IN_FILE", u"ignored");
  // A null list adds nothing anywhere and must not crash.
  AddLocalizedError(nullptr, u"HTTP_OPEN_REQUEST_ERROR", u"x", 1);
  // Each message in GetText ends with CR LF.
  EXPECT_EQ(messages.GetText(), u"Cannot open http://127.0.0.1/x (12)\r\nNOT_IN_FILE\r\n");
  EL_LocaleStrings::Release();
}

} // namespace
