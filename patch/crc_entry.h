// One file of a CRC list: its path in the file set, CRC-32, size and last-write time. Plain data.
#pragma once

#include <cstdint>
#include <string>

struct EL_CrcEntry {
  std::u16string name; // relative path with "/" between folders
  uint32_t crc = 0;
  uint32_t time_high = 0; // last-write time as a Windows file time (100 ns since 1601, UTC)
  uint32_t time_low = 0;
  uint32_t size = 0;
};
