// The delta planner against real edits of small files: every plan rebuilds the new file byte for
// byte from the old bytes it names and the new bytes it fetches, fetches little more than what
// changed, and refuses a head, page or sub-block section that is not the publisher's.
#include "delta/delta_planner.h"

#include "delta/chunk_index_builder.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Chunks of about 20 KiB and pages of about 20 records: a file of a few MiB has a hundred chunks
// and several pages.
const EL_ChunkParams kParams{4096, 16384, 65536, 512, 4, 4, 64};

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes)
    b = uint8_t(random());
  return bytes;
}

Bytes Overwritten(Bytes bytes, const std::vector<size_t>& at, size_t length, uint32_t seed) {
  for (size_t i = 0; i < at.size(); ++i) {
    const Bytes patch = RandomBytes(length, seed + uint32_t(i));
    std::copy(patch.begin(), patch.end(), bytes.begin() + at[i]);
  }
  return bytes;
}

Bytes Inserted(Bytes bytes, size_t at, size_t length, uint32_t seed) {
  const Bytes patch = RandomBytes(length, seed);
  bytes.insert(bytes.begin() + at, patch.begin(), patch.end());
  return bytes;
}

Bytes Erased(Bytes bytes, size_t at, size_t length) {
  bytes.erase(bytes.begin() + at, bytes.begin() + at + length);
  return bytes;
}

std::string IndexOf(const Bytes& bytes) {
  EL_ChunkIndexBuilder builder(kParams);
  builder.Update(bytes);
  return builder.Finish().value();
}

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

EL_ChunkIndex Parse(const std::string& index) {
  EL_ChunkIndex out;
  EXPECT_EQ(ReadChunkIndex(AsBytes(index), out), EL_ChunkIndexError::None);
  return out;
}

EL_SignedIndexHead SignedHeadOf(const std::string& index, size_t head_size) {
  return {index.size(), head_size, Sha256Of(std::string_view(index).substr(0, head_size))};
}

size_t HeadSizeOf(const std::string& index) {
  EL_ChunkIndexHeader header;
  EXPECT_EQ(ReadChunkIndexHeader(AsBytes(index), index.size(), header), EL_ChunkIndexError::None);
  return ChunkIndexHeadSize(header);
}

// The bytes of ranges of an index, one after the other, as a ranged request returns them.
std::string Fetch(const std::string& index, const std::vector<EL_IndexRange>& ranges) {
  std::string out;
  for (const EL_IndexRange& range : ranges) {
    EXPECT_LE(range.offset + range.size, index.size());
    out += index.substr(range.offset, range.size);
  }
  return out;
}

// Old files as the launcher holds them: their bytes, their local indexes, and how many bytes the
// planner read of them.
struct Holdings {
  std::vector<Bytes> files;
  std::vector<EL_ChunkIndex> indexes;
  uint64_t bytes_read = 0;

  explicit Holdings(std::vector<Bytes> old) : files(std::move(old)) {
    for (const Bytes& file : files)
      indexes.push_back(Parse(IndexOf(file)));
  }

  std::vector<EL_DeltaSource> Sources() {
    std::vector<EL_DeltaSource> sources;
    for (size_t i = 0; i < files.size(); ++i)
      sources.push_back({&indexes[i], [this, i](uint64_t offset, std::span<uint8_t> out) {
                           const Bytes& file = files[i];
                           if (offset > file.size() || out.size() > file.size() - offset)
                             return false;
                           std::copy_n(file.begin() + offset, out.size(), out.begin());
                           bytes_read += out.size();
                           return true;
                         }});
    return sources;
  }
};

struct Steps {
  EL_DeltaError error = EL_DeltaError::None;
  EL_DeltaPlan plan;
  uint64_t page_bytes = 0;
  uint64_t sub_block_bytes = 0;
};

// The steps as a launcher takes them, fetching from the publisher's index.
Steps PlanUpdate(const std::string& index, EL_DeltaPlanner& planner) {
  Steps run;
  const std::string head = Fetch(index, {planner.HeadRange()});
  if ((run.error = planner.TakeHead(AsBytes(head))) != EL_DeltaError::None)
    return run;
  const std::string pages = Fetch(index, planner.PageRanges());
  run.page_bytes = pages.size();
  if ((run.error = planner.TakePages(AsBytes(pages))) != EL_DeltaError::None)
    return run;
  const std::string blocks = Fetch(index, planner.SubBlockRanges());
  run.sub_block_bytes = blocks.size();
  if ((run.error = planner.TakeSubBlocks(AsBytes(blocks))) != EL_DeltaError::None)
    return run;
  run.error = planner.Plan(run.plan);
  return run;
}

