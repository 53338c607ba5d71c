#include "delta/chunk_index.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the header's fields.
constexpr size_t kVersionAt = 8;
constexpr size_t kCountAt = 12;
constexpr size_t kFileSizeAt = 16;
constexpr size_t kParamsAt = 24; // min, average, max, sub-block length
constexpr size_t kTableOffsetAt = 40;
constexpr size_t kTableSizeAt = 48;
constexpr size_t kSubBlockOffsetAt = 56;
constexpr size_t kSubBlockSizeAt = 64;
constexpr size_t kTableCheckAt = 72;
constexpr size_t kHeaderCheckAt = 80;
static_assert(kHeaderCheckAt + 8 == kChunkIndexHeaderSize);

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

void Store(std::string& out, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i)
    out[at + i] = char(uint8_t(value >> (8 * i)));
}

uint64_t Xxh3(const void* data, size_t size) {
  return XXH3_64bits(data, size);
}

std::string SubBlockBytes(std::span<const EL_SubBlockRecord> records) {
  std::string out(records.size() * kSubBlockRecordSize, '\0');
  for (size_t i = 0; i < records.size(); ++i) {
    Store(out, i * kSubBlockRecordSize, records[i].rolling, 4);
    Store(out, i * kSubBlockRecordSize + 4, records[i].strong, 4);
  }
  return out;
}

// The header's layout checks that need nothing but the header and the index size. Every sum is
// made where it cannot overflow: the count check bounds the file size below 2^56 first.
EL_ChunkIndexError CheckLayout(const EL_ChunkIndexHeader& h, uint64_t index_size) {
  const EL_ChunkParams& p = h.params;
  if (!IsValidChunkParams(p))
    return EL_ChunkIndexError::BadParameters;
  // Every chunk but the last is at least min long, none longer than max, and only an empty
  // file has none.
  if ((h.file_size == 0) != (h.chunk_count == 0) ||
      uint64_t(h.chunk_count) * p.max_length < h.file_size ||
      (h.chunk_count != 0 && uint64_t(h.chunk_count - 1) * p.min_length >= h.file_size))
    return EL_ChunkIndexError::BadCount;
  // Each chunk adds at most one short sub-block to those of the whole file cut evenly.
  const uint64_t least_blocks = SubBlockCount(h.file_size, p.sub_block_length);
  if (h.table_offset != kChunkIndexHeaderSize ||
      h.table_size != uint64_t(h.chunk_count) * kChunkRecordSize ||
      h.sub_block_offset != h.table_offset + h.table_size ||
      h.sub_block_size % kSubBlockRecordSize != 0 ||
      h.sub_block_size / kSubBlockRecordSize < least_blocks ||
      h.sub_block_size / kSubBlockRecordSize > least_blocks + h.chunk_count)
    return EL_ChunkIndexError::BadLayout;
  const uint64_t end = h.sub_block_offset + h.sub_block_size;
  if (index_size < end)
    return EL_ChunkIndexError::Truncated;
  if (index_size > end)
    return EL_ChunkIndexError::TrailingBytes;
  return EL_ChunkIndexError::None;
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
  case EL_ChunkIndexError::DamagedTable:
    return "the chunk table is damaged";
  case EL_ChunkIndexError::BadChunkLength:
    return "a chunk length is outside the index's bounds";
  case EL_ChunkIndexError::SizeMismatch:
    return "the chunk lengths do not add up to the file size";
  case EL_ChunkIndexError::DamagedSubBlocks:
    return "the sub-block records of a chunk are damaged";
  }
  return "unknown chunk index error";
}

