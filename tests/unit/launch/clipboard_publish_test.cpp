// The key hand-off on a real X server (Xvfb): another process reads the block under the client's
// format, and the publishing process, with no window left, serves it until it has been read,
// another program has taken the clipboard, or its time is up.
#include "launch/clipboard/clipboard_publish.h"

#include "probe_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ostrel::platform::ChildProcess;
using ostrel::test::ProbeFixture;
using ostrel::test::ReadFile;

namespace {

// An Xvfb of our own on a free display, for the whole test program.
class XServer : public ::testing::Environment {
public:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const fs::path number_file = folder_ / "display";
    // Xvfb picks a free display and writes its number to descriptor 3.
    std::error_code ec;
    ASSERT_TRUE(
        server_.Start({"/bin/sh", "-c", "exec 3>\"$0\"; exec Xvfb -displayfd 3 -nolisten tcp",
                       number_file.string()},
                      {}, ec));
    const uint32_t start = ostrel::platform::TickCount();
    std::string number;
    while (number.empty() || number.back() != '\n') {
      ASSERT_LT(ostrel::platform::TickCount() - start, 20000u) << "Xvfb did not start";
      ASSERT_TRUE(server_.IsRunning()) << "Xvfb ended";
      usleep(5000);
      number = ReadFile(number_file);
    }
    number.pop_back();
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // GTK keeps allocations until the publisher ends; leaks of our own code are caught by the
    // unit tests of the block.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (server_.IsOpen())
      ostrel::platform::EndProcess(server_.Id(), 2000, ec);
    server_.WaitExit(5000);
    fs::remove_all(folder_, ec);
  }

private:
  ChildProcess server_;
  fs::path folder_;
};

// Runs a shell command to its end (at most 20 s) and returns its exit code.
int Shell(const std::string& command) {
  ChildProcess child;
  std::error_code ec;
  if (!child.Start({"/bin/sh", "-c", command}, {}, ec) || !child.WaitExit(20000))
    return -1;
  return child.ExitCode();
}

const std::string kExpectedBlock("\x02\x00\x00\x00"
                                 "\x0d\x00"
                                 "SEC_KEY=ABCDE"
                                 "\x13\x00"
                                 "SEC_TIME=1700000000",
                                 40);

class ClipboardPublishTest : public ProbeFixture {
protected:
  // Starts the probe serving for serve_ms and waits until its block is on the clipboard.
  void StartServing(uint32_t serve_ms) {
    status_ = dir_ / "status";
    std::error_code ec;
    ASSERT_TRUE(
        probe_.Start({OSTREL_CLIPBOARD_PROBE, status_.string(), std::to_string(serve_ms)}, {}, ec));
    ASSERT_EQ(WaitForFile(status_), "ready");
  }
  // Waits for the probe to end and returns its last word.
  std::string Outcome() {
    EXPECT_TRUE(probe_.WaitExit(30000)) << "the publisher must end once its block is taken";
    return ReadFile(status_);
  }

  fs::path status_;
  ChildProcess probe_;
};

} // namespace

TEST_F(ClipboardPublishTest, AnotherProcessReadsTheBlockAndThePublisherEndsAfterThat) {
  StartServing(60000);
  const fs::path got = dir_ / "got.bin";
  ASSERT_EQ(Shell("xclip -selection clipboard -t KWRB_VOLUME1 -o > '" + got.string() + "'"), 0);
  EXPECT_EQ(ReadFile(got), kExpectedBlock);
  EXPECT_EQ(Outcome(), "read");
}

TEST_F(ClipboardPublishTest, ThePublisherEndsWhenAnotherProgramTakesTheClipboard) {
  StartServing(60000);
  const fs::path text = dir_ / "other.txt";
  ostrel::test::WriteFile(text, "other");
  ChildProcess other; // serves its text in the foreground until ended
  std::error_code ec;
  ASSERT_TRUE(other.Start(
      {"/bin/sh", "-c", "exec xclip -quiet -selection clipboard -i < \"$0\"", text.string()}, {},
      ec));
  EXPECT_EQ(Outcome(), "taken");
  ostrel::platform::EndProcess(other.Id(), 2000, ec);
}

TEST_F(ClipboardPublishTest, AnUnreadBlockIsGivenUpWhenTheTimeIsUp) {
  StartServing(200);
  EXPECT_EQ(Outcome(), "timed out");
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XServer);
  return RUN_ALL_TESTS();
}
