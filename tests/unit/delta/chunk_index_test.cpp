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
// shortest allowed and one the longest, and 64-byte sub-blocks. Pages end after a chunk of an
// even hash and hold at most three records: the chunks' hashes cut the table into two pages of
// two.
const EL_ChunkParams kParams{256, 1024, 4096, 64, 1, 1, 3};
// The lengths below add to this: 3000 + 256 + 4096 + 2648 = 10000, with 256 the minimum and 4096
// the maximum of kParams.
constexpr uint64_t kFileSize = 10000;
const std::vector<uint32_t> kLengths = {3000, 256, 4096, 2648};
// One sub-block per started 64 bytes of each chunk: 3000 gives 47, 256 gives 4, 4096 gives 64 and
// 2648 gives 42, 157 in all. Lengths 2964, 286, 4096 and 2654 still add to 10000 but need 47 + 5 +
// 64 + 42 = 158, which is why the last hostile case is BadLayout.
constexpr size_t kSubBlocks = 47 + 4 + 64 + 42;
// The header takes the first 120 bytes; the page table follows with a 20-byte entry per page, a
// 4-byte record count and then the hash, as Reseal reads them.
constexpr size_t kPageTableAt = 120;
// 120 + 2 * 20 = 160: the chunk table starts right after the two page entries, which is also where
// the head ends.
constexpr size_t kTableAt = kPageTableAt + 2 * 20;
// 160 + 4 * 16 = 224, a chunk record taking 16 bytes with its length in the first four.
constexpr size_t kSubBlocksAt = kTableAt + 4 * 16;
// 224 + 157 * 8 = 1480 bytes in all, a sub-block record taking 8.
constexpr size_t kIndexSize = kSubBlocksAt + kSubBlocks * 8;

// Hashes are i + 1 times a repeated-nibble constant, so their parity follows i + 1: odd, even,
// odd, even. With pages ending after a chunk of even hash, the table splits after chunks 1 and 3
// into two pages of two.
std::vector<EL_ChunkRecord> Chunks() {
  std::vector<EL_ChunkRecord> chunks;
  for (size_t i = 0; i < kLengths.size(); ++i)
    chunks.push_back({kLengths[i], 0, 0x1111111111111111ull * (i + 1)});
  return chunks;
}

// Each record differs from every other, so a shifted run compares unequal to SubBlocks().
std::vector<EL_SubBlockRecord> SubBlocks() {
  std::vector<EL_SubBlockRecord> records;
  for (uint32_t i = 0; i < kSubBlocks; ++i)
    records.push_back({i * 0x01000193u, ~i * 0x9E3779B9u});
  return records;
}

// An empty string stands for a writer refusal, which ReadsBackWhatWasWritten catches by its size
// check.
std::string Fixture() {
  return WriteChunkIndex(kParams, kFileSize, Chunks(), SubBlocks()).value_or("");
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Serves the callback reader from a string while index_size is passed apart, so a test can claim a
// size the bytes do not have; largest, when given, keeps the biggest single request.
EL_ChunkIndexError ReadThrough(const std::string& index, uint64_t index_size, EL_ChunkIndex& out,
                               size_t* largest = nullptr) {
  return ReadChunkIndexFrom(
      [&](uint64_t offset, std::span<uint8_t> bytes) {
        if (largest)
          *largest = std::max(*largest, bytes.size());
        // Testing the offset first keeps index.size() - offset from wrapping, so no offset plus
        // length is ever summed; any request past the end answers false.
        if (offset > index.size() || bytes.size() > index.size() - offset)
          return false;
        std::copy_n(index.begin() + offset, bytes.size(), bytes.begin());
        return true;
      },
      index_size, out);
}

// Both readers, the one of bytes in memory and the one through a callback, give one verdict.
EL_ChunkIndexError Read(const std::string& index) {
  EL_ChunkIndex out, through;
  const EL_ChunkIndexError error = ReadChunkIndex(Bytes(index), out);
  // A disagreement fails here even when the returned verdict is the expected one.
  EXPECT_EQ(ReadThrough(index, index.size(), through), error);
  return error;
}

// Little-endian, low byte first, matching Get32.
void Set(std::string& index, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i)
    index[at + i] = char(uint8_t(value >> (8 * i)));
}

