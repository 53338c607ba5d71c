// The SHA-256 of a file while it is being written. SHA-256 costs about as much processor time as
// receiving the bytes does, so for a large file it is taken on a thread of its own that trails
// the writer, reading back what has been written (from the page cache, through the writer's own
// descriptor): the receiving thread only says how far the file has come. A small file is hashed
// on the writer's thread as it is written, which costs less than a thread.
//
// Threads: every call comes from the writer's thread; the hashing thread lives from Start until
// Finish or Stop returns and reads the file only. Nothing throws.
#pragma once

#include "base/sha256.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

class EL_WrittenFileHash {
public:
  EL_WrittenFileHash();
  ~EL_WrittenFileHash();
  EL_WrittenFileHash(const EL_WrittenFileHash&) = delete;
  EL_WrittenFileHash& operator=(const EL_WrittenFileHash&) = delete;

  // Hashes file from its first byte, forgetting any earlier file. length: what the file will
  // hold once complete (a large one gets the thread). file is open for reading and stays open
  // until Finish or Stop has returned.
  void Start(const ostrel::platform::NativeFile& file, uint64_t length);
  // The size bytes after those already reported are in the file now; data holds them.
  void Wrote(const char* data, size_t size);
  // The digest of every byte reported, once they are all hashed; nullopt when the file could
  // not be read back, when hashing was not started, or when the wait ran past its bound (which
  // grows with the bytes still to hash). Ends the hashing either way.
  std::optional<EL_Sha256Digest> Finish();
  // Ends the hashing at once, with nothing to show; before the file is closed.
  void Stop();

private:
  struct Trailer;
  enum class Mode { Off, Inline, Trailing };
  Mode mode_ = Mode::Off;
  EL_Sha256 inline_;
  std::unique_ptr<Trailer> trailer_;
};
