#include "delta/delta_planner.h"

#include "delta/chunk_index_builder.h"
#include "delta/rolling_sum.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// A chunk some source holds, found by what identifies its bytes and its sub-block records.
struct ChunkKey {
  uint64_t hash = 0;
  uint32_t length = 0;
  uint32_t check = 0;
  uint32_t source = 0;
  uint32_t chunk = 0;

  auto Identity() const { return std::tie(hash, length, check); }
};

struct PageKey {
  EL_PageHash hash{};
  uint32_t source = 0;
  uint32_t page = 0;
};

// Where a sub-block of a changed chunk was found in a source; a guess until the caller checks
// the chunk.
struct Guess {
  uint32_t source = kNone;
  uint64_t old_offset = 0;
};

// The same bytes sit at old_offset - new_offset in a source.
struct Anchor {
  uint32_t source = kNone;
  int64_t shift = 0;

  bool operator==(const Anchor&) const = default;
};

uint32_t Strong(std::span<const uint8_t> bytes) {
  return uint32_t(XXH3_64bits(bytes.data(), bytes.size()));
}

uint64_t Mix(uint32_t rolling) {
  return uint64_t(rolling) * 0x9E3779B97F4A7C15ull;
}

} // namespace

std::string_view DeltaErrorText(EL_DeltaError error) {
  switch (error) {
  case EL_DeltaError::None:
    return "no error";
  case EL_DeltaError::OutOfStep:
    return "a delta planning step was taken out of order";
  case EL_DeltaError::NotSigned:
    return "the chunk index head is not the signed one";
  case EL_DeltaError::BadIndex:
    return "the chunk index fails its checks";
  case EL_DeltaError::WrongSize:
    return "the index bytes handed back are not as long as the ranges asked for";
  case EL_DeltaError::BadSource:
    return "a source file has no usable chunk index";
  case EL_DeltaError::SourceUnread:
    return "a source file could not be read";
  }
  return "unknown delta planning error";
}

struct EL_DeltaPlanner::State {
  enum class Step { Head, Pages, SubBlocks, Plan, Planned };

  struct Source {
    const EL_ChunkIndex* index = nullptr;
    EL_SourceReader read;
    std::vector<uint64_t> chunk_offsets; // where each chunk starts in the source
    std::vector<uint64_t> block_starts;  // each chunk's first sub-block record
  };

  EL_SignedIndexHead signed_head;
  EL_DeltaOptions options;
  std::vector<Source> sources;
  Step step = Step::Head;
  EL_DeltaError setup_error = EL_DeltaError::None;
  EL_ChunkIndexError index_error = EL_ChunkIndexError::None;
  uint64_t index_bytes = 0;

  EL_ChunkIndexHead head;
  std::vector<PageKey> page_keys;   // every usable source's pages, by hash
  std::vector<ChunkKey> chunk_keys; // every usable source's chunks, by identity
  // Per new page: the source and page that hold it, or kNone when it is fetched.
  std::vector<std::pair<uint32_t, uint32_t>> page_sources;
  std::vector<EL_IndexRange> page_ranges;

  std::vector<EL_ChunkRecord> chunks;
  std::vector<uint64_t> chunk_offsets;
  // Per new chunk: the source and source chunk that hold it whole, or kNone and the chunk's
  // place among the missing ones.
  std::vector<std::pair<uint32_t, uint32_t>> matches;
  std::vector<uint32_t> missing;        // new chunks no source holds whole, in order
  std::vector<uint64_t> missing_starts; // each one's first record in missing_blocks
  std::vector<EL_SubBlockRecord> missing_blocks;
  std::vector<EL_IndexRange> sub_block_ranges;
  uint64_t missing_bytes = 0;
  bool too_much_missing = false;

  std::vector<Guess> guesses; // per record of missing_blocks
  std::vector<Anchor> tried;  // per sub-block of the chunk being planned
  uint64_t search_left = 0;   // bytes the searches of that chunk may still read
  std::vector<uint8_t> buffer;

