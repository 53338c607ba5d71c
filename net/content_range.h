// The Content-Range of a 206 reply (or of one part of a multipart/byteranges reply), read
// strictly, and the check of it against the range a resumed download asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct EL_ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;             // inclusive, >= first
  std::optional<uint64_t> total; // none for "*"
};

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"; the unit in any letter case, then blanks, nothing
// else around), with LAST >= FIRST and LAST < TOTAL; none for anything else.
std::optional<EL_ContentRange> ParseContentRange(std::string_view content_range);

// True when content_range (as ParseContentRange reads it) is exactly the rest of the file from
// `from`, carried in `length` bytes. Anything else would put the bytes at the wrong place or leave
// the file short.
bool IsRestOfFile(std::string_view content_range, uint64_t from, uint64_t length);
