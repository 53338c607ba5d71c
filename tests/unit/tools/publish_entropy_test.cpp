// The publisher's guess that a file is compressed or encrypted as a whole, from a few samples
// taken as the file streams past.
#include "tools/publish_entropy.h"

#include "integration/servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

using namespace ostrel::test;

namespace {

std::string Text(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "level " + std::to_string(line) + ": the caves below the harbour keep their torches\n";
  text.resize(size);
  return text;
}

// Fixed-size records of a game's data: a counter, a few small fields and padding.
std::string Records(size_t size) {
  std::string data;
  for (uint32_t n = 0; data.size() < size; ++n) {
    char record[32] = {};
    std::memcpy(record, &n, sizeof n);
    record[4] = char(n % 7);
    record[5] = char(n % 13);
    std::memcpy(record + 8, "sprite", 6);
    data.append(record, sizeof record);
  }
  data.resize(size);
  return data;
}

// Fed in pieces that do not line up with the samples, as a copy reads a file.
bool LooksRandom(const std::string& bytes) {
  EntropySampler sampler(bytes.size());
  constexpr size_t kPiece = 40009;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t length = std::min(kPiece, bytes.size() - at);
    sampler.Update({reinterpret_cast<const uint8_t*>(bytes.data()) + at, length});
  }
  return sampler.LooksRandom();
}

TEST(PublishEntropy, RandomLookingFilesOnly) {
  constexpr size_t kMiB = 1 << 20;
  const std::string random = PatternBytes(kMiB, 7);
  const struct {
    const char* what;
    std::string bytes;
    bool looks_random;
  } cases[] = {
      {"random bytes", random, true},
      {"random bytes, one sample long", PatternBytes(kEntropySampleLength, 3), true},
      {"random bytes, between one sample and all of them", PatternBytes(100000, 4), true},
      {"text", Text(kMiB), false},
      {"records", Records(kMiB), false},
      // Only a file random all through defeats chunks; the samples reach both of its ends.
      {"random bytes after a text header", Text(70000) + random, false},
      {"random bytes before a text tail", random + Text(70000), false},
      {"random bytes around text", random + Text(kMiB) + random, false},
      // Too few bytes to judge by.
      {"random bytes shorter than a sample", PatternBytes(kEntropySampleLength - 1, 5), false},
      {"nothing", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LooksRandom(c.bytes), c.looks_random) << c.what;
}

TEST(PublishEntropy, BitsPerByte) {
  std::array<uint32_t, 256> uniform;
  uniform.fill(3);
  std::array<uint32_t, 256> two_halves{};
  two_halves['a'] = 50;
  two_halves['b'] = 50;
  std::array<uint32_t, 256> one_value{};
  one_value[0] = 1000;
  EXPECT_DOUBLE_EQ(ByteEntropy(uniform), 8.0);
  EXPECT_DOUBLE_EQ(ByteEntropy(two_halves), 1.0);
  EXPECT_DOUBLE_EQ(ByteEntropy(one_value), 0.0);
}

} // namespace
