/*
 * Writes and reads a chunk index: a little-endian file made of a fixed header, a page table, a
 * chunk table cut into pages, and each chunk's sub-block records, laid end to end with nothing
 * after. StreamChunkIndex emits the index piece by piece to a sink. WriteChunkIndex fills in each
 * chunk's sub-block check, collects the pieces and reads them back. Reading must go header, head
 * (header plus page table), pages of chunk records, whole chunk table, then sub-blocks, because
 * each step's sizes and offsets come from the step before. ReadChunkIndex works on bytes in memory
 * and ReadChunkIndexFrom through a read callback; both leave out untouched on any error.
 */
#include "delta/chunk_index.h"

#include "base/sha256.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the header's fields.
constexpr size_t kVersionAt = 8;
constexpr size_t kCountAt = 12;
constexpr size_t kFileSizeAt = 16;
constexpr size_t kParamsAt = 24; // min, average, max, sub-block length
constexpr size_t kPageCountAt = 40;
constexpr size_t kPageParamsAt = 44; // cut bits, min records, max records
constexpr size_t kPageTableOffsetAt = 56;
constexpr size_t kPageTableSizeAt = 64;
constexpr size_t kTableOffsetAt = 72;
constexpr size_t kTableSizeAt = 80;
constexpr size_t kSubBlockOffsetAt = 88;
constexpr size_t kSubBlockSizeAt = 96;
// The header check at kHeaderCheckAt hashes every header byte before it, this page table check
// included, so that one header hash also vouches for the page table's hash.
constexpr size_t kPageTableCheckAt = 104;
constexpr size_t kHeaderCheckAt = 112;
// The header ends right after its own check, and the page table starts at kChunkIndexHeaderSize.
static_assert(kHeaderCheckAt + 8 == kChunkIndexHeaderSize);

// Reads width bytes as an unsigned little-endian value, with byte i shifted by 8 * i, so the bytes
// 01 02 give 0x0201; width must be at most 8.
uint64_t Load(const uint8_t* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= uint64_t(at[i]) << (8 * i);
  return value;
}
uint32_t Load32(const uint8_t* at) {
  return uint32_t(Load(at, 4));
}
uint64_t Load64(const uint8_t* at) {
  return Load(at, 8);
}

// The inverse of Load: it writes the low width bytes of value, least significant first, and drops
// the higher bits, so a width of 4 and a value of 0x100000001 give 01 00 00 00.
void Store(uint8_t* out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i)
    out[i] = uint8_t(value >> (8 * i));
}

// The header check and the page table check keep all 64 bits of this hash; the sub-block checks
// keep only the low 32.
uint64_t Xxh3(const void* data, size_t size) {
  return XXH3_64bits(data, size);
}

// Encodes record i at i * kSubBlockRecordSize as rolling then strong, four bytes each; these are
// the bytes a sub-block check hashes. Resizing out means a buffer reused from one chunk to the
// next carries nothing over.
void SubBlockBytes(std::span<const EL_SubBlockRecord> records, std::vector<uint8_t>& out) {
  out.resize(records.size() * kSubBlockRecordSize);
  for (size_t i = 0; i < records.size(); ++i) {
    Store(out.data() + i * kSubBlockRecordSize, records[i].rolling, 4);
    Store(out.data() + i * kSubBlockRecordSize + 4, records[i].strong, 4);
  }
}

// Lays out length at 0, sub_block_check at 4 and hash at 8; LoadChunk reads the same layout back.
void ChunkBytes(const EL_ChunkRecord& chunk, uint8_t* out) {
  Store(out, chunk.length, 4);
  Store(out + 4, chunk.sub_block_check, 4);
  Store(out + 8, chunk.hash, 8);
}

EL_ChunkRecord LoadChunk(const uint8_t* at) {
  return {Load32(at), Load32(at + 4), Load64(at + 8)};
}