  const EL_ChunkParams& Params() const { return head.header.params; }
  uint32_t BlockLength() const { return Params().sub_block_length; }

  uint64_t SourceSize(uint32_t s) const { return sources[s].index->header.file_size; }

  bool Index();
  EL_DeltaError TakePages(std::span<const uint8_t> bytes);
  void MatchChunks();
  EL_DeltaError TakeSubBlocks(std::span<const uint8_t> bytes);
  EL_DeltaError FindAligned();
  bool TryAt(uint32_t source, int64_t old_offset, size_t block, uint64_t length, bool& found);
  EL_DeltaError PlanChunk(size_t slot, Anchor before, Anchor after);
  bool Search(size_t slot, size_t first, size_t end, Anchor anchor);
};

// Merges each range into the previous one when they touch.
static void AddRange(std::vector<EL_IndexRange>& ranges, EL_IndexRange range) {
  if (!ranges.empty() && ranges.back().offset + ranges.back().size == range.offset)
    ranges.back().size += range.size;
  else
    ranges.push_back(range);
}

static uint64_t TotalSize(const std::vector<EL_IndexRange>& ranges) {
  uint64_t total = 0;
  for (const EL_IndexRange& range : ranges)
    total += range.size;
  return total;
}

static void AddPiece(std::vector<EL_DeltaPiece>& pieces, const EL_DeltaPiece& piece) {
  if (!pieces.empty()) {
    EL_DeltaPiece& last = pieces.back();
    const bool continues =
        last.kind == piece.kind && last.new_offset + last.length == piece.new_offset &&
        (piece.kind == EL_DeltaPiece::Kind::Fetch ||
         (last.source == piece.source && last.old_offset + last.length == piece.old_offset));
    if (continues) {
      last.length += piece.length;
      return;
    }
  }
  pieces.push_back(piece);
}

EL_DeltaPlanner::EL_DeltaPlanner(const EL_SignedIndexHead& head,
                                 std::vector<EL_DeltaSource> sources,
                                 const EL_DeltaOptions& options)
    : state_(std::make_unique<State>()) {
  state_->signed_head = head;
  state_->options = options;
  for (EL_DeltaSource& source : sources) {
    if (!source.index || !source.read)
      state_->setup_error = EL_DeltaError::BadSource;
    state_->sources.push_back({source.index, std::move(source.read), {}, {}});
  }
}

EL_DeltaPlanner::~EL_DeltaPlanner() = default;

EL_IndexRange EL_DeltaPlanner::HeadRange() const {
  return {0, state_->signed_head.head_size};
}

EL_DeltaError EL_DeltaPlanner::TakeHead(std::span<const uint8_t> bytes) {
  State& s = *state_;
  if (s.setup_error != EL_DeltaError::None)
    return s.setup_error;
  if (s.step != State::Step::Head)
    return EL_DeltaError::OutOfStep;
  if (bytes.size() != s.signed_head.head_size)
    return EL_DeltaError::WrongSize;
  if (Sha256Of({reinterpret_cast<const char*>(bytes.data()), bytes.size()}) !=
      s.signed_head.head_sha256)
    return EL_DeltaError::NotSigned;
  s.index_error = ReadChunkIndexHead(bytes, s.signed_head.index_size, s.head);
  if (s.index_error != EL_ChunkIndexError::None)
    return EL_DeltaError::BadIndex;
  s.index_bytes = bytes.size();
  if (!s.Index())
    return EL_DeltaError::BadSource;
  s.step = State::Step::Pages;
  return EL_DeltaError::None;
}

