// The chunk index format: what is written reads back, and a damaged or hostile index is refused
// with its reason before anything is read out of bounds or allocated from a number it states.
#include "delta/chunk_index.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Small lengths keep the fixture small: a file of 10000 bytes in four chunks, one of them the
// shortest allowed and one the longest, and 64-byte sub-blocks.
const EL_ChunkParams kParams{256, 1024, 4096, 64};
constexpr uint64_t kFileSize = 10000;
const std::vector<uint32_t> kLengths = {3000, 256, 4096, 2648};
constexpr size_t kSubBlocks = 47 + 4 + 64 + 42;
constexpr size_t kTableAt = 88;
constexpr size_t kSubBlocksAt = kTableAt + 4 * 16;
constexpr size_t kIndexSize = kSubBlocksAt + kSubBlocks * 8;

std::vector<EL_ChunkRecord> Chunks() {
  std::vector<EL_ChunkRecord> chunks;
  for (size_t i = 0; i < kLengths.size(); ++i)
    chunks.push_back({kLengths[i], 0, 0x1111111111111111ull * (i + 1)});
  return chunks;
}

std::vector<EL_SubBlockRecord> SubBlocks() {
  std::vector<EL_SubBlockRecord> records;
  for (uint32_t i = 0; i < kSubBlocks; ++i)
    records.push_back({i * 0x01000193u, ~i * 0x9E3779B9u});
  return records;
}

std::string Fixture() {
  return WriteChunkIndex(kParams, kFileSize, Chunks(), SubBlocks()).value_or("");
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

EL_ChunkIndexError Read(const std::string& index) {
  EL_ChunkIndex out;
  return ReadChunkIndex(Bytes(index), out);
}

void Set(std::string& index, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i)
    index[at + i] = char(uint8_t(value >> (8 * i)));
}

// After a lie, the checks are made to hold again, as a forger would: the lie itself must be
// found.
void Reseal(std::string& index) {
  const uint64_t table_size = std::min<uint64_t>(4 * 16, index.size() - kTableAt);
  Set(index, 72, XXH3_64bits(index.data() + kTableAt, table_size), 8);
  Set(index, 80, XXH3_64bits(index.data(), 80), 8);
}

TEST(ChunkIndex, ReadsBackWhatWasWritten) {
  const std::string bytes = Fixture();
  ASSERT_EQ(bytes.size(), kIndexSize);
  EL_ChunkIndex index;
  ASSERT_EQ(ReadChunkIndex(Bytes(bytes), index), EL_ChunkIndexError::None);
  EXPECT_EQ(index.header.file_size, kFileSize);
  EXPECT_EQ(index.header.params, kParams);
  EXPECT_EQ(index.header.chunk_count, 4u);
  EXPECT_EQ(index.sub_blocks, SubBlocks());
  ASSERT_EQ(index.chunks.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(index.chunks[i].length, Chunks()[i].length);
    EXPECT_EQ(index.chunks[i].hash, Chunks()[i].hash);
  }
  EXPECT_EQ(WriteChunkIndex(kParams, kFileSize, Chunks(), SubBlocks()), bytes);
}

