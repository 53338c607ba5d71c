// The launcher's command line: the switch characters N and hyphen, the ignored "NULL", what is
// refused, and what each option sets.
#include "app/command_line.h"

#include "launch/launch_flags.h"

#include <wx/cmdline.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Parses the arguments (without the program name) as the launcher does; nullopt when the parser
// refuses them.
std::optional<EL_CommandLineOptions> Parse(std::vector<std::string> arguments) {
  std::vector<char*> argv{const_cast<char*>("ostrel")};
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  wxLogNull quiet; // the parser reports errors through wxLog
  wxCmdLineParser parser(static_cast<int>(argv.size()), argv.data());
  DescribeCommandLine(parser);
  if (parser.Parse(false) != 0)
    return std::nullopt;
  return ReadCommandLine(parser);
}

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
    const auto options = Parse(c.arguments);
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
    EXPECT_FALSE(Parse(arguments).has_value());
  }
}

TEST(CommandLineTest, UpdateCarriesItsTargetAndThePrefix) {
  const auto options = Parse({"-u", "/games/old launcher", "-p", "eu-"});
  ASSERT_TRUE(options.has_value());
  ASSERT_TRUE(options->update.has_value());
  EXPECT_EQ(*options->update, u"/games/old launcher");
  EXPECT_EQ(options->prefix, u"eu-");
}

TEST(CommandLineTest, KeepsTextBeyondAscii) {
  const auto options = Parse({"--param", "clé-\xF0\x9F\x8E\xAE"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->param, u"clé-\U0001F3AE");
}

} // namespace
