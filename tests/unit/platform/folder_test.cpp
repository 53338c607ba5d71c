// Folder against the real file system, with the links an attacker would plant inside the
// launcher's folder: a folder level that is a link to outside, a file name that is a link to an
// outside file. Every case runs twice: with openat2 and with the openat walk used without it.
#include "platform/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ostrel::platform;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

namespace {

class FolderTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    ForceOpenatWalk(GetParam());
    std::string pattern = (fs::temp_directory_path() / "ostrel-folder-XXXXXX").string();
    base_ = mkdtemp(pattern.data());
    root_ = base_ / "launcher";
    outside_ = base_ / "outside";
    fs::create_directories(root_ / "game");
    fs::create_directories(outside_);
    WriteFile(outside_ / "victim.txt", "victim");
    ASSERT_TRUE(folder_.Open(root_));
  }
  void TearDown() override {
    ForceOpenatWalk(false);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path base_, root_, outside_;
  Folder folder_;
};

INSTANTIATE_TEST_SUITE_P(Ways, FolderTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OpenatWalk" : "Openat2";
                         });

TEST_P(FolderTest, ALinkOnTheWayIsRefusedAndNothingIsMadeBeyondIt) {
  fs::create_directory_symlink(outside_, root_ / "game" / "sub");
  fs::create_directory_symlink(outside_, root_ / "linked");
  WriteFile(root_ / "game" / "file", "x");
  struct Case {
    const char* relative;
    bool create;
    int error;
  };
  const Case cases[] = {
      {"game/sub", false, ELOOP},      {"game/sub/new/deeper", true, ELOOP},
      {"linked", false, ELOOP},        {"linked/x", true, ELOOP},
      {"game/file/x", true, ENOTDIR},  {"game/../..", false, EINVAL},
      {"game/missing", false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    Folder below;
    errno = 0;
    EXPECT_FALSE(below.OpenBelow(folder_, c.relative, c.create));
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(below.IsOpen());
  }
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(outside_ / "x"));
}

TEST_P(FolderTest, MissingLevelsAreMadeAndFilesGoWhereTheyBelong) {
  Folder below;
  ASSERT_TRUE(below.OpenBelow(folder_, "game/a/b", true));
  NativeFile file;
  ASSERT_TRUE(below.CreateNewFile("f.txt", file));
  ASSERT_TRUE(file.WriteAll("abc", 3));
  file.Close();
  EXPECT_EQ(ReadFile(root_ / "game/a/b/f.txt"), "abc");

  Folder again;
  ASSERT_TRUE(again.OpenBelow(folder_, "game/a/b/", false));
  const auto facts = again.Facts("f.txt");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileFacts::Kind::File);
  EXPECT_EQ(facts->size, 3u);
  EXPECT_EQ(again.Names(), std::vector<std::string>{"f.txt"});
}

TEST_P(FolderTest, ALinkAsTheFileNameIsNeverFollowed) {
  Folder game;
  ASSERT_TRUE(game.OpenBelow(folder_, "game", false));
  fs::create_symlink(outside_ / "victim.txt", root_ / "game" / "link");
  fs::create_symlink(outside_ / "created.txt", root_ / "game" / "dangling");
  const fs::file_time_type victim_time = fs::last_write_time(outside_ / "victim.txt");

  const auto facts = game.Facts("link");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileFacts::Kind::Link);

  NativeFile file;
  errno = 0;
  EXPECT_FALSE(game.OpenFile("link", FileAccess::Read, file));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(game.OpenFile("dangling", FileAccess::ReadWrite, file));
  EXPECT_FALSE(fs::exists(outside_ / "created.txt"));
  errno = 0;
  EXPECT_FALSE(game.CreateNewFile("dangling", file));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(fs::exists(outside_ / "created.txt"));

  // The link gets its own time; its target keeps its time.
  game.SetWriteTime("link", 116444736000000000ull);
  EXPECT_EQ(fs::last_write_time(outside_ / "victim.txt"), victim_time);

  // A real file renamed over the link replaces the link.
  ASSERT_TRUE(game.CreateNewFile("new", file));
  ASSERT_TRUE(file.WriteAll("new", 3));
  file.Close();
  ASSERT_TRUE(game.Rename("new", "link"));
  EXPECT_FALSE(fs::is_symlink(root_ / "game" / "link"));
  EXPECT_EQ(ReadFile(root_ / "game" / "link"), "new");
  EXPECT_EQ(ReadFile(outside_ / "victim.txt"), "victim");

  // Removing a link removes the link alone.
  ASSERT_TRUE(game.Remove("dangling"));
  EXPECT_FALSE(fs::is_symlink(root_ / "game" / "dangling"));
}

TEST_P(FolderTest, RemoveTakesFilesAndEmptyFoldersOnly) {
  WriteFile(root_ / "game" / "full" / "f", "f");
  fs::create_directories(root_ / "game" / "empty");
  WriteFile(root_ / "game" / "file", "x");
  Folder game;
  ASSERT_TRUE(game.OpenBelow(folder_, "game", false));

  EXPECT_TRUE(game.Remove("file"));
  EXPECT_TRUE(game.Remove("empty"));
  EXPECT_FALSE(game.Remove("full"));
  EXPECT_FALSE(game.Remove("missing"));
  EXPECT_FALSE(fs::exists(root_ / "game" / "file"));
  EXPECT_FALSE(fs::exists(root_ / "game" / "empty"));
  EXPECT_TRUE(fs::exists(root_ / "game" / "full" / "f"));
}

TEST_P(FolderTest, NamesWithASeparatorOrDotsAreRefused) {
  WriteFile(root_ / "game" / "f", "f");
  NativeFile file;
  for (const char* name : {"game/f", "..", ".", ""}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_FALSE(folder_.OpenFile(name, FileAccess::Read, file));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(folder_.Remove(name));
  }
  EXPECT_TRUE(fs::exists(root_ / "game" / "f"));
}

TEST_P(FolderTest, OneFolderLockAtATimeAndNeverThroughALink) {
  FolderLock first, second;
  ASSERT_EQ(first.Acquire(folder_, ".lock"), FolderLock::Result::Acquired);
  EXPECT_EQ(second.Acquire(folder_, ".lock"), FolderLock::Result::AlreadyHeld);
  first.Release();
  EXPECT_EQ(second.Acquire(folder_, ".lock"), FolderLock::Result::Acquired);

  fs::create_symlink(outside_ / "lock", root_ / ".linked-lock");
  FolderLock linked;
  EXPECT_EQ(linked.Acquire(folder_, ".linked-lock"), FolderLock::Result::Failed);
  EXPECT_FALSE(fs::exists(outside_ / "lock"));
}

} // namespace