// The header's layout checks that need nothing but the header and the index size. Every sum is
// made where it cannot overflow: the count check bounds the file size below 2^56 first.
EL_ChunkIndexError CheckLayout(const EL_ChunkIndexHeader& h, uint64_t index_size) {
  // Example for the count check below: min_length 1000, max_length 4000 and file_size 10000 allow
  // chunk_count 3 through 10. Two chunks cover at most 8000 bytes, and eleven chunks would put ten
  // chunks of at least 1000 bytes before a nonempty last one, which is more than 10000.
  const EL_ChunkParams& p = h.params;
  if (!IsValidChunkParams(p))
    return EL_ChunkIndexError::BadParameters;
  // Every chunk but the last is at least min long, none longer than max, and only an empty
  // file has none.
  if ((h.file_size == 0) != (h.chunk_count == 0) ||
      uint64_t(h.chunk_count) * p.max_length < h.file_size ||
      (h.chunk_count != 0 && uint64_t(h.chunk_count - 1) * p.min_length >= h.file_size))
    return EL_ChunkIndexError::BadCount;
  // Every page but the last holds at least the minimum of records, none more than the maximum.
  if ((h.chunk_count == 0) != (h.page_count == 0) ||
      uint64_t(h.page_count) * p.page_max_records < h.chunk_count ||
      (h.page_count != 0 && uint64_t(h.page_count - 1) * p.page_min_records >= h.chunk_count))
    return EL_ChunkIndexError::BadPageCount;
  // Each chunk adds at most one short sub-block to those of the whole file cut evenly.
  const uint64_t least_blocks = SubBlockCount(h.file_size, p.sub_block_length);
  // The sections must follow each other in the fixed order header, page table, chunk table,
  // sub-blocks, each exactly as long as its record count gives, so no byte lies between two
  // sections or in two of them.
  if (h.page_table_offset != kChunkIndexHeaderSize ||
      h.page_table_size != uint64_t(h.page_count) * kPageRecordSize ||
      h.table_offset != h.page_table_offset + h.page_table_size ||
      h.table_size != uint64_t(h.chunk_count) * kChunkRecordSize ||
      h.sub_block_offset != h.table_offset + h.table_size ||
      h.sub_block_size % kSubBlockRecordSize != 0 ||
      h.sub_block_size / kSubBlockRecordSize < least_blocks ||
      h.sub_block_size / kSubBlockRecordSize > least_blocks + h.chunk_count)
    return EL_ChunkIndexError::BadLayout;
  // end is the whole size the header implies; a shorter index is Truncated and a longer one
  // TrailingBytes, so after this check index_size equals end.
  const uint64_t end = h.sub_block_offset + h.sub_block_size;
  if (index_size < end)
    return EL_ChunkIndexError::Truncated;
  if (index_size > end)
    return EL_ChunkIndexError::TrailingBytes;
  return EL_ChunkIndexError::None;
}

// The page table of a checked header: its check, then counts that partition the chunk table.
EL_ChunkIndexError ReadPageTable(const EL_ChunkIndexHeader& h, std::span<const uint8_t> bytes,
                                 std::vector<EL_PageRecord>& out) {
  // bytes must be exactly the page table, which is what ReadChunkIndexHead passes once it has
  // checked the head's size.
  if (bytes.size() != h.page_table_size)
    return EL_ChunkIndexError::Truncated;
  // The stored XXH3 check is compared before any page count is used.
  if (Xxh3(bytes.data(), bytes.size()) != h.page_table_check)
    return EL_ChunkIndexError::DamagedPageTable;
  std::vector<EL_PageRecord> pages(h.page_count);
  uint64_t records = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint8_t* at = bytes.data() + i * kPageRecordSize;
    pages[i].count = Load32(at);
    std::memcpy(pages[i].hash.data(), at + 4, pages[i].hash.size());
    const bool last = i + 1 == pages.size();
    // The same bounds the page rule gives: no page is empty or holds more than the maximum, and
    // only the last may hold fewer than the minimum.
    if (pages[i].count == 0 || pages[i].count > h.params.page_max_records ||
        (!last && pages[i].count < h.params.page_min_records))
      return EL_ChunkIndexError::BadPageCount;
    records += pages[i].count;
  }
  // The counts must split the chunk table exactly, because PageRanges lays the pages end to end
  // over it.
  if (records != h.chunk_count)
    return EL_ChunkIndexError::BadPageCount;
  out = std::move(pages);
  return EL_ChunkIndexError::None;
}

