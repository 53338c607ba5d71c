// The launcher's command line: the switch characters N and hyphen, the ignored "NULL", what is
// refused, what each option sets, and what the elevated relaunch passes on.
#include "app/command_line.h"

#include "launch/launch_flags.h"
#include "platform/platform.h"
#include "support/fake_pkexec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<std::string> arguments;
  uint32_t flags;
  std::u16string prefix;
  std::u16string param;
  bool spawned;
};

TEST(CommandLineTest, OptionsSetFlagsAndValues) {
  const Case cases[] = {
      {{}, 0, u"", u"", false},
      {{"-n"}, LAUNCH_NO_DATA_PATCH, u"", u"", false},
      {{"-a"}, LAUNCH_AUTO_START, u"", u"", false},
      {{"-c"}, LAUNCH_CLIENT_PAUSE, u"", u"", false},
      {{"-n", "-a", "-c"}, 7, u"", u"", false},
      {{"--no-data-patch", "--auto-start", "--client-pause"}, 7, u"", u"", false},
      // N is a switch character like the hyphen.
      {{"Nn", "Na", "Nc"}, 7, u"", u"", false},
      {{"-s"}, 0, u"", u"", true},
      {{"-v"}, 0, u"", u"", false},
      {{"-p", "dir/"}, 0, u"dir/", u"", false},
      {{"--prefix=dir/"}, 0, u"dir/", u"", false},
      {{"--param", "key 1"}, 0, u"", u"key 1", false},
      {{"-param", "abc"}, 0, u"", u"abc", false},
      // A stray NULL anywhere is the switch ULL and changes nothing.
      {{"NULL"}, 0, u"", u"", false},
      {{"-a", "NULL", "-p", "x"}, LAUNCH_AUTO_START, u"x", u"", false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments)
      joined += a + " ";
    SCOPED_TRACE(joined);
    const auto options = ParseCommandLine(c.arguments);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->launch_flags, c.flags);
    EXPECT_EQ(options->prefix, c.prefix);
    EXPECT_EQ(options->param, c.param);
    EXPECT_EQ(options->spawned, c.spawned);
    EXPECT_FALSE(options->update.has_value());
  }
}

TEST(CommandLineTest, RefusesSlashOptionsBareWordsAndUnknownOptions) {
  const std::vector<std::vector<std::string>> refused = {
      {"/a"}, {"/p", "x"}, {"game"}, {"-x"}, {"--help"}, {"-p"}, {"--verbose"},
  };
  for (const auto& arguments : refused) {
    SCOPED_TRACE(arguments.front());
    EXPECT_FALSE(ParseCommandLine(arguments).has_value());
  }
}

TEST(CommandLineTest, UpdateCarriesItsTargetAndThePrefix) {
  const auto options = ParseCommandLine({"-u", "/games/old launcher", "-p", "eu-"});
  ASSERT_TRUE(options.has_value());
  ASSERT_TRUE(options->update.has_value());
  EXPECT_EQ(*options->update, u"/games/old launcher");
  EXPECT_EQ(options->prefix, u"eu-");
}

TEST(CommandLineTest, KeepsTextBeyondAscii) {
  const auto options = ParseCommandLine({"--param", "clé-\xF0\x9F\x8E\xAE"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->param, u"clé-\U0001F3AE");
}

using Args = std::vector<std::string>;

// The elevated launcher gets what this one got, less the update step and the spawned switch in
// each spelling the parser accepts; a value that merely looks like one of them stays.
TEST(ElevatedRelaunchTest, PassesTheArgumentsOnWithoutUpdateOrSpawned) {
  struct Case {
    Args given;
    Args passed;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-a", "-p", "eu server/", "--param", "key", "NULL"},
       {"-a", "-p", "eu server/", "--param", "key", "NULL"}},
      // Quotes and blanks inside a value are the value's own.
      {{"--param", "tok\" -u \"/usr/bin/passwd"}, {"--param", "tok\" -u \"/usr/bin/passwd"}},
      {{"-p", "\"a b\"", "--param=-s x"}, {"-p", "\"a b\"", "--param=-s x"}},
      // An option's value is the next argument whatever it looks like.
      {{"-p", "-s", "-s"}, {"-p", "-s"}},
      {{"--prefix", "-u", "-c"}, {"--prefix", "-u", "-c"}},
      {{"-param", "Ns"}, {"-param", "Ns"}},
      // The spawned switch, alone or in a cluster.
      {{"-s", "-a"}, {"-a"}},
      {{"Ns"}, {}},
      {{"--spawned", "-c"}, {"-c"}},
      {{"-as", "-p", "x"}, {"-a", "-p", "x"}},
      {{"NasULL"}, {"Na", "NULL"}},
      {{"-sp", "x"}, {"-p", "x"}},
      {{"-spx"}, {"-px"}},
      // The update step and its target.
      {{"-u", "/usr/bin/passwd", "-a"}, {"-a"}},
      {{"-u/usr/bin/passwd"}, {}},
      {{"-u=/x"}, {}},
      {{"-u:/x"}, {}},
      {{"--update", "/x", "-n"}, {"-n"}},
      {{"--update=/x"}, {}},
      {{"--update:/x"}, {}},
      {{"--update/x"}, {}},
      {{"Nu", "/x"}, {}},
      {{"Nu/x", "Nc"}, {"Nc"}},
      {{"-asu", "/x"}, {"-a"}},
      {{"-su", "/x", "-c"}, {"-c"}},
      {{"NULLu", "/x"}, {"NULL"}},
      {{"-u", "-s"}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.given)
      joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const auto argv = ElevatedRelaunchArgv("/opt/ostrel/ostrel", c.given);
    ASSERT_TRUE(argv.has_value());
    Args expected{"/opt/ostrel/ostrel"};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    EXPECT_EQ(*argv, expected);
  }
}

TEST(ElevatedRelaunchTest, ArgumentsThatDoNotParseAreNotPassedOn) {
  for (const Args& given : {Args{"-x"}, Args{"stray"}, Args{"-p"}, Args{"-s=1"}}) {
    SCOPED_TRACE(given.front());
    EXPECT_FALSE(ElevatedRelaunchArgv("/opt/ostrel/ostrel", given).has_value());
  }
}

// The whole way to pkexec: a hostile --param value arrives as one argument, and no update step
// comes out of it.
TEST(ElevatedRelaunchTest, PkexecGetsTheHostileValueAsOneArgument) {
  ostrel::test::FakePkexec pkexec;
  pkexec.InstallRecorder();
  const Args given = {"--param", "tok\" -u \"/usr/bin/passwd", "-a", "-p", "my games/"};
  const auto argv = ElevatedRelaunchArgv("/opt/my games/ostrel", given);
  ASSERT_TRUE(argv.has_value());
  std::error_code ec;
  ASSERT_EQ(ostrel::platform::RunElevated(*argv, 10000, ec),
            ostrel::platform::ElevationResult::Started)
      << ec.message();
  const Args recorded = pkexec.Recorded();
  Args expected{"/opt/my games/ostrel"};
  expected.insert(expected.end(), given.begin(), given.end());
  ASSERT_GE(recorded.size(), expected.size());
  EXPECT_EQ(Args(recorded.end() - static_cast<ptrdiff_t>(expected.size()), recorded.end()),
            expected);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "-u"), 0);
}

} // namespace
