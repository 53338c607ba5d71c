// The rolling sum of a sub-block (the weak checksum of rsync): cheap to move along a file one
// byte at a time, so a sub-block that moved by any number of bytes is found again. Over bytes
// x[0..n-1]: a = sum of x[i], b = sum of (n - i) * x[i], both modulo 2^16; the value is
// a + b * 2^16. Plain data, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class EL_RollingSum {
public:
  // The sum of window; Roll then moves the window one byte on.
  explicit EL_RollingSum(std::span<const uint8_t> window);

  // Drops out (the window's first byte) and appends in.
  void Roll(uint8_t out, uint8_t in) {
    a_ += in - out;
    b_ += a_ - uint32_t(length_) * out;
  }
  uint32_t Value() const { return (a_ & 0xFFFF) | (b_ << 16); }

private:
  uint32_t a_ = 0;
  uint32_t b_ = 0;
  size_t length_ = 0;
};

inline uint32_t RollingSumOf(std::span<const uint8_t> bytes) {
  return EL_RollingSum(bytes).Value();
}
