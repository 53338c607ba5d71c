// The check of a 206 reply's Content-Range against the range a resumed download asked for.
#pragma once

#include <cstdint>
#include <string_view>

// True when content_range ("bytes START-END/TOTAL", TOTAL may be "*"; the unit in any letter
// case, then exactly blanks) is exactly the rest of the file from `from`, carried in `length`
// bytes. Anything else would put the bytes at the wrong place or leave the file short.
bool IsRestOfFile(std::string_view content_range, uint64_t from, uint64_t length);
