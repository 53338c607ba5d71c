// Folder against the real file system, with the links an attacker would plant inside the
// launcher's folder: a folder level that is a link to outside, a file name that is a link to an
// outside file. Every case runs twice: with openat2 and with the openat walk used without it.
#include "platform/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ostrel::platform;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

namespace {

// Fixture parameterised by a bool: false runs every case with openat2, true forces the openat
// walk, so both ways must give the same results and the same error codes.
class FolderTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    // The way is chosen before folder_.Open, so the root and every OpenBelow made from it use it.
    // TearDown sets it back to false so that later suites see the default.
    ForceOpenatWalk(GetParam());
    std::string pattern = (fs::temp_directory_path() / "ostrel-folder-XXXXXX").string();
    base_ = mkdtemp(pattern.data());
    // root_ is the folder handed to Folder. outside_ is its sibling, the place a planted link
    // leads to, so the cases can check that nothing there was made or changed.
    root_ = base_ / "launcher";
    outside_ = base_ / "outside";
    fs::create_directories(root_ / "game");
    fs::create_directories(outside_);
    // victim.txt gives the outside a file whose content and write time are checked afterwards for
    // being untouched.
    WriteFile(outside_ / "victim.txt", "victim");
    std::error_code ec;
    ASSERT_TRUE(folder_.Open(root_, ec));
  }
  void TearDown() override {
    ForceOpenatWalk(false);
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing when a case left something that cannot
    // be removed.
    fs::remove_all(base_, ec);
  }

  fs::path base_, root_, outside_;
  Folder folder_;
};

// Suffix false as Openat2 and true as OpenatWalk, matching what SetUp passes to ForceOpenatWalk.
INSTANTIATE_TEST_SUITE_P(Ways, FolderTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OpenatWalk" : "Openat2";
                         });

TEST_P(FolderTest, ALinkOnTheWayIsRefusedAndNothingIsMadeBeyondIt) {
  // One link one level down (game/sub) and one directly under the root (linked), so a link is
  // refused at either depth.
  fs::create_directory_symlink(outside_, root_ / "game" / "sub");
  fs::create_directory_symlink(outside_, root_ / "linked");
  WriteFile(root_ / "game" / "file", "x");
  constexpr std::errc kLink = std::errc::too_many_symbolic_link_levels;
  struct Case {
    const char* relative;
    bool create;
    std::errc error;
  };
  // A link as the last level fails without create. With create it fails before "new" or "deeper"
  // is made beyond it. A regular file used as a level gives not_a_directory, "game/../.." would
  // climb above the root and gives invalid_argument, and a missing level without create gives
  // no_such_file_or_directory.
  const Case cases[] = {
      {"game/sub", false, kLink},
      {"game/sub/new/deeper", true, kLink},
      {"linked", false, kLink},
      {"linked/x", true, kLink},
      {"game/file/x", true, std::errc::not_a_directory},
      {"game/../..", false, std::errc::invalid_argument},
      {"game/missing", false, std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    // A fresh Folder for each case, so IsOpen shows that a failed OpenBelow leaves no half-open
    // folder behind.
    Folder below;
    std::error_code ec;
    EXPECT_FALSE(below.OpenBelow(folder_, c.relative, c.create, ec));
    EXPECT_EQ(ec, c.error);
    EXPECT_FALSE(below.IsOpen());
  }
  // The create cases through the links must not have made their first missing level in outside_.
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(outside_ / "x"));
}

