// "ostrel-publish lz IN OUT": packs a file as the launcher's ".lz" payload: the unpacked size as
// a 32-bit little-endian number, then one LZO1X stream made with the strongest LZO1X compressor
// (lzo1x_999), so that players download as little as the format allows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// The payload of content; nullopt when content is 4 GiB or more (the size field cannot hold it)
// or the compressor fails.
std::optional<std::string> PackLz(std::string_view content);

// Reads in, writes its payload to out (complete or not at all). False with the reason on errors.
bool PublishLz(const std::filesystem::path& in, const std::filesystem::path& out,
               uint64_t& packed_size, std::ostream& errors);
