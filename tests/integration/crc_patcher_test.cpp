// The CRC patcher's counters, fractions and download rate, seen through a recording owner.
#include "patch/crc_patcher.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using ostrel::platform::TickCount;

// Stands in for the patcher's owner: records each text, fractions and post call as a string in
// call order, keeps the last fractions and rate, and lets a test stop the patcher through
// keep_running.
class RecordingOwner : public EL_CrcPatcherOwner {
public:
  bool KeepRunning() override { return keep_running; }
  void SetMainText(const std::u16string& text) override { calls.push_back("main:" + Narrow(text)); }
  void SetSubText(const std::u16string& text) override { calls.push_back("sub:" + Narrow(text)); }
  void SetDetailText(const std::u16string& text) override {
    calls.push_back("detail:" + Narrow(text));
  }
  void SetFractions(float file_fraction, float total_fraction) override {
    file = file_fraction;
    total = total_fraction;
    calls.push_back("fractions");
  }
  void SetFileFraction(float file_fraction) override { file = file_fraction; }
  void SetDownloadRate(int32_t value, int32_t second) override {
    rate = value;
    second_rate = second;
    ++rate_updates;
  }
  void PostProgress() override { calls.push_back("post"); }

  // Each UTF-16 unit becomes one char, so only ASCII texts compare as written, which is all these
  // tests use.
  static std::string Narrow(const std::u16string& text) { return {text.begin(), text.end()}; }

  bool keep_running = true;
  std::vector<std::string> calls;
  // Starting at -1 tells a fraction that was set to 0 apart from one that was never set.
  float file = -1, total = -1;
  // Stays empty until SetDownloadRate is first called; rate_updates counts those calls.
  std::optional<int32_t> rate;
  int32_t second_rate = 0;
  int rate_updates = 0;
};

// The counters set on the patcher, then the file and total fractions PostProgress must hand the
// owner.
struct FractionCase {
  uint64_t file_done, file_size, total_done, total_bytes;
  float file, total;
};

// The counters in test listings, instead of the struct's bytes.
void PrintTo(const FractionCase& c, std::ostream* out) {
  *out << "file " << c.file_done << " of " << c.file_size << ", total " << c.total_done << " of "
       << c.total_bytes;
}

class PostProgressTest : public testing::TestWithParam<FractionCase> {};

// The owner must see the fractions first, then the current name as detail text, then the post
// event; for example, 50 of 200 and 300 of 1200 both give 0.25.
TEST_P(PostProgressTest, HandsFractionsNameAndEventToTheOwner) {
  const FractionCase& c = GetParam();
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  patcher.file_bytes_done = c.file_done;
  patcher.file_size = c.file_size;
  patcher.total_bytes_done = c.total_done;
  patcher.total_bytes = c.total_bytes;
  patcher.current_name = u"data/world.pak";
  patcher.PostProgress();
  EXPECT_FLOAT_EQ(owner.file, c.file);
  EXPECT_FLOAT_EQ(owner.total, c.total);
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"fractions", "detail:data/world.pak", "post"}));
}

// A size of zero must give a fraction of 0 even when bytes are counted, as in the last case, where
// 4096 bytes are done of an unlisted size.
INSTANTIATE_TEST_SUITE_P(
    Counters, PostProgressTest,
    testing::Values(FractionCase{0, 0, 0, 0, 0.0f, 0.0f}, // nothing known yet: 0, not NaN
                    FractionCase{50, 200, 300, 1200, 0.25f, 0.25f},
                    FractionCase{200, 200, 1200, 1200, 1.0f, 1.0f},
                    // A download whose size was never listed (the self-update's own patcher).
                    FractionCase{4096, 0, 4096, 0, 0.0f, 0.0f}));

// Whole seconds are rounded up: 1 ms and 1000 ms both show 1 s, while 1001 ms shows 2 s.
TEST(CrcPatcher, ServerBusyTextCountsWholeSecondsUp) {
  using std::chrono::milliseconds;
  const std::pair<milliseconds, const char16_t*> cases[] = {
      {milliseconds(1), u"The server is busy; trying again in 1 s"},
      {milliseconds(1000), u"The server is busy; trying again in 1 s"},
      {milliseconds(1001), u"The server is busy; trying again in 2 s"},
      {milliseconds(42000), u"The server is busy; trying again in 42 s"},
      {milliseconds(600000), u"The server is busy; trying again in 600 s"}};
  for (const auto& [left, text] : cases)
    EXPECT_EQ(ServerBusyText(left), text) << left.count();
}

// A wait of 2500 ms shows 3 s; a wait of zero clears the detail with empty text; each text is
// followed by a post. A null owner yields an empty function.
TEST(CrcPatcher, ServerBusyNoticeShowsTheWaitThenClearsIt) {
  RecordingOwner owner;
  const auto notice = ServerBusyNotice(&owner);
  ASSERT_TRUE(notice);
  notice(std::chrono::milliseconds(2500));
  notice(std::chrono::milliseconds(0));
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"detail:The server is busy; trying again in 3 s",
                                                   "post", "detail:", "post"}));
  EXPECT_FALSE(ServerBusyNotice(nullptr));
}