// Cuts chunk records into pages by the page rule.
std::vector<EL_PageRecord> PagesOf(const EL_ChunkParams& params,
                                   std::span<const EL_ChunkRecord> chunks) {
  // Each page gets its count and an empty hash, which StreamChunkIndex fills in. The file's last
  // chunk always ends a page, so no records are left over, and no chunks give no pages.
  std::vector<EL_PageRecord> pages;
  uint32_t count = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    ++count;
    if (PageEndsAfter(params, chunks[i], count, i + 1 == chunks.size())) {
      pages.push_back({count, {}});
      count = 0;
    }
  }
  return pages;
}

} // namespace

std::string_view ChunkIndexErrorText(EL_ChunkIndexError error) {
  switch (error) {
  case EL_ChunkIndexError::None:
    return "no error";
  case EL_ChunkIndexError::Truncated:
    return "the chunk index is cut short";
  case EL_ChunkIndexError::BadMagic:
    return "not a chunk index";
  case EL_ChunkIndexError::BadVersion:
    return "a chunk index of an unknown format version";
  case EL_ChunkIndexError::DamagedHeader:
    return "the chunk index header is damaged";
  case EL_ChunkIndexError::BadParameters:
    return "the chunk index names chunk lengths no chunker uses";
  case EL_ChunkIndexError::BadCount:
    return "the chunk count does not fit the file size";
  case EL_ChunkIndexError::BadLayout:
    return "the chunk index sections are out of place or of the wrong size";
  case EL_ChunkIndexError::TrailingBytes:
    return "bytes follow the last section of the chunk index";
  case EL_ChunkIndexError::DamagedPageTable:
    return "the page table of the chunk index is damaged";
  case EL_ChunkIndexError::BadPageCount:
    return "the pages of the chunk table do not add up to its records";
  case EL_ChunkIndexError::DamagedPage:
    return "a page of the chunk table is damaged";
  case EL_ChunkIndexError::BadPageCut:
    return "a page of the chunk table ends where its records do not end it";
  case EL_ChunkIndexError::BadChunkLength:
    return "a chunk length is outside the index's bounds";
  case EL_ChunkIndexError::SizeMismatch:
    return "the chunk lengths do not add up to the file size";
  case EL_ChunkIndexError::DamagedSubBlocks:
    return "the sub-block records of a chunk are damaged";
  case EL_ChunkIndexError::Unreadable:
    return "the chunk index could not be read";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to the enum.
  return "unknown chunk index error";
}

// The page hash is the first hash.size() bytes of the SHA-256 of the page's encoded chunk records;
// ReadPage recomputes it over the raw bytes it reads, so any changed byte is caught.
EL_PageHash PageHashOf(std::span<const uint8_t> records) {
  const EL_Sha256Digest digest =
      Sha256Of({reinterpret_cast<const char*>(records.data()), records.size()});
  EL_PageHash hash;
  std::copy_n(digest.begin(), hash.size(), hash.begin());
  return hash;
}

bool PageEndsAfter(const EL_ChunkParams& params, const EL_ChunkRecord& record, uint32_t count,
                   bool last_of_file) {
  // mask keeps the low page_cut_bits bits of a chunk's hash. With page_cut_bits 4 the mask is 15,
  // so once a page holds page_min_records records, a chunk whose hash ends in the hex digit 0
  // closes the page.
  const uint64_t mask = (uint64_t(1) << params.page_cut_bits) - 1;
  return last_of_file || count >= params.page_max_records ||
         (count >= params.page_min_records && (record.hash & mask) == 0);
}

bool StreamChunkIndex(
    const EL_ChunkParams& params, uint64_t file_size, std::span<const EL_ChunkRecord> chunks,
    const std::function<bool(size_t chunk, std::vector<EL_SubBlockRecord>& out)>& sub_blocks_of,
    const std::function<bool(std::span<const uint8_t>)>& sink) {
  // chunk_count is stored in 32 bits, hence the limit on chunks.size().
  if (chunks.size() > UINT32_MAX || !IsValidChunkParams(params))
    return false;
  const std::vector<EL_PageRecord> pages = PagesOf(params, chunks);
  // Recomputes from the lengths what the header will claim; total must equal file_size.
  uint64_t total = 0, blocks = 0;
  for (const EL_ChunkRecord& chunk : chunks) {
    total += chunk.length;
    blocks += SubBlockCount(chunk.length, params.sub_block_length);
  }
  // The header is filled in before its checks so that CheckLayout can apply the reader's rules to
  // exactly the size this call will emit.
  EL_ChunkIndexHeader h;
  h.file_size = file_size;
  h.chunk_count = uint32_t(chunks.size());
  h.page_count = uint32_t(pages.size());
  h.params = params;
  h.page_table_offset = kChunkIndexHeaderSize;
  h.page_table_size = pages.size() * kPageRecordSize;
  h.table_offset = h.page_table_offset + h.page_table_size;
  h.table_size = chunks.size() * kChunkRecordSize;
  h.sub_block_offset = h.table_offset + h.table_size;
  h.sub_block_size = blocks * kSubBlockRecordSize;
  if (total != file_size ||
      CheckLayout(h, h.sub_block_offset + h.sub_block_size) != EL_ChunkIndexError::None)
    return false;

  // The head needs every page's hash first; the chunk table is then written page by page.
  std::vector<uint8_t> head(ChunkIndexHeadSize(h));
  // table holds one page of encoded records at a time, both here and in the second pass below.
  std::vector<uint8_t> table;
  size_t first = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    table.resize(size_t(pages[i].count) * kChunkRecordSize);
    for (size_t k = 0; k < pages[i].count; ++k)
      ChunkBytes(chunks[first + k], table.data() + k * kChunkRecordSize);
    // Page record i: the count in four bytes, then the page hash at offset 4.
    uint8_t* at = head.data() + h.page_table_offset + i * kPageRecordSize;
    Store(at, pages[i].count, 4);
    const EL_PageHash hash = PageHashOf(table);
    std::copy(hash.begin(), hash.end(), at + 4);
    first += pages[i].count;
  }
  // The header fields go in after the page table because the page table check hashes the page
  // table already in head, and the header check must be computed last, over all the bytes before
  // it.
  uint8_t* b = head.data();
  std::copy(kChunkIndexMagic.begin(), kChunkIndexMagic.end(), b);
  Store(b + kVersionAt, kChunkIndexVersion, 4);
  Store(b + kCountAt, h.chunk_count, 4);
  Store(b + kFileSizeAt, file_size, 8);
  Store(b + kParamsAt, params.min_length, 4);
  Store(b + kParamsAt + 4, params.average_length, 4);
  Store(b + kParamsAt + 8, params.max_length, 4);
  Store(b + kParamsAt + 12, params.sub_block_length, 4);
  Store(b + kPageCountAt, h.page_count, 4);
  Store(b + kPageParamsAt, params.page_cut_bits, 4);
  Store(b + kPageParamsAt + 4, params.page_min_records, 4);
  Store(b + kPageParamsAt + 8, params.page_max_records, 4);
  Store(b + kPageTableOffsetAt, h.page_table_offset, 8);
  Store(b + kPageTableSizeAt, h.page_table_size, 8);
  Store(b + kTableOffsetAt, h.table_offset, 8);
  Store(b + kTableSizeAt, h.table_size, 8);
  Store(b + kSubBlockOffsetAt, h.sub_block_offset, 8);
  Store(b + kSubBlockSizeAt, h.sub_block_size, 8);
  Store(b + kPageTableCheckAt, Xxh3(b + h.page_table_offset, h.page_table_size), 8);
  Store(b + kHeaderCheckAt, Xxh3(b, kHeaderCheckAt), 8);
  // The head goes to the sink as one piece. A false return from any sink call stops writing, and
  // pieces already passed stay with the sink.
  if (!sink(head))
    return false;

  // Second pass: the same page cuts encode the records again, so each piece sent is exactly the
  // bytes whose hash went into the page table.
  first = 0;
  for (const EL_PageRecord& page : pages) {
    table.resize(size_t(page.count) * kChunkRecordSize);
    for (size_t k = 0; k < page.count; ++k)
      ChunkBytes(chunks[first + k], table.data() + k * kChunkRecordSize);
    if (!sink(table))
      return false;
    first += page.count;
  }
  std::vector<EL_SubBlockRecord> records;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // chunk i's sub-blocks must number what its length gives and must hash to its sub_block_check,
    // otherwise nothing more is written.
    if (!sub_blocks_of(i, records) ||
        records.size() != SubBlockCount(chunks[i].length, params.sub_block_length))
      return false;
    SubBlockBytes(records, bytes);
    if (uint32_t(Xxh3(bytes.data(), bytes.size())) != chunks[i].sub_block_check || !sink(bytes))
      return false;
  }
  return true;
}