// What the caller does with a plan: copies and fetches in order, then checks every chunk.
Bytes Apply(const EL_DeltaPlan& plan, const Holdings& old, const Bytes& now) {
  Bytes out;
  for (const EL_DeltaPiece& piece : plan.pieces) {
    EXPECT_EQ(piece.new_offset, out.size());
    EXPECT_LE(piece.new_offset + piece.length, now.size());
    if (piece.kind == EL_DeltaPiece::Kind::Fetch) {
      out.insert(out.end(), now.begin() + piece.new_offset,
                 now.begin() + piece.new_offset + piece.length);
      continue;
    }
    EXPECT_LT(piece.source, old.files.size());
    const Bytes& file = old.files.at(piece.source);
    EXPECT_LE(piece.old_offset + piece.length, file.size());
    out.insert(out.end(), file.begin() + piece.old_offset,
               file.begin() + piece.old_offset + piece.length);
  }
  uint64_t at = 0;
  for (const EL_ChunkRecord& chunk : plan.chunks) {
    EXPECT_EQ(chunk.hash, XXH3_64bits(out.data() + at, chunk.length)) << "chunk at " << at;
    at += chunk.length;
  }
  return out;
}

struct EditCase {
  const char* what;
  std::vector<Bytes> old;
  Bytes now;
  uint64_t most_fetched; // of the file's bytes
  bool reused_from_other = false;
  bool whole = false;
};

void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.what;
}

const Bytes& Old() {
  static const Bytes old = RandomBytes(3 << 20, 1);
  return old;
}

std::vector<EditCase> EditCases() {
  const Bytes& old = Old();
  const Bytes other = RandomBytes(1 << 20, 2);
  Bytes moved(old.begin(), old.begin() + (1 << 20));
  moved.insert(moved.end(), other.begin() + 100000, other.begin() + 700000);
  Bytes zeros(2 << 20, 0);
  std::vector<size_t> scattered;
  for (size_t i = 0; i < 24; ++i)
    scattered.push_back(50000 + i * 123457);
  // An edit costs its own bytes plus the sub-blocks it cuts into on either side (512 bytes
  // each), and the cut of a chunk it moves.
  return {
      {"scattered overwrites", {old}, Overwritten(old, scattered, 1000, 10), 24 * (1000 + 2 * 512)},
      {"4 KiB inserted at the front", {old}, Inserted(old, 0, 4096, 11), 4096 + 512},
      {"an odd length inserted at the front", {old}, Inserted(old, 0, 4099, 12), 4099 + 2 * 512},
      {"an odd length cut from the front", {old}, Erased(old, 0, 3001), 2 * 512},
      {"an odd length inserted in the middle",
       {old},
       Inserted(old, 1500001, 777, 13),
       777 + 2 * 512},
      {"an odd length cut from the middle", {old}, Erased(old, 1500001, 3333), 2 * 512},
      // Only the sub-block across the seam of the two files' data, and the short end.
      {"data moved from another file", {old, other}, moved, 2 * 512, true},
      {"an old file of zeros overwritten",
       {zeros},
       Overwritten(zeros, {1000, 700000, 1500000}, 2000, 14),
       3 * (2000 + 2 * 512)},
      {"nothing in common", {old}, RandomBytes(2 << 20, 15), 2 << 20, false, true},
  };
}

class DeltaPlannerEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(DeltaPlannerEditTest, RebuildsTheNewFileFetchingLittleMoreThanWhatChanged) {
  const EditCase& c = GetParam();
  Holdings old(c.old);
  const std::string index = IndexOf(c.now);
  EL_DeltaPlanner planner(SignedHeadOf(index, HeadSizeOf(index)), old.Sources());
  const Steps run = PlanUpdate(index, planner);
  ASSERT_EQ(run.error, EL_DeltaError::None) << DeltaErrorText(run.error);
  const EL_DeltaPlan& plan = run.plan;
  EXPECT_EQ(plan.fetch_whole_file, c.whole);
  EXPECT_EQ(Apply(plan, old, c.now), c.now);
  EXPECT_EQ(plan.reused_bytes + plan.fetch_bytes, c.now.size());
  EXPECT_LE(plan.fetch_bytes, c.most_fetched)
      << plan.pieces.size() << " pieces, " << old.bytes_read << " bytes read";
  EXPECT_EQ(plan.index_bytes, HeadSizeOf(index) + run.page_bytes + run.sub_block_bytes);
  if (c.reused_from_other) {
    EXPECT_TRUE(std::any_of(plan.pieces.begin(), plan.pieces.end(), [](const EL_DeltaPiece& p) {
      return p.kind == EL_DeltaPiece::Kind::Copy && p.source == 1 && p.length >= 500000;
    }));
  }
  if (c.whole) {
    // Nothing was worth the sub-block records, nor a read of the old file.
    EXPECT_EQ(run.sub_block_bytes, 0u);
    EXPECT_EQ(old.bytes_read, 0u);
    return;
  }
  // The launcher keeps the new file's index without reading the file again: the publisher's.
  std::string written;
  ASSERT_TRUE(planner.WriteNewIndex([&](std::span<const uint8_t> piece) {
    written.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  }));
  EXPECT_EQ(written, index);
}

