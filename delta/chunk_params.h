// The lengths a file is cut by: chunks between a minimum and a maximum, cut by content at about
// the average, and the sub-blocks each chunk is divided into for finding moved data inside it.
// The chunk table is cut into pages the same way, by the chunks' hashes, so that a launcher
// fetches only the pages its own index lacks. The parameters travel in every chunk index, so a
// launcher cuts its own copy the same way.
#pragma once

#include <cstdint>

struct EL_ChunkParams {
  uint32_t min_length = 16 * 1024;
  uint32_t average_length = 64 * 1024; // a power of two
  uint32_t max_length = 256 * 1024;
  uint32_t sub_block_length = 2 * 1024;
  // A page ends after a chunk whose hash has its low page_cut_bits clear, once it holds at least
  // page_min_records; it never holds more than page_max_records. About 80 records (1.25 KiB) a
  // page with these.
  uint32_t page_cut_bits = 6;
  uint32_t page_min_records = 16;
  uint32_t page_max_records = 256;

  bool operator==(const EL_ChunkParams&) const = default;
};

// The gear hash sees the last 64 bytes; a chunk is never shorter than that window (bar the last
// one of a file), so every cut depends on content alone.
inline constexpr uint32_t kGearWindow = 64;
// Bounds what a reader of a hostile index or a chunker of a huge file ever buffers.
inline constexpr uint32_t kMaxChunkLength = 16 * 1024 * 1024;
inline constexpr uint32_t kMaxPageRecords = 4096;
inline constexpr uint32_t kMaxPageCutBits = 16;

// The parameters the chunker can work with: kGearWindow <= sub_block_length <= min_length <
// average_length < max_length <= kMaxChunkLength, and the average a power of two from 256 on;
// pages of 1 <= page_min_records <= page_max_records <= kMaxPageRecords, cut on 1 to
// kMaxPageCutBits bits.
constexpr bool IsValidChunkParams(const EL_ChunkParams& p) {
  const bool power_of_two =
      p.average_length != 0 && (p.average_length & (p.average_length - 1)) == 0;
  return power_of_two && p.average_length >= 256 && kGearWindow <= p.sub_block_length &&
         p.sub_block_length <= p.min_length && p.min_length < p.average_length &&
         p.average_length < p.max_length && p.max_length <= kMaxChunkLength &&
         p.page_cut_bits >= 1 && p.page_cut_bits <= kMaxPageCutBits && p.page_min_records >= 1 &&
         p.page_min_records <= p.page_max_records && p.page_max_records <= kMaxPageRecords;
}
