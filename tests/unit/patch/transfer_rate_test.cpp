// The download rate shown to the player, at the edges a transfer really reaches.
#include "patch/transfer_rate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();

struct RateCase {
  uint64_t bytes;
  uint32_t elapsed_ms;
  int32_t rate;
};

TEST(TransferRate, BytesPerSecond) {
  const RateCase cases[] = {
      {0, 1000, 0},
      {1500, 1000, 1500},
      {1000, 3, 333333}, // rounded down
      {900, 0, 900000},  // within the first millisecond: counted as one
      {5000, 1, 5000000},
      {uint64_t(kLargest), 1000, kLargest},
      {uint64_t(kLargest) + 1, 1000, kLargest}, // just above what the record holds
      {uint64_t(1) << 40, 1, kLargest},
      {std::numeric_limits<uint64_t>::max(), 4000000000u, kLargest}, // no overflow on the way
  };
  for (const RateCase& c : cases)
    EXPECT_EQ(BytesPerSecond(c.bytes, c.elapsed_ms), c.rate)
        << c.bytes << " bytes in " << c.elapsed_ms << " ms";
}

} // namespace