// Indexes what the sources hold (only those cut as the new file is: other lengths give other
// chunks and other records), and decides which new pages must be fetched.
bool EL_DeltaPlanner::State::Index() {
  for (uint32_t i = 0; i < sources.size(); ++i) {
    Source& source = sources[i];
    const EL_ChunkIndex& index = *source.index;
    if (index.header.params != Params())
      continue;
    source.chunk_offsets.resize(index.chunks.size());
    source.block_starts.resize(index.chunks.size());
    uint64_t offset = 0, block = 0;
    for (uint32_t c = 0; c < index.chunks.size(); ++c) {
      const EL_ChunkRecord& chunk = index.chunks[c];
      source.chunk_offsets[c] = offset;
      source.block_starts[c] = block;
      offset += chunk.length;
      block += SubBlockCount(chunk.length, BlockLength());
      chunk_keys.push_back({chunk.hash, chunk.length, chunk.sub_block_check, i, c});
    }
    uint64_t paged = 0;
    for (uint32_t p = 0; p < index.pages.size(); ++p) {
      page_keys.push_back({index.pages[p].hash, i, p});
      paged += index.pages[p].count;
    }
    // Records that do not add up are no index a reader accepted: nothing is looked up in them.
    if (offset != index.header.file_size || block != index.sub_blocks.size() ||
        paged != index.chunks.size())
      return false;
  }
  // Ties go to the first source (the old copy) and its first place.
  std::sort(chunk_keys.begin(), chunk_keys.end(), [](const ChunkKey& a, const ChunkKey& b) {
    return std::tie(a.hash, a.length, a.check, a.source, a.chunk) <
           std::tie(b.hash, b.length, b.check, b.source, b.chunk);
  });
  std::sort(page_keys.begin(), page_keys.end(), [](const PageKey& a, const PageKey& b) {
    return std::tie(a.hash, a.source, a.page) < std::tie(b.hash, b.source, b.page);
  });

  const std::vector<EL_IndexRange> ranges = ::PageRanges(head);
  page_sources.assign(head.pages.size(), {kNone, 0});
  for (size_t p = 0; p < head.pages.size(); ++p) {
    const auto at = std::lower_bound(
        page_keys.begin(), page_keys.end(), head.pages[p].hash,
        [](const PageKey& key, const EL_PageHash& hash) { return key.hash < hash; });
    // The hash covers the records' bytes, so equal hashes mean equal counts too; the count is
    // compared all the same, as it decides how many records are copied.
    if (at != page_keys.end() && at->hash == head.pages[p].hash &&
        sources[at->source].index->pages[at->page].count == head.pages[p].count)
      page_sources[p] = {at->source, at->page};
    else
      AddRange(page_ranges, ranges[p]);
  }
  return true;
}

std::vector<EL_IndexRange> EL_DeltaPlanner::PageRanges() const {
  return state_->page_ranges;
}

EL_DeltaError EL_DeltaPlanner::TakePages(std::span<const uint8_t> bytes) {
  if (state_->step != State::Step::Pages)
    return EL_DeltaError::OutOfStep;
  return state_->TakePages(bytes);
}

