// One listed file that the update of a file set is to fetch, or to confirm by its CRC-32 first.
// Plain data, shared by the update's phases and the progress of its transfers.
#pragma once

#include "base/crc_entry.h"
#include "config/signed_statement.h"
#include "patch/lazy_file_target.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct EL_FileWork {
  const EL_CrcEntry* entry = nullptr; // in the table being applied, which outlives the work
  std::filesystem::path relative;     // below the game folder
  std::u16string url;
  bool confirm_first = false; // same size, other time (or --verify): CRC before fetching
  bool settled = false;       // confirmed by its CRC-32: nothing to fetch
  bool late = false;          // failed its CRC check: fetched although not counted at first
  // The signed chunk index of its new content when an old copy is there to reuse: tried by
  // delta first, its bytes counted as they are asked rather than by the file's size.
  const EL_SignedChunkIndex* delta_index = nullptr;
  std::unique_ptr<EL_LazyFileTarget> target; // made when the file is queued
  // Kept by the transfer observer, on the thread that runs the pool.
  int64_t counted = 0;
  uint64_t position = 0;
  uint64_t length = 0;
  // While a busy server is waited for: the tick count (platform TickCount) of the next request.
  std::optional<uint32_t> busy_until;
};