TEST(ChunkIndex, ALauncherReadsItPieceByPiece) {
  const std::string bytes = Fixture();
  EL_ChunkIndexHeader header;
  ASSERT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(88), kIndexSize, header),
            EL_ChunkIndexError::None);
  EXPECT_EQ(header.table_offset, kTableAt);
  EXPECT_EQ(header.sub_block_offset, kSubBlocksAt);
  std::vector<EL_ChunkRecord> chunks;
  ASSERT_EQ(ReadChunkTable(header, Bytes(bytes).subspan(kTableAt, 64), chunks),
            EL_ChunkIndexError::None);
  // Each chunk's records follow the previous chunk's: their place comes from the table alone.
  const std::vector<EL_IndexRange> ranges = SubBlockRanges(header, chunks);
  EXPECT_EQ(ranges, (std::vector<EL_IndexRange>{{kSubBlocksAt, 47 * 8},
                                                {kSubBlocksAt + 47 * 8, 4 * 8},
                                                {kSubBlocksAt + 51 * 8, 64 * 8},
                                                {kSubBlocksAt + 115 * 8, 42 * 8}}));
  std::vector<EL_SubBlockRecord> records;
  ASSERT_EQ(
      ReadSubBlocks(header, chunks[2], Bytes(bytes).subspan(ranges[2].offset, 64 * 8), records),
      EL_ChunkIndexError::None);
  const std::vector<EL_SubBlockRecord> all = SubBlocks();
  EXPECT_EQ(records, std::vector(all.begin() + 51, all.begin() + 115));
  // Another chunk's records, or a piece of them, are not this chunk's.
  EXPECT_EQ(
      ReadSubBlocks(header, chunks[2], Bytes(bytes).subspan(ranges[2].offset + 8, 64 * 8), records),
      EL_ChunkIndexError::DamagedSubBlocks);
  EXPECT_EQ(
      ReadSubBlocks(header, chunks[2], Bytes(bytes).subspan(ranges[2].offset, 63 * 8), records),
      EL_ChunkIndexError::Truncated);

  // The size the server claims for the whole index must be the size the header gives.
  EXPECT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(88), kIndexSize + 1, header),
            EL_ChunkIndexError::TrailingBytes);
  EXPECT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(88), kIndexSize - 1, header),
            EL_ChunkIndexError::Truncated);
  EXPECT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(87), kIndexSize, header),
            EL_ChunkIndexError::Truncated);
}

TEST(ChunkIndex, EveryFlippedBitIsRefusedWithTheDamagedSection) {
  const std::string good = Fixture();
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::string bad = good;
    bad[bit / 8] ^= char(1 << (bit % 8));
    const size_t at = bit / 8;
    const EL_ChunkIndexError expected = at < 8              ? EL_ChunkIndexError::BadMagic
                                        : at < 12           ? EL_ChunkIndexError::BadVersion
                                        : at < kTableAt     ? EL_ChunkIndexError::DamagedHeader
                                        : at < kSubBlocksAt ? EL_ChunkIndexError::DamagedTable
                                                            : EL_ChunkIndexError::DamagedSubBlocks;
    ASSERT_EQ(Read(bad), expected) << "bit " << bit;
  }
}

struct HostileCase {
  const char* what;
  std::function<void(std::string&)> change; // resealed afterwards unless it says so
  EL_ChunkIndexError expected;
  bool reseal = true;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.what;
}

class ChunkIndexHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(ChunkIndexHostileTest, IsRefusedWithItsReason) {
  const HostileCase& c = GetParam();
  std::string index = Fixture();
  c.change(index);
  if (c.reseal && index.size() >= 88)
    Reseal(index);
  EXPECT_EQ(Read(index), c.expected) << c.what;
}

auto Cut(size_t size) {
  return [size](std::string& index) { index.resize(size); };
}
auto Field(size_t at, uint64_t value, size_t width) {
  return [=](std::string& index) { Set(index, at, value, width); };
}
auto Length(size_t chunk, uint32_t value) {
  return Field(kTableAt + chunk * 16, value, 4);
}
auto Both(std::function<void(std::string&)> a, std::function<void(std::string&)> b) {
  return [=](std::string& index) { a(index), b(index); };
}

constexpr uint64_t kMax64 = ~uint64_t(0);
constexpr uint32_t kMax32 = ~uint32_t(0);
using E = EL_ChunkIndexError;

