// The index of a file as the publisher builds it: its records are those of the file's chunks and
// sub-blocks, and the same file always gives the same bytes.
#include "delta/chunk_index_builder.h"

#include "delta/rolling_sum.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes)
    b = uint8_t(random());
  return bytes;
}

std::string Build(const std::vector<uint8_t>& bytes, size_t piece,
                  const EL_ChunkParams& params = {}) {
  EL_ChunkIndexBuilder builder(params);
  for (size_t at = 0; at < bytes.size(); at += piece)
    builder.Update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
  return builder.Finish().value_or("");
}

EL_ChunkIndex Read(const std::string& index) {
  EL_ChunkIndex out;
  EXPECT_EQ(ReadChunkIndex({reinterpret_cast<const uint8_t*>(index.data()), index.size()}, out),
            EL_ChunkIndexError::None);
  return out;
}

TEST(ChunkIndexBuilder, RecordsTheFilesChunksAndSubBlocks) {
  const EL_ChunkParams params;
  // Runs of one byte make chunks of the maximum; random data makes ones cut by content.
  std::vector<uint8_t> bytes = RandomBytes(3 << 20, 1);
  bytes.insert(bytes.begin() + (1 << 20), 600 * 1024, 0);
  const EL_ChunkIndex index = Read(Build(bytes, 1 << 20));
  EXPECT_EQ(index.header.file_size, bytes.size());
  EXPECT_EQ(index.header.params, params);

  EL_GearChunker chunker(params);
  size_t at = 0, block = 0;
  for (const EL_ChunkRecord& chunk : index.chunks) {
    bool cut = false;
    const size_t scanned = chunker.Scan(std::span(bytes).subspan(at), cut);
    EXPECT_EQ(chunk.length, scanned);
    EXPECT_TRUE(cut || at + scanned == bytes.size());
    EXPECT_EQ(chunk.hash, XXH3_64bits(bytes.data() + at, chunk.length));
    for (size_t off = 0; off < chunk.length; off += params.sub_block_length, ++block) {
      const auto sub = std::span(bytes).subspan(
          at + off, std::min<size_t>(params.sub_block_length, chunk.length - off));
      ASSERT_LT(block, index.sub_blocks.size());
      EXPECT_EQ(index.sub_blocks[block].rolling, RollingSumOf(sub));
      EXPECT_EQ(index.sub_blocks[block].strong, uint32_t(XXH3_64bits(sub.data(), sub.size())));
    }
    at += chunk.length;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(block, index.sub_blocks.size());
}

TEST(ChunkIndexBuilder, TheSameFileGivesTheSameBytesHoweverItIsRead) {
  const std::vector<uint8_t> bytes = RandomBytes(400 * 1024, 2);
  const EL_ChunkParams small{1024, 4096, 16384, 512};
  const std::string whole = Build(bytes, bytes.size(), small);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(Build(bytes, bytes.size(), small), whole);
  for (size_t piece : {size_t(4099), size_t(511), size_t(1)})
    EXPECT_EQ(Build(bytes, piece, small), whole) << piece;
}

TEST(ChunkIndexBuilder, AnEmptyFileHasAnIndexOfNoChunks) {
  const std::string index = Build({}, 1);
  EXPECT_EQ(index.size(), kChunkIndexHeaderSize);
  const EL_ChunkIndex read = Read(index);
  EXPECT_EQ(read.header.file_size, 0u);
  EXPECT_TRUE(read.chunks.empty());
}

TEST(ChunkIndexBuilder, TheHeadEveryLauncherFetchesStaysSmall) {
  // At most 264 KiB of head per GiB of file, and pages of several dozen records each, so that a
  // launcher with a close index fetches a few KiB of table, not the whole of it.
  const std::vector<uint8_t> bytes = RandomBytes(16 << 20, 3);
  const EL_ChunkIndex index = Read(Build(bytes, 1 << 20));
  EXPECT_LE(ChunkIndexHeadSize(index.header), (264u << 10) / 64);
  EXPECT_GE(index.header.chunk_count, 32 * index.header.page_count);
}

} // namespace
