// Whole-file CRC-32: the published vectors on real files, a bitwise CRC computed here as an
// independent check, sizes around the read buffer, and files that change size during the check.
#include "base/file_crc.h"

#include "base/text.h"
#include "platform/platform.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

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

// What the test hook does to the file being checked once the first piece has been read.
std::filesystem::path g_changed_file;
uint64_t g_changed_size = 0;
std::atomic<int> g_changes{0};
void ResizeAfterFirstPiece(uint64_t bytes_read) {
  if (bytes_read == 262144 && g_changes++ == 0)
    std::filesystem::resize_file(g_changed_file, g_changed_size);
}

struct HookGuard {
  HookGuard(const std::filesystem::path& file, uint64_t new_size) {
    g_changed_file = file;
    g_changed_size = new_size;
    g_changes = 0;
    SetFileCrcPieceHookForTesting(&ResizeAfterFirstPiece);
  }
  ~HookGuard() { SetFileCrcPieceHookForTesting(nullptr); }
};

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
  // The file is read 256 KiB at a time: sizes on both sides of one and two reads.
  for (size_t size :
       {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4095}, size_t{4097}, size_t{262143},
        size_t{262144}, size_t{262145}, size_t{524288}, size_t{524289}, size_t{1} << 20 | 13}) {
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

// The one-read description of a publisher's file gives what the two separate checks give.
TEST(FileCrc, CrcAndSha256InOneReadMatchTheirReferences) {
  TempDir dir;
  std::mt19937 random(54321);
  for (size_t size : {size_t{0}, size_t{3}, size_t{262144}, size_t{262145}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random());
    WriteFile(dir / "r.bin", bytes);
    ostrel::platform::NativeFile file;
    std::error_code ec;
    ASSERT_TRUE(file.Open(dir / "r.bin", ostrel::platform::FileAccess::Read, ec));
    uint32_t crc = 1;
    EL_Sha256Digest digest{};
    uint64_t read = 1;
    ASSERT_TRUE(ComputeFileCrc32AndSha256(&crc, &digest, &read, file));
    EXPECT_EQ(crc, BitwiseCrc32(bytes));
    EXPECT_EQ(digest, Sha256Of(bytes));
    EXPECT_EQ(read, size);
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

// Another program shortens (or lengthens) the file after the first 256 KiB have been read: the
// check fails and leaves crc alone, by path and on an open file alike. A mapping of the file
// would have taken SIGBUS on the shortened case.
TEST(FileCrc, FileResizedDuringTheCheckFailsTheCheck) {
  TempDir dir;
  const std::string bytes(1u << 20, 'q');
  struct Case {
    const char* what;
    uint64_t new_size;
  };
  const Case cases[] = {
      {"shortened inside the second piece", 300000},
      {"shortened to the end of the first piece", 262144},
      {"emptied", 0},
      {"grown", (1u << 20) + 1},
  };
  for (const Case& c : cases)
    for (bool by_path : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (by_path ? " (by path)" : " (open file)"));
      WriteFile(dir / "game.pak", bytes);
      HookGuard hook(dir / "game.pak", c.new_size);
      uint32_t crc = 0xDEADBEEFu;
      if (by_path) {
        EXPECT_FALSE(ComputeFileCrc32(&crc, FromPath(dir / "game.pak")));
      } else {
        ostrel::platform::NativeFile file;
        std::error_code ec;
        ASSERT_TRUE(file.Open(dir / "game.pak", ostrel::platform::FileAccess::Read, ec));
        EXPECT_FALSE(ComputeFileCrc32(&crc, file));
      }
      EXPECT_EQ(g_changes.load(), 1); // the change did happen mid-check
      EXPECT_EQ(crc, 0xDEADBEEFu);
    }
}

// The size the caller expects (the list's): only a file of exactly that size passes, whatever
// its position when handed over.
TEST(FileCrc, ExpectedSizeMustBeTheFilesSize) {
  TempDir dir;
  std::mt19937 random(7);
  std::string bytes(600000, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  WriteFile(dir / "f.bin", bytes);
  WriteFile(dir / "empty", "");
  struct Case {
    const char* name;
    uint64_t expected;
    uint64_t position;
    bool ok;
  };
  const Case
      cases[] =
          {
              {"f.bin", 600000, 0, true},
              {"f.bin", 600000, 4321, true},   // read from the start all the same
              {"f.bin", 600000, 600000, true}, // even from its end
              {"f.bin", 600001, 0, false},     // the file is shorter than listed
              {"f.bin", 1u << 30, 0, false},
              {"f.bin", 599999, 0, false}, // the file is longer than listed
              {"f.bin", 262144, 0, false}, // ... by more than a piece
              {"f.bin", 0, 0, false},
              {"empty", 0, 0, true},
              {"empty", 1, 0, false},
          };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " expected " + std::to_string(c.expected) + " from " +
                 std::to_string(c.position));
    ostrel::platform::NativeFile file;
    std::error_code ec;
    ASSERT_TRUE(file.Open(dir / c.name, ostrel::platform::FileAccess::Read, ec));
    ASSERT_TRUE(file.Seek(c.position, ec));
    uint32_t crc = 0xDEADBEEFu;
    EXPECT_EQ(ComputeFileCrc32(&crc, file, c.expected), c.ok);
    const std::string content = c.expected == 0 ? std::string() : bytes;
    EXPECT_EQ(crc, c.ok ? BitwiseCrc32(content) : 0xDEADBEEFu);
  }
}