INSTANTIATE_TEST_SUITE_P(Edits, DeltaPlannerEditTest, testing::ValuesIn(EditCases()),
                         [](const auto& info) { return std::to_string(info.index); });

// With the old file's index, an edit near the front costs the head, the page around it and the
// records of the chunks around it: not the whole table.
TEST(DeltaPlanner, FetchesOnlyThePagesAndRecordsAroundAnEdit) {
  Holdings old({Old()});
  const Bytes now = Inserted(Old(), 100, 4099, 20);
  const std::string index = IndexOf(now);
  const EL_ChunkIndex parsed = Parse(index);
  ASSERT_GE(parsed.pages.size(), 4u);
  EL_DeltaPlanner planner(SignedHeadOf(index, HeadSizeOf(index)), old.Sources());
  const Steps run = PlanUpdate(index, planner);
  ASSERT_EQ(run.error, EL_DeltaError::None);
  EXPECT_LE(run.page_bytes, 2 * kChunkRecordSize * kParams.page_max_records);
  EXPECT_LT(run.page_bytes, parsed.header.table_size / 2);
  EXPECT_LE(run.sub_block_bytes, 3 * kSubBlockRecordSize * (kParams.max_length / 512));
  EXPECT_LE(run.plan.fetch_bytes, 4099u + 2 * 512);

  // A chunk that fails its check is fetched whole instead.
  const EL_DeltaPiece whole = planner.FetchWholeChunk(0);
  EXPECT_EQ(whole, (EL_DeltaPiece{EL_DeltaPiece::Kind::Fetch, 0, 0, 0, parsed.chunks[0].length}));
  EXPECT_EQ(planner.FetchWholeChunk(parsed.chunks.size()).length, 0u);
}

// A head, page or sub-block section that is not the publisher's is refused at its step, with
// nothing planned from it.
TEST(DeltaPlanner, RefusesIndexBytesThatAreNotThePublishers) {
  Holdings old({Old()});
  const Bytes now = Overwritten(Old(), {200000, 2500000}, 3000, 30);
  const std::string index = IndexOf(now);
  const size_t head_size = HeadSizeOf(index);
  auto planner = [&](const EL_SignedIndexHead& head) {
    return std::make_unique<EL_DeltaPlanner>(head, old.Sources());
  };

  {
    std::string head = index.substr(0, head_size);
    head[head_size - 3] ^= 1; // a page's hash
    EXPECT_EQ(planner(SignedHeadOf(index, head_size))->TakeHead(AsBytes(head)),
              EL_DeltaError::NotSigned);
    EXPECT_EQ(
        planner(SignedHeadOf(index, head_size))->TakeHead(AsBytes(index.substr(0, head_size - 1))),
        EL_DeltaError::WrongSize);
  }
  {
    // A signed list that lies about the index's size: the head's own checks find it.
    EL_SignedIndexHead signed_head = SignedHeadOf(index, head_size);
    signed_head.index_size += 8;
    const auto p = planner(signed_head);
    EXPECT_EQ(p->TakeHead(AsBytes(index.substr(0, head_size))), EL_DeltaError::BadIndex);
    EXPECT_EQ(p->IndexError(), EL_ChunkIndexError::TrailingBytes);
  }
  {
    const auto p = planner(SignedHeadOf(index, head_size));
    ASSERT_EQ(p->TakeHead(AsBytes(index.substr(0, head_size))), EL_DeltaError::None);
    const std::vector<EL_IndexRange> ranges = p->PageRanges();
    ASSERT_FALSE(ranges.empty());
    std::string pages = Fetch(index, ranges);
    EXPECT_EQ(p->TakePages(AsBytes(pages + "x")), EL_DeltaError::WrongSize);
    pages[5] ^= 1;
    EXPECT_EQ(p->TakePages(AsBytes(pages)), EL_DeltaError::BadIndex);
    EXPECT_EQ(p->IndexError(), EL_ChunkIndexError::DamagedPage);
  }
  {
    const auto p = planner(SignedHeadOf(index, head_size));
    ASSERT_EQ(p->TakeHead(AsBytes(index.substr(0, head_size))), EL_DeltaError::None);
    ASSERT_EQ(p->TakePages(AsBytes(Fetch(index, p->PageRanges()))), EL_DeltaError::None);
    std::string blocks = Fetch(index, p->SubBlockRanges());
    ASSERT_FALSE(blocks.empty());
    blocks[blocks.size() - 2] ^= 1;
    EXPECT_EQ(p->TakeSubBlocks(AsBytes(blocks)), EL_DeltaError::BadIndex);
    EXPECT_EQ(p->IndexError(), EL_ChunkIndexError::DamagedSubBlocks);
    EL_DeltaPlan plan;
    EXPECT_EQ(p->Plan(plan), EL_DeltaError::OutOfStep);
  }
  {
    // A local index that does not add up is not looked into; nor is a source without one.
    EL_ChunkIndex short_of_records = old.indexes[0];
    short_of_records.sub_blocks.pop_back();
    std::vector<EL_DeltaSource> sources = old.Sources();
    sources[0].index = &short_of_records;
    EL_DeltaPlanner p(SignedHeadOf(index, head_size), sources);
    EXPECT_EQ(p.TakeHead(AsBytes(index.substr(0, head_size))), EL_DeltaError::BadSource);
    sources[0].index = nullptr;
    EL_DeltaPlanner q(SignedHeadOf(index, head_size), sources);
    EXPECT_EQ(q.TakeHead(AsBytes(index.substr(0, head_size))), EL_DeltaError::BadSource);
  }
  {
    // Steps out of order.
    const auto p = planner(SignedHeadOf(index, head_size));
    EXPECT_EQ(p->TakePages({}), EL_DeltaError::OutOfStep);
    EL_DeltaPlan plan;
    EXPECT_EQ(p->Plan(plan), EL_DeltaError::OutOfStep);
    ASSERT_EQ(p->TakeHead(AsBytes(index.substr(0, head_size))), EL_DeltaError::None);
    EXPECT_EQ(p->TakeHead(AsBytes(index.substr(0, head_size))), EL_DeltaError::OutOfStep);
    EXPECT_FALSE(p->WriteNewIndex([](std::span<const uint8_t>) { return true; }));
  }
}

