// Content-defined chunking with a gear rolling hash: a cut falls where the hash of the last 64
// bytes has its top bits clear, so an insertion or deletion moves only the cuts next to it and the
// chunks after it keep their bytes and their identity. Cuts are "normalized": harder to hit
// before the average length and easier after it, which keeps lengths close to the average.
// Works on a stream: the chunker holds a few words of state, never the data.
// One object cuts one stream on one thread. Nothing throws.
#pragma once

#include "delta/chunk_params.h"

#include <cstddef>
#include <cstdint>
#include <span>

class EL_GearChunker {
public:
  // params must pass IsValidChunkParams.
  explicit EL_GearChunker(const EL_ChunkParams& params = {});

  // Scans the next bytes of the stream. Returns how many of them belong to the current chunk:
  // all of data when no cut falls inside it (cut false), else the bytes up to and including the
  // last one of the chunk (cut true); the next call then starts a new chunk. A chunk reaches
  // max_length at most; at the end of the stream whatever was scanned since the last cut is the
  // last chunk (it may be shorter than min_length).
  size_t Scan(std::span<const uint8_t> data, bool& cut);

  // Bytes scanned since the last cut.
  uint32_t PendingLength() const { return length_; }

private:
  EL_ChunkParams params_;
  uint64_t early_mask_ = 0; // before the average length
  uint64_t late_mask_ = 0;  // from the average length on
  uint64_t hash_ = 0;
  uint32_t length_ = 0;
};

// The gear table: 256 fixed values, the first 256 outputs of splitmix64 seeded with 0x571E2.
// Part of the index format: a launcher must cut with exactly these.
std::span<const uint64_t, 256> GearTable();
