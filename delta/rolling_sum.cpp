#include "delta/rolling_sum.h"

EL_RollingSum::EL_RollingSum(std::span<const uint8_t> window) : length_(window.size()) {
  // Unsigned arithmetic wraps modulo 2^32, which keeps both sums right modulo 2^16.
  for (const uint8_t byte : window) {
    a_ += byte;
    b_ += a_;
  }
}
