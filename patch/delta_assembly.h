// The new copy of a big file, put together beside the old one: the reused pieces are copied from
// files on disk (in the kernel where it can), the fetched ranges written at their offsets, and the
// result is checked chunk by chunk (XXH3-64) and as a whole (listed size, CRC-32 and the signed
// SHA-256) before it replaces the old copy with the safe replace of every game file, flushed first
// (the old copy stays whole until then, so the game stays playable).
//
// The temporary file has a fresh hidden name (base/replace_file.h), made exclusively, so nothing
// planted under a name is ever written through; one a killed run leaves behind is removed with
// the other stale temporary files. The object removes its own unless it was put in place.
//
// One thread. Nothing throws.
#pragma once

#include "base/crc_entry.h"
#include "delta/chunk_index.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

class EL_DeltaAssembly {
public:
  // folder: the file's folder, which outlives the object; name: the file in it; entry: what the
  // new copy must be.
  EL_DeltaAssembly(const ostrel::platform::Folder& folder, std::filesystem::path name,
                   const EL_CrcEntry& entry);
  ~EL_DeltaAssembly();
  EL_DeltaAssembly(const EL_DeltaAssembly&) = delete;
  EL_DeltaAssembly& operator=(const EL_DeltaAssembly&) = delete;

  // Makes the temporary file, of the listed size (reading as zeros until written).
  bool Create(std::error_code& ec);
  // length bytes of source at source_offset, to offset. A source that ends first, or a piece
  // that reaches past the listed size, fails (invalid_argument).
  bool Copy(const ostrel::platform::NativeFile& source, uint64_t source_offset, uint64_t offset,
            uint64_t length, std::error_code& ec);
  // Fetched bytes at their offset; a piece past the listed size fails (invalid_argument).
  bool Write(uint64_t offset, const char* data, size_t size, std::error_code& ec);

  struct Verdict {
    std::vector<size_t> bad_chunks; // whose XXH3-64 (or length) is not their record's
    bool whole = false;             // the listed size, CRC-32 and SHA-256 (when listed) all hold
  };
  // Reads the file through once. chunks: the new file's, in order (lengths that do not add up
  // to the listed size leave the last ones bad). nullopt when the file cannot be read, or when
  // keep_running (asked between pieces) says stop (operation_canceled).
  std::optional<Verdict> Check(std::span<const EL_ChunkRecord> chunks,
                               const std::function<bool()>& keep_running, std::error_code& ec);

  // Flushes the file, gives it the old copy's permission bits and the listed write time, and
  // renames it over the old copy. The facts of the file in place (its write time is the listed
  // one unless the file system could not hold it).
  std::optional<ostrel::platform::FileFacts> PutInPlace(std::error_code& ec);

private:
  const ostrel::platform::Folder& folder_;
  std::filesystem::path name_;
  EL_CrcEntry entry_;
  std::string temporary_;
  ostrel::platform::NativeFile file_;
  bool placed_ = false;
};
