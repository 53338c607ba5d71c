// The chunk index of a file: its content-defined chunks (length and XXH3-64 each) and, for each
// chunk, the rolling sum and a short hash of its 2 KiB sub-blocks. A launcher fetches the header
// and the chunk table by HTTP range, compares them with its own copy, and fetches the sub-block
// records of the chunks that differ only, at offsets it computes from the table.
//
// Layout (little-endian; the README's "Chunk index format" describes every field):
//   header (88 bytes) | chunk table (16 bytes per chunk) | sub-block records (8 bytes each)
//
// The readers never trust a count, a length or an offset before checking it against the file
// size, the index size and the bytes they were given, so a damaged or hostile index is refused
// with its reason and nothing is allocated from an unchecked number. Every section carries an
// XXH3-64 check against damage; the signed list of indexes is what proves one is the
// publisher's. Plain data and pure functions, any thread. Nothing throws.
#pragma once

#include "delta/chunk_params.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::array<uint8_t, 8> kChunkIndexMagic = {'O', 'S', 'T', 'R', 'C', 'I', 'D', 'X'};
inline constexpr uint32_t kChunkIndexVersion = 1;
inline constexpr size_t kChunkIndexHeaderSize = 88;
inline constexpr size_t kChunkRecordSize = 16;
inline constexpr size_t kSubBlockRecordSize = 8;

struct EL_ChunkRecord {
  uint32_t length = 0;
  uint32_t sub_block_check = 0; // low 32 bits of XXH3-64 over the chunk's sub-block records
  uint64_t hash = 0;            // XXH3-64 of the chunk's bytes

  bool operator==(const EL_ChunkRecord&) const = default;
};

struct EL_SubBlockRecord {
  uint32_t rolling = 0; // RollingSumOf the sub-block
  uint32_t strong = 0;  // low 32 bits of XXH3-64 of the sub-block

  bool operator==(const EL_SubBlockRecord&) const = default;
};

struct EL_ChunkIndexHeader {
  uint64_t file_size = 0;
  uint32_t chunk_count = 0;
  EL_ChunkParams params;
  uint64_t table_offset = 0;
  uint64_t table_size = 0;
  uint64_t sub_block_offset = 0;
  uint64_t sub_block_size = 0;
  uint64_t table_check = 0; // XXH3-64 of the chunk table

  bool operator==(const EL_ChunkIndexHeader&) const = default;
};

struct EL_ChunkIndex {
  EL_ChunkIndexHeader header;
  std::vector<EL_ChunkRecord> chunks;
  std::vector<EL_SubBlockRecord> sub_blocks; // every chunk's, in chunk order
};

enum class EL_ChunkIndexError {
  None,
  Truncated,        // fewer bytes than the header or a section needs
  BadMagic,         // not a chunk index
  BadVersion,       // a format this reader does not know
  DamagedHeader,    // the header's check fails
  BadParameters,    // chunk lengths no chunker could have used
  BadCount,         // a chunk count that cannot cut a file of that size
  BadLayout,        // sections out of place, or of sizes their counts do not give
  TrailingBytes,    // bytes after the last section
  DamagedTable,     // the chunk table's check fails
  BadChunkLength,   // a chunk shorter than the minimum (bar the last) or longer than the maximum
  SizeMismatch,     // chunk lengths that do not add up to the file size
  DamagedSubBlocks, // a chunk's sub-block records fail their check
};

// A short English reason, for messages.
std::string_view ChunkIndexErrorText(EL_ChunkIndexError error);

// Sub-blocks a chunk of that length is divided into (the last one may be shorter).
constexpr uint64_t SubBlockCount(uint64_t chunk_length, uint32_t sub_block_length) {
  return chunk_length / sub_block_length + (chunk_length % sub_block_length != 0);
}

// The bytes of an index for a file of file_size cut into chunks (length and hash; the
// sub_block_check is computed here) with sub_blocks, every chunk's in order. nullopt when the
// records cannot describe such a file (the checks of ReadChunkIndex would refuse them).
std::optional<std::string> WriteChunkIndex(const EL_ChunkParams& params, uint64_t file_size,
                                           std::span<const EL_ChunkRecord> chunks,
                                           std::span<const EL_SubBlockRecord> sub_blocks);

// Reads the header from the first bytes of an index that is index_size bytes long (as the
// signed list or the server says), checking it against itself and against index_size.
EL_ChunkIndexError ReadChunkIndexHeader(std::span<const uint8_t> bytes, uint64_t index_size,
                                        EL_ChunkIndexHeader& out);

// Reads the chunk table (exactly header.table_size bytes) of a header ReadChunkIndexHeader
// accepted: its check, every length, their sum, and the sub-block count they give.
EL_ChunkIndexError ReadChunkTable(const EL_ChunkIndexHeader& header, std::span<const uint8_t> table,
                                  std::vector<EL_ChunkRecord>& out);

// Where each chunk's sub-block records lie in the index (one range per chunk, in order), from
// the header and the table alone.
struct EL_IndexRange {
  uint64_t offset = 0;
  uint64_t size = 0;

  bool operator==(const EL_IndexRange&) const = default;
};
std::vector<EL_IndexRange> SubBlockRanges(const EL_ChunkIndexHeader& header,
                                          std::span<const EL_ChunkRecord> chunks);

// Reads one chunk's sub-block records (exactly the bytes of its SubBlockRange) and checks them
// against the chunk's record.
EL_ChunkIndexError ReadSubBlocks(const EL_ChunkIndexHeader& header, const EL_ChunkRecord& chunk,
                                 std::span<const uint8_t> bytes,
                                 std::vector<EL_SubBlockRecord>& out);

// A whole index at once; out is filled only when None comes back.
EL_ChunkIndexError ReadChunkIndex(std::span<const uint8_t> index, EL_ChunkIndex& out);
