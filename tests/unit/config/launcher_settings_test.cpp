// The launcher settings file: disk copy over archive copy, every failure with its fixed message.
#include "config/launcher_settings.h"

#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/text.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

using namespace ostrel_test;

namespace {

// The archive copy used by default: a declaration and one element that holds the three required
// paths.
const std::string kShipped =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<url localConfigPath=\"torrent.config.xml\" remoteConfigPath=\"http://127.0.0.1:8787/c.xml\" "
    "languagePath=\"Ostrel.locale.xml\"/>\n";

class SettingsFileTest : public ::testing::Test {
protected:
  // Releases the locale strings and enters the temporary folder, so the bare name Ostrel.url.xml
  // resolves there. It then installs an archive holding kShipped as the resource executable.
  void SetUp() override {
    EL_LocaleStrings::Release();
    old_cwd = fs::current_path();
    fs::current_path(dir.path());
    UseArchive({{"Ostrel.url.xml", kShipped}});
  }
  // Undoes each SetUp step, so later tests find the old folder and no archive.
  void TearDown() override {
    EL_LocaleStrings::Release();
    SetResourceExecutable({});
    fs::current_path(old_cwd);
  }

  // Zips the files, wraps the zip with MakeSfx and makes the result the resource executable. The
  // counter gives each archive its own file name.
  void UseArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string name = "launcher" + std::to_string(archives++);
    SetResourceExecutable(
        MakeSfx(dir.path(), name, ReadFile(MakeZip(dir.path(), name + ".zip", files))));
  }

  std::vector<std::u16string> Errors() const { return ostrel::test::Errors(messages); }

  // Loads a settings file that holds the three paths and attribute; its messages go to list.
  bool LoadWithAttribute(const std::string& attribute, EL_LauncherSettings& out,
                         EL_MessageList& list) {
    // The file is written to disk, so it is read ahead of the archive copy.
    WriteFile(dir / "Ostrel.url.xml",
              "<url localConfigPath='c' remoteConfigPath='r' languagePath='l' " + attribute + "/>");
    // With an empty prefix, the file is looked up by its bare name in the current folder.
    return LoadLauncherSettings(u"", out, &list);
  }

  TempDir dir;
  fs::path old_cwd;
  int archives = 0;
  EL_MessageList messages;
  EL_LauncherSettings settings;
};

} // namespace

