// The game start as the panel runs it: the switches appended on every launch, and the client
// (without an execute bit, as a downloaded file arrives) started with them.
#include "launch/game_launch.h"

#include "base/text.h"
#include "launch/launch_flags.h"
#include "probe_fixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using ostrel::platform::ChildProcess;
using ostrel::test::ProbeFixture;

// AppendLaunchSwitches adds to whatever the string already holds and does not look for switches
// already there, so a second call repeats them; LAUNCH_AUTO_START alone and an empty param add
// nothing.
TEST(AppendLaunchSwitches, EveryLaunchAppendsTheSwitchesAgain) {
  struct Case {
    const char* what;
    uint32_t flags;
    const char16_t* param;
    const char16_t* first;
    const char16_t* second;
  };
  // The pause switch is appended with a blank on each side, which is why it leaves double blanks
  // next to whatever follows it.
  const Case cases[] = {
      {"no switches", LAUNCH_AUTO_START, u"", u"", u""},
      {"-c", LAUNCH_CLIENT_PAUSE, u"", u" --pause-before-create-window ",
       u" --pause-before-create-window  --pause-before-create-window "},
      {"param", 0, u"K1", u" --openid-authkey K1", u" --openid-authkey K1 --openid-authkey K1"},
      {"-c and param", LAUNCH_CLIENT_PAUSE, u"K1",
       u" --pause-before-create-window  --openid-authkey K1",
       u" --pause-before-create-window  --openid-authkey K1 --pause-before-create-window  "
       u"--openid-authkey K1"},
  };
  for (const Case& c : cases) {
    std::u16string arguments;
    AppendLaunchSwitches(arguments, c.flags, c.param);
    EXPECT_EQ(arguments, c.first) << c.what;
    AppendLaunchSwitches(arguments, c.flags, c.param);
    EXPECT_EQ(arguments, c.second) << c.what;
  }
}

class StartGameClientTest : public ProbeFixture {};

// The client is a copy of the probe with only owner read and write; StartGameClient must give it
// the owner execute bit, checked after the run, and start it in its own folder.
TEST_F(StartGameClientTest, ADownloadedClientWithoutExecuteBitStartsWithItsCommandLine) {
  const fs::path client = InstallProbe("game/client");
  fs::permissions(client, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path out = dir_ / "out.txt";
  SetProbe("record", out);

  std::u16string arguments = u"-server eu";
  AppendLaunchSwitches(arguments, LAUNCH_CLIENT_PAUSE, u"K1");
  ChildProcess process;
  std::u16string runner_text, launch_error;
  ASSERT_TRUE(StartGameClient(FromPath(client), arguments, &process, &runner_text, &launch_error));
  // The recorded command line shows that the double blanks left by the switches do not produce
  // empty arguments.
  EXPECT_EQ(WaitForFile(out), client.parent_path().string() +
                                  "\n-server\neu\n--pause-before-create-window\n"
                                  "--openid-authkey\nK1\n");
  EXPECT_TRUE(process.WaitExit(20000));
  EXPECT_TRUE((fs::status(client).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// The two texts differ: the runner's has no blank before the parenthesis and says runAppPath, the
// launch error has one and says runPath; code 2 is the errno of a missing file.
TEST_F(StartGameClientTest, AFailureGivesTheRunnersTextAndTheLaunchError) {
  const std::u16string missing = FromPath(dir_ / "game" / "missing");
  std::u16string runner_text, launch_error;
  EXPECT_FALSE(StartGameClient(missing, u"", nullptr, &runner_text, &launch_error));
  EXPECT_EQ(runner_text, u"ERROR_EXECUTE_PROCESS(code=2, msg='No such file or directory', "
                         u"runAppPath='" +
                             missing + u"')");
  EXPECT_EQ(launch_error, u"ERROR_EXECUTE_PROCESS (code=2, msg='No such file or directory', "
                          u"runPath='" +
                              missing + u"')");

  // An empty path fails before anything is run: only the launch error is set, and runner_text,
  // cleared here, stays empty.
  runner_text.clear();
  EXPECT_FALSE(StartGameClient(u"", u"", nullptr, &runner_text, &launch_error));
  EXPECT_EQ(launch_error, u"RUN_PATH_EMPTY");
  EXPECT_EQ(runner_text, u"");
}