uint32_t Get32(const std::string& index, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= uint32_t(uint8_t(index[at + i])) << (8 * i);
  return value;
}

// After a lie, the checks are made to hold again, as a forger would: the lie itself must be
// found. Each page's hash is made over the records its (maybe changed) count takes.
void Reseal(std::string& index) {
  // pages_end clamps to the bytes present, so a cut index reseals without reading past its end.
  const size_t pages_end = std::min<size_t>(kTableAt, index.size());
  size_t records_at = kTableAt;
  // Each entry's count, at 16 bytes a record, takes the next records from 160 on: in the fixture
  // entry 120 hashes bytes 160 to 191 and entry 140 bytes 192 to 223. With counts changed to 1 and
  // 3, the hashes cover one and three records, so only the page cut rule is left to refuse them.
  for (size_t entry = kPageTableAt; entry + 20 <= pages_end; entry += 20) {
    // The product is formed in 64 bits so a count of 2^32 - 1 cannot wrap, and it is capped at the
    // bytes left after records_at, itself capped, so the span stays inside the string.
    const size_t size = std::min<size_t>(uint64_t(Get32(index, entry)) * 16,
                                         index.size() - std::min(records_at, index.size()));
    // A page with no records, or none left in the string, keeps the hash it had.
    if (size == 0)
      continue;
    const EL_PageHash hash = PageHashOf(Bytes(index).subspan(records_at, size));
    std::copy(hash.begin(), hash.end(), index.begin() + entry + 4);
    records_at += size;
  }
  // The page-table hash at offset 104 covers the entries just rewritten, so it comes after them;
  // with no bytes past the header there is no table to hash.
  if (index.size() > kPageTableAt)
    Set(index, 104, XXH3_64bits(index.data() + kPageTableAt, pages_end - kPageTableAt), 8);
  // The header hash covers bytes 0 to 111, the page-table hash among them, so it is set last.
  Set(index, 112, XXH3_64bits(index.data(), 112), 8);
}

// Reading back gives every field, both pages with their counts and hashes, and writing the same
// input again gives the same bytes.
TEST(ChunkIndex, ReadsBackWhatWasWritten) {
  const std::string bytes = Fixture();
  ASSERT_EQ(bytes.size(), kIndexSize);
  EL_ChunkIndex index;
  ASSERT_EQ(ReadChunkIndex(Bytes(bytes), index), EL_ChunkIndexError::None);
  EXPECT_EQ(index.header.file_size, kFileSize);
  EXPECT_EQ(index.header.params, kParams);
  EXPECT_EQ(index.header.chunk_count, 4u);
  EXPECT_EQ(index.sub_blocks, SubBlocks());
  ASSERT_EQ(index.pages.size(), 2u);
  EXPECT_EQ(index.pages[0].count, 2u);
  // Page 0's hash covers bytes 160 to 191, its two 16-byte records.
  EXPECT_EQ(index.pages[0].hash, PageHashOf(Bytes(bytes).subspan(kTableAt, 32)));
  EXPECT_EQ(index.pages[1].count, 2u);
  EXPECT_EQ(index.pages[1].hash, PageHashOf(Bytes(bytes).subspan(kTableAt + 32, 32)));
  ASSERT_EQ(index.chunks.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(index.chunks[i].length, Chunks()[i].length);
    EXPECT_EQ(index.chunks[i].hash, Chunks()[i].hash);
  }
  EXPECT_EQ(WriteChunkIndex(kParams, kFileSize, Chunks(), SubBlocks()), bytes);
}

