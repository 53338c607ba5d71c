// One file of a CRC list: its path in the file set, CRC-32, size and last-write time, and the
// SHA-256 that a signed manifest gives it. Plain data.
#pragma once

#include "base/sha256.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The longest name a list line may carry, in bytes. A longer name is skipped, not cut: a cut
// name would update a different file. The publisher's tool refuses such names for the same reason.
inline constexpr size_t kCrcListMaxNameBytes = 511;

struct EL_CrcEntry {
  std::u16string name; // relative path with "/" between folders
  uint32_t crc = 0;
  uint32_t time_high = 0; // last-write time as a Windows file time (100 ns since 1601, UTC)
  uint32_t time_low = 0;
  uint32_t size = 0;
  // From the set's signed manifest: the fetched bytes must hash to it before they replace the file.
  std::optional<EL_Sha256Digest> sha256 = std::nullopt;
};

// The listed write time as one Windows file time (platform::FileTime).
inline uint64_t ListedTime(const EL_CrcEntry& entry) {
  return (uint64_t(entry.time_high) << 32) | entry.time_low;
}
