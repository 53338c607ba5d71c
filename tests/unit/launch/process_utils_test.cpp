// Starting programs from a Windows-style command line, with real
// child processes (the probe program under names unique to each test).
#include "launch/process_utils.h"

#include "base/message_list.h"
#include "base/text.h"
#include "probe_fixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using ostrel::platform::ChildProcess;
using ostrel::test::Errors;
using ostrel::test::ProbeFixture;
using ostrel::test::Widen;

// Blanks and tabs separate arguments outside quotes; quotes group text and may open and close
// inside one argument, as x"y z"w gives xy zw.
TEST(SplitCommandLine, FollowsTheWindowsQuotingRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::string> argv;
  };
  // Leading, repeated and trailing blanks add no argument of their own, while an empty quoted pair
  // adds an empty one.
  const Case cases[] = {
      {u"\"/g/My Game/client\" a b", {"/g/My Game/client", "a", "b"}},
      {u"\"/g/client\"  --pause-before-create-window  --openid-authkey K",
       {"/g/client", "--pause-before-create-window", "--openid-authkey", "K"}},
      {u"\"/g/client\" ", {"/g/client"}},
      {u"plain arg", {"plain", "arg"}},
      {u"\"p\" \"two words\" x\"y z\"w", {"p", "two words", "xy zw"}},
      {u"\"p\" a\\\"b", {"p", "a\"b"}},                // \" is a literal quote
      {u"\"p\" a\\\\\"b c\"", {"p", "a\\b c"}},        // \\" is a backslash, then a quote
      {u"\"p\" C:\\dir\\ x", {"p", "C:\\dir\\", "x"}}, // other backslashes are literal
      {u"\"p\" \"a\"\"b\"", {"p", "a\"b"}},            // "" inside quotes is a quote
      {u"\"p\" \"\"", {"p", ""}},                      // an empty quoted argument counts
      {u"\"p\tq\"\targ", {"p\tq", "arg"}},
      {u"\"unterminated program", {"unterminated program"}},
      {u"a \"b c", {"a", "b c"}}, // an open quote runs to the end
      {u"  a \t \"\"  b ", {"a", "", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitCommandLine(c.line), c.argv) << WideToUtf8(c.line);
}

class RunProgramTest : public ProbeFixture {};

// The program sits under a folder with a blank in its name; the probe reports its working folder
// first, which must be that folder, then each argument after splitting.
TEST_F(RunProgramTest, StartsInTheProgramsFolderWithTheSplitArguments) {
  const fs::path probe = InstallProbe("My Game/bin/client");
  const fs::path out = dir_ / "out.txt";
  SetProbe("record", out);
  ChildProcess process;
  ASSERT_TRUE(RunProgram(FromPath(probe), u"-x \"two words\"  --openid-authkey K", &process));
  EXPECT_EQ(WaitForFile(out),
            probe.parent_path().string() + "\n-x\ntwo words\n--openid-authkey\nK\n");
  // Exit code 0 is the probe's record mode finishing after writing its file.
  ASSERT_TRUE(process.WaitExit(20000));
  EXPECT_EQ(process.ExitCode(), 0);
}

// A bare program name is run with the current folder as its working folder.
TEST_F(RunProgramTest, APathWithoutFolderStartsInTheCurrentFolder) {
  InstallProbe("here/client");
  const fs::path out = dir_ / "out.txt";
  SetProbe("record", out);
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "here");
  const bool started = RunProgram(u"client", u"a", nullptr);
  // The current folder is restored before the ASSERT so that a failed start does not leave the
  // rest of the test program inside the temporary folder, which the fixture removes.
  fs::current_path(before);
  ASSERT_TRUE(started);
  EXPECT_EQ(WaitForFile(out), (dir_ / "here").string() + "\na\n");
}

// Both failures report no_such_file_or_directory in ec and exactly one message in the list, and
// leave the ChildProcess not open; only the message text tells an empty path from a missing
// program.
TEST_F(RunProgramTest, AFailedStartSaysWhyAndKeepsTheCode) {
  struct Case {
    const char* what;
    std::u16string path;
    std::errc code;
    std::u16string message;
  };
  const std::u16string missing = FromPath(dir_ / "missing");
  const Case cases[] = {
      {"empty path", u"", std::errc::no_such_file_or_directory, u"RUN_PATH_EMPTY"},
      {"missing program", missing, std::errc::no_such_file_or_directory,
       u"ERROR_EXECUTE_PROCESS(code=2, msg='No such file or directory', runAppPath='" + missing +
           u"')"},
  };
  for (const Case& c : cases) {
    EL_MessageList messages;
    ChildProcess process;
    std::error_code ec;
    EXPECT_FALSE(RunProgram(c.path, u"", &process, &messages, &ec)) << c.what;
    EXPECT_EQ(ec, c.code) << c.what;
    EXPECT_EQ(Errors(messages), std::vector<std::u16string>{c.message}) << c.what;
    EXPECT_FALSE(process.IsOpen()) << c.what;
  }
}
