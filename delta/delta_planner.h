// Plans a delta update of one big file: which bytes of the new file can be copied from files the
// launcher already holds (the old copy, or any other installed big file) and which byte ranges
// must be fetched. Pure logic: the planner fetches nothing and opens nothing. It reads old bytes
// through the sources' callbacks and asks the caller, step by step, for the parts of the new
// chunk index it needs, so that each step costs the caller one ranged request:
//
//   planner.HeadRange()      -> fetch -> planner.TakeHead(bytes)
//   planner.PageRanges()     -> fetch -> planner.TakePages(bytes)
//   planner.SubBlockRanges() -> fetch -> planner.TakeSubBlocks(bytes)
//   planner.Plan(plan)
//
// Each Take is called once, in this order, with empty bytes when its ranges are empty. When the
// chunks that no source holds whole make up more than the options' share of the file, no
// sub-block records are asked for and the plan says to fetch the file whole.
//
// Trust: the head (header and page table) must be the signed one (size and SHA-256 from the
// signed chunks list); a page must match its hash in the head; a chunk's sub-block records must
// match its record's check. Sub-block matches are guesses all the same (the check is short): the
// caller verifies every new chunk's XXH3-64 as it writes it, asks FetchWholeChunk for one that
// fails, and verifies the whole file's signed SHA-256 before it replaces anything.
//
// Every range the planner returns lies inside the index (for the steps) or inside the new file
// and the source (for the plan); a hostile head, page or sub-block section gives an error, never
// an allocation sized by an unchecked number.
//
// Memory: the sources' indexes stay the caller's (about 8 MiB of sub-block records per GiB of
// source). The planner keeps the new chunk table and a lookup of the sources' chunks (about 60
// bytes a chunk: under 4 MiB for 4 GiB), and for the chunks no source holds their sub-block
// records and what was found of them (about 40 bytes a sub-block while planning: 1.7 MiB for
// 10 MiB of changed chunks); a search reads one window of old bytes at a time, its chunk's
// sub-blocks plus search_margin on either side.
//
// One planner plans one file on one thread. Nothing throws.
#pragma once

#include "base/sha256.h"
#include "delta/chunk_index.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reads size bytes at offset of a source into out; false when it cannot (or the caller wants the
// planning stopped).
using EL_SourceReader = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

// A file the launcher holds, with its local chunk index (made by EL_ChunkIndexBuilder from the
// same bytes that read returns). The index must outlive the planner. A source whose index was
// cut with other parameters than the new file's is not used: its chunks and records would not
// compare.
struct EL_DeltaSource {
  const EL_ChunkIndex* index = nullptr;
  EL_SourceReader read;
};

// What the signed chunks list says of the new file's index.
struct EL_SignedIndexHead {
  uint64_t index_size = 0;
  uint64_t head_size = 0;
  EL_Sha256Digest head_sha256{};
};

struct EL_DeltaPiece {
  enum class Kind { Copy, Fetch };
  Kind kind = Kind::Fetch;
  uint32_t source = 0;     // Copy: which of the planner's sources
  uint64_t old_offset = 0; // Copy: where in that source
  uint64_t new_offset = 0; // where in the new file
  uint64_t length = 0;

  bool operator==(const EL_DeltaPiece&) const = default;
};

struct EL_DeltaPlan {
  // Cover the new file from 0 to its size, in order, without gaps; neighbours that continue
  // each other (the same source, or both fetched) are one piece.
  std::vector<EL_DeltaPiece> pieces;
  // The new file's chunks, for checking each one as it is written.
  std::vector<EL_ChunkRecord> chunks;
  uint64_t reused_bytes = 0;
  uint64_t fetch_bytes = 0;
  uint64_t index_bytes = 0; // of the new index, fetched by the steps
  // The fetch (with the index) would cost more than the options' share of the file: the caller
  // had better download it whole.
  bool fetch_whole_file = false;
};

struct EL_DeltaOptions {
  // The share of the file above which a delta is not worth it.
  double whole_file_share = 0.9;
  // Bytes of old data a search reads, around where a changed chunk likely came from, beyond the
  // chunk's own length on either side. The searches of one chunk read at most twice its length
  // and margins.
  uint32_t search_margin = 64 * 1024;
};

enum class EL_DeltaError {
  None,
  OutOfStep,    // a step taken before the one it follows, or twice
  NotSigned,    // the head is not the one the signed list names
  BadIndex,     // the head, a page or a sub-block section fails its checks (IndexError says why)
  WrongSize,    // bytes handed back that are not as long as the ranges asked for
  BadSource,    // a source without an index, or whose index does not add up (not one read back)
  SourceUnread, // a source's read callback failed
};

std::string_view DeltaErrorText(EL_DeltaError error);

class EL_DeltaPlanner {
public:
  EL_DeltaPlanner(const EL_SignedIndexHead& head, std::vector<EL_DeltaSource> sources,
                  const EL_DeltaOptions& options = {});
  ~EL_DeltaPlanner();
  EL_DeltaPlanner(const EL_DeltaPlanner&) = delete;
  EL_DeltaPlanner& operator=(const EL_DeltaPlanner&) = delete;

  // Step 1: the head of the new index, [0, head size).
  EL_IndexRange HeadRange() const;
  EL_DeltaError TakeHead(std::span<const uint8_t> bytes);

  // Step 2: the pages of the chunk table that no source's index holds (by page hash), adjacent
  // ones merged; TakePages gets their bytes one after the other, in the order asked.
  std::vector<EL_IndexRange> PageRanges() const;
  EL_DeltaError TakePages(std::span<const uint8_t> bytes);

  // Step 3: the sub-block records of the new chunks that no source holds whole, adjacent ones
  // merged; TakeSubBlocks gets their bytes one after the other, in the order asked.
  std::vector<EL_IndexRange> SubBlockRanges() const;
  EL_DeltaError TakeSubBlocks(std::span<const uint8_t> bytes);

  // Step 4: matches and plans; reads old bytes through the sources where a search needs them.
  EL_DeltaError Plan(EL_DeltaPlan& out);

  // After Plan: the piece that fetches new chunk i whole (for a chunk that failed its check); an
  // empty piece before Plan or for a chunk the file does not have.
  EL_DeltaPiece FetchWholeChunk(size_t chunk) const;

  // After Plan: the new file's whole chunk index (the publisher's bytes), handed to sink in
  // pieces so that it need not be held at once; false when sink refuses a piece, or when the
  // plan was to fetch the file whole (no sub-block records were fetched: index the new file).
  bool WriteNewIndex(const std::function<bool(std::span<const uint8_t>)>& sink) const;

  // After BadIndex: what was wrong.
  EL_ChunkIndexError IndexError() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The local index of a source that has none: reads size bytes through read, in bounded pieces,
// and cuts them as the publisher does. nullopt when a read fails.
std::optional<std::string> BuildLocalIndex(const EL_SourceReader& read, uint64_t size,
                                           const EL_ChunkParams& params = {});
