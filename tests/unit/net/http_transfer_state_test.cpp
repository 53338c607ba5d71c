// The low-speed window of a transfer, driven with made-up times: whether the last
// low_speed_bytes came within low_speed_ms, however the body is cut into pieces.
#include "net/http_transfer_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = EL_HttpSpeedWindow::Clock;
using std::chrono::milliseconds;

struct WindowCase {
  const char* label;
  // Pieces: `count` pieces of `bytes` each, one every `every_ms` from the start; then `count2`
  // pieces of `bytes2`, one every millisecond.
  int count;
  uint64_t bytes;
  int every_ms;
  int count2;
  uint64_t bytes2;
  int last_ok_ms;    // latest time (from the start) that is not too slow
  int first_slow_ms; // earliest time that is
};

void PrintTo(const WindowCase& c, std::ostream* out) {
  *out << c.label;
}

class SpeedWindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(SpeedWindowTest, TooSlowExactlyWhenTheLastFloorBytesTookLongerThanTheWindow) {
  const WindowCase& c = GetParam();
  const Clock::time_point start{};
  EL_HttpSpeedWindow window;
  // A second request on the same window must start afresh: run the case twice, the second time
  // after a first body that would otherwise count as slow.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Clock::time_point base = start + milliseconds(round * 100000);
    window.Start(base, 1024, milliseconds(1000));
    for (int i = 1; i <= c.count; ++i)
      window.Add(base + milliseconds(i * c.every_ms), c.bytes);
    for (int i = 1; i <= c.count2; ++i)
      window.Add(base + milliseconds(c.count * c.every_ms + i), c.bytes2);
    EXPECT_FALSE(window.TooSlow(base + milliseconds(c.last_ok_ms)));
    EXPECT_TRUE(window.TooSlow(base + milliseconds(c.first_slow_ms)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SpeedWindowTest,
    testing::Values(
        // Nothing after the header: the window counts from the header.
        WindowCase{"silent", 0, 0, 1, 0, 0, 1000, 1001},
        // Under the floor in total: still counted from the header.
        WindowCase{"trickle", 5, 100, 100, 0, 0, 1000, 1001},
        // One piece reaches the floor at 500 ms: the next 1024 bytes are due by 1500 ms.
        WindowCase{"one piece", 1, 1024, 500, 0, 0, 1500, 1501},
        // A byte a millisecond for 3 s: the last 1024 bytes began after the byte of 1977 ms.
        // Thousands of samples make the ring grow and wrap.
        WindowCase{"many small", 3000, 1, 1, 0, 0, 2977, 2978},
        // Large pieces: each one alone is over the floor.
        WindowCase{"large", 10, 65536, 200, 0, 0, 3000, 3001},
        // Large pieces, then a byte a millisecond: the ring grows while its oldest samples are
        // being dropped. The last 1024 bytes began after the byte of 2477 ms.
        WindowCase{"large then small", 5, 2048, 100, 3000, 1, 3477, 3478}));

// The window against the plain reading of its rule, after every piece of a body whose pieces
// change between tiny and large (so the ring grows while it is partly dropped): the window ends
// at the piece after the latest one that still has the floor's worth of bytes after it.
TEST(SpeedWindowReferenceTest, AgreesWithEverySampleKept) {
  constexpr uint64_t kFloor = 1024;
  const milliseconds kWindow(1000);
  const Clock::time_point start{};
  EL_HttpSpeedWindow window;
  window.Start(start, kFloor, kWindow);
  struct Sample {
    Clock::time_point time;
    uint64_t bytes;
  };
  std::vector<Sample> all = {{start, 0}};
  uint32_t seed = 12345;
  Clock::time_point now = start;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const bool tiny = (seed >> 16) % 1000 < uint32_t(700 + (i / 500 % 2) * 290);
    const uint64_t bytes = tiny ? 1 + (seed >> 8) % 8 : 500 + (seed >> 8) % 3000;
    now += milliseconds(1 + (seed >> 4) % 5);
    window.Add(now, bytes);
    all.push_back({now, all.back().bytes + bytes});

    const uint64_t total = all.back().bytes;
    Clock::time_point since = start;
    if (total >= kFloor) {
      size_t last_full = 0;
      for (size_t k = 0; k < all.size(); ++k)
        if (all[k].bytes + kFloor <= total)
          last_full = k;
      since = all[last_full + 1].time;
    }
    ASSERT_FALSE(window.TooSlow(since + kWindow)) << i;
    ASSERT_TRUE(window.TooSlow(since + kWindow + milliseconds(1))) << i;
  }
}

} // namespace
