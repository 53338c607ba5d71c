// One game file copied into a published set and described in the same read: size, write time,
// CRC-32 and, for a file at or above the chunk threshold, its SHA-256, chunk index and whether
// it looks compressed or encrypted as a whole (publish_entropy.h). What is
// described is exactly the bytes written to the copy. A file that changes while it is read is
// refused: its copy could mix old and new bytes, and the launcher would fetch a file that never
// existed.
#pragma once

#include "base/sha256.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

struct PublishedCopy {
  uint64_t size = 0;
  uint32_t crc = 0;
  ostrel::platform::FileTime time = 0;
  // Both set when the file is at or above the threshold.
  std::optional<EL_Sha256Digest> sha256;
  std::optional<std::string> chunk_index;
  bool looks_random = false; // judged only at or above the threshold
};

// Copies source (links followed) to target, a new file, keeping its permissions and write time.
// False, with the reason on errors, when the source cannot be read, is 4 GiB or more (a CRC list
// cannot carry it), changes while it is read, or the copy cannot be written; the caller removes
// what was written.
bool CopyAndDescribe(const std::filesystem::path& source, const std::filesystem::path& target,
                     uint64_t chunk_threshold, PublishedCopy& out, std::ostream& errors);

// For tests: called with the source's path once all its bytes have been read and before the
// check that it did not change meanwhile; nullptr (the default) for none.
using PublishReadHook = void (*)(const std::filesystem::path& source);
void SetPublishReadHookForTesting(PublishReadHook hook);