std::optional<std::string> WriteChunkIndex(const EL_ChunkParams& params, uint64_t file_size,
                                           std::span<const EL_ChunkRecord> chunks,
                                           std::span<const EL_SubBlockRecord> sub_blocks) {
  // The sub-block checks come from the records; where each chunk's records start follows from
  // the lengths.
  if (!IsValidChunkParams(params))
    return std::nullopt;
  // checked replaces each chunk's sub_block_check with the one computed from its records;
  // starts[i] is where chunk i's records begin in sub_blocks.
  std::vector<EL_ChunkRecord> checked(chunks.begin(), chunks.end());
  std::vector<size_t> starts(chunks.size());
  std::vector<uint8_t> bytes;
  size_t next_block = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const uint64_t count = SubBlockCount(chunks[i].length, params.sub_block_length);
    // A subtraction, because next_block never exceeds sub_blocks.size(), so it cannot wrap.
    // Example: with 3 records given, a first chunk needing 2 and a second needing 2, the check 2 >
    // 3 - 2 refuses the second.
    if (count > sub_blocks.size() - next_block)
      return std::nullopt;
    SubBlockBytes(sub_blocks.subspan(next_block, count), bytes);
    checked[i].sub_block_check = uint32_t(Xxh3(bytes.data(), bytes.size()));
    starts[i] = next_block;
    next_block += count;
  }
  // Records left over mean the list and the lengths disagree.
  if (next_block != sub_blocks.size())
    return std::nullopt;
  std::string out;
  // Both callbacks always succeed, so this call fails only on StreamChunkIndex's own checks.
  const bool written = StreamChunkIndex(
      params, file_size, checked,
      [&](size_t i, std::vector<EL_SubBlockRecord>& records) {
        const size_t count = SubBlockCount(checked[i].length, params.sub_block_length);
        records.assign(sub_blocks.begin() + starts[i], sub_blocks.begin() + starts[i] + count);
        return true;
      },
      [&](std::span<const uint8_t> piece) {
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      });
  if (!written)
    return std::nullopt;

  // What the writer was given must read back: a record list that lies is no index.
  EL_ChunkIndex check;
  // The read-back catches, for example, a chunk shorter than min_length or longer than max_length,
  // which StreamChunkIndex does not test.
  if (ReadChunkIndex(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()), check) !=
      EL_ChunkIndexError::None)
    return std::nullopt;
  return out;
}

