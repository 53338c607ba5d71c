// Packed game files as the publisher makes them, for tests of the code that unpacks them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::test {

// An ".lz" payload: the stated size (by default the content's, little-endian in four bytes),
// then the LZO1X-1 stream of content. A stated size of our choosing makes payloads that lie.
std::string LzPayload(const std::string& content, std::optional<uint32_t> stated = std::nullopt);

} // namespace ostrel::test