EL_DeltaError EL_DeltaPlanner::State::TakePages(std::span<const uint8_t> bytes) {
  if (bytes.size() != TotalSize(page_ranges))
    return EL_DeltaError::WrongSize;
  const EL_ChunkIndexHeader& h = head.header;
  std::vector<EL_ChunkRecord> table, page;
  table.reserve(h.chunk_count);
  size_t taken = 0;
  for (size_t p = 0; p < head.pages.size(); ++p) {
    const auto [source, source_page] = page_sources[p];
    if (source != kNone) {
      // The same hash as a page of a checked index: the same records. Only their place may
      // differ, so the rules that depend on it are checked again.
      const EL_ChunkIndex& index = *sources[source].index;
      uint64_t first = 0;
      for (uint32_t i = 0; i < source_page; ++i)
        first += index.pages[i].count;
      const uint32_t count = head.pages[p].count;
      for (uint32_t k = 0; k < count; ++k) {
        const EL_ChunkRecord& chunk = index.chunks[first + k];
        const bool last_of_file = p + 1 == head.pages.size() && k + 1 == count;
        if (!last_of_file && chunk.length < Params().min_length)
          index_error = EL_ChunkIndexError::BadChunkLength;
        else if (PageEndsAfter(Params(), chunk, k + 1, last_of_file) != (k + 1 == count))
          index_error = EL_ChunkIndexError::BadPageCut;
        if (index_error != EL_ChunkIndexError::None)
          return EL_DeltaError::BadIndex;
        table.push_back(chunk);
      }
      continue;
    }
    const size_t size = size_t(head.pages[p].count) * kChunkRecordSize;
    index_error =
        ReadPage(h, head.pages[p], p + 1 == head.pages.size(), bytes.subspan(taken, size), page);
    if (index_error != EL_ChunkIndexError::None)
      return EL_DeltaError::BadIndex;
    table.insert(table.end(), page.begin(), page.end());
    taken += size;
  }
  // A page of a source's index read as the new file's last (or not) may break the length rule
  // of a chunk at its end; the whole table's checks find what a single page cannot.
  index_error = CheckChunkTable(h, table);
  if (index_error != EL_ChunkIndexError::None)
    return EL_DeltaError::BadIndex;
  chunks = std::move(table);
  index_bytes += bytes.size();
  MatchChunks();
  step = Step::SubBlocks;
  return EL_DeltaError::None;
}

void EL_DeltaPlanner::State::MatchChunks() {
  const std::vector<EL_IndexRange> ranges = ::SubBlockRanges(head.header, chunks);
  chunk_offsets.resize(chunks.size());
  matches.assign(chunks.size(), {kNone, 0});
  uint64_t offset = 0, blocks = 0;
  for (uint32_t i = 0; i < chunks.size(); ++i) {
    const EL_ChunkRecord& chunk = chunks[i];
    chunk_offsets[i] = offset;
    offset += chunk.length;
    const ChunkKey wanted{chunk.hash, chunk.length, chunk.sub_block_check, 0, 0};
    const auto at = std::lower_bound(
        chunk_keys.begin(), chunk_keys.end(), wanted,
        [](const ChunkKey& a, const ChunkKey& b) { return a.Identity() < b.Identity(); });
    if (at != chunk_keys.end() && at->Identity() == wanted.Identity()) {
      matches[i] = {at->source, at->chunk};
      continue;
    }
    matches[i] = {kNone, uint32_t(missing.size())};
    missing.push_back(i);
    missing_starts.push_back(blocks);
    blocks += SubBlockCount(chunk.length, BlockLength());
    missing_bytes += chunk.length;
  }
  // When most of the file is in chunks no source holds, finding their sub-blocks would cost
  // their records (and the memory for them) to save little: the caller fetches the file whole.
  too_much_missing = double(missing_bytes) > options.whole_file_share * double(offset);
  if (too_much_missing)
    return;
  for (uint32_t slot = 0; slot < missing.size(); ++slot)
    AddRange(sub_block_ranges, ranges[missing[slot]]);
}

std::vector<EL_IndexRange> EL_DeltaPlanner::SubBlockRanges() const {
  return state_->sub_block_ranges;
}

EL_DeltaError EL_DeltaPlanner::TakeSubBlocks(std::span<const uint8_t> bytes) {
  if (state_->step != State::Step::SubBlocks)
    return EL_DeltaError::OutOfStep;
  return state_->TakeSubBlocks(bytes);
}

