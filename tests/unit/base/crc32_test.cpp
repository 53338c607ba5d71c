// CRC-32 engines: the published vectors, every engine this processor has against libdeflate's
// CRC-32 over random data at every alignment, and pieces that must add up to the whole.
#include "base/crc32.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct EngineCase {
  Crc32Engine engine;
  const char* name;
};
constexpr EngineCase kEngines[] = {
    {Crc32Engine::Table, "table"},
    {Crc32Engine::Pclmul, "pclmul"},
    {Crc32Engine::Avx2, "avx2"},
    {Crc32Engine::Avx512, "avx512"},
};

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(random());
  return bytes;
}

} // namespace

TEST(Crc32, PublishedVectorsByEveryEngine) {
  struct Case {
    std::string text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      // 64 and 256 bytes: the shortest inputs that the folding engines take.
      {std::string(64, 'x'), libdeflate_crc32(0, std::string(64, 'x').data(), 64)},
      {std::string(256, '\xFF'), libdeflate_crc32(0, std::string(256, '\xFF').data(), 256)},
  };
  for (const EngineCase& e : kEngines)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(e.name) + " / " + c.text.substr(0, 16));
      EXPECT_EQ(Crc32UpdateWith(e.engine, 0, c.text.data(), c.text.size()), c.crc);
    }
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
}

// Lengths around each engine's block (16, 64, 256 bytes) and long runs through the main loops,
// each at every start offset within a cache line and after a non-zero CRC.
TEST(Crc32, EveryEngineMatchesLibdeflateAtAllLengthsAndAlignments) {
  const std::vector<uint8_t> data = RandomBytes((1u << 20) + 256, 1);
  const size_t lengths[] = {0,    1,        7,     8,          15,         16,          17,
                            31,   63,       64,    65,         127,        128,         191,
                            255,  256,      257,   319,        511,        512,         513,
                            1023, 4096 + 7, 16384, 65536 + 48, 262144 - 1, 262144 + 17, 1u << 20};
  std::mt19937 random(2);
  for (const EngineCase& e : kEngines) {
    if (!Crc32EngineAvailable(e.engine)) {
      std::printf("CRC-32 engine %s: not on this processor\n", e.name);
      continue;
    }
    for (size_t length : lengths)
      for (size_t offset = 0; offset < 64; ++offset) {
        const uint32_t start = offset == 0 ? 0u : static_cast<uint32_t>(random());
        const uint8_t* p = data.data() + offset;
        ASSERT_EQ(Crc32UpdateWith(e.engine, start, p, length), libdeflate_crc32(start, p, length))
            << e.name << " length " << length << " offset " << offset;
      }
  }
}

TEST(Crc32, EveryEngineMatchesLibdeflateOverRandomPieces) {
  const std::vector<uint8_t> data = RandomBytes(1u << 20, 3);
  std::mt19937 random(4);
  for (const EngineCase& e : kEngines) {
    if (!Crc32EngineAvailable(e.engine))
      continue;
    for (int round = 0; round < 1000; ++round) {
      const size_t offset = random() % 4096;
      const size_t length = random() % 65536 >> (random() % 8);
      const uint32_t start = static_cast<uint32_t>(random());
      const uint8_t* p = data.data() + offset;
      ASSERT_EQ(Crc32UpdateWith(e.engine, start, p, length), libdeflate_crc32(start, p, length))
          << e.name << " length " << length << " offset " << offset;
    }
  }
}

// A download hands over pieces as they arrive; their CRCs in a row must give the whole file's.
TEST(Crc32, PiecesInARowGiveTheCrcOfTheWhole) {
  const std::vector<uint8_t> data = RandomBytes(3u << 20 | 5, 5);
  const uint32_t whole = libdeflate_crc32(0, data.data(), data.size());
  const size_t piece_sizes[] = {1, 3, 255, 16384, 16384 + 1, 65536, 262144 - 3, 1u << 20};
  for (size_t piece : piece_sizes) {
    SCOPED_TRACE(piece);
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece)
      crc = Crc32Update(crc, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, whole);
  }
}
