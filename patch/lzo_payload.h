// The ".lz" payload a publisher may serve instead of a file: a 32-bit little-endian unpacked
// size N, then one LZO1X stream that may give fewer than N bytes (more is damage). A file whose
// list name lacks the suffix while its served name has it is unpacked as it streams in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// N, or nullopt when the payload is shorter than its header.
std::optional<uint32_t> LzoStatedSize(std::string_view payload);
// Unpacks the stream into out, which has room for capacity bytes. The count written, or nullopt
// when the stream is damaged or would give more than capacity.
std::optional<size_t> UnpackLzoStream(std::string_view payload, unsigned char* out,
                                      size_t capacity);
// The whole payload unpacked into content. False for a damaged payload, and for one whose stated
// size exceeds limit: the size comes from the server, and memory for it is taken before the
// stream is read.
bool UnpackLzo(std::string_view payload, uint64_t limit, std::string& content);
