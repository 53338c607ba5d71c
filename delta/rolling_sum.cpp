#include "delta/rolling_sum.h"

EL_RollingSum::EL_RollingSum(std::span<const uint8_t> window) : length_(window.size()) {
  // b = sum of (n - i) * x[i] = n * a - sum of i * x[i]: two sums without a chain from byte to
  // byte, which the compiler can vectorize. Unsigned arithmetic wraps modulo 2^32, which keeps
  // both right modulo 2^16.
  uint32_t weighted = 0;
  for (size_t i = 0; i < window.size(); ++i) {
    a_ += window[i];
    weighted += uint32_t(i) * window[i];
  }
  b_ = uint32_t(length_) * a_ - weighted;
}
