// The whole-file loaders: disk, the archive appended to the resource executable, and the archive
// with a fall-back to disk, with the messages each failure leaves.
#include "base/loaders.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "platform/platform.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

using namespace ostrel_test;

namespace {

// Each test runs inside its own temporary folder, which becomes the current folder. The locale
// table holds only the two formats the loaders report with. The resource executable is a generated
// self-extracting file whose appended ZIP holds Ostrel.locale.xml and an empty entry.
class LoadersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Releasing first keeps strings left by other tests out of the messages compared here.
    EL_LocaleStrings::Release();
    auto& strings = EL_LocaleStrings::Get();
    strings.Insert(u"_WFOPEN_S_ERROR", u"(path %s mode %s)");
    strings.Insert(u"LOAD_FILE_FROM_SFX_ZIP_FAILED", u"no entry in %s");
    old_cwd = fs::current_path();
    fs::current_path(dir.path());
    const std::string zip = ReadFile(MakeZip(
        dir.path(), "r.zip", {{"Ostrel.locale.xml", "<from archive/>"}, {"empty.txt", ""}}, "-9"));
    sfx = MakeSfx(dir.path(), "launcher", zip);
    SetResourceExecutable(sfx);
  }
  void TearDown() override {
    // TearDown undoes SetUp so later tests again see the running program as the resource
    // executable and the original current folder.
    SetResourceExecutable({});
    fs::current_path(old_cwd);
    EL_LocaleStrings::Release();
  }

  std::vector<std::u16string> Errors() const { return ostrel::test::Errors(messages); }

  TempDir dir;
  fs::path old_cwd;
  fs::path sfx;
  EL_MessageList messages;
  // The buffer starts non-empty, so each successful load must replace its contents: loading the
  // empty file has to leave "".
  std::string buffer = "stale";
};

} // namespace

TEST_F(LoadersTest, DiskFileLoadsWholeAndEmptyFileLoadsEmpty) {
  std::string big(300000, 'x');
  big[12345] = '\0'; // binary content survives
  WriteFile(dir / "big.bin", big);
  // The relative name resolves against the temporary folder that SetUp made current.
  ASSERT_TRUE(LoadFileFromDisk(buffer, u"big.bin", &messages));
  EXPECT_TRUE(buffer == big);
  WriteFile(dir / "empty", "");
  ASSERT_TRUE(LoadFileFromDisk(buffer, FromPath(dir / "empty"), &messages));
  EXPECT_EQ(buffer, "");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LoadersTest, MissingDiskFileNamesPathAndMode) {
  EXPECT_FALSE(LoadFileFromDisk(buffer, u"no such file.xml", &messages));
  // The message is the _WFOPEN_S_ERROR format filled with the path and the open mode "rb". With a
  // null list, the load still just returns false.
  EXPECT_EQ(Errors(), std::vector<std::u16string>{u"(path no such file.xml mode rb)"});
  EXPECT_FALSE(LoadFileFromDisk(buffer, u"no such file.xml", nullptr));
}

TEST_F(LoadersTest, ArchiveEntryLoadsAndAMissingEntryNamesTheExecutable) {
  // Entry names match without regard to case: "ostrel.locale.XML" finds "Ostrel.locale.xml".
  ASSERT_TRUE(LoadFileFromSfxZip(buffer, u"ostrel.locale.XML", &messages));
  EXPECT_EQ(buffer, "<from archive/>");
  EXPECT_FALSE(LoadFileFromSfxZip(buffer, u"skin.xml", &messages));
  // A missing entry is reported with the executable's path, not the entry's name.
  EXPECT_EQ(Errors(), std::vector<std::u16string>{u"no entry in " + FromPath(sfx)});
  // A zero-length entry cannot be extracted.
  EXPECT_FALSE(LoadFileFromSfxZip(buffer, u"empty.txt", &messages));
}

TEST_F(LoadersTest, ExecutableWithoutArchiveFailsSilently) {
  // An executable with no appended archive, or no executable at all, fails without adding any
  // message.
  SetResourceExecutable(MakeSfx(dir.path(), "plain", ""));
  EXPECT_FALSE(LoadFileFromSfxZip(buffer, u"Ostrel.locale.xml", &messages));
  SetResourceExecutable(dir / "missing");
  EXPECT_FALSE(LoadFileFromSfxZip(buffer, u"Ostrel.locale.xml", &messages));
  EXPECT_TRUE(messages.Entries().empty());
}

TEST_F(LoadersTest, LoadFilePrefersTheArchiveThenFallsBackToDisk) {
  WriteFile(dir / "Ostrel.locale.xml", "<from disk/>");
  WriteFile(dir / "skin.xml", "<skin/>");
  // When both copies exist, the archive's is the one loaded.
  ASSERT_TRUE(LoadFile(buffer, u"Ostrel.locale.xml", &messages));
  EXPECT_EQ(buffer, "<from archive/>");
  EXPECT_TRUE(messages.Entries().empty());
  ASSERT_TRUE(LoadFile(buffer, u"skin.xml", &messages));
  EXPECT_EQ(buffer, "<skin/>");
  // The disk copy loaded: the archive's miss is no failure to report.
  EXPECT_TRUE(messages.Entries().empty());
  // If neither source has the file, both failures are kept in order: first the archive miss, then
  // the disk error naming the file.
  EXPECT_FALSE(LoadFile(buffer, u"nowhere.xml", &messages));
  const std::vector<std::u16string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], u"no entry in " + FromPath(sfx));
  EXPECT_NE(errors[1].find(u"nowhere.xml"), std::u16string::npos);
}

TEST_F(LoadersTest, ResourceExecutableDefaultsToTheRunningProgram) {
  EXPECT_EQ(ResourceExecutable(), sfx);
  // An empty path drops the override and falls back to the program's own file.
  SetResourceExecutable({});
  EXPECT_EQ(ResourceExecutable(), ostrel::platform::ExecutablePath());
}

TEST_F(LoadersTest, LongInstallPathStillFindsItsArchive) {
  fs::path deep = dir.path();
  // Folders are nested until the path passes 300 characters, and the archive must still be found
  // at that depth.
  while (deep.string().size() < 300)
    deep /= "Games With A Long Folder Name";
  fs::create_directories(deep);
  fs::copy_file(sfx, deep / "launcher");
  SetResourceExecutable(deep / "launcher");
  ASSERT_TRUE(LoadFileFromSfxZip(buffer, u"Ostrel.locale.xml", &messages));
  EXPECT_EQ(buffer, "<from archive/>");
}
