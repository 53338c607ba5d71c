/*
 * Indexes a file as it streams past: the gear chunker decides where each chunk ends, while the
 * chunk's bytes feed a running XXH3 and are cut into sub-blocks, each recorded by rolling sum and
 * truncated hash. A sub-block split across two Update calls waits in partial_. Finish closes the
 * open chunk and passes all records to WriteChunkIndex.
 */
#include "delta/chunk_index_builder.h"

#include "delta/rolling_sum.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdlib>

struct EL_ChunkIndexBuilder::HashState {
  HashState() : state(XXH3_createState()) {
    // Only fails when memory is out; an index of wrong hashes would be worse than none.
    if (!state || XXH3_64bits_reset(state) != XXH_OK)
      std::abort();
  }
  ~HashState() { XXH3_freeState(state); }
  XXH3_state_t* state;
};

EL_ChunkIndexBuilder::EL_ChunkIndexBuilder(const EL_ChunkParams& params)
    : params_(params), chunker_(params), chunk_hash_(std::make_unique<HashState>()) {
  partial_.reserve(params.sub_block_length);
}

EL_ChunkIndexBuilder::~EL_ChunkIndexBuilder() = default;

void EL_ChunkIndexBuilder::Update(std::span<const uint8_t> data) {
  file_size_ += data.size();
  while (!data.empty()) {
    bool cut = false;
    const size_t taken = chunker_.Scan(data, cut);
    AddToChunk(data.first(taken));
    if (cut)
      EndChunk();
    data = data.subspan(taken);
  }
}

void EL_ChunkIndexBuilder::AddToChunk(std::span<const uint8_t> data) {
  XXH3_64bits_update(chunk_hash_->state, data.data(), data.size());
  chunk_length_ += uint32_t(data.size());
  const size_t block = params_.sub_block_length;
  if (!partial_.empty()) {
    const size_t n = std::min(data.size(), block - partial_.size());
    partial_.insert(partial_.end(), data.begin(), data.begin() + n);
    data = data.subspan(n);
    if (partial_.size() < block)
      return;
    AddSubBlock(partial_);
    partial_.clear();
  }
  // Whole sub-blocks straight from the caller's bytes; only a piece that a later call completes
  // is copied.
  for (; data.size() >= block; data = data.subspan(block))
    AddSubBlock(data.first(block));
  partial_.assign(data.begin(), data.end());
}

void EL_ChunkIndexBuilder::AddSubBlock(std::span<const uint8_t> bytes) {
  sub_blocks_.push_back({RollingSumOf(bytes), uint32_t(XXH3_64bits(bytes.data(), bytes.size()))});
}

// Flushing the short tail first keeps sub-blocks from crossing chunks: a 5000-byte chunk with
// 2048-byte sub-blocks gives 2048, 2048 and 904, matching SubBlockCount's 3.
void EL_ChunkIndexBuilder::EndChunk() {
  if (!partial_.empty()) {
    AddSubBlock(partial_);
    partial_.clear();
  }
  // The sub-block check is left 0 here; WriteChunkIndex computes it.
  chunks_.push_back({chunk_length_, 0, XXH3_64bits_digest(chunk_hash_->state)});
  XXH3_64bits_reset(chunk_hash_->state);
  chunk_length_ = 0;
}

std::optional<std::string> EL_ChunkIndexBuilder::Finish() {
  // Zero means the last cut already closed every chunk, or no bytes came at all.
  if (chunk_length_ != 0)
    EndChunk();
  return WriteChunkIndex(params_, file_size_, chunks_, sub_blocks_);
}
