#include "patch/transfer_rate.h"

#include <cstdint>
#include <limits>

int32_t BytesPerSecond(uint64_t bytes, uint32_t elapsed_ms) {
  constexpr uint64_t kLargest = uint64_t(std::numeric_limits<int32_t>::max());
  // Past this many bytes the product below would overflow; the rate is capped long before.
  if (bytes > std::numeric_limits<uint64_t>::max() / 1000)
    return int32_t(kLargest);
  const uint64_t rate = bytes * 1000 / (elapsed_ms ? elapsed_ms : 1);
  return int32_t(rate < kLargest ? rate : kLargest);
}
