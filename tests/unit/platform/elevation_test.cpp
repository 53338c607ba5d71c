// Raising the launcher's rights through pkexec, with a stand-in pkexec on PATH (a real child
// process): what it is given, and how its answer is read.
#include "platform/platform.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ostrel::platform;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

namespace {

class ElevationTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-elevation-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
    // env is looked up on PATH too; the real one stands beside the stand-in pkexec.
    fs::create_symlink("/usr/bin/env", bin_ / "env");
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", bin_.c_str(), 1);
    const char* display = std::getenv("DISPLAY");
    old_display_ = display ? std::optional<std::string>(display) : std::nullopt;
    setenv("DISPLAY", ":77", 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    if (old_display_)
      setenv("DISPLAY", old_display_->c_str(), 1);
    else
      unsetenv("DISPLAY");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void FakePkexec(const std::string& body) {
    WriteFile(bin_ / "pkexec", "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin_ / "pkexec", fs::perms::owner_all);
  }

  fs::path dir_;
  fs::path bin_;
  std::string old_path_;
  std::optional<std::string> old_display_;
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