EL_ChunkIndexError ReadChunkIndexHeader(std::span<const uint8_t> bytes, uint64_t index_size,
                                        EL_ChunkIndexHeader& out) {
  // bytes may be longer than the header; only its first kChunkIndexHeaderSize bytes are read.
  if (bytes.size() < kChunkIndexHeaderSize || index_size < kChunkIndexHeaderSize)
    return EL_ChunkIndexError::Truncated;
  const uint8_t* b = bytes.data();
  if (!std::equal(kChunkIndexMagic.begin(), kChunkIndexMagic.end(), b))
    return EL_ChunkIndexError::BadMagic;
  // The version is compared before the header check, so an index of another format reports
  // BadVersion, not DamagedHeader.
  if (Load32(b + kVersionAt) != kChunkIndexVersion)
    return EL_ChunkIndexError::BadVersion;
  if (Load64(b + kHeaderCheckAt) != Xxh3(b, kHeaderCheckAt))
    return EL_ChunkIndexError::DamagedHeader;
  EL_ChunkIndexHeader h;
  h.chunk_count = Load32(b + kCountAt);
  h.file_size = Load64(b + kFileSizeAt);
  h.params.min_length = Load32(b + kParamsAt);
  h.params.average_length = Load32(b + kParamsAt + 4);
  h.params.max_length = Load32(b + kParamsAt + 8);
  h.params.sub_block_length = Load32(b + kParamsAt + 12);
  h.page_count = Load32(b + kPageCountAt);
  h.params.page_cut_bits = Load32(b + kPageParamsAt);
  h.params.page_min_records = Load32(b + kPageParamsAt + 4);
  h.params.page_max_records = Load32(b + kPageParamsAt + 8);
  h.page_table_offset = Load64(b + kPageTableOffsetAt);
  h.page_table_size = Load64(b + kPageTableSizeAt);
  h.table_offset = Load64(b + kTableOffsetAt);
  h.table_size = Load64(b + kTableSizeAt);
  h.sub_block_offset = Load64(b + kSubBlockOffsetAt);
  h.sub_block_size = Load64(b + kSubBlockSizeAt);
  h.page_table_check = Load64(b + kPageTableCheckAt);
  // out is written only when the layout passes.
  const EL_ChunkIndexError error = CheckLayout(h, index_size);
  if (error == EL_ChunkIndexError::None)
    out = h;
  return error;
}