EL_DeltaError EL_DeltaPlanner::State::TakeSubBlocks(std::span<const uint8_t> bytes) {
  if (bytes.size() != TotalSize(sub_block_ranges))
    return EL_DeltaError::WrongSize;
  if (!too_much_missing) {
    std::vector<EL_SubBlockRecord> records;
    size_t taken = 0;
    for (uint32_t chunk : missing) {
      const size_t size = SubBlockCount(chunks[chunk].length, BlockLength()) * kSubBlockRecordSize;
      index_error = ReadSubBlocks(head.header, chunks[chunk], bytes.subspan(taken, size), records);
      if (index_error != EL_ChunkIndexError::None)
        return EL_DeltaError::BadIndex;
      missing_blocks.insert(missing_blocks.end(), records.begin(), records.end());
      taken += size;
    }
  }
  index_bytes += bytes.size();
  step = Step::Plan;
  return EL_DeltaError::None;
}

// Every sub-block record of the sources against the records of the missing chunks: an
// overwrite leaves the sub-blocks around it where they were, so they are found without reading
// a byte. The lookup holds the missing records only (a few bytes each), not the sources'.
EL_DeltaError EL_DeltaPlanner::State::FindAligned() {
  guesses.assign(missing_blocks.size(), {});
  if (missing_blocks.empty())
    return EL_DeltaError::None;
  const size_t slots = std::bit_ceil(missing_blocks.size() * 2);
  const int shift = 64 - std::countr_zero(slots);
  std::vector<uint32_t> table(slots, kNone);
  // Each record's length, for the short last sub-block of a chunk.
  auto length_of = [&](size_t slot, size_t k) {
    const uint64_t chunk_length = chunks[missing[slot]].length;
    return std::min<uint64_t>(BlockLength(), chunk_length - k * BlockLength());
  };
  // Most old records match nothing: a bit filter that stays in the cache turns them away
  // before the table (far larger than the cache for many changes) is touched.
  constexpr int kFilterBits = 20;
  std::vector<uint64_t> filter((size_t(1) << kFilterBits) / 64);
  auto filter_bit = [](uint64_t mixed) { return mixed >> (64 - kFilterBits); };
  for (uint32_t r = 0; r < missing_blocks.size(); ++r) {
    const uint64_t mixed = Mix(missing_blocks[r].rolling);
    filter[filter_bit(mixed) / 64] |= uint64_t(1) << (filter_bit(mixed) % 64);
    size_t at = mixed >> shift;
    while (table[at] != kNone)
      at = (at + 1) & (slots - 1);
    table[at] = r;
  }
  // Which missing chunk and which of its sub-blocks a record is.
  std::vector<std::pair<uint32_t, uint32_t>> place(missing_blocks.size());
  for (uint32_t slot = 0; slot < missing.size(); ++slot) {
    const uint64_t count = SubBlockCount(chunks[missing[slot]].length, BlockLength());
    for (uint32_t k = 0; k < count; ++k)
      place[missing_starts[slot] + k] = {slot, k};
  }
  for (uint32_t s = 0; s < sources.size(); ++s) {
    const Source& source = sources[s];
    const EL_ChunkIndex& index = *source.index;
    if (source.chunk_offsets.size() != index.chunks.size())
      continue;
    for (size_t c = 0; c < index.chunks.size(); ++c) {
      const uint64_t count = SubBlockCount(index.chunks[c].length, BlockLength());
      for (uint64_t k = 0; k < count; ++k) {
        const EL_SubBlockRecord& old = index.sub_blocks[source.block_starts[c] + k];
        const uint64_t mixed = Mix(old.rolling);
        if (!(filter[filter_bit(mixed) / 64] >> (filter_bit(mixed) % 64) & 1))
          continue;
        const uint64_t old_length =
            std::min<uint64_t>(BlockLength(), index.chunks[c].length - k * BlockLength());
        for (size_t at = mixed >> shift; table[at] != kNone; at = (at + 1) & (slots - 1)) {
          const uint32_t r = table[at];
          if (guesses[r].source == kNone && missing_blocks[r] == old &&
              length_of(place[r].first, place[r].second) == old_length)
            guesses[r] = {s, source.chunk_offsets[c] + k * BlockLength()};
        }
      }
    }
  }
  return EL_DeltaError::None;
}