// With no owner the patcher counts as running, and each callback must return without touching
// anything; reaching the end is the whole check.
TEST(CrcPatcher, WithoutOwnerRunsAndPublishesNothing) {
  EL_CrcPatcher patcher;
  EXPECT_TRUE(patcher.IsRunning());
  patcher.OnProgress(10, 20);
  patcher.OnFileDone(EL_CrcEntry{}, 0);
  patcher.OnAllDone();
  patcher.PostProgress();
}

TEST(CrcPatcher, IsRunningAsksTheOwner) {
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  EXPECT_TRUE(patcher.IsRunning());
  owner.keep_running = false;
  EXPECT_FALSE(patcher.IsRunning());
}

// The file counter jumps to its size, 300, while the total stays at 420 of 1000, giving 0.42; the
// name is cleared and rate measuring is reset so that the next file starts its own.
TEST(CrcPatcher, FileDoneCompletesTheFileAndClearsTheName) {
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  patcher.current_name = u"a.bin";
  patcher.file_size = 300;
  patcher.file_bytes_done = 120;
  patcher.total_bytes = 1000;
  patcher.total_bytes_done = 420;
  patcher.rate_start_tick = 1234;
  patcher.OnFileDone(EL_CrcEntry{.name = u"a.bin", .size = 300}, 300);
  EXPECT_EQ(patcher.current_name, u"");
  EXPECT_EQ(patcher.rate_start_tick, 0u);
  EXPECT_EQ(patcher.file_bytes_done, 300u);
  EXPECT_EQ(patcher.total_bytes_done, 420u); // the transfer counted those bytes already
  EXPECT_FLOAT_EQ(owner.file, 1.0f);
  EXPECT_FLOAT_EQ(owner.total, 0.42f);
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"fractions", "detail:", "post"}));
}

// Both counters are raised to their sizes, 50 and 900, so both fractions become 1.
TEST(CrcPatcher, AllDoneCompletesBothCounters) {
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  patcher.current_name = u"b.bin";
  patcher.file_size = 50;
  patcher.total_bytes = 900;
  patcher.total_bytes_done = 10;
  patcher.OnAllDone();
  EXPECT_EQ(patcher.current_name, u"");
  EXPECT_EQ(patcher.file_bytes_done, 50u);
  EXPECT_EQ(patcher.total_bytes_done, 900u);
  EXPECT_FLOAT_EQ(owner.file, 1.0f);
  EXPECT_FLOAT_EQ(owner.total, 1.0f);
}

// The first piece starts rate measuring at a nonzero tick, from 100 bytes, and posts; 100 of 1000
// gives a file fraction of 0.1.
TEST(CrcPatcher, ProgressStartsRateMeasuringAndPosts) {
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  patcher.file_size = 1000;
  patcher.file_bytes_done = 100;
  patcher.OnProgress(100, 1000);
  EXPECT_NE(patcher.rate_start_tick, 0u);
  EXPECT_EQ(patcher.rate_start_bytes, 100u);
  EXPECT_EQ(owner.calls.back(), "post");
  EXPECT_FLOAT_EQ(owner.file, 0.1f);
}

// Reaching the size yields a rate even within the same second; with the interval counted as at
// least 1 ms, 900 bytes cannot exceed 900000 per second.
TEST(CrcPatcher, LastPieceAlwaysUpdatesTheRate) {
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  patcher.OnProgress(100, 1000);
  patcher.OnProgress(1000, 1000);
  ASSERT_TRUE(owner.rate.has_value());
  // 900 bytes in at least a millisecond (a zero interval must not divide by zero).
  EXPECT_GT(*owner.rate, 0);
  EXPECT_LE(*owner.rate, 900000);
  EXPECT_EQ(owner.second_rate, -1);
}

// The limit uses a process-wide tick of the last update, so restarting measuring for a new file
// does not bring an early rate.
TEST(CrcPatcher, RateIsRecomputedAtMostOncePerSecond) {
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  // Reaching the total updates the rate and the process-wide tick of the last update.
  const uint32_t update_tick = TickCount();
  patcher.OnProgress(10, 100);
  patcher.OnProgress(100, 100);
  ASSERT_EQ(owner.rate_updates, 1);

  // The next file, right away: no new rate within the second.
  patcher.rate_start_tick = 0;
  patcher.OnProgress(10, 5000);
  patcher.OnProgress(20, 5000);
  // Checked only while under a second has passed, since a slow machine may already be past it.
  if (uint32_t(TickCount() - update_tick) < 1000) {
    EXPECT_EQ(owner.rate_updates, 1);
  }

  // Once a second has passed since that update, the next piece brings a new rate.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t position = 20;
  // Sends one more byte every 20 ms until a second rate arrives or ten seconds run out.
  while (owner.rate_updates == 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling for the condition
    patcher.OnProgress(++position, 5000);
  }
  EXPECT_EQ(owner.rate_updates, 2);
  EXPECT_GE(uint32_t(TickCount() - update_tick), 1000u);
  EXPECT_GT(*owner.rate, 0);
}

// A done count below the last one (1000 after 4000) restarts rate measuring from 1000, so the
// later rate still comes out positive.
TEST(CrcPatcher, DownloadStartingOverRestartsRateMeasuring) {
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  patcher.OnProgress(4000, 10000);
  patcher.OnProgress(1000, 10000); // the server sent the whole file again
  EXPECT_EQ(patcher.rate_start_bytes, 1000u);
  patcher.OnProgress(10000, 10000);
  ASSERT_TRUE(owner.rate.has_value());
  EXPECT_GT(*owner.rate, 0);
}

} // namespace