EL_ChunkIndexError ReadChunkIndexHead(std::span<const uint8_t> bytes, uint64_t index_size,
                                      EL_ChunkIndexHead& out) {
  EL_ChunkIndexHead head;
  EL_ChunkIndexError error = ReadChunkIndexHeader(bytes, index_size, head.header);
  if (error != EL_ChunkIndexError::None)
    return error;
  const EL_ChunkIndexHeader& h = head.header;
  // bytes must be exactly the head, while index_size still stands for the whole index.
  if (bytes.size() < ChunkIndexHeadSize(h))
    return EL_ChunkIndexError::Truncated;
  if (bytes.size() > ChunkIndexHeadSize(h))
    return EL_ChunkIndexError::TrailingBytes;
  error = ReadPageTable(h, bytes.subspan(h.page_table_offset), head.pages);
  if (error == EL_ChunkIndexError::None)
    out = std::move(head);
  return error;
}

std::vector<EL_IndexRange> PageRanges(const EL_ChunkIndexHead& head) {
  std::vector<EL_IndexRange> ranges;
  ranges.reserve(head.pages.size());
  // Offsets are absolute in the index. With table_offset 200, pages of 3 and 2 records and a
  // record size R, the ranges are {200, 3R} and {200 + 3R, 2R}.
  uint64_t offset = head.header.table_offset;
  for (const EL_PageRecord& page : head.pages) {
    ranges.push_back({offset, uint64_t(page.count) * kChunkRecordSize});
    offset += ranges.back().size;
  }
  return ranges;
}

EL_ChunkIndexError ReadPage(const EL_ChunkIndexHeader& header, const EL_PageRecord& page, bool last,
                            std::span<const uint8_t> bytes, std::vector<EL_ChunkRecord>& out) {
  const EL_ChunkParams& p = header.params;
  // Checked again here as well as in ReadPageTable, so that any page record passed in bounds the
  // allocation below.
  if (page.count == 0 || page.count > p.page_max_records)
    return EL_ChunkIndexError::BadPageCount;
  if (bytes.size() != uint64_t(page.count) * kChunkRecordSize)
    return EL_ChunkIndexError::Truncated;
  // The hash is compared before any record is decoded.
  if (PageHashOf(bytes) != page.hash)
    return EL_ChunkIndexError::DamagedPage;
  std::vector<EL_ChunkRecord> chunks(page.count);
  // Each record's position i + 1 goes to PageEndsAfter just as the writer counted it. In a
  // 5-record page, positions 1 to 4 must not end the page and position 5 must, so a page cut
  // short, or run on past a cutting record, is refused.
  for (uint32_t i = 0; i < page.count; ++i) {
    EL_ChunkRecord& chunk = chunks[i];
    chunk = LoadChunk(bytes.data() + size_t(i) * kChunkRecordSize);
    // Only the file's last chunk may be shorter than min_length.
    const bool last_of_file = last && i + 1 == page.count;
    if (chunk.length == 0 || chunk.length > p.max_length ||
        (!last_of_file && chunk.length < p.min_length))
      return EL_ChunkIndexError::BadChunkLength;
    // The page ends after its last record and after no other: the rule is the writer's.
    if (PageEndsAfter(p, chunk, i + 1, last_of_file) != (i + 1 == page.count))
      return EL_ChunkIndexError::BadPageCut;
  }
  out = std::move(chunks);
  return EL_ChunkIndexError::None;
}