// Checks whether sub-block `block` of the missing records sits at old_offset in a source.
bool EL_DeltaPlanner::State::TryAt(uint32_t source, int64_t old_offset, size_t block,
                                   uint64_t length, bool& found) {
  found = false;
  if (old_offset < 0 || uint64_t(old_offset) > SourceSize(source) ||
      length > SourceSize(source) - uint64_t(old_offset))
    return true;
  buffer.resize(length);
  if (!sources[source].read(uint64_t(old_offset), buffer))
    return false;
  const EL_SubBlockRecord& want = missing_blocks[block];
  found = Strong(buffer) == want.strong && RollingSumOf(buffer) == want.rolling;
  if (found)
    guesses[block] = {source, uint64_t(old_offset)};
  return true;
}

// Looks for the unfound full sub-blocks [first, end) of a missing chunk in the old bytes around
// where the anchor puts them: a bounded window, rolled over byte by byte as rsync does.
bool EL_DeltaPlanner::State::Search(size_t slot, size_t first, size_t end, Anchor anchor) {
  const uint32_t block = BlockLength();
  const uint64_t chunk_start = chunk_offsets[missing[slot]];
  const int64_t new_from = int64_t(chunk_start + first * block);
  const int64_t new_to = int64_t(chunk_start + end * block);
  const int64_t from = std::max<int64_t>(0, new_from + anchor.shift - options.search_margin);
  const int64_t to = std::min({int64_t(SourceSize(anchor.source)),
                               new_to + anchor.shift + int64_t(options.search_margin),
                               from + int64_t(search_left)});
  if (to - from < int64_t(block))
    return true;
  search_left -= uint64_t(to - from);
  std::vector<uint8_t> window(size_t(to - from));
  if (!sources[anchor.source].read(uint64_t(from), window))
    return false;

  // The wanted sub-blocks by rolling sum, in a table small enough to stay in the first cache.
  const uint64_t base = missing_starts[slot];
  const size_t slots = std::bit_ceil((end - first) * 2);
  const int shift = 64 - std::countr_zero(slots);
  std::vector<uint32_t> table(slots, kNone);
  for (size_t k = first; k < end; ++k) {
    if (guesses[base + k].source != kNone)
      continue;
    size_t at = Mix(missing_blocks[base + k].rolling) >> shift;
    while (table[at] != kNone)
      at = (at + 1) & (slots - 1);
    table[at] = uint32_t(k);
  }
  const std::span<const uint8_t> bytes(window);
  EL_RollingSum sum(bytes.first(block));
  for (size_t p = 0;;) {
    bool matched = false;
    for (size_t at = Mix(sum.Value()) >> shift; table[at] != kNone; at = (at + 1) & (slots - 1)) {
      const size_t k = table[at];
      Guess& guess = guesses[base + k];
      if (guess.source == kNone && missing_blocks[base + k].rolling == sum.Value() &&
          missing_blocks[base + k].strong == Strong(bytes.subspan(p, block))) {
        guess = {anchor.source, uint64_t(from) + p};
        matched = true;
        break;
      }
    }
    // After a match the next sub-block most likely follows it: jump a whole block on.
    const size_t next = matched ? p + block : p + 1;
    if (next + block > bytes.size())
      break;
    if (matched)
      sum = EL_RollingSum(bytes.subspan(next, block));
    else
      sum.Roll(bytes[p], bytes[p + block]);
    p = next;
  }
  return true;
}