// The launcher's order: the 120-byte header alone, then the 160-byte head of header and page
// table, then each page's records at ranges taken from the head, then each chunk's sub-blocks at
// ranges taken from the table; each piece is checked before the next is placed.
TEST(ChunkIndex, ALauncherReadsItPieceByPiece) {
  const std::string bytes = Fixture();
  EL_ChunkIndexHeader header;
  ASSERT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(120), kIndexSize, header),
            EL_ChunkIndexError::None);
  // The head ends where the table begins, 160, and the sub-blocks start at 224.
  EXPECT_EQ(ChunkIndexHeadSize(header), kTableAt);
  EXPECT_EQ(header.table_offset, kTableAt);
  EXPECT_EQ(header.sub_block_offset, kSubBlocksAt);
  EL_ChunkIndexHead head;
  ASSERT_EQ(ReadChunkIndexHead(Bytes(bytes).first(kTableAt), kIndexSize, head),
            EL_ChunkIndexError::None);
  EXPECT_EQ(head.header, header);
  // Each page's records follow the previous page's: their place comes from the head alone.
  const std::vector<EL_IndexRange> pages = PageRanges(head);
  EXPECT_EQ(pages, (std::vector<EL_IndexRange>{{kTableAt, 32}, {kTableAt + 32, 32}}));
  std::vector<EL_ChunkRecord> chunks, page;
  for (size_t i = 0; i < 2; ++i) {
    // The flag is true for the final page only.
    ASSERT_EQ(ReadPage(header, head.pages[i], i == 1,
                       Bytes(bytes).subspan(pages[i].offset, pages[i].size), page),
              EL_ChunkIndexError::None);
    chunks.insert(chunks.end(), page.begin(), page.end());
  }
  // Page 1's bytes under page 0's entry, below, have the right length, so their refusal comes from
  // the hash.
  EXPECT_EQ(CheckChunkTable(header, chunks), EL_ChunkIndexError::None);
  // One page's records are not the other's.
  EXPECT_EQ(ReadPage(header, head.pages[0], false, Bytes(bytes).subspan(pages[1].offset, 32), page),
            EL_ChunkIndexError::DamagedPage);
  // 16 bytes is one of page 0's two records.
  EXPECT_EQ(ReadPage(header, head.pages[0], false, Bytes(bytes).subspan(pages[0].offset, 16), page),
            EL_ChunkIndexError::Truncated);
  // Three records fall short of the four the page counts give.
  EXPECT_EQ(CheckChunkTable(header, std::span(chunks).first(3)), EL_ChunkIndexError::BadPageCount);

  // Each chunk's records follow the previous chunk's: their place comes from the table alone.
  const std::vector<EL_IndexRange> ranges = SubBlockRanges(header, chunks);
  // 224 with 47 * 8 = 376 bytes, then 600 with 32, 632 with 512 and 1144 with 336, ending at 1480,
  // the index size.
  EXPECT_EQ(ranges, (std::vector<EL_IndexRange>{{kSubBlocksAt, 47 * 8},
                                                {kSubBlocksAt + 47 * 8, 4 * 8},
                                                {kSubBlocksAt + 51 * 8, 64 * 8},
                                                {kSubBlocksAt + 115 * 8, 42 * 8}}));
  std::vector<EL_SubBlockRecord> records;
  // Chunk 2's records are numbers 51 to 114 of the whole list.
  ASSERT_EQ(
      ReadSubBlocks(header, chunks[2], Bytes(bytes).subspan(ranges[2].offset, 64 * 8), records),
      EL_ChunkIndexError::None);
  const std::vector<EL_SubBlockRecord> all = SubBlocks();
  EXPECT_EQ(records, std::vector(all.begin() + 51, all.begin() + 115));
  // Another chunk's records, or a piece of them, are not this chunk's.
  EXPECT_EQ(
      ReadSubBlocks(header, chunks[2], Bytes(bytes).subspan(ranges[2].offset + 8, 64 * 8), records),
      EL_ChunkIndexError::DamagedSubBlocks);
  // 63 of chunk 2's 64 records.
  EXPECT_EQ(
      ReadSubBlocks(header, chunks[2], Bytes(bytes).subspan(ranges[2].offset, 63 * 8), records),
      EL_ChunkIndexError::Truncated);

  // The size the server claims for the whole index must be the size the header gives, and the
  // head is exactly the header and the page table.
  EXPECT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(120), kIndexSize + 1, header),
            EL_ChunkIndexError::TrailingBytes);
  // A claimed size one above the header's gives TrailingBytes, one below Truncated.
  EXPECT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(120), kIndexSize - 1, header),
            EL_ChunkIndexError::Truncated);
  // The header needs all 120 bytes, and the head below exactly 160.
  EXPECT_EQ(ReadChunkIndexHeader(Bytes(bytes).first(119), kIndexSize, header),
            EL_ChunkIndexError::Truncated);
  EXPECT_EQ(ReadChunkIndexHead(Bytes(bytes).first(kTableAt - 1), kIndexSize, head),
            EL_ChunkIndexError::Truncated);
  EXPECT_EQ(ReadChunkIndexHead(Bytes(bytes).first(kTableAt + 1), kIndexSize, head),
            EL_ChunkIndexError::TrailingBytes);
}

