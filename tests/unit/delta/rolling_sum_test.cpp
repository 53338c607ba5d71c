// The rolling sum: known values, and rolling it along a buffer gives at every position what a
// fresh sum of that window gives.
#include "delta/rolling_sum.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(RollingSum, KnownValues) {
  // a = 97 + 98 + 99, b = 3 * 97 + 2 * 98 + 99.
  EXPECT_EQ(RollingSumOf(Bytes("abc")), 294u | 586u << 16);
  EXPECT_EQ(RollingSumOf({}), 0u);
  // Both halves wrap at 2^16: a = 2048 * 255 mod 2^16, b = 255 * (1 + ... + 2048) mod 2^16.
  const std::vector<uint8_t> full(2048, 0xFF);
  EXPECT_EQ(RollingSumOf(full), 63488u | 64512u << 16);
}

TEST(RollingSum, RollingEqualsSummingEachWindowAfresh) {
  std::mt19937 random(5);
  std::vector<uint8_t> bytes(20000);
  for (uint8_t& b : bytes)
    b = uint8_t(random());
  for (size_t window : {size_t(1), size_t(7), size_t(2048)}) {
    EL_RollingSum sum(std::span<const uint8_t>(bytes).first(window));
    for (size_t at = 0;; ++at) {
      ASSERT_EQ(sum.Value(), RollingSumOf(std::span<const uint8_t>(bytes).subspan(at, window)))
          << window << " at " << at;
      if (at + window == bytes.size())
        break;
      sum.Roll(bytes[at], bytes[at + window]);
    }
  }
}

} // namespace
