// The chunk index of a file: its content-defined chunks (length and XXH3-64 each) and, for each
// chunk, the rolling sum and a short hash of its 2 KiB sub-blocks. The chunk table is cut into
// pages by content, and a page table lists each page's record count and hash. A launcher fetches
// the head (header and page table, a few KiB per GiB, signed through the chunks list), compares
// the page hashes with its own index of the old file, fetches the pages it lacks, and then the
// sub-block records of the chunks it lacks only, at offsets it computes from the table.
//
// Layout (little-endian; the README's "Chunk index format" describes every field):
//   header (120 bytes) | page table (20 bytes a page) | chunk table (16 bytes a chunk) |
//   sub-block records (8 bytes each)
//
// The readers never trust a count, a length or an offset before checking it against the file
// size, the index size and the bytes they were given, so a damaged or hostile index is refused
// with its reason and nothing is allocated from an unchecked number. The header and the page
// table carry an XXH3-64 check against damage, each page a truncated SHA-256 that no forger can
// match, each chunk an XXH3 check of its sub-block records; the signed list of indexes is what
// proves a head is the publisher's. Plain data and pure functions, any thread. Nothing throws.
#pragma once

#include "delta/chunk_params.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::array<uint8_t, 8> kChunkIndexMagic = {'O', 'S', 'T', 'R', 'C', 'I', 'D', 'X'};
inline constexpr uint32_t kChunkIndexVersion = 2;
inline constexpr size_t kChunkIndexHeaderSize = 120;
inline constexpr size_t kPageRecordSize = 20;
inline constexpr size_t kChunkRecordSize = 16;
inline constexpr size_t kSubBlockRecordSize = 8;

// The first 16 bytes of the SHA-256 of a page's chunk records as stored.
using EL_PageHash = std::array<uint8_t, 16>;

struct EL_PageRecord {
  uint32_t count = 0; // chunk records in the page
  EL_PageHash hash{};

  bool operator==(const EL_PageRecord&) const = default;
};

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
  uint32_t page_count = 0;
  EL_ChunkParams params;
  uint64_t page_table_offset = 0;
  uint64_t page_table_size = 0;
  uint64_t table_offset = 0; // of the chunk table
  uint64_t table_size = 0;
  uint64_t sub_block_offset = 0;
  uint64_t sub_block_size = 0;
  uint64_t page_table_check = 0; // XXH3-64 of the page table

  bool operator==(const EL_ChunkIndexHeader&) const = default;
};

// The header and the page table: what every launcher fetches.
struct EL_ChunkIndexHead {
  EL_ChunkIndexHeader header;
  std::vector<EL_PageRecord> pages;
};

struct EL_ChunkIndex {
  EL_ChunkIndexHeader header;
  std::vector<EL_PageRecord> pages;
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
  DamagedPageTable, // the page table's check fails
  BadPageCount,     // page record counts that do not partition the chunk table within bounds
  DamagedPage,      // a page's records do not have its hash
  BadPageCut,       // a page not cut where its records say it ends
  BadChunkLength,   // a chunk shorter than the minimum (bar the last) or longer than the maximum
  SizeMismatch,     // chunk lengths that do not add up to the file size
  DamagedSubBlocks, // a chunk's sub-block records fail their check
  Unreadable,       // the bytes of the index could not be read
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

// The hash a page of these records (stored as in the chunk table) has.
EL_PageHash PageHashOf(std::span<const uint8_t> records);

// The page rule: true when a page ends after record, the count-th of its page (from 1);
// last_of_file says whether it is the file's last chunk.
bool PageEndsAfter(const EL_ChunkParams& params, const EL_ChunkRecord& record, uint32_t count,
                   bool last_of_file);

// Reads the header from the first bytes of an index that is index_size bytes long (as the
// signed list or the server says), checking it against itself and against index_size.
EL_ChunkIndexError ReadChunkIndexHeader(std::span<const uint8_t> bytes, uint64_t index_size,
                                        EL_ChunkIndexHeader& out);

// The size of the head: header and page table.
inline uint64_t ChunkIndexHeadSize(const EL_ChunkIndexHeader& header) {
  return header.page_table_offset + header.page_table_size;
}

// Reads the head (exactly its bytes: header and page table) of an index that is index_size bytes
// long: the header's checks, then the page table's check and counts.
EL_ChunkIndexError ReadChunkIndexHead(std::span<const uint8_t> bytes, uint64_t index_size,
                                      EL_ChunkIndexHead& out);

// A place in the index.
struct EL_IndexRange {
  uint64_t offset = 0;
  uint64_t size = 0;

  bool operator==(const EL_IndexRange&) const = default;
};

// Where each page's chunk records lie in the index (one range per page, in order), from the head
// alone.
std::vector<EL_IndexRange> PageRanges(const EL_ChunkIndexHead& head);

// Reads one page's records (exactly the bytes of its PageRange): the page's hash, every length,
// and the cut rule. last says whether it is the index's last page.
EL_ChunkIndexError ReadPage(const EL_ChunkIndexHeader& header, const EL_PageRecord& page, bool last,
                            std::span<const uint8_t> bytes, std::vector<EL_ChunkRecord>& out);

// What only the whole table shows: the chunk lengths add up to the file size and give the
// sub-block count of the header.
EL_ChunkIndexError CheckChunkTable(const EL_ChunkIndexHeader& header,
                                   std::span<const EL_ChunkRecord> chunks);

// Reads the whole chunk table (exactly header.table_size bytes) of a head ReadChunkIndexHead
// accepted: every page, then CheckChunkTable.
EL_ChunkIndexError ReadChunkTable(const EL_ChunkIndexHead& head, std::span<const uint8_t> table,
                                  std::vector<EL_ChunkRecord>& out);

// Where each chunk's sub-block records lie in the index (one range per chunk, in order), from
// the header and the table alone.
std::vector<EL_IndexRange> SubBlockRanges(const EL_ChunkIndexHeader& header,
                                          std::span<const EL_ChunkRecord> chunks);

// Reads one chunk's sub-block records (exactly the bytes of its SubBlockRange) and checks them
// against the chunk's record.
EL_ChunkIndexError ReadSubBlocks(const EL_ChunkIndexHeader& header, const EL_ChunkRecord& chunk,
                                 std::span<const uint8_t> bytes,
                                 std::vector<EL_SubBlockRecord>& out);

// A whole index at once; out is filled only when None comes back.
EL_ChunkIndexError ReadChunkIndex(std::span<const uint8_t> index, EL_ChunkIndex& out);

// The same, reading the index_size bytes of an index through read (offset, bytes to fill; false
// when it cannot) a section, a page or a chunk's records at a time, so that a large local index
// is never held twice (as bytes and as records). Unreadable when a read fails.
EL_ChunkIndexError
ReadChunkIndexFrom(const std::function<bool(uint64_t offset, std::span<uint8_t> out)>& read,
                   uint64_t index_size, EL_ChunkIndex& out);

// Writes an index from records that already carry their sub-block checks, handing its bytes to
// sink in order (the head, then the chunk table page by page, then each chunk's sub-block
// records), so that an index as large as the file's records need not be held twice.
// sub_blocks_of(i, out) gives chunk i's records; false when one fails to match its chunk's check,
// when the records cannot describe such a file, or when sink refuses a piece.
bool StreamChunkIndex(
    const EL_ChunkParams& params, uint64_t file_size, std::span<const EL_ChunkRecord> chunks,
    const std::function<bool(size_t chunk, std::vector<EL_SubBlockRecord>& out)>& sub_blocks_of,
    const std::function<bool(std::span<const uint8_t>)>& sink);
