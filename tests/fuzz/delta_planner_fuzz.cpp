// The delta planner fed a new chunk index of any bytes (signed, as a publisher gone bad could
// sign it) against a file it holds: it refuses it or plans, and a plan covers the new file in
// order with copies inside the held file only. When the bytes are a valid index, the index the
// planner writes for the new file is exactly those bytes.
#include "delta/chunk_index_builder.h"
#include "delta/delta_planner.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

const EL_ChunkParams kParams{256, 1024, 4096, 64, 1, 2, 8};

// The held file: 24 KiB of fixed pseudo-random bytes. The seeds are indexes of edits of it.
const std::vector<uint8_t>& Held() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 random(5);
    std::vector<uint8_t> out(24 * 1024);
    for (uint8_t& b : out)
      b = uint8_t(random());
    return out;
  }();
  return bytes;
}

const EL_ChunkIndex& HeldIndex() {
  static const EL_ChunkIndex index = [] {
    EL_ChunkIndexBuilder builder(kParams);
    builder.Update(Held());
    const std::string bytes = builder.Finish().value();
    EL_ChunkIndex out;
    FUZZ_CHECK(ReadChunkIndex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                              out) == EL_ChunkIndexError::None);
    return out;
  }();
  return index;
}

std::span<const uint8_t> Fetch(std::span<const uint8_t> index,
                               const std::vector<EL_IndexRange>& ranges,
                               std::vector<uint8_t>& out) {
  out.clear();
  for (const EL_IndexRange& range : ranges) {
    FUZZ_CHECK(range.offset <= index.size() && range.size <= index.size() - range.offset);
    out.insert(out.end(), index.begin() + range.offset, index.begin() + range.offset + range.size);
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> index(data, size);
  // The head size the signed list would give: the header's claim, whatever it is worth.
  EL_ChunkIndexHeader header;
  uint64_t head_size = std::min<size_t>(size, kChunkIndexHeaderSize);
  if (ReadChunkIndexHeader(index, size, header) == EL_ChunkIndexError::None)
    head_size = ChunkIndexHeadSize(header);
  if (head_size > size)
    return 0;
  const EL_SignedIndexHead head{size, head_size,
                                Sha256Of({reinterpret_cast<const char*>(data), size_t(head_size)})};
  auto read = [](uint64_t offset, std::span<uint8_t> out) {
    FUZZ_CHECK(offset <= Held().size() && out.size() <= Held().size() - offset);
    std::copy_n(Held().data() + offset, out.size(), out.data());
    return true;
  };
  EL_DeltaPlanner planner(head, {{&HeldIndex(), read}}, {0.9, 4096});
  std::vector<uint8_t> bytes;
  FUZZ_CHECK(planner.HeadRange() == (EL_IndexRange{0, head_size}));
  if (planner.TakeHead(index.first(head_size)) != EL_DeltaError::None ||
      planner.TakePages(Fetch(index, planner.PageRanges(), bytes)) != EL_DeltaError::None ||
      planner.TakeSubBlocks(Fetch(index, planner.SubBlockRanges(), bytes)) != EL_DeltaError::None)
    return 0;
  EL_DeltaPlan plan;
  FUZZ_CHECK(planner.Plan(plan) == EL_DeltaError::None);

  uint64_t at = 0;
  for (const EL_DeltaPiece& piece : plan.pieces) {
    FUZZ_CHECK(piece.new_offset == at && piece.length > 0);
    if (piece.kind == EL_DeltaPiece::Kind::Copy)
      FUZZ_CHECK(piece.source == 0 && piece.old_offset <= Held().size() &&
                 piece.length <= Held().size() - piece.old_offset);
    at += piece.length;
  }
  uint64_t chunked = 0;
  for (const EL_ChunkRecord& chunk : plan.chunks)
    chunked += chunk.length;
  FUZZ_CHECK(at == chunked);

  EL_ChunkIndex whole;
  if (!plan.fetch_whole_file && ReadChunkIndex(index, whole) == EL_ChunkIndexError::None) {
    std::vector<uint8_t> written;
    FUZZ_CHECK(planner.WriteNewIndex([&](std::span<const uint8_t> piece) {
      written.insert(written.end(), piece.begin(), piece.end());
      return true;
    }));
    FUZZ_CHECK(written.size() == size && std::memcmp(written.data(), data, size) == 0);
  }
  return 0;
}
