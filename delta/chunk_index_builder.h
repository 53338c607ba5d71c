// Builds the chunk index of a file from its bytes as they stream past (the publisher copies a
// file and indexes it in the same read). Memory holds the records and one sub-block, never the
// file. One object indexes one stream on one thread. Nothing throws.
#pragma once

#include "delta/chunk_index.h"
#include "delta/gear_chunker.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class EL_ChunkIndexBuilder {
public:
  // params must pass IsValidChunkParams.
  explicit EL_ChunkIndexBuilder(const EL_ChunkParams& params = {});
  ~EL_ChunkIndexBuilder();
  EL_ChunkIndexBuilder(const EL_ChunkIndexBuilder&) = delete;
  EL_ChunkIndexBuilder& operator=(const EL_ChunkIndexBuilder&) = delete;

  // The next bytes of the file.
  void Update(std::span<const uint8_t> data);
  // The index of everything given (WriteChunkIndex's bytes); nullopt only for a file of more
  // chunks than the format counts (2^32). The builder is spent afterwards.
  std::optional<std::string> Finish();

private:
  void AddToChunk(std::span<const uint8_t> data);
  void AddSubBlock(std::span<const uint8_t> bytes);
  void EndChunk();

  struct HashState;
  EL_ChunkParams params_;
  EL_GearChunker chunker_;
  std::unique_ptr<HashState> chunk_hash_;
  uint64_t file_size_ = 0;
  uint32_t chunk_length_ = 0;
  std::vector<uint8_t> partial_; // the current sub-block, when it spans two Update calls
  std::vector<EL_ChunkRecord> chunks_;
  std::vector<EL_SubBlockRecord> sub_blocks_;
};
