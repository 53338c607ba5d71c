// ostrel-publish's command line: a call it cannot run shows the usage with every command, so a
// publisher finds the one they need without reading the sources.
#include "integration/servers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

const std::string kProgram = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-publish";

} // namespace

TEST(PublishCommandLine, UsageListsEveryCommand) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    int stream; // where the usage goes: 2 (an error) or 1 (asked for)
  };
  const Case cases[] = {
      {{}, 2, 2},
      {{"publish"}, 2, 2},
      {{"lz", "only-in"}, 2, 2},
      {{"crclist", "game", "out", "v1", "extra"}, 2, 2},
      {{"--help"}, 0, 1},
  };
  TempFolder scratch;
  for (const Case& c : cases) {
    const std::string what = c.args.empty() ? "no arguments" : c.args[0];
    // The stream under test goes to the captured file, the other one is dropped.
    const std::string redirect = c.stream == 2 ? " >/dev/null" : " 2>/dev/null 1>&2";
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + redirect, kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const fs::path captured = scratch.path() / "captured";
    ChildProcess run;
    ASSERT_TRUE(run.Start(argv, captured, false)) << what;
    EXPECT_EQ(run.Wait(std::chrono::seconds(60)), c.exit_code) << what;
    const std::string text = ReadFile(captured);
    EXPECT_NE(text.find("usage: ostrel-publish"), std::string::npos) << what << ": " << text;
    for (const char* command :
         {"crclist GAME_DIR OUT_DIR VERSION [--chunk-threshold BYTES] [--previous PREV_VERSION]",
          "lz IN OUT", "keygen KEYFILE",
          "sign-config KEYFILE CONFIG PRODUCT SERIAL [--expires-days N] [--next-key PUBLIC_KEY]",
          "sign-set KEYFILE SET_DIR PRODUCT SERIAL [--expires-days N] [--next-key PUBLIC_KEY]",
          "crc32 FILE"})
      EXPECT_NE(text.find(std::string("\n  ") + command + "\n"), std::string::npos)
          << what << ": " << command << " missing from\n"
          << text;
  }
}
