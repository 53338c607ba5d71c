// Replacing a file's content in one step: the old content or the whole new one, never a mix,
// nothing written through a link, and no temporary file left behind.
#include "base/replace_file.h"

#include "base/text.h"
#include "integration/servers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

const std::string kOld = "the old content, longer than most new ones";

// The message names the file and gives the system's reason, not a bare error number.
void ExpectNamesFileAndReason(const std::string& text, const fs::path& file, std::errc code) {
  EXPECT_NE(text.find(file.string()), std::string::npos) << text;
  EXPECT_NE(text.find(std::make_error_code(code).message()), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one message: " << text;
}

class ReplaceFileTest : public testing::Test {
protected:
  void SetUp() override {
    local_ = scratch_.path() / "game";
    fs::create_directory(local_);
  }
  bool Replace(const fs::path& target, const std::string& content) {
    return ReplaceFileContent(target, content, &messages_);
  }

  TempFolder scratch_;
  fs::path local_;
  EL_MessageList messages_;
};

} // namespace

TEST_F(ReplaceFileTest, ReplacesAFileThatIsOpenAndKeepsItsPermissions) {
  WriteFile(local_ / "client.sh", kOld);
  fs::permissions(local_ / "client.sh", fs::perms(0750));
  std::ifstream running(local_ / "client.sh", std::ios::binary);
  for (const EL_ReplaceMode mode : {EL_ReplaceMode::kFlushToDisk, EL_ReplaceMode::kNoFlush}) {
    const std::string content = "#!/bin/sh\necho new " + std::to_string(int(mode)) + "\n";
    ASSERT_TRUE(ReplaceFileContent(local_ / "client.sh", content, &messages_, mode))
        << WideToUtf8(messages_.GetText());
    EXPECT_EQ(ReadFile(local_ / "client.sh"), content);
    EXPECT_EQ(fs::status(local_ / "client.sh").permissions() & fs::perms::all, fs::perms(0750));
  }
  // The holder of the old file still reads the old content.
  std::stringstream held;
  held << running.rdbuf();
  EXPECT_EQ(held.str(), kOld);
  EXPECT_EQ(NamesIn(local_), std::set<std::string>{"client.sh"}) << "a temporary file was left";
}

// Linux allows 255 bytes in one name; the temporary file must not need more than the target.
TEST_F(ReplaceFileTest, ReplacesAFileWhoseNameIsAsLongAsTheSystemAllows) {
  for (const size_t length : {size_t(250), size_t(255)}) {
    const std::string name = std::string(length - 4, 'n') + ".bin";
    WriteFile(local_ / name, kOld);
    EXPECT_TRUE(Replace(local_ / name, "new")) << WideToUtf8(messages_.GetText());
    EXPECT_EQ(ReadFile(local_ / name), "new");
    EXPECT_EQ(NamesIn(local_), std::set<std::string>{name}) << "a temporary file was left";
    fs::remove(local_ / name);
  }
}

TEST_F(ReplaceFileTest, AReplacementThatCannotBeRenamedLeavesNoTrace) {
  fs::create_directories(local_ / "data" / "inside");
  EXPECT_FALSE(Replace(local_ / "data", "data"));
  EXPECT_TRUE(fs::is_directory(local_ / "data" / "inside"));
  EXPECT_EQ(NamesIn(local_), std::set<std::string>{"data"});
  ExpectNamesFileAndReason(WideToUtf8(messages_.GetText()), local_ / "data",
                           std::errc::is_a_directory);
}

TEST_F(ReplaceFileTest, AFolderThatDoesNotExistGetsNothingCreated) {
  EXPECT_FALSE(Replace(local_ / "missing" / "f.txt", "new"));
  ExpectNamesFileAndReason(WideToUtf8(messages_.GetText()), local_ / "missing" / "f.txt",
                           std::errc::no_such_file_or_directory);
  EXPECT_EQ(NamesIn(local_), std::set<std::string>{});
}

// A link planted at the target's name (by another user of a shared folder, or left by an old
// install) must not carry the new content to the file it points at.
TEST_F(ReplaceFileTest, ALinkAtTheTargetIsReplacedAndItsTargetLeftAlone) {
  const fs::path victim = scratch_.path() / "victim";
  WriteFile(victim, kOld);
  fs::create_symlink(victim, local_ / "by-path");
  fs::create_symlink(victim, local_ / "by-folder");

  EXPECT_TRUE(Replace(local_ / "by-path", "new")) << WideToUtf8(messages_.GetText());
  ostrel::platform::Folder folder;
  std::error_code ec;
  ASSERT_TRUE(folder.Open(local_, ec));
  EXPECT_TRUE(ReplaceFileContent(folder, "by-folder", "new", &messages_))
      << WideToUtf8(messages_.GetText());

  EXPECT_EQ(ReadFile(victim), kOld);
  for (const char* name : {"by-path", "by-folder"}) {
    EXPECT_FALSE(fs::is_symlink(local_ / name)) << name;
    EXPECT_EQ(ReadFile(local_ / name), "new") << name;
  }
}

TEST_F(ReplaceFileTest, ABareNameIsReplacedInTheWorkingFolder) {
  WriteFile(local_ / "out.lz", kOld);
  const fs::path before = fs::current_path();
  ASSERT_EQ(chdir(local_.c_str()), 0);
  const bool replaced = Replace("out.lz", "new");
  ASSERT_EQ(chdir(before.c_str()), 0);
  EXPECT_TRUE(replaced) << WideToUtf8(messages_.GetText());
  EXPECT_EQ(ReadFile(local_ / "out.lz"), "new");
  EXPECT_EQ(NamesIn(local_), std::set<std::string>{"out.lz"});
}

TEST(TemporaryName, HasOneFixedShapeThatIsRecognised) {
  EXPECT_EQ(TemporaryNameFor(0), ".ostrel-0000000000000000.tmp");
  EXPECT_EQ(TemporaryNameFor(0xFEDCBA9876543210ull), ".ostrel-fedcba9876543210.tmp");
  const std::string fresh = NewTemporaryName();
  EXPECT_TRUE(IsTemporaryName(fresh)) << fresh;
  EXPECT_NE(fresh, NewTemporaryName());

  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".ostrel-0123456789abcdef.tmp", true},
      {".ostrel-0123456789ABCDEF.tmp", false}, // never written in capitals
      {".ostrel-0123456789abcde.tmp", false},  // a digit short
      {".ostrel-0123456789abcdefa.tmp", false},
      {".ostrel-0123456789abcdeg.tmp", false},
      {"ostrel-0123456789abcdef.tmp.", false},
      {".ostrel-0123456789abcdef.tmx", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
}
