#include "support/forged_crc.h"

#include "base/crc32.h"

#include <gtest/gtest.h>

#include <array>

namespace ostrel::test {

namespace {

// A column of the linear map from the four bytes to the CRC, with the bits of the four bytes
// that make it up.
struct Column {
  uint32_t crc = 0;
  uint32_t bits = 0;
};

int HighestBit(uint32_t value) {
  return 31 - __builtin_clz(value);
}

} // namespace

std::string WithForgedCrc32(std::string bytes, size_t at, uint32_t crc) {
  if (at + 4 > bytes.size()) {
    ADD_FAILURE() << "no room for four bytes at " << at << " in " << bytes.size();
    return bytes;
  }
  const uint32_t before = Crc32Update(0, bytes.data(), at);
  const auto crc_with = [&](uint32_t four) {
    const unsigned char piece[4] = {uint8_t(four), uint8_t(four >> 8), uint8_t(four >> 16),
                                    uint8_t(four >> 24)};
    return Crc32Update(Crc32Update(before, piece, 4), bytes.data() + at + 4, bytes.size() - at - 4);
  };
  // The CRC of equally long inputs is affine: crc(x) = crc(0) ^ L(x). L's columns go into a basis
  // keyed by their highest bit (Gaussian elimination over GF(2)), each with the input bits it
  // stands for; the wanted difference is then reduced over the basis.
  const uint32_t zero = crc_with(0);
  std::array<Column, 32> basis{};
  for (int bit = 0; bit < 32; ++bit) {
    Column column{crc_with(uint32_t(1) << bit) ^ zero, uint32_t(1) << bit};
    while (column.crc != 0 && basis[HighestBit(column.crc)].crc != 0) {
      const Column& pivot = basis[HighestBit(column.crc)];
      column.crc ^= pivot.crc;
      column.bits ^= pivot.bits;
    }
    if (column.crc != 0)
      basis[HighestBit(column.crc)] = column;
  }
  Column wanted{crc ^ zero, 0};
  while (wanted.crc != 0 && basis[HighestBit(wanted.crc)].crc != 0) {
    const Column& pivot = basis[HighestBit(wanted.crc)];
    wanted.crc ^= pivot.crc;
    wanted.bits ^= pivot.bits;
  }
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = char(uint8_t(wanted.bits >> (8 * i)));
  EXPECT_EQ(Crc32Update(0, bytes.data(), bytes.size()), crc) << "the forgery did not take";
  return bytes;
}

} // namespace ostrel::test