// Finds what it can of one missing chunk's sub-blocks beyond the aligned ones: at the shift of
// the data before and after it (an overwrite keeps it), then by a search where the shifts
// differ (an insertion or a deletion inside the chunk).
EL_DeltaError EL_DeltaPlanner::State::PlanChunk(size_t slot, Anchor before, Anchor after) {
  const uint64_t length = chunks[missing[slot]].length;
  const uint64_t start = chunk_offsets[missing[slot]];
  const uint64_t base = missing_starts[slot];
  const size_t count = SubBlockCount(length, BlockLength());
  auto block_length = [&](size_t k) {
    return std::min<uint64_t>(BlockLength(), length - k * BlockLength());
  };
  auto anchor_of = [&](size_t k) {
    const Guess& guess = guesses[base + k];
    return Anchor{guess.source, int64_t(guess.old_offset) - int64_t(start + k * BlockLength())};
  };
  auto try_anchor = [&](size_t k, const Anchor& anchor) {
    bool found = false;
    if (anchor.source != kNone && guesses[base + k].source == kNone &&
        !TryAt(anchor.source, int64_t(start + k * BlockLength()) + anchor.shift, base + k,
               block_length(k), found))
      return false;
    return true;
  };

  // However many runs a chunk has unfound, its searches read at most twice its length and
  // margins.
  search_left = 2 * (length + 2 * uint64_t(options.search_margin));
  // An overwrite gives both passes the same anchor: the second does not read the same bytes.
  tried.assign(count, Anchor{});
  Anchor last = before;
  for (size_t k = 0; k < count; ++k) {
    if (!try_anchor(k, last))
      return EL_DeltaError::SourceUnread;
    tried[k] = last;
    if (guesses[base + k].source != kNone)
      last = anchor_of(k);
  }
  last = after;
  for (size_t k = count; k-- > 0;) {
    if (!(tried[k] == last) && !try_anchor(k, last))
      return EL_DeltaError::SourceUnread;
    if (guesses[base + k].source != kNone)
      last = anchor_of(k);
  }

  // Runs still unfound, between the anchors on either side of them.
  for (size_t k = 0; k < count;) {
    if (guesses[base + k].source != kNone) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < count && guesses[base + end].source == kNone)
      ++end;
    const Anchor left = k > 0 ? anchor_of(k - 1) : before;
    const Anchor right = end < count ? anchor_of(end) : after;
    // The same shift on both sides: bytes overwritten in place, already compared where they
    // were. Without any anchor there is nowhere to look.
    const bool overwritten = left.source != kNone && left == right;
    // The short last sub-block is never searched for: it is found after the one before it.
    const size_t full_end = end == count && block_length(count - 1) < BlockLength() ? end - 1 : end;
    if (!overwritten && full_end > k) {
      if (left.source != kNone && !Search(slot, k, full_end, left))
        return EL_DeltaError::SourceUnread;
      if (right.source != kNone && !(right == left) && !Search(slot, k, full_end, right))
        return EL_DeltaError::SourceUnread;
      // What the search found anchors the sub-blocks after it.
      for (size_t j = k + 1; j < end; ++j)
        if (guesses[base + j - 1].source != kNone && !try_anchor(j, anchor_of(j - 1)))
          return EL_DeltaError::SourceUnread;
    }
    k = end;
  }
  return EL_DeltaError::None;
}

