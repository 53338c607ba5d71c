// The start both launcher programs make: the settings file, its locale file, and the patch
// thread's settings from them; a failure reports only the step that failed.
#include "patch/launcher_startup.h"

#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/message_list.h"
#include "base/text.h"
#include "config/launcher_settings.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel_test;

namespace {

// A locale file with two keys; the text it gives TEXT_PATCHER_VER is expected to lose to the
// launcher's own version string.
constexpr char kLocale[] = "<?xml version='1.0' encoding='UTF-8'?>\n"
                           "<torrent_locale><string key='OSTREL'>Nimbrel</string>"
                           "<string key='TEXT_PATCHER_VER'>from the file</string></torrent_locale>";

// Each test writes its files under a fresh temporary folder and passes relative paths, so the
// current folder is moved there for the test and put back afterwards.
class LauncherStartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Dropping the shared string table here and in TearDown keeps strings loaded by one test from
    // answering lookups in another.
    EL_LocaleStrings::Release();
    old_cwd = fs::current_path();
    fs::current_path(dir.path());
    SetResourceExecutable({}); // the test program: no archive, the disk copies are read
  }
  void TearDown() override {
    EL_LocaleStrings::Release();
    SetResourceExecutable({});
    fs::current_path(old_cwd);
  }

  // The extra attributes land inside the same element, after languagePath and before the closing
  // "/>".
  void WriteSettings(const fs::path& file, const std::string& extra = "") {
    WriteFile(file, "<url localConfigPath='local.xml' remoteConfigPath='http://127.0.0.1/r.xml' "
                    "languagePath='lang/locale.xml' " +
                        extra + "/>");
  }

  TempDir dir;
  fs::path old_cwd;
  EL_MessageList messages;
  EL_PatchThreadSettings settings;
};

TEST_F(LauncherStartupTest, FillsTheThreadSettingsAndTheStringTable) {
  WriteSettings(dir / "eu" / "Ostrel.url.xml", "parallelDownloads='9'");
  WriteFile(dir / "lang" / "locale.xml", kLocale);
  settings.launch_flags = 5; // the caller's own fields stay as they are
  settings.verify_all = true;

  ASSERT_TRUE(LoadLauncherStartup(u"eu/", settings, &messages)) << WideToUtf8(messages.GetText());
  EXPECT_EQ(settings.local_config_path, u"local.xml");
  EXPECT_EQ(settings.remote_config_path, u"http://127.0.0.1/r.xml");
  EXPECT_EQ(settings.prefix, u"eu/");
  // The parallelDownloads attribute of the settings file becomes the thread's connections.
  EXPECT_EQ(settings.connections, 9u);
  EXPECT_EQ(settings.launch_flags, 5u);
  EXPECT_TRUE(settings.verify_all);
  EXPECT_EQ(Localized(u"OSTREL"), u"Nimbrel");
  EXPECT_EQ(Localized(u"TEXT_PATCHER_VER"), EL_LocaleStrings::kPatcherVersion)
      << "the launcher's own version wins over the locale file's text";
}

TEST_F(LauncherStartupTest, TransfersAtOnceStayTheCallersWhenTheFileIsSilent) {
  WriteSettings(dir / "Ostrel.url.xml");
  WriteFile(dir / "lang" / "locale.xml", kLocale);
  settings.connections = 3;
  ASSERT_TRUE(LoadLauncherStartup(u"", settings, nullptr));
  EXPECT_EQ(settings.connections, 3u);
}

TEST_F(LauncherStartupTest, TheWebViewsSitesReachTheWindow) {
  WriteSettings(dir / "Ostrel.url.xml", "webOrigins='https://shop.example.com:8443'");
  WriteFile(dir / "lang" / "locale.xml", kLocale);
  ASSERT_TRUE(LoadLauncherStartup(u"", settings, nullptr));
  // The one webOrigins text is split into scheme, host and port.
  EXPECT_EQ(settings.web_origins, (std::vector<EL_WebOrigin>{{"https", "shop.example.com", 8443}}));
}

// Each failure shows what its own step reports, and nothing of the step before: a settings file
// that came from the archive after a miss on disk leaves that miss behind in the settings step.
TEST_F(LauncherStartupTest, AFailureReportsOnlyTheStepThatFailed) {
  // Runs the settings step by itself on the same disk and archive state, giving the exact text the
  // combined call must produce when this step fails.
  const auto settings_alone = [] {
    EL_LauncherSettings file;
    EL_MessageList alone;
    LoadLauncherSettings(u"", file, &alone);
    return alone.GetText();
  };
  // The locale step by itself, read from the same path the settings file names.
  const auto locale_alone = [] {
    EL_MessageList alone;
    EL_LocaleStrings::Get().LoadFile(u"lang/locale.xml", &alone);
    return alone.GetText();
  };
  struct Case {
    const char* name;
    bool settings_in_archive;
    bool locale_file;
    std::u16string reason; // how the shown text ends
    std::function<std::u16string()> step_alone;
  };
  const Case cases[] = {
      {"no settings file", false, true, u"URL setting file not found\r\n", settings_alone},
      {"no locale file", true, false, u"Cannot find language file\r\n", locale_alone},
  };
  // Each archive case gets its own zip and executable name, so a later case never opens a file
  // left by an earlier one.
  int archives = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removing with an error code makes a missing locale file no error; it is written again only
    // when the case wants it.
    fs::remove(dir / "lang" / "locale.xml", ec);
    if (c.locale_file)
      WriteFile(dir / "lang" / "locale.xml", kLocale);
    // Clearing the resource executable first keeps the archive of a previous case from being read.
    SetResourceExecutable({});
    if (c.settings_in_archive) {
      const std::string name = "launcher" + std::to_string(archives++);
      const fs::path zip = MakeZip(dir.path(), name + ".zip",
                                   {{"Ostrel.url.xml", "<url localConfigPath='l.xml' "
                                                       "remoteConfigPath='http://127.0.0.1/r.xml' "
                                                       "languagePath='lang/locale.xml'/>"}});
      // With the zip wrapped into the resource executable, the settings file exists only in the
      // archive, so the disk lookup misses before the archive copy is used.
      SetResourceExecutable(MakeSfx(dir.path(), name, ReadFile(zip)));
    }
    EL_MessageList reasons;
    reasons.Add(u"earlier", EL_MessageList::kInfo); // the caller's own notes are kept
    EXPECT_FALSE(LoadLauncherStartup(u"", settings, &reasons));
    const std::u16string text = reasons.GetText();
    EXPECT_TRUE(text.ends_with(c.reason)) << WideToUtf8(text);
    // The text must equal the failing step's text alone, which shows nothing from the step before
    // it leaked in.
    EXPECT_EQ(text, c.step_alone()) << WideToUtf8(text);
    EXPECT_EQ(reasons.Entries()[0].text, u"earlier");
    // Releasing the strings after each case makes the next case load its locale file from scratch.
    EL_LocaleStrings::Release();
  }
}

} // namespace
