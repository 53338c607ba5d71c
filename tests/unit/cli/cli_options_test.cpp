// The options of ostrel-patch that choose how files are fetched: -j/--jobs and --verify.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row holds one command line and the expected parse result. jobs and verify are checked only
// on Run, and a fragment of the error text only on Error.
struct JobsCase {
  const char* name;
  std::vector<std::string_view> args;
  EL_CliParse result;
  // Stays 0 when no -j or --jobs is given.
  size_t jobs;                // when Run
  bool verify;                // when Run
  std::string error_contains; // when Error
};

// -j takes its value as the next argument or glued on, even inside a group of short switches.
// --jobs takes it as the next argument or after '='. The last value given wins. A value must be
// plain digits from 1 to 16, and the error names the option as it was spelled.
TEST(CliOptionsTest, JobsAndVerifyAreReadOrRefusedWithAClearMessage) {
  const JobsCase cases[] = {
      {"nothing given", {}, EL_CliParse::Run, 0, false, ""},
      {"short, value apart", {"-j", "3"}, EL_CliParse::Run, 3, false, ""},
      {"short, value glued", {"-j16"}, EL_CliParse::Run, 16, false, ""},
      {"long, value apart", {"--jobs", "1"}, EL_CliParse::Run, 1, false, ""},
      {"long, value after =", {"--jobs=8"}, EL_CliParse::Run, 8, false, ""},
      {"in a group of switches", {"-nj2"}, EL_CliParse::Run, 2, false, ""},
      {"the last one counts", {"-j2", "--jobs", "5"}, EL_CliParse::Run, 5, false, ""},
      {"verify", {"--verify"}, EL_CliParse::Run, 0, true, ""},
      {"verify with jobs", {"--verify", "-j", "1"}, EL_CliParse::Run, 1, true, ""},
      {"zero",
       {"-j", "0"},
       EL_CliParse::Error,
       0,
       false,
       "'-j' needs a number from 1 to 16, not '0'"},
      {"above the bound",
       {"--jobs", "17"},
       EL_CliParse::Error,
       0,
       false,
       "'--jobs' needs a number from 1 to 16, not '17'"},
      {"missing value", {"-j"}, EL_CliParse::Error, 0, false, "'-j' needs a value"},
      {"missing value, long", {"--jobs"}, EL_CliParse::Error, 0, false, "'--jobs' needs a value"},
      {"empty after =", {"--jobs="}, EL_CliParse::Error, 0, false, "not ''"},
      {"not a number", {"-j", "four"}, EL_CliParse::Error, 0, false, "not 'four'"},
      {"trailing text", {"-j", "4x"}, EL_CliParse::Error, 0, false, "not '4x'"},
      {"negative", {"-j", "-1"}, EL_CliParse::Error, 0, false, "not '-1'"},
      {"huge", {"--jobs=4294967297"}, EL_CliParse::Error, 0, false, "not '4294967297'"},
      {"verify takes no value",
       {"--verify=yes"},
       EL_CliParse::Error,
       0,
       false,
       "'--verify' takes no value"},
  };
  for (const JobsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options and error text for each case, so no case sees another case's results.
    EL_CliOptions options;
    std::string error;
    // ASSERT ends the case on a wrong result and prints the error text before the fields are read.
    ASSERT_EQ(ParseCliOptions(c.args, options, error), c.result) << error;
    if (c.result == EL_CliParse::Run) {
      EXPECT_EQ(options.jobs, c.jobs);
      EXPECT_EQ(options.verify, c.verify);
      EXPECT_EQ(error, "");
    } else {
      // Only a fragment is matched, so the cases need not repeat the whole message.
      EXPECT_NE(error.find(c.error_contains), std::string::npos) << error;
    }
  }
}

} // namespace