EL_ChunkIndexError CheckChunkTable(const EL_ChunkIndexHeader& header,
                                   std::span<const EL_ChunkRecord> chunks) {
  if (chunks.size() != header.chunk_count)
    return EL_ChunkIndexError::BadPageCount;
  // At most 2^32 lengths of at most 2^24 each: no overflow.
  uint64_t total = 0, blocks = 0;
  for (const EL_ChunkRecord& chunk : chunks) {
    total += chunk.length;
    blocks += SubBlockCount(chunk.length, header.params.sub_block_length);
  }
  // CheckLayout only bounded sub_block_size; here it must equal exactly what the lengths give,
  // which keeps SubBlockRanges inside the section.
  if (total != header.file_size)
    return EL_ChunkIndexError::SizeMismatch;
  if (blocks * kSubBlockRecordSize != header.sub_block_size)
    return EL_ChunkIndexError::BadLayout;
  return EL_ChunkIndexError::None;
}

EL_ChunkIndexError ReadChunkTable(const EL_ChunkIndexHead& head, std::span<const uint8_t> table,
                                  std::vector<EL_ChunkRecord>& out) {
  if (table.size() != head.header.table_size)
    return EL_ChunkIndexError::Truncated;
  std::vector<EL_ChunkRecord> chunks, page;
  chunks.reserve(head.header.chunk_count);
  const std::vector<EL_IndexRange> ranges = PageRanges(head);
  for (size_t i = 0; i < head.pages.size(); ++i) {
    // ranges hold absolute offsets; subtracting table_offset turns them into positions inside
    // table.
    const EL_ChunkIndexError error =
        ReadPage(head.header, head.pages[i], i + 1 == head.pages.size(),
                 table.subspan(ranges[i].offset - head.header.table_offset, ranges[i].size), page);
    if (error != EL_ChunkIndexError::None)
      return error;
    chunks.insert(chunks.end(), page.begin(), page.end());
  }
  const EL_ChunkIndexError error = CheckChunkTable(head.header, chunks);
  if (error == EL_ChunkIndexError::None)
    out = std::move(chunks);
  return error;
}

std::vector<EL_IndexRange> SubBlockRanges(const EL_ChunkIndexHeader& header,
                                          std::span<const EL_ChunkRecord> chunks) {
  std::vector<EL_IndexRange> ranges;
  ranges.reserve(chunks.size());
  // Each chunk's records follow the previous chunk's, sized by its length, so the ranges fill the
  // section exactly only for chunks that passed CheckChunkTable.
  uint64_t offset = header.sub_block_offset;
  for (const EL_ChunkRecord& chunk : chunks) {
    const uint64_t size =
        SubBlockCount(chunk.length, header.params.sub_block_length) * kSubBlockRecordSize;
    ranges.push_back({offset, size});
    offset += size;
  }
  return ranges;
}

EL_ChunkIndexError ReadSubBlocks(const EL_ChunkIndexHeader& header, const EL_ChunkRecord& chunk,
                                 std::span<const uint8_t> bytes,
                                 std::vector<EL_SubBlockRecord>& out) {
  if (bytes.size() !=
      SubBlockCount(chunk.length, header.params.sub_block_length) * kSubBlockRecordSize)
    return EL_ChunkIndexError::Truncated;
  // The check is the low 32 bits of XXH3 over the raw record bytes, the same value WriteChunkIndex
  // stores in the chunk record.
  if (uint32_t(Xxh3(bytes.data(), bytes.size())) != chunk.sub_block_check)
    return EL_ChunkIndexError::DamagedSubBlocks;
  std::vector<EL_SubBlockRecord> records(bytes.size() / kSubBlockRecordSize);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].rolling = Load32(bytes.data() + i * kSubBlockRecordSize);
    records[i].strong = Load32(bytes.data() + i * kSubBlockRecordSize + 4);
  }
  out = std::move(records);
  return EL_ChunkIndexError::None;
}