EL_DeltaError EL_DeltaPlanner::Plan(EL_DeltaPlan& out) {
  State& s = *state_;
  if (s.step != State::Step::Plan)
    return EL_DeltaError::OutOfStep;
  EL_DeltaPlan plan;
  plan.chunks = s.chunks;
  plan.index_bytes = s.index_bytes;
  const uint64_t file_size = s.head.header.file_size;
  if (s.too_much_missing) {
    plan.pieces.push_back({EL_DeltaPiece::Kind::Fetch, 0, 0, 0, file_size});
    plan.fetch_bytes = file_size;
    plan.fetch_whole_file = true;
    s.step = State::Step::Planned;
    out = std::move(plan);
    return EL_DeltaError::None;
  }
  EL_DeltaError error = s.FindAligned();
  if (error != EL_DeltaError::None)
    return error;

  // The anchor after each chunk: the next chunk found whole, wherever it lies.
  std::vector<Anchor> after(s.missing.size());
  Anchor next;
  for (size_t i = s.chunks.size(), slot = s.missing.size(); i-- > 0;) {
    const auto [source, ref] = s.matches[i];
    if (source != kNone)
      next = {source, int64_t(s.sources[source].chunk_offsets[ref]) - int64_t(s.chunk_offsets[i])};
    else
      after[--slot] = next;
  }

  Anchor before;
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    const auto [source, ref] = s.matches[i];
    const uint64_t start = s.chunk_offsets[i];
    const uint64_t length = s.chunks[i].length;
    if (source != kNone) {
      const uint64_t old = s.sources[source].chunk_offsets[ref];
      AddPiece(plan.pieces, {EL_DeltaPiece::Kind::Copy, source, old, start, length});
      before = {source, int64_t(old) - int64_t(start)};
      continue;
    }
    error = s.PlanChunk(ref, before, after[ref]);
    if (error != EL_DeltaError::None)
      return error;
    const uint64_t base = s.missing_starts[ref];
    for (uint64_t k = 0, at = 0; at < length; ++k, at += s.BlockLength()) {
      const uint64_t piece = std::min<uint64_t>(s.BlockLength(), length - at);
      const Guess& guess = s.guesses[base + k];
      if (guess.source == kNone) {
        AddPiece(plan.pieces, {EL_DeltaPiece::Kind::Fetch, 0, 0, start + at, piece});
      } else {
        AddPiece(plan.pieces,
                 {EL_DeltaPiece::Kind::Copy, guess.source, guess.old_offset, start + at, piece});
        before = {guess.source, int64_t(guess.old_offset) - int64_t(start + at)};
      }
    }
  }
  for (const EL_DeltaPiece& piece : plan.pieces)
    (piece.kind == EL_DeltaPiece::Kind::Copy ? plan.reused_bytes : plan.fetch_bytes) +=
        piece.length;
  plan.fetch_whole_file =
      double(plan.fetch_bytes + plan.index_bytes) > s.options.whole_file_share * double(file_size);
  s.step = State::Step::Planned;
  out = std::move(plan);
  return EL_DeltaError::None;
}

EL_DeltaPiece EL_DeltaPlanner::FetchWholeChunk(size_t chunk) const {
  const State& s = *state_;
  if (s.step != State::Step::Planned || chunk >= s.chunks.size())
    return {};
  return {EL_DeltaPiece::Kind::Fetch, 0, 0, s.chunk_offsets[chunk], s.chunks[chunk].length};
}

bool EL_DeltaPlanner::WriteNewIndex(
    const std::function<bool(std::span<const uint8_t>)>& sink) const {
  const State& s = *state_;
  if (s.step != State::Step::Planned || s.too_much_missing)
    return false;
  const uint32_t block = s.BlockLength();
  return StreamChunkIndex(
      s.Params(), s.head.header.file_size, s.chunks,
      [&](size_t i, std::vector<EL_SubBlockRecord>& out) {
        const auto [source, ref] = s.matches[i];
        const uint64_t count = SubBlockCount(s.chunks[i].length, block);
        const auto first = source == kNone ? s.missing_blocks.begin() + s.missing_starts[ref]
                                           : s.sources[source].index->sub_blocks.begin() +
                                                 s.sources[source].block_starts[ref];
        out.assign(first, first + count);
        return true;
      },
      sink);
}

EL_ChunkIndexError EL_DeltaPlanner::IndexError() const {
  return state_->index_error;
}

std::optional<std::string> BuildLocalIndex(const EL_SourceReader& read, uint64_t size,
                                           const EL_ChunkParams& params) {
  EL_ChunkIndexBuilder builder(params);
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t at = 0; at < size;) {
    const size_t piece = size_t(std::min<uint64_t>(buffer.size(), size - at));
    const std::span<uint8_t> bytes(buffer.data(), piece);
    if (!read(at, bytes))
      return std::nullopt;
    builder.Update(bytes);
    at += piece;
  }
  return builder.Finish();
}
