// The chunk index reader: any bytes are refused or read without reading outside them, an index it
// accepts is exactly what the writer makes of the records it read (one form per content), and the
// piece-by-piece reading of a launcher agrees with the whole reading.
#include "delta/chunk_index.h"
#include "fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  EL_ChunkIndex index;
  const EL_ChunkIndexError whole = ReadChunkIndex(bytes, index);

  EL_ChunkIndexHeader header;
  EL_ChunkIndexError pieces = ReadChunkIndexHeader(bytes, size, header);
  std::vector<EL_ChunkRecord> chunks;
  if (pieces == EL_ChunkIndexError::None) {
    FUZZ_CHECK(header.sub_block_offset + header.sub_block_size == size);
    pieces = ReadChunkTable(header, bytes.subspan(header.table_offset, header.table_size), chunks);
  }
  if (pieces == EL_ChunkIndexError::None) {
    const std::vector<EL_IndexRange> ranges = SubBlockRanges(header, chunks);
    std::vector<EL_SubBlockRecord> records;
    for (size_t i = 0; i < chunks.size() && pieces == EL_ChunkIndexError::None; ++i) {
      FUZZ_CHECK(ranges[i].offset + ranges[i].size <= size);
      pieces = ReadSubBlocks(header, chunks[i], bytes.subspan(ranges[i].offset, ranges[i].size),
                             records);
    }
  }
  FUZZ_CHECK(pieces == whole);

  if (whole == EL_ChunkIndexError::None) {
    FUZZ_CHECK(index.header == header && index.chunks == chunks);
    const std::optional<std::string> again = WriteChunkIndex(
        index.header.params, index.header.file_size, index.chunks, index.sub_blocks);
    FUZZ_CHECK(again && again->size() == size && std::memcmp(again->data(), data, size) == 0);
  }
  return 0;
}