// A head whose page table names pages the launcher holds, in an order no writer makes: the pages
// are taken from the local index unfetched, so their place in the new table is checked there.
TEST(DeltaPlanner, RefusesHeldPagesPutWhereTheyCannotBe) {
  Holdings old({Old()});
  const std::string index = IndexOf(Old());
  const EL_ChunkIndex parsed = Parse(index);
  ASSERT_GE(parsed.pages.size(), 2u);
  // The last page (its last chunk short) first, the first page last, every check resealed.
  std::vector<EL_PageRecord> pages = parsed.pages;
  std::swap(pages.front(), pages.back());
  std::string head = index.substr(0, HeadSizeOf(index));
  for (size_t i = 0; i < pages.size(); ++i) {
    for (size_t b = 0; b < 4; ++b)
      head[120 + i * 20 + b] = char(pages[i].count >> (8 * b));
    std::copy(pages[i].hash.begin(), pages[i].hash.end(), head.begin() + 120 + i * 20 + 4);
  }
  const uint64_t table_check = XXH3_64bits(head.data() + 120, head.size() - 120);
  for (size_t b = 0; b < 8; ++b)
    head[104 + b] = char(table_check >> (8 * b));
  const uint64_t header_check = XXH3_64bits(head.data(), 112);
  for (size_t b = 0; b < 8; ++b)
    head[112 + b] = char(header_check >> (8 * b));

  EL_DeltaPlanner planner({index.size(), head.size(), Sha256Of(head)}, old.Sources());
  ASSERT_EQ(planner.TakeHead(AsBytes(head)), EL_DeltaError::None);
  EXPECT_TRUE(planner.PageRanges().empty());
  EXPECT_EQ(planner.TakePages({}), EL_DeltaError::BadIndex);
  EXPECT_NE(planner.IndexError(), EL_ChunkIndexError::None);
}

TEST(DeltaPlanner, ALocalIndexIsBuiltByStreamingTheSource) {
  const Bytes bytes = RandomBytes(3 << 20, 40);
  size_t largest = 0;
  auto read = [&](uint64_t offset, std::span<uint8_t> out) {
    largest = std::max(largest, out.size());
    std::copy_n(bytes.begin() + offset, out.size(), out.begin());
    return true;
  };
  EXPECT_EQ(BuildLocalIndex(read, bytes.size(), kParams), IndexOf(bytes));
  EXPECT_LE(largest, 1u << 20);
  EXPECT_EQ(BuildLocalIndex([](uint64_t, std::span<uint8_t>) { return false; }, 10, kParams),
            std::nullopt);
}

} // namespace