INSTANTIATE_TEST_SUITE_P(
    Hostile, ChunkIndexHostileTest,
    testing::Values(
        // Cut short in each section, and grown.
        HostileCase{"empty", Cut(0), E::Truncated, false},
        HostileCase{"inside the header", Cut(40), E::Truncated, false},
        HostileCase{"a byte short of the header", Cut(87), E::Truncated, false},
        HostileCase{"the header alone", Cut(88), E::Truncated, false},
        HostileCase{"inside the table", Cut(kTableAt + 30), E::Truncated, false},
        HostileCase{"without sub-blocks", Cut(kSubBlocksAt), E::Truncated, false},
        HostileCase{"a byte short", Cut(kIndexSize - 1), E::Truncated, false},
        HostileCase{"a byte more", Cut(kIndexSize + 1), E::TrailingBytes, false},
        HostileCase{"a record more", Cut(kIndexSize + 8), E::TrailingBytes, false},
        // Another file, another format.
        HostileCase{"wrong magic", Field(0, 0x0A0D0A0D474E5089ull, 8), E::BadMagic},
        HostileCase{"version 2", Field(8, 2, 4), E::BadVersion},
        HostileCase{"version 0", Field(8, 0, 4), E::BadVersion},
        // Lengths no chunker uses.
        HostileCase{"minimum of zero", Field(24, 0, 4), E::BadParameters},
        HostileCase{"average not a power of two", Field(28, 1000, 4), E::BadParameters},
        HostileCase{"minimum above the average", Field(24, 2048, 4), E::BadParameters},
        HostileCase{"maximum of 4 GiB", Field(32, kMax32, 4), E::BadParameters},
        HostileCase{"sub-blocks of zero bytes", Field(36, 0, 4), E::BadParameters},
        // Counts and sizes that lie.
        HostileCase{"a count near 2^32", Field(12, kMax32, 4), E::BadCount},
        HostileCase{"no chunks for a file", Field(12, 0, 4), E::BadCount},
        HostileCase{"too few chunks for the file", Field(12, 2, 4), E::BadCount},
        HostileCase{"a file of 2^64 - 1 bytes", Field(16, kMax64, 8), E::BadCount},
        HostileCase{"an empty file with chunks", Field(16, 0, 8), E::BadCount},
        HostileCase{"a count near 2^32 with every size to match",
                    [](std::string& index) {
                      const uint64_t count = kMax32, size = count * 4096 - 1;
                      Set(index, 12, count, 4);
                      Set(index, 16, size, 8);
                      Set(index, 48, count * 16, 8);
                      Set(index, 56, 88 + count * 16, 8);
                      Set(index, 64, (size / 64 + 1) * 8, 8);
                    },
                    E::Truncated},
        HostileCase{"a chunk more, the table too short for it", Field(12, 5, 4), E::BadLayout},
        HostileCase{"a chunk more, with a table size to match it",
                    Both(Field(12, 5, 4), Both(Field(48, 80, 8), Field(56, kSubBlocksAt + 16, 8))),
                    E::Truncated},
        HostileCase{"the table elsewhere", Field(40, 0, 8), E::BadLayout},
        HostileCase{"a table offset near 2^64", Field(40, kMax64 - 7, 8), E::BadLayout},
        HostileCase{"a sub-block offset whose end wraps to the index size",
                    Field(56, kSubBlocksAt + (kMax64 - kIndexSize) + 1, 8), E::BadLayout},
        HostileCase{"a sub-block section near 2^64 bytes", Field(64, kMax64 - 7, 8), E::BadLayout},
        HostileCase{"a sub-block section of part of a record", Field(64, kSubBlocks * 8 + 1, 8),
                    E::BadLayout},
        HostileCase{"a record fewer", Both(Field(64, (kSubBlocks - 1) * 8, 8), Cut(kIndexSize - 8)),
                    E::BadLayout},
        // Chunk lengths that lie.
        HostileCase{"a chunk of zero bytes", Length(1, 0), E::BadChunkLength},
        HostileCase{"a chunk under the minimum before the last",
                    Both(Length(1, 255), Length(3, 2649)), E::BadChunkLength},
        HostileCase{"a chunk over the maximum", Both(Length(2, 4097), Length(3, 2647)),
                    E::BadChunkLength},
        HostileCase{"lengths that do not add up", Length(3, 2647), E::SizeMismatch},
        HostileCase{"a file a byte longer than its chunks", Field(16, kFileSize + 1, 8),
                    E::SizeMismatch},
        HostileCase{"lengths that add up to another sub-block count",
                    Both(Both(Length(0, 2964), Length(1, 286)), Length(3, 2654)), E::BadLayout}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ChunkIndex, TheWriterRefusesRecordsThatCannotDescribeTheFile) {
  std::vector<EL_ChunkRecord> chunks = Chunks();
  EXPECT_EQ(WriteChunkIndex(kParams, kFileSize + 1, chunks, SubBlocks()), std::nullopt);
  std::vector<EL_SubBlockRecord> blocks = SubBlocks();
  blocks.pop_back();
  EXPECT_EQ(WriteChunkIndex(kParams, kFileSize, chunks, blocks), std::nullopt);
  chunks[2].length = 4097;
  chunks[3].length = 2647;
  EXPECT_EQ(WriteChunkIndex(kParams, kFileSize, chunks, SubBlocks()), std::nullopt);
}

} // namespace
