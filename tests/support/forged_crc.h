// Bytes forged to carry a CRC-32 of our choosing, as an attacker makes them: a CRC-32 is linear,
// so four chosen bytes reach any value. For tests that prove a file is refused by more than its
// size and CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::test {

// bytes with the four bytes at `at` replaced so that the whole has CRC-32 crc; the length stays.
std::string WithForgedCrc32(std::string bytes, size_t at, uint32_t crc);

} // namespace ostrel::test
