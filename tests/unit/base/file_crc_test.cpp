// Whole-file CRC-32: the published vectors on real files, and a bitwise CRC computed here as an
// independent check of the table-driven one.
#include "base/file_crc.h"

#include "base/text.h"
#include "platform/platform.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

using namespace ostrel_test;

namespace {

// The CRC-32 of ZIP and zlib one bit at a time, straight from its definition.
uint32_t BitwiseCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

} // namespace

TEST(FileCrc, PublishedVectors) {
  TempDir dir;
  struct Case {
    std::string content;
    uint32_t crc;
  };
  const Case cases[] = {
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(1, '\0'), 0xD202EF8Du},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(dir / "f.bin", c.content);
    EXPECT_EQ(BitwiseCrc32(c.content), c.crc); // the reference itself is right
    uint32_t crc = 0;
    ASSERT_TRUE(ComputeFileCrc32(&crc, FromPath(dir / "f.bin")));
    EXPECT_EQ(crc, c.crc);
  }
}

TEST(FileCrc, MatchesABitwiseCrcOverRandomFilesOfAwkwardSizes) {
  TempDir dir;
  std::mt19937 random(12345);
  for (size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4095}, size_t{4097},
                      size_t{1} << 20 | 13}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random());
    WriteFile(dir / "r.bin", bytes);
    uint32_t crc = 0;
    ASSERT_TRUE(ComputeFileCrc32(&crc, FromPath(dir / "r.bin")));
    EXPECT_EQ(crc, BitwiseCrc32(bytes));
  }
}

TEST(FileCrc, EmptyFileHasCrcZero) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  uint32_t crc = 0xDEADBEEFu;
  ASSERT_TRUE(ComputeFileCrc32(&crc, FromPath(dir / "empty")));
  EXPECT_EQ(crc, 0u);
}

TEST(FileCrc, MissingFileOrFolderFailsAndLeavesCrcAlone) {
  TempDir dir;
  for (const fs::path& path : {dir / "missing", dir.path()}) {
    SCOPED_TRACE(path.string());
    uint32_t crc = 0xDEADBEEFu;
    EXPECT_FALSE(ComputeFileCrc32(&crc, FromPath(path)));
    EXPECT_EQ(crc, 0xDEADBEEFu);
  }
}

TEST(FileCrc, CrcIsOptional) {
  TempDir dir;
  WriteFile(dir / "f", "abc");
  EXPECT_TRUE(ComputeFileCrc32(nullptr, FromPath(dir / "f")));
}

TEST(FileCrc, ModuleCrcIsTheCrcOfThisProgramsFile) {
  uint32_t crc = 0;
  ASSERT_TRUE(ComputeModuleCrc32(&crc));
  EXPECT_EQ(crc, BitwiseCrc32(ReadFile(ostrel::platform::ExecutablePath())));
}
