// Raising the launcher's rights through pkexec, with a stand-in pkexec on PATH (a real child
// process): what it is given, and how its answer is read.
#include "platform/platform.h"

#include "support/fake_pkexec.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ostrel::platform;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

namespace {

class ElevationTest : public ::testing::Test {
protected:
  void FakePkexec(const std::string& body) { pkexec_.Install(body); }

  ostrel::test::FakePkexec pkexec_;
  const fs::path dir_ = pkexec_.Folder();
};

TEST_F(ElevationTest, AvailableExactlyWhenPkexecIsOnPath) {
  EXPECT_FALSE(IsElevationAvailable());
  std::error_code ec;
  EXPECT_EQ(RunElevated({"/bin/true"}, 1000, ec), ElevationResult::Failed);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  FakePkexec("exit 0");
  EXPECT_TRUE(IsElevationAvailable());
}

TEST_F(ElevationTest, StartsTheProgramWithItsArgumentsAndTheDisplay) {
  // pkexec runs what follows it; the program records what it got.
  FakePkexec("exec \"$@\"");
  const fs::path record = dir_ / "record.txt";
  const fs::path program = dir_ / "launcher";
  WriteFile(program, "#!/bin/sh\n{ echo \"display=$DISPLAY\"; for a in \"$@\"; do echo \"arg=$a\"; "
                     "done; } > '" +
                         record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  std::error_code ec;
  EXPECT_EQ(RunElevated({program.string(), "-p", "my games/", "-a"}, 10000, ec),
            ElevationResult::Started);
  // The program may still be writing when pkexec's process has taken its name.
  std::string text;
  for (int i = 0; i < 500 && text.find("arg=-a\n") == std::string::npos; ++i) {
    text = ReadFile(record);
    usleep(10000);
  }
  EXPECT_EQ(text, "display=:77\narg=-p\narg=my games/\narg=-a\n");
}

// pkexec is handed env, the display settings, then the program by its absolute path and the
// arguments exactly as they came: one each, whatever quotes, blanks or option-like text they hold.
TEST_F(ElevationTest, PkexecGetsTheProgramAndEveryArgumentUnchanged) {
  pkexec_.InstallRecorder();
  const std::vector<std::string> argv = {
      "/opt/my games/ostrel", "--param", "tok\" -u \"/usr/bin/passwd", "-p", "a\\ b\\", "",
      "\"quoted\"",           "-a"};
  std::error_code ec;
  ASSERT_EQ(RunElevated(argv, 10000, ec), ElevationResult::Started) << ec.message();
  const std::vector<std::string> got = pkexec_.Recorded();
  ASSERT_GE(got.size(), argv.size() + 2);
  EXPECT_EQ(got[0], (dir_ / "bin" / "env").string());
  EXPECT_NE(std::find(got.begin(), got.end(), "DISPLAY=:77"), got.end());
  EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<ptrdiff_t>(argv.size()), got.end()),
            argv);
}

// env would read a program path with "=" as a setting, and look a bare name up on root's PATH:
// such a program is refused before pkexec is asked.
TEST_F(ElevationTest, ProgramMustBeAnAbsolutePathWithoutEquals) {
  pkexec_.InstallRecorder();
  for (const char* program : {"ostrel", "bin/ostrel", "/opt/a=b/ostrel", ""}) {
    SCOPED_TRACE(program);
    std::error_code ec;
    EXPECT_EQ(RunElevated({program, "-a"}, 10000, ec), ElevationResult::Failed);
    EXPECT_EQ(ec, std::errc::invalid_argument);
    EXPECT_TRUE(pkexec_.Recorded().empty());
  }
}

TEST_F(ElevationTest, DeclinedOrFailedPromptIsRefused) {
  for (const char* code : {"126", "127"}) {
    SCOPED_TRACE(code);
    FakePkexec(std::string("exit ") + code);
    std::error_code ec;
    EXPECT_EQ(RunElevated({"/bin/true"}, 10000, ec), ElevationResult::Refused);
  }
}

TEST_F(ElevationTest, RootOrAWritableFolderPasses) {
  EXPECT_TRUE(IsRunningAsAdministrator(dir_));
  if (geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(IsRunningAsAdministrator(dir_));
    fs::permissions(dir_, fs::perms::owner_all);
  } else {
    EXPECT_TRUE(IsRunningAsAdministrator("/proc/1")) << "root always passes";
  }
}

} // namespace