// The callback reader asks for each section separately: its largest request is chunk 2's 512 bytes
// of sub-blocks, not the 1256-byte sub-block section or the 1480-byte index.
TEST(ChunkIndex, ALocalIndexIsReadThroughACallbackASectionAtATime) {
  const std::string bytes = Fixture();
  EL_ChunkIndex whole, through;
  ASSERT_EQ(ReadChunkIndex(Bytes(bytes), whole), EL_ChunkIndexError::None);
  size_t largest = 0;
  ASSERT_EQ(ReadThrough(bytes, bytes.size(), through, &largest), EL_ChunkIndexError::None);
  EXPECT_EQ(through.header, whole.header);
  EXPECT_EQ(through.pages, whole.pages);
  EXPECT_EQ(through.chunks, whole.chunks);
  EXPECT_EQ(through.sub_blocks, whole.sub_blocks);
  // The largest read is one chunk's records, not the index.
  EXPECT_EQ(largest, 64u * 8);
  // A file shorter than its size says cannot be read to the end.
  EXPECT_EQ(ReadThrough(bytes.substr(0, bytes.size() - 1), bytes.size(), through),
            EL_ChunkIndexError::Unreadable);
}

// Flips all 11840 bits one at a time, each through both readers; the verdict names the section of
// the flipped byte: 0 to 7 magic, 8 to 11 version, 12 to 119 the rest of the header with both
// hashes at 104 and 112, 120 to 159 the page table, 160 to 223 the page records, from 224 the
// sub-blocks. No flip may read as None.
TEST(ChunkIndex, EveryFlippedBitIsRefusedWithTheDamagedSection) {
  const std::string good = Fixture();
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::string bad = good;
    bad[bit / 8] ^= char(1 << (bit % 8));
    const size_t at = bit / 8;
    const EL_ChunkIndexError expected = at < 8              ? EL_ChunkIndexError::BadMagic
                                        : at < 12           ? EL_ChunkIndexError::BadVersion
                                        : at < kPageTableAt ? EL_ChunkIndexError::DamagedHeader
                                        : at < kTableAt     ? EL_ChunkIndexError::DamagedPageTable
                                        : at < kSubBlocksAt ? EL_ChunkIndexError::DamagedPage
                                                            : EL_ChunkIndexError::DamagedSubBlocks;
    ASSERT_EQ(Read(bad), expected) << "bit " << bit;
  }
}

// One altered index; the cut cases set reseal to false.
struct HostileCase {
  const char* what;
  std::function<void(std::string&)> change; // resealed afterwards unless it says so
  EL_ChunkIndexError expected;
  bool reseal = true;
};

// Lets gtest show a case by its description, since it cannot print the std::function.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.what;
}

class ChunkIndexHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(ChunkIndexHostileTest, IsRefusedWithItsReason) {
  const HostileCase& c = GetParam();
  std::string index = Fixture();
  c.change(index);
  // Reseal writes the header hash into bytes 112 to 119, so those bytes must exist.
  if (c.reseal && index.size() >= 120)
    Reseal(index);
  EXPECT_EQ(Read(index), c.expected) << c.what;
}

// Shrinking drops the tail; growing pads with zero bytes.
auto Cut(size_t size) {
  return [size](std::string& index) { index.resize(size); };
}
auto Field(size_t at, uint64_t value, size_t width) {
  return [=](std::string& index) { Set(index, at, value, width); };
}
// A chunk record's length is its first four bytes.
auto Length(size_t chunk, uint32_t value) {
  return Field(kTableAt + chunk * 16, value, 4);
}
// A page entry's count is its first four bytes.
auto PageCount(size_t page, uint32_t value) {
  return Field(kPageTableAt + page * 20, value, 4);
}
// Applies a, then b, to the same string.
auto Both(std::function<void(std::string&)> a, std::function<void(std::string&)> b) {
  return [=](std::string& index) { a(index), b(index); };
}

