// Each program's --help and its man page (doc/man) tell every command and option the program
// takes, and the pages format without a warning.
#include "integration/servers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

// Pairs a built program with its man page and the words that both must contain.
struct Program {
  fs::path path;
  fs::path page;
  std::vector<std::string> words; // every command and option
};

// These also lead `kPrograms[2].words`; this list drives the per-command help test.
const std::vector<std::string> kPublishCommands = {"init",   "launcher",    "crclist",  "lz",
                                                   "keygen", "sign-config", "sign-set", "crc32"};

const Program kPrograms[] = {
    {fs::path(OSTREL_BINARY_DIR) / "app" / "ostrel",
     fs::path(OSTREL_SOURCE_DIR) / "doc" / "man" / "ostrel.6",
     {"--prefix", "--no-data-patch", "--auto-start", "--client-pause", "--param", "--version",
      "--update", "--spawned", "--help"}},
    {fs::path(OSTREL_BINARY_DIR) / "cli" / "ostrel-patch",
     fs::path(OSTREL_SOURCE_DIR) / "doc" / "man" / "ostrel-patch.6",
     {"--dir", "--prefix", "--no-data-patch", "--jobs", "--verify", "--accept-notice", "--quiet",
      "--help"}},
    {fs::path(OSTREL_BINARY_DIR) / "tools" / "ostrel-publish",
     fs::path(OSTREL_SOURCE_DIR) / "doc" / "man" / "ostrel-publish.1",
     {"init", "launcher", "crclist", "lz", "keygen", "sign-config", "sign-set", "crc32",
      "--product", "--program", "--folder", "--out", "--chunk-threshold", "--previous",
      "--expires-days", "--next-key", "--help"}},
};

struct Output {
  int status = -1;
  std::string text; // standard output
};

// Runs the program through `/bin/sh -c` so its standard output lands in `scratch/printed`. The
// word after the script becomes `$0`, so `{"ostrel", "--help"}` runs as `exec "$0" "$@"` with `$0
// = ostrel` and `$@ = --help`. The `>` truncates the file, so one scratch file serves every call.
// A run without a status counts as -1.
Output RunCaptured(std::vector<std::string> argv, const fs::path& scratch) {
  const fs::path printed = scratch / "printed";
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"" + printed.string() + "\""});
  Output out;
  out.status = RunProgram(argv, 60s).value_or(-1);
  out.text = ReadFile(printed);
  return out;
}

// The page's text as a reader sees the words: "\-" is a hyphen, font changes vanish.
std::string PageWords(std::string page) {
  std::string words;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size()) {
      if (page[i + 1] == '-') {
        words += '-';
        ++i;
      } else if (page[i + 1] == 'f' && i + 2 < page.size()) {
        i += 2;
      } else {
        words += page[i];
      }
      continue;
    }
    words += page[i];
  }
  return words;
}

} // namespace

TEST(ProgramHelp, ListsEveryCommandAndOption) {
  TempFolder scratch;
  for (const Program& program : kPrograms) {
    // Each word only has to appear somewhere in the output as a substring, and the exit status
    // must be 0.
    const Output help = RunCaptured({program.path.string(), "--help"}, scratch.path());
    EXPECT_EQ(help.status, 0) << program.path;
    for (const std::string& word : program.words)
      EXPECT_NE(help.text.find(word), std::string::npos)
          << program.path.filename() << " --help lacks " << word << ":\n"
          << help.text;
  }
}

// Each command's own help: its synopsis, with every option it takes.
TEST(ProgramHelp, EveryPublishCommandHasItsOwnHelp) {
  TempFolder scratch;
  for (const std::string& command : kPublishCommands) {
    const Output help =
        RunCaptured({kPrograms[2].path.string(), command, "--help"}, scratch.path());
    EXPECT_EQ(help.status, 0) << command;
    // `rfind` at position 0 is a starts-with check. The trailing space keeps one command name from
    // matching as the prefix of a longer one.
    EXPECT_EQ(help.text.rfind("usage: ostrel-publish " + command + " ", 0), 0u) << command << ":\n"
                                                                                << help.text;
    // The one command's text, not the list of all.
    EXPECT_EQ(help.text.find("commands:"), std::string::npos) << command;
  }
}

TEST(ManPages, FormatWithoutWarningsAndTellEveryCommandAndOption) {
  TempFolder scratch;
  for (const Program& program : kPrograms) {
    const fs::path warnings = scratch.path() / "warnings";
    ChildProcess groff;
    // With `-z` groff writes no formatted output and `-ww` turns on all warnings. Anything that
    // reaches the `warnings` file therefore fails the test.
    ASSERT_TRUE(groff.Start({"/usr/bin/groff", "-man", "-ww", "-z", program.page.string()},
                            warnings, false));
    EXPECT_EQ(groff.Wait(60s), 0) << program.page;
    EXPECT_EQ(ReadFile(warnings), "") << program.page;
    // Escapes are resolved first, so an option written as `\-\-jobs` in the page still matches
    // `--jobs`.
    const std::string page = PageWords(ReadFile(program.page));
    for (const std::string& word : program.words)
      EXPECT_NE(page.find(word), std::string::npos) << program.page.filename() << " lacks " << word;
  }
}
