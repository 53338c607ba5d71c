// The content-defined chunker: cuts that depend on content alone, within their bounds, and that
// survive an edit elsewhere in the file.
#include "delta/gear_chunker.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Fills the buffer eight bytes at a time from each 64-bit draw, low byte first, and gives each
// leftover tail byte a draw of its own. For size 13, bytes 0 to 7 come from one draw and bytes 8
// to 12 from five more.
std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    for (int k = 0; k < 8; ++k)
      bytes[i + k] = uint8_t(word >> (8 * k));
  }
  for (size_t i = size / 8 * 8; i < size; ++i)
    bytes[i] = uint8_t(random());
  return bytes;
}

// Chunk lengths of bytes, fed to the chunker in pieces of piece bytes.
std::vector<uint32_t> Cut(const std::vector<uint8_t>& bytes, size_t piece,
                          const EL_ChunkParams& params = {}) {
  // Scan's return is taken as the count of bytes it consumed and `cut` as whether a chunk ends
  // after them. `length` carries on across pieces, so a chunk that spans several pieces is still
  // counted as one length.
  EL_GearChunker chunker(params);
  std::vector<uint32_t> lengths;
  uint32_t length = 0;
  for (size_t at = 0; at < bytes.size();) {
    std::span<const uint8_t> data(bytes.data() + at, std::min(piece, bytes.size() - at));
    while (!data.empty()) {
      bool cut = false;
      const size_t taken = chunker.Scan(data, cut);
      length += uint32_t(taken);
      data = data.subspan(taken);
      at += taken;
      if (cut) {
        lengths.push_back(length);
        length = 0;
      }
    }
  }
  // Whatever follows the last cut is still held by the chunker, so PendingLength must match it.
  // The loop never sees that tail as a chunk, so it is added here as the short last one.
  EXPECT_EQ(chunker.PendingLength(), length);
  if (length != 0)
    lengths.push_back(length);
  return lengths;
}

// Chunks by content: (length, XXH3-128 of the bytes) of each, counted.
using ChunkId = std::tuple<uint32_t, uint64_t, uint64_t>;
// Chunks are compared by content rather than position, with a count for each. A chunk that appears
// twice has to be matched twice.
std::map<ChunkId, int> Chunks(const std::vector<uint8_t>& bytes,
                              const std::vector<uint32_t>& lengths) {
  std::map<ChunkId, int> chunks;
  size_t at = 0;
  for (uint32_t length : lengths) {
    const XXH128_hash_t hash = XXH3_128bits(bytes.data() + at, length);
    chunks[{length, hash.low64, hash.high64}] += 1;
    at += length;
  }
  return chunks;
}

// Rebuilds every entry with splitmix64, stepping the state once per entry from the seed. The
// table's order and values must match exactly.
TEST(GearChunker, TheTableIsSplitmix64FromItsSeed) {
  uint64_t state = 0x571E2;
  for (uint64_t value : GearTable()) {
    state += 0x9E3779B97F4A7C15;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    ASSERT_EQ(value, z ^ (z >> 31));
  }
}

// With the default bounds, every chunk must fit under the maximum. Every chunk except the last
// must also reach the minimum.
TEST(GearChunker, CutsWithinBoundsNearTheAverageHoweverTheStreamIsSplit) {
  const EL_ChunkParams params;
  const std::vector<uint8_t> bytes = RandomBytes(16 << 20, 7);
  const std::vector<uint32_t> lengths = Cut(bytes, bytes.size());
  uint64_t total = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    total += lengths[i];
    EXPECT_LE(lengths[i], params.max_length) << i;
    if (i + 1 < lengths.size()) {
      EXPECT_GE(lengths[i], params.min_length) << i;
    }
  }
  EXPECT_EQ(total, bytes.size());
  const double average = double(total) / double(lengths.size());
  EXPECT_GT(average, 48 * 1024);
  EXPECT_LT(average, 96 * 1024);
  // The cuts are the content's, not the reads': pieces of any size give the same chunks.
  for (size_t piece : {size_t(1) << 20, size_t(4093), size_t(63)})
    EXPECT_EQ(Cut(bytes, piece), lengths) << piece;
}

// An edit changes the chunks around it only; every other chunk keeps its bytes.
struct EditCase {
  // The edit erases `removed` bytes at `at` and then inserts `inserted` fresh random bytes at the
  // same offset.
  const char* what;
  size_t at;
  size_t removed;
  size_t inserted;
};

class GearChunkerEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(GearChunkerEditTest, LeavesAllButOneOrTwoChunksAsTheyWere) {
  const EditCase& c = GetParam();
  // Static, so the 64 MiB original is made and chunked once for all the cases.
  static const std::vector<uint8_t> original = RandomBytes(64 << 20, 11);
  static const std::map<ChunkId, int> old_chunks = Chunks(original, Cut(original, 1 << 20));
  std::vector<uint8_t> edited = original;
  edited.erase(edited.begin() + c.at, edited.begin() + c.at + c.removed);
  const std::vector<uint8_t> insert = RandomBytes(c.inserted, 99);
  edited.insert(edited.begin() + c.at, insert.begin(), insert.end());

  const std::vector<uint32_t> new_lengths = Cut(edited, 1 << 20);
  int changed = 0;
  for (const auto& [chunk, count] : Chunks(edited, new_lengths)) {
    const auto old = old_chunks.find(chunk);
    const int had = old == old_chunks.end() ? 0 : old->second;
    // Counts only the surplus of each new chunk over its old count. Chunks the edit removed do not
    // add to it.
    changed += std::max(0, count - had);
  }
  // At least one chunk must be new, and no more than two.
  EXPECT_GE(changed, 1) << c.what;
  EXPECT_LE(changed, 2) << c.what << " of " << new_lengths.size() << " chunks";
}

INSTANTIATE_TEST_SUITE_P(
    Edits, GearChunkerEditTest,
    testing::Values(EditCase{"4 KiB inserted at the front", 0, 0, 4096},
                    EditCase{"4 KiB deleted at the front", 0, 4096, 0},
                    EditCase{"one byte inserted in the middle", 30 << 20, 0, 1},
                    EditCase{"100 bytes deleted in the middle", 40 << 20, 100, 0},
                    EditCase{"a MiB replaced by 5 bytes", 50 << 20, 1 << 20, 5}),
    [](const auto& info) { return std::to_string(info.index); });

// Each of the four fill values must go uncut until the maximum. For 3 * max + 1000 bytes, that
// gives three full chunks and a 1000-byte tail.
TEST(GearChunker, ARunOfOneByteCutsAtTheMaximumOnly) {
  const EL_ChunkParams params;
  for (uint8_t fill : {0x00, 0xFF, 0x20, 0xCC}) {
    const std::vector<uint8_t> run(3 * params.max_length + 1000, fill);
    EXPECT_EQ(Cut(run, 65536), (std::vector<uint32_t>{params.max_length, params.max_length,
                                                      params.max_length, 1000}))
        << int(fill);
  }
}

} // namespace