TEST_F(SettingsFileTest, ArchiveCopyLoadsWhenNoFileIsOnDisk) {
  // No disk file exists, so the archive copy is read. The first entry is the info message naming
  // the path.
  ASSERT_TRUE(LoadLauncherSettings(u"", settings, &messages));
  EXPECT_EQ(settings.localConfigPath, u"torrent.config.xml");
  EXPECT_EQ(settings.remoteConfigPath, u"http://127.0.0.1:8787/c.xml");
  EXPECT_EQ(settings.languagePath, u"Ostrel.locale.xml");
  ASSERT_FALSE(messages.Entries().empty());
  EXPECT_EQ(messages.Entries()[0].text, u"Loading URL setting file (path='Ostrel.url.xml')");
  EXPECT_EQ(messages.Entries()[0].level, EL_MessageList::kInfo);
  // The disk attempt's message stays behind; startup clears the list before going on.
  EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(SettingsFileTest, FileOnDiskOverridesTheArchiveCompletely) {
  // No error is recorded when the disk copy loads, and no value comes from the archive.
  WriteFile(dir / "Ostrel.url.xml",
            "<url localConfigPath='local.xml' remoteConfigPath='http://127.0.0.1/r.xml' "
            "languagePath='lang.xml'/>");
  ASSERT_TRUE(LoadLauncherSettings(u"", settings, &messages));
  EXPECT_EQ(settings.localConfigPath, u"local.xml");
  EXPECT_EQ(settings.remoteConfigPath, u"http://127.0.0.1/r.xml");
  EXPECT_EQ(settings.languagePath, u"lang.xml");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(SettingsFileTest, RootElementOfAnyNameWorksAndValuesAreTakenWhole) {
  // The root element's name is not checked, other attributes and children are ignored, and values
  // keep their blanks and are decoded from UTF-8.
  WriteFile(dir / "Ostrel.url.xml",
            "<?xml version='1.0' encoding='UTF-8'?>\n<!-- shipped -->\n"
            "<settings localConfigPath=' spaced.xml ' remoteConfigPath='http://127.0.0.1/r.xml' "
            "languagePath='Sprache/\xC3\xBC.xml' other='ignored'><child/></settings>");
  ASSERT_TRUE(LoadLauncherSettings(u"", settings, &messages));
  EXPECT_EQ(settings.localConfigPath, u" spaced.xml ");
  EXPECT_EQ(settings.languagePath, u"Sprache/\u00FC.xml");
}

TEST_F(SettingsFileTest, FirstMissingAttributeIsReportedAndEarlierOnesAreKept) {
  struct Case {
    std::string attributes;
    std::u16string message;
    EL_LauncherSettings expected;
  };
  // Attributes are read in the order local, remote, language. The first one missing fails the load
  // with its own message. Values read before it stay in out, and later ones stay empty even when
  // present.
  const Case cases[] = {
      {"remoteConfigPath='r' languagePath='l'",
       u"Cannot find localConfigPath setting! (Ostrel.url.xml)",
       {}},
      {"localConfigPath='c' languagePath='l'",
       u"Cannot find remoteConfigPath setting! (Ostrel.url.xml)",
       {u"c", u"", u""}},
      {"localConfigPath='c' remoteConfigPath='r'",
       u"Cannot find languagePath setting! (Ostrel.url.xml)",
       {u"c", u"r", u""}},
      {"", u"Cannot find localConfigPath setting! (Ostrel.url.xml)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    WriteFile(dir / "Ostrel.url.xml", "<url " + c.attributes + "/>");
    EL_MessageList list;
    EL_LauncherSettings out;
    EXPECT_FALSE(LoadLauncherSettings(u"", out, &list));
    // The expected text is the single message followed by CRLF.
    EXPECT_EQ(list.GetText(), c.message + u"\r\n");
    EXPECT_EQ(out.localConfigPath, c.expected.localConfigPath);
    EXPECT_EQ(out.remoteConfigPath, c.expected.remoteConfigPath);
    EXPECT_EQ(out.languagePath, c.expected.languagePath);
  }
}

TEST_F(SettingsFileTest, BrokenDocuments) {
  struct Case {
    std::string content;
    std::u16string message;
  };
  // An unclosed tag, a wrong end tag, an empty file and NUL bytes all give the parse error. A file
  // with only a declaration and a comment parses but has no root element.
  const Case cases[] = {
      {"<url localConfigPath='a'", u"Error while parsing XML (Ostrel.url.xml)"},
      {"<url a='1'></uri>", u"Error while parsing XML (Ostrel.url.xml)"},
      {"", u"Error while parsing XML (Ostrel.url.xml)"},
      {std::string("\0\0\0", 3), u"Error while parsing XML (Ostrel.url.xml)"},
      {"<?xml version='1.0'?>\n<!-- nothing else -->\n",
       u"No first element in XML (Ostrel.url.xml)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(dir / "Ostrel.url.xml", c.content);
    EL_MessageList list;
    EXPECT_FALSE(LoadLauncherSettings(u"", settings, &list));
    EXPECT_EQ(list.GetText(), c.message + u"\r\n");
  }
}

TEST_F(SettingsFileTest, BrokenArchiveCopyKeepsTheDiskAttemptsMessage) {
  UseArchive({{"Ostrel.url.xml", "<url"}});
  // The inserted locale string formats the disk open failure with the path and the mode.
  EL_LocaleStrings::Get().Insert(u"_WFOPEN_S_ERROR", u"(path %s mode %s)");
  EXPECT_FALSE(LoadLauncherSettings(u"", settings, &messages));
  auto errors = Errors();
  // The disk attempt's open failure comes first, then the parse error of the broken archive copy.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], u"(path Ostrel.url.xml mode rb)");
  EXPECT_EQ(errors[1], u"Error while parsing XML (Ostrel.url.xml)");
}

TEST_F(SettingsFileTest, NotFoundAnywhereLeavesOnlyThatMessage) {
  UseArchive({{"skin.xml", "<skin/>"}});
  messages.Add(u"earlier", EL_MessageList::kError);
  EXPECT_FALSE(LoadLauncherSettings(u"", settings, &messages));
  ASSERT_EQ(messages.Entries().size(), 2u);
  EXPECT_EQ(messages.GetText(), u"URL setting file not found\r\n");
  EXPECT_TRUE(settings.localConfigPath.empty());
  // A null message list is allowed, and the load still fails.
  EXPECT_FALSE(LoadLauncherSettings(u"", settings, nullptr));
}

TEST_F(SettingsFileTest, PrefixIsGluedOnAsTextAndNamesAnotherFolder) {
  WriteFile(dir / "other" / "Ostrel.url.xml",
            "<url localConfigPath='cfg/local.xml' remoteConfigPath='http://127.0.0.1/o.xml' "
            "languagePath='o.locale.xml'/>");
  WriteFile(dir / "pre-Ostrel.url.xml",
            "<url localConfigPath='p' remoteConfigPath='q' languagePath='r'/>");
  // The prefix is prepended as plain text. "other/" names a subfolder and "pre-" a prefix on the
  // file name, and the info message shows the joined path.
  ASSERT_TRUE(LoadLauncherSettings(u"other/", settings, &messages));
  EXPECT_EQ(messages.Entries()[0].text, u"Loading URL setting file (path='other/Ostrel.url.xml')");
  // Relative values stay as written: relative to the launcher's folder, not to the prefix.
  EXPECT_EQ(settings.localConfigPath, u"cfg/local.xml");
  EXPECT_EQ(settings.remoteConfigPath, u"http://127.0.0.1/o.xml");
  ASSERT_TRUE(LoadLauncherSettings(u"pre-", settings, &messages));
  EXPECT_EQ(settings.localConfigPath, u"p");
  EL_MessageList list;
  // The archive holds the file under its bare name, yet this load fails, so the prefix applies to
  // the archive lookup too.
  EXPECT_FALSE(LoadLauncherSettings(u"missing/", settings, &list));
  EXPECT_EQ(list.GetText(), u"URL setting file not found\r\n");
}

TEST_F(SettingsFileTest, ParallelDownloadsIsOptionalAndABadValueFailsTheLoad) {
  struct Case {
    std::string attribute; // empty: not written
    bool ok;
    size_t expected; // when ok
  };
  // When present, the value must be plain digits from 1 to 16, with leading zeros allowed.
  // Anything else fails the load with the fixed message. When absent, the field stays 0.
  const Case cases[] = {
      {"", true, 0}, // absent: the program's default decides
      {"parallelDownloads='1'", true, 1},
      {"parallelDownloads='16'", true, 16},
      {"parallelDownloads='04'", true, 4},
      {"parallelDownloads='0'", false, 0},
      {"parallelDownloads='17'", false, 0},
      {"parallelDownloads=''", false, 0},
      {"parallelDownloads='-2'", false, 0},
      {"parallelDownloads='+2'", false, 0},
      {"parallelDownloads=' 2'", false, 0},
      {"parallelDownloads='2 '", false, 0},
      {"parallelDownloads='2x'", false, 0},
      {"parallelDownloads='four'", false, 0},
      {"parallelDownloads='4294967300'", false, 0}, // would wrap to 4 in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EL_MessageList list;
    EL_LauncherSettings out;
    ASSERT_EQ(LoadWithAttribute(c.attribute, out, list), c.ok) << WideToUtf8(list.GetText());
    if (c.ok) {
      EXPECT_EQ(out.parallelDownloads, c.expected);
      EXPECT_EQ(list.GetText(), u"");
    } else {
      EXPECT_EQ(list.GetText(),
                u"Bad parallelDownloads setting, a number from 1 to 16 is expected! "
                u"(Ostrel.url.xml)\r\n");
    }
  }
}

TEST_F(SettingsFileTest, WebOriginsIsOptionalAndABadListFailsTheLoad) {
  struct Case {
    std::string attribute; // empty: not written
    bool ok;
    size_t count; // origins read, when ok
  };
  const Case cases[] = {
      {"", true, 0},
      {"webOrigins=''", true, 0},
      {"webOrigins='https://cdn.example.com https://shop.example.com:8443'", true, 2},
      {"webOrigins='https://cdn.example.com/'", false, 0},
      {"webOrigins='https://cdn.example.com,https://shop.example.com'", false, 0},
      {"webOrigins='cdn.example.com'", false, 0},
      {"webOrigins='file:///etc'", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EL_MessageList list;
    EL_LauncherSettings out;
    ASSERT_EQ(LoadWithAttribute(c.attribute, out, list), c.ok) << WideToUtf8(list.GetText());
    if (c.ok) {
      EXPECT_EQ(out.webOrigins.size(), c.count);
      EXPECT_EQ(list.GetText(), u"");
    } else {
      EXPECT_EQ(list.GetText(), u"Bad webOrigins setting, scheme://host[:port] entries separated "
                                u"by blanks are expected! (Ostrel.url.xml)\r\n");
    }
  }
  WriteFile(dir / "Ostrel.url.xml", "<url localConfigPath='c' remoteConfigPath='r' "
                                    "languagePath='l' webOrigins='HTTPS://CDN.example.com:444'/>");
  EL_LauncherSettings out;
  ASSERT_TRUE(LoadLauncherSettings(u"", out, nullptr));
  // Scheme and host are stored lowercase, and the port is stored as a number.
  EXPECT_EQ(out.webOrigins, (std::vector<EL_WebOrigin>{{"https", "cdn.example.com", 444}}));
}
