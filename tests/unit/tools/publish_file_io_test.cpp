// The publisher's whole-file writes: what the web server hosts is replaced in one step, never
// written through a planted link, and a failed write keeps the previous output.
#include "tools/publish_file_io.h"

#include "integration/servers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

const std::string kProgram = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-publish";

} // namespace

// Earlier versions wrote through "<output>.part": a link planted there by another user of a
// shared upload folder received the payload.
TEST(WriteWholeFile, DoesNotWriteThroughALinkAtTheOldPartName) {
  TempFolder scratch;
  const fs::path out = scratch.path() / "site";
  fs::create_directory(out);
  const fs::path victim = scratch.path() / "victim";
  WriteFile(victim, "not the publisher's");
  fs::create_symlink(victim, out / "ostrel-new.lz.part");

  std::ostringstream errors;
  ASSERT_TRUE(WriteWholeFile(out / "ostrel-new.lz", "payload", errors)) << errors.str();
  EXPECT_EQ(ReadFile(victim), "not the publisher's");
  EXPECT_FALSE(fs::is_symlink(out / "ostrel-new.lz"));
  EXPECT_EQ(ReadFile(out / "ostrel-new.lz"), "payload");
  EXPECT_EQ(NamesIn(out), (std::set<std::string>{"ostrel-new.lz", "ostrel-new.lz.part"}));
}

// A write that the system refuses halfway (here the file size limit of the shell's ulimit, the
// way a full disk refuses) keeps the payload that the site served before.
TEST(WriteWholeFile, AFailedWriteLeavesTheOldOutputIntact) {
  TempFolder scratch;
  const fs::path in = scratch.path() / "ostrel-new";
  const fs::path site = scratch.path() / "site";
  const fs::path out = site / "ostrel-new.lz";
  WriteFile(in, PatternBytes(200000, 3));
  WriteFile(out, "the payload served so far");

  ChildProcess run;
  // SIGXFSZ ignored: the write then fails with EFBIG instead of ending the program.
  ASSERT_TRUE(
      run.Start({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" lz \"$1\" \"$2\"",
                 kProgram, in.string(), out.string()},
                scratch.path() / "err", false));
  EXPECT_EQ(run.Wait(std::chrono::seconds(60)), 1);
  EXPECT_EQ(ReadFile(out), "the payload served so far");
  EXPECT_EQ(NamesIn(site), std::set<std::string>{"ostrel-new.lz"}) << "a temporary file was left";
  const std::string errors = ReadFile(scratch.path() / "err");
  EXPECT_NE(errors.find(out.string()), std::string::npos) << errors;
  EXPECT_NE(errors.find("File too large"), std::string::npos) << errors;
}