EL_ChunkIndexError ReadChunkIndex(std::span<const uint8_t> index, EL_ChunkIndex& out) {
  EL_ChunkIndexHead head;
  EL_ChunkIndexHeader header;
  // The header alone gives the head's size; the head is then read from exactly that prefix, which
  // runs the header checks again.
  EL_ChunkIndexError error = ReadChunkIndexHeader(index, index.size(), header);
  if (error != EL_ChunkIndexError::None)
    return error;
  error = ReadChunkIndexHead(index.first(ChunkIndexHeadSize(header)), index.size(), head);
  if (error != EL_ChunkIndexError::None)
    return error;
  EL_ChunkIndex read;
  read.header = head.header;
  const EL_ChunkIndexHeader& h = read.header;
  // CheckLayout has tied table_offset and table_size to index.size(), so this subspan stays inside
  // the index.
  error = ReadChunkTable(head, index.subspan(h.table_offset, h.table_size), read.chunks);
  if (error != EL_ChunkIndexError::None)
    return error;
  read.pages = std::move(head.pages);
  read.sub_blocks.reserve(h.sub_block_size / kSubBlockRecordSize);
  // The sub-block offsets come from the chunk lengths just read and checked.
  const std::vector<EL_IndexRange> ranges = SubBlockRanges(h, read.chunks);
  std::vector<EL_SubBlockRecord> records;
  for (size_t i = 0; i < read.chunks.size(); ++i) {
    error =
        ReadSubBlocks(h, read.chunks[i], index.subspan(ranges[i].offset, ranges[i].size), records);
    if (error != EL_ChunkIndexError::None)
      return error;
    read.sub_blocks.insert(read.sub_blocks.end(), records.begin(), records.end());
  }
  out = std::move(read);
  return EL_ChunkIndexError::None;
}

EL_ChunkIndexError
ReadChunkIndexFrom(const std::function<bool(uint64_t offset, std::span<uint8_t> out)>& read,
                   uint64_t index_size, EL_ChunkIndex& out) {
  // Every size read here was checked against index_size by the reader before it.
  if (index_size < kChunkIndexHeaderSize)
    return EL_ChunkIndexError::Truncated;
  std::vector<uint8_t> bytes(kChunkIndexHeaderSize);
  // A true return from read is taken to mean bytes was filled from the given offset.
  if (!read(0, bytes))
    return EL_ChunkIndexError::Unreadable;
  EL_ChunkIndex index;
  EL_ChunkIndexError error = ReadChunkIndexHeader(bytes, index_size, index.header);
  if (error != EL_ChunkIndexError::None)
    return error;
  const EL_ChunkIndexHeader& h = index.header;
  // The head is read again from offset 0 because ReadChunkIndexHead needs the header and the page
  // table in one buffer.
  bytes.resize(ChunkIndexHeadSize(h));
  if (!read(0, bytes))
    return EL_ChunkIndexError::Unreadable;
  EL_ChunkIndexHead head;
  if ((error = ReadChunkIndexHead(bytes, index_size, head)) != EL_ChunkIndexError::None)
    return error;
  const std::vector<EL_IndexRange> pages = PageRanges(head);
  std::vector<EL_ChunkRecord> page;
  index.chunks.reserve(h.chunk_count);
  // Only one page is held at a time, so each read here is at most page_max_records records long.
  for (size_t i = 0; i < pages.size(); ++i) {
    bytes.resize(pages[i].size);
    if (!read(pages[i].offset, bytes))
      return EL_ChunkIndexError::Unreadable;
    if ((error = ReadPage(h, head.pages[i], i + 1 == pages.size(), bytes, page)) !=
        EL_ChunkIndexError::None)
      return error;
    index.chunks.insert(index.chunks.end(), page.begin(), page.end());
  }
  if ((error = CheckChunkTable(h, index.chunks)) != EL_ChunkIndexError::None)
    return error;
  index.pages = std::move(head.pages);
  index.sub_blocks.reserve(h.sub_block_size / kSubBlockRecordSize);
  std::vector<EL_SubBlockRecord> records;
  // offset walks the sub-block section chunk by chunk, as SubBlockRanges does; CheckChunkTable
  // above made the sizes add up to sub_block_size.
  uint64_t offset = h.sub_block_offset;
  for (const EL_ChunkRecord& chunk : index.chunks) {
    bytes.resize(SubBlockCount(chunk.length, h.params.sub_block_length) * kSubBlockRecordSize);
    if (!read(offset, bytes))
      return EL_ChunkIndexError::Unreadable;
    if ((error = ReadSubBlocks(h, chunk, bytes, records)) != EL_ChunkIndexError::None)
      return error;
    index.sub_blocks.insert(index.sub_blocks.end(), records.begin(), records.end());
    offset += bytes.size();
  }
  out = std::move(index);
  return EL_ChunkIndexError::None;
}