// The largest values 64- and 32-bit fields hold, to push sums and products toward wrapping.
constexpr uint64_t kMax64 = ~uint64_t(0);
constexpr uint32_t kMax32 = ~uint32_t(0);
using E = EL_ChunkIndexError;

// Offsets by field: 12 chunk count, 16 file size, 24 to 36 the chunk and sub-block lengths, 40
// page count, 44 to 52 the page cut rule, then offset and size of the page table at 56 and 64, the
// table at 72 and 80, the sub-blocks at 88 and 96. "A page more, with every offset to match" sets
// 3 pages, a 60-byte page table, the table at 180 and sub-blocks at 244: the layout agrees and
// only the 20 missing bytes remain, so Truncated.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ChunkIndexHostileTest,
    testing::Values(
        // Cut short in each section, and grown.
        HostileCase{"empty", Cut(0), E::Truncated, false},
        HostileCase{"inside the header", Cut(40), E::Truncated, false},
        HostileCase{"a byte short of the header", Cut(119), E::Truncated, false},
        HostileCase{"the header alone", Cut(120), E::Truncated, false},
        HostileCase{"inside the page table", Cut(kPageTableAt + 25), E::Truncated, false},
        HostileCase{"the head alone", Cut(kTableAt), E::Truncated, false},
        HostileCase{"inside the table", Cut(kTableAt + 30), E::Truncated, false},
        HostileCase{"without sub-blocks", Cut(kSubBlocksAt), E::Truncated, false},
        HostileCase{"a byte short", Cut(kIndexSize - 1), E::Truncated, false},
        HostileCase{"a byte more", Cut(kIndexSize + 1), E::TrailingBytes, false},
        HostileCase{"a record more", Cut(kIndexSize + 8), E::TrailingBytes, false},
        // Another file, another format.
        HostileCase{"wrong magic", Field(0, 0x0A0D0A0D474E5089ull, 8), E::BadMagic},
        HostileCase{"version 1, before pages", Field(8, 1, 4), E::BadVersion},
        HostileCase{"version 3", Field(8, 3, 4), E::BadVersion},
        HostileCase{"version 0", Field(8, 0, 4), E::BadVersion},
        // Lengths no chunker uses.
        HostileCase{"minimum of zero", Field(24, 0, 4), E::BadParameters},
        HostileCase{"average not a power of two", Field(28, 1000, 4), E::BadParameters},
        HostileCase{"minimum above the average", Field(24, 2048, 4), E::BadParameters},
        HostileCase{"maximum of 4 GiB", Field(32, kMax32, 4), E::BadParameters},
        HostileCase{"sub-blocks of zero bytes", Field(36, 0, 4), E::BadParameters},
        // Pages no writer cuts.
        HostileCase{"pages cut on no bits", Field(44, 0, 4), E::BadParameters},
        HostileCase{"pages cut on 17 bits", Field(44, 17, 4), E::BadParameters},
        HostileCase{"pages of at least no records", Field(48, 0, 4), E::BadParameters},
        HostileCase{"a page minimum above the maximum", Field(48, 4, 4), E::BadParameters},
        HostileCase{"pages of up to 2^32 - 1 records", Both(Field(48, 4, 4), Field(52, kMax32, 4)),
                    E::BadParameters},
        HostileCase{"no pages for chunks", Field(40, 0, 4), E::BadPageCount},
        HostileCase{"too few pages for the records", Field(40, 1, 4), E::BadPageCount},
        HostileCase{"more pages than records", Field(40, 5, 4), E::BadPageCount},
        HostileCase{"a page count near 2^32", Field(40, kMax32, 4), E::BadPageCount},
        HostileCase{"a page more, the page table too short for it", Field(40, 3, 4), E::BadLayout},
        HostileCase{"a page more, with every offset to match",
                    Both(Both(Field(40, 3, 4), Field(64, 60, 8)),
                         Both(Field(72, kTableAt + 20, 8), Field(88, kSubBlocksAt + 20, 8))),
                    E::Truncated},
        HostileCase{"the page table elsewhere", Field(56, 88, 8), E::BadLayout},
        HostileCase{"a page table offset near 2^64", Field(56, kMax64 - 7, 8), E::BadLayout},
        HostileCase{"a page of no records", Both(PageCount(0, 0), PageCount(1, 4)),
                    E::BadPageCount},
        HostileCase{"a page over the maximum", Both(PageCount(0, 4), PageCount(1, 0)),
                    E::BadPageCount},
        HostileCase{"page counts that do not add up", PageCount(1, 3), E::BadPageCount},
        HostileCase{"page counts near 2^32 that wrap to the count",
                    Both(PageCount(0, kMax32), PageCount(1, 5)), E::BadPageCount},
        HostileCase{"a page cut before its rule ends it", Both(PageCount(0, 1), PageCount(1, 3)),
                    E::BadPageCut},
        HostileCase{"a page cut after its rule ends it", Both(PageCount(0, 3), PageCount(1, 1)),
                    E::BadPageCut},
        // Counts and sizes that lie.
        HostileCase{"a count near 2^32", Field(12, kMax32, 4), E::BadCount},
        HostileCase{"no chunks for a file", Field(12, 0, 4), E::BadCount},
        HostileCase{"too few chunks for the file", Field(12, 2, 4), E::BadCount},
        HostileCase{"a file of 2^64 - 1 bytes", Field(16, kMax64, 8), E::BadCount},
        HostileCase{"an empty file with chunks", Field(16, 0, 8), E::BadCount},
        HostileCase{"a count near 2^32 with every size to match",
                    [](std::string& index) {
                      // count is 2^32 - 1 and size 4096 * count - 1, so count is exactly the
                      // fewest chunks of at most 4096 bytes that cover the file.
                      const uint64_t count = kMax32, size = count * 4096 - 1;
                      // count / 3 is 1431655765, so pages is one above the fewest pages of three
                      // records; the page table ends at 120 + 20 * pages.
                      const uint64_t pages = count / 3 + 1, table_at = 120 + pages * 20;
                      // The chunk count.
                      Set(index, 12, count, 4);
                      // The file size.
                      Set(index, 16, size, 8);
                      // The page count.
                      Set(index, 40, pages, 4);
                      // The page table size, 20 bytes an entry.
                      Set(index, 64, pages * 20, 8);
                      // The table starts right after the page table.
                      Set(index, 72, table_at, 8);
                      // The table size, 16 bytes a record, about 64 GiB.
                      Set(index, 80, count * 16, 8);
                      // The sub-blocks follow the table.
                      Set(index, 88, table_at + count * 16, 8);
                      // size / 64 + 1 = 64 * count, one sub-block per started 64 bytes, at 8 bytes
                      // each. Every field agrees, so the one ground left for refusal is that the
                      // 1480 bytes present fall short: Truncated.
                      Set(index, 96, (size / 64 + 1) * 8, 8);
                    },
                    E::Truncated},
        HostileCase{"a chunk more, the table too short for it", Field(12, 5, 4), E::BadLayout},
        HostileCase{"a chunk more, with a table size to match it",
                    Both(Field(12, 5, 4), Both(Field(80, 80, 8), Field(88, kSubBlocksAt + 16, 8))),
                    E::Truncated},
        HostileCase{"the table elsewhere", Field(72, 0, 8), E::BadLayout},
        HostileCase{"a table offset near 2^64", Field(72, kMax64 - 7, 8), E::BadLayout},
        HostileCase{"a sub-block offset whose end wraps to the index size",
                    Field(88, kSubBlocksAt + (kMax64 - kIndexSize) + 1, 8), E::BadLayout},
        HostileCase{"a sub-block section near 2^64 bytes", Field(96, kMax64 - 7, 8), E::BadLayout},
        HostileCase{"a sub-block section of part of a record", Field(96, kSubBlocks * 8 + 1, 8),
                    E::BadLayout},
        HostileCase{"a record fewer", Both(Field(96, (kSubBlocks - 1) * 8, 8), Cut(kIndexSize - 8)),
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

// Each gives nullopt: a file size of 10001 against lengths adding to 10000, 156 sub-block records
// for 157, and a chunk of 4097 over the maximum with the last cut to 2647 so the sum still holds.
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