TEST_P(FolderTest, MissingLevelsAreMadeAndFilesGoWhereTheyBelong) {
  // One code through every call, as callers use it: a success clears what a failure left.
  const std::error_code failure = std::make_error_code(std::errc::io_error);
  // ec starts as an error, so each EXPECT_FALSE(ec) proves that the call cleared it and did not
  // just leave it alone.
  std::error_code ec = failure;
  Folder below;
  // With create true, both missing levels a and b are made under game.
  ASSERT_TRUE(below.OpenBelow(folder_, "game/a/b", true, ec));
  EXPECT_FALSE(ec);
  NativeFile file;
  ec = failure;
  ASSERT_TRUE(below.CreateNewFile("f.txt", file, ec));
  EXPECT_FALSE(ec);
  ec = failure;
  ASSERT_TRUE(file.WriteAll("abc", 3, ec));
  EXPECT_FALSE(ec);
  file.Close();
  EXPECT_EQ(ReadFile(root_ / "game/a/b/f.txt"), "abc");

  Folder again;
  ec = failure;
  // A trailing separator is accepted and opens the same folder that was made above.
  ASSERT_TRUE(again.OpenBelow(folder_, "game/a/b/", false, ec));
  EXPECT_FALSE(ec);
  ec = failure;
  const auto facts = again.Facts("f.txt", ec);
  ASSERT_TRUE(facts);
  EXPECT_FALSE(ec);
  EXPECT_EQ(facts->kind, FileFacts::Kind::File);
  EXPECT_EQ(facts->size, 3u);
  ec = failure;
  // Names lists only the file made, with no entries for the folder itself or its parent.
  EXPECT_EQ(again.Names(ec), std::vector<std::string>{"f.txt"});
  EXPECT_FALSE(ec);

  // After successes, a failure still sets ec to its own reason.
  EXPECT_FALSE(again.Facts("gone", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(again.OpenFile("gone", FileAccess::Read, file, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST_P(FolderTest, ALinkAsTheFileNameIsNeverFollowed) {
  Folder game;
  std::error_code ec;
  ASSERT_TRUE(game.OpenBelow(folder_, "game", false, ec));
  // A link to an existing outside file, and a dangling one whose target does not exist. Opening
  // the dangling one with creation through the link would make created.txt outside.
  fs::create_symlink(outside_ / "victim.txt", root_ / "game" / "link");
  fs::create_symlink(outside_ / "created.txt", root_ / "game" / "dangling");
  // The time is taken before SetWriteTime, so the later check shows that the target's time was
  // untouched.
  const fs::file_time_type victim_time = fs::last_write_time(outside_ / "victim.txt");

  // Facts describes the link itself, not the file it points to.
  const auto facts = game.Facts("link", ec);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileFacts::Kind::Link);

  NativeFile file;
  // Neither a read open nor a read-write open follows the link. Both report
  // too_many_symbolic_link_levels.
  EXPECT_FALSE(game.OpenFile("link", FileAccess::Read, file, ec));
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(game.OpenFile("dangling", FileAccess::ReadWrite, file, ec));
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(fs::exists(outside_ / "created.txt"));
  // The dangling link already takes the name, so CreateNewFile reports file_exists and still makes
  // nothing outside.
  EXPECT_FALSE(game.CreateNewFile("dangling", file, ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_FALSE(fs::exists(outside_ / "created.txt"));

  // The link gets its own time; its target keeps its time.
  game.SetWriteTime("link", 116444736000000000ull, ec);
  EXPECT_EQ(fs::last_write_time(outside_ / "victim.txt"), victim_time);

  // A real file renamed over the link replaces the link.
  ASSERT_TRUE(game.CreateNewFile("new", file, ec));
  ASSERT_TRUE(file.WriteAll("new", 3, ec));
  file.Close();
  // Rename replaces the directory entry, so afterwards the name holds the renamed file's bytes
  // while victim.txt keeps its own.
  ASSERT_TRUE(game.Rename("new", "link", ec));
  EXPECT_FALSE(fs::is_symlink(root_ / "game" / "link"));
  EXPECT_EQ(ReadFile(root_ / "game" / "link"), "new");
  EXPECT_EQ(ReadFile(outside_ / "victim.txt"), "victim");

  // Removing a link removes the link alone.
  ASSERT_TRUE(game.Remove("dangling", ec));
  EXPECT_FALSE(fs::is_symlink(root_ / "game" / "dangling"));
}

// A regular file and an empty folder are removed. A folder with content and a missing name fail
// with their own reasons, and OpenFile refuses a folder.
TEST_P(FolderTest, RemoveTakesFilesAndEmptyFoldersOnly) {
  WriteFile(root_ / "game" / "full" / "f", "f");
  fs::create_directories(root_ / "game" / "empty");
  WriteFile(root_ / "game" / "file", "x");
  Folder game;
  std::error_code ec;
  ASSERT_TRUE(game.OpenBelow(folder_, "game", false, ec));

  EXPECT_TRUE(game.Remove("file", ec));
  EXPECT_TRUE(game.Remove("empty", ec));
  EXPECT_FALSE(game.Remove("full", ec));
  EXPECT_EQ(ec, std::errc::directory_not_empty);
  EXPECT_FALSE(game.Remove("missing", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  NativeFile file;
  EXPECT_FALSE(game.OpenFile("full", FileAccess::Read, file, ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);
  EXPECT_FALSE(fs::exists(root_ / "game" / "file"));
  EXPECT_FALSE(fs::exists(root_ / "game" / "empty"));
  EXPECT_TRUE(fs::exists(root_ / "game" / "full" / "f"));
}

TEST_P(FolderTest, NamesWithASeparatorOrDotsAreRefused) {
  WriteFile(root_ / "game" / "f", "f");
  NativeFile file;
  // Each name must be a single entry of the folder: a separator, ".", "..", or an empty name is
  // refused with invalid_argument before anything is opened or removed.
  for (const char* name : {"game/f", "..", ".", ""}) {
    SCOPED_TRACE(name);
    std::error_code ec;
    EXPECT_FALSE(folder_.OpenFile(name, FileAccess::Read, file, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
    EXPECT_FALSE(folder_.Remove(name, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
  }
  EXPECT_TRUE(fs::exists(root_ / "game" / "f"));
}

TEST_P(FolderTest, FreeBytesNeedsAnOpenFolder) {
  std::error_code ec;
  const std::optional<uint64_t> free = FreeBytes(folder_, ec);
  ASSERT_TRUE(free) << ec.message();
  EXPECT_GT(*free, 0u);
  // A default Folder was never opened, so FreeBytes fails with bad_file_descriptor.
  EXPECT_FALSE(FreeBytes(Folder(), ec));
  EXPECT_EQ(ec, std::errc::bad_file_descriptor);
}

} // namespace
