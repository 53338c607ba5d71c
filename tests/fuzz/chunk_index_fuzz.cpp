// The chunk index reader: any bytes are refused or read without reading outside them, an index it
// accepts is exactly what the writer makes of the records it read (one form per content), and the
// piece-by-piece reading of a launcher (head, pages, sub-blocks) agrees with the whole reading.
#include "delta/chunk_index.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  EL_ChunkIndex index;
  const EL_ChunkIndexError whole = ReadChunkIndex(bytes, index);

  EL_ChunkIndexHeader header;
  EL_ChunkIndexError pieces = ReadChunkIndexHeader(bytes, size, header);
  EL_ChunkIndexHead head;
  if (pieces == EL_ChunkIndexError::None) {
    FUZZ_CHECK(header.sub_block_offset + header.sub_block_size == size);
    pieces = ReadChunkIndexHead(bytes.first(ChunkIndexHeadSize(header)), size, head);
  }
  std::vector<EL_ChunkRecord> chunks;
  if (pieces == EL_ChunkIndexError::None) {
    const std::vector<EL_IndexRange> ranges = PageRanges(head);
    std::vector<EL_ChunkRecord> page;
    for (size_t i = 0; i < ranges.size() && pieces == EL_ChunkIndexError::None; ++i) {
      FUZZ_CHECK(ranges[i].offset + ranges[i].size <= header.sub_block_offset);
      pieces = ReadPage(header, head.pages[i], i + 1 == ranges.size(),
                        bytes.subspan(ranges[i].offset, ranges[i].size), page);
      chunks.insert(chunks.end(), page.begin(), page.end());
    }
    if (pieces == EL_ChunkIndexError::None)
      pieces = CheckChunkTable(header, chunks);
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

  // Read through a callback, as a launcher reads its local index from disk: the same verdict.
  EL_ChunkIndex streamed;
  const EL_ChunkIndexError from = ReadChunkIndexFrom(
      [&](uint64_t offset, std::span<uint8_t> out) {
        FUZZ_CHECK(offset <= size && out.size() <= size - offset);
        std::copy_n(data + offset, out.size(), out.data());
        return true;
      },
      size, streamed);
  FUZZ_CHECK(from == whole);
  if (from == EL_ChunkIndexError::None)
    FUZZ_CHECK(streamed.chunks == index.chunks && streamed.sub_blocks == index.sub_blocks &&
               streamed.pages == index.pages);

  if (whole == EL_ChunkIndexError::None) {
    FUZZ_CHECK(index.header == header && index.chunks == chunks && index.pages == head.pages);
    const std::optional<std::string> again = WriteChunkIndex(
        index.header.params, index.header.file_size, index.chunks, index.sub_blocks);
    FUZZ_CHECK(again && again->size() == size && std::memcmp(again->data(), data, size) == 0);
  }
  return 0;
}