std::optional<std::string> WriteChunkIndex(const EL_ChunkParams& params, uint64_t file_size,
                                           std::span<const EL_ChunkRecord> chunks,
                                           std::span<const EL_SubBlockRecord> sub_blocks) {
  if (chunks.size() > UINT32_MAX)
    return std::nullopt;
  EL_ChunkIndexHeader header;
  header.file_size = file_size;
  header.chunk_count = uint32_t(chunks.size());
  header.params = params;
  header.table_offset = kChunkIndexHeaderSize;
  header.table_size = chunks.size() * kChunkRecordSize;
  header.sub_block_offset = header.table_offset + header.table_size;
  header.sub_block_size = sub_blocks.size() * kSubBlockRecordSize;

  std::string out(header.sub_block_offset + header.sub_block_size, '\0');
  size_t next_block = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const uint64_t count = SubBlockCount(chunks[i].length, params.sub_block_length);
    if (count > sub_blocks.size() - next_block)
      return std::nullopt;
    const std::string records = SubBlockBytes(sub_blocks.subspan(next_block, count));
    const size_t at = header.table_offset + i * kChunkRecordSize;
    Store(out, at, chunks[i].length, 4);
    Store(out, at + 4, uint32_t(Xxh3(records.data(), records.size())), 4);
    Store(out, at + 8, chunks[i].hash, 8);
    std::memcpy(out.data() + header.sub_block_offset + next_block * kSubBlockRecordSize,
                records.data(), records.size());
    next_block += count;
  }
  if (next_block != sub_blocks.size())
    return std::nullopt;

  std::memcpy(out.data(), kChunkIndexMagic.data(), kChunkIndexMagic.size());
  Store(out, kVersionAt, kChunkIndexVersion, 4);
  Store(out, kCountAt, header.chunk_count, 4);
  Store(out, kFileSizeAt, file_size, 8);
  Store(out, kParamsAt, params.min_length, 4);
  Store(out, kParamsAt + 4, params.average_length, 4);
  Store(out, kParamsAt + 8, params.max_length, 4);
  Store(out, kParamsAt + 12, params.sub_block_length, 4);
  Store(out, kTableOffsetAt, header.table_offset, 8);
  Store(out, kTableSizeAt, header.table_size, 8);
  Store(out, kSubBlockOffsetAt, header.sub_block_offset, 8);
  Store(out, kSubBlockSizeAt, header.sub_block_size, 8);
  Store(out, kTableCheckAt, Xxh3(out.data() + header.table_offset, header.table_size), 8);
  Store(out, kHeaderCheckAt, Xxh3(out.data(), kHeaderCheckAt), 8);

  // What the writer was given must read back: a record list that lies is no index.
  EL_ChunkIndex check;
  if (ReadChunkIndex(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()), check) !=
      EL_ChunkIndexError::None)
    return std::nullopt;
  return out;
}

EL_ChunkIndexError ReadChunkIndexHeader(std::span<const uint8_t> bytes, uint64_t index_size,
                                        EL_ChunkIndexHeader& out) {
  if (bytes.size() < kChunkIndexHeaderSize || index_size < kChunkIndexHeaderSize)
    return EL_ChunkIndexError::Truncated;
  const uint8_t* b = bytes.data();
  if (!std::equal(kChunkIndexMagic.begin(), kChunkIndexMagic.end(), b))
    return EL_ChunkIndexError::BadMagic;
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
  h.table_offset = Load64(b + kTableOffsetAt);
  h.table_size = Load64(b + kTableSizeAt);
  h.sub_block_offset = Load64(b + kSubBlockOffsetAt);
  h.sub_block_size = Load64(b + kSubBlockSizeAt);
  h.table_check = Load64(b + kTableCheckAt);
  const EL_ChunkIndexError error = CheckLayout(h, index_size);
  if (error == EL_ChunkIndexError::None)
    out = h;
  return error;
}

EL_ChunkIndexError ReadChunkTable(const EL_ChunkIndexHeader& header, std::span<const uint8_t> table,
                                  std::vector<EL_ChunkRecord>& out) {
  if (table.size() != header.table_size)
    return EL_ChunkIndexError::Truncated;
  if (Xxh3(table.data(), table.size()) != header.table_check)
    return EL_ChunkIndexError::DamagedTable;
  const EL_ChunkParams& p = header.params;
  std::vector<EL_ChunkRecord> chunks(header.chunk_count);
  uint64_t total = 0, blocks = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const uint8_t* at = table.data() + i * kChunkRecordSize;
    EL_ChunkRecord& chunk = chunks[i];
    chunk.length = Load32(at);
    chunk.sub_block_check = Load32(at + 4);
    chunk.hash = Load64(at + 8);
    const bool last = i + 1 == chunks.size();
    if (chunk.length == 0 || chunk.length > p.max_length || (!last && chunk.length < p.min_length))
      return EL_ChunkIndexError::BadChunkLength;
    // At most 2^32 lengths of at most 2^24 each: no overflow.
    total += chunk.length;
    blocks += SubBlockCount(chunk.length, p.sub_block_length);
  }
  if (total != header.file_size)
    return EL_ChunkIndexError::SizeMismatch;
  if (blocks * kSubBlockRecordSize != header.sub_block_size)
    return EL_ChunkIndexError::BadLayout;
  out = std::move(chunks);
  return EL_ChunkIndexError::None;
}

std::vector<EL_IndexRange> SubBlockRanges(const EL_ChunkIndexHeader& header,
                                          std::span<const EL_ChunkRecord> chunks) {
  std::vector<EL_IndexRange> ranges;
  ranges.reserve(chunks.size());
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
  EL_ChunkIndex read;
  EL_ChunkIndexError error = ReadChunkIndexHeader(index, index.size(), read.header);
  if (error != EL_ChunkIndexError::None)
    return error;
  const EL_ChunkIndexHeader& h = read.header;
  error = ReadChunkTable(h, index.subspan(h.table_offset, h.table_size), read.chunks);
  if (error != EL_ChunkIndexError::None)
    return error;
  read.sub_blocks.reserve(h.sub_block_size / kSubBlockRecordSize);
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
