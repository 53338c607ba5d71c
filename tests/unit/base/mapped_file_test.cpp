// Read-only mapped files: ranges, alignment, reading and seeking within the range.
#include "base/mapped_file.h"

#include "base/text.h"
#include "platform/platform.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

using namespace ostrel_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// (i * 13) alone repeats every 256 bytes once cast to char; the XOR with i >> 9 changes the
// sequence every 512 bytes, so a view that starts a multiple of 256 bytes off still compares
// unequal.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 13) ^ (i >> 9));
  return bytes;
}

// EXPECT_TRUE, not ASSERT_TRUE: a failed open is reported, but the unopened file is still
// returned, and the caller's later checks fail instead.
std::shared_ptr<EL_DiskFile> OpenDisk(const fs::path& path) {
  auto file = std::make_shared<EL_DiskFile>();
  EXPECT_TRUE(file->Open(FromPath(path), EL_FILE_MODE_READ));
  return file;
}

class MappedFileTest : public ::testing::Test {
protected:
  TempDir dir;
};

} // namespace

TEST_F(MappedFileTest, OpenMapsTheWholeFileWhichOutlivesTheDiskFile) {
  const std::string bytes = Pattern(10000);
  WriteFile(dir / "f", bytes);
  EL_MappedFile mapped;
  ASSERT_TRUE(mapped.Open(FromPath(dir / "f"), EL_FILE_MODE_READ));
  // Removing the name right after Open shows that the mapping keeps the bytes readable without the
  // file on disk.
  fs::remove(dir / "f");
  ASSERT_EQ(mapped.GetSize(), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.GetData()), bytes.size()), bytes);
  mapped.Close();
  EXPECT_EQ(mapped.GetData(), nullptr);
  EXPECT_EQ(mapped.GetSize(), 0u);
}

TEST_F(MappedFileTest, UnalignedRangesStartAtTheRequestedOffset) {
  // Offsets 1 and g - 1 lie inside the first granule, g + 7 lies just past a boundary, and 2 * g
  // lies exactly on one. Each reads 300 bytes, which fits in a file of 2 * g + 500 bytes.
  const uint32_t g = ostrel::platform::AllocationGranularity();
  const std::string bytes = Pattern(2 * g + 500);
  WriteFile(dir / "f", bytes);
  auto disk = OpenDisk(dir / "f");
  for (uint64_t offset : {uint64_t{1}, uint64_t{g} - 1, uint64_t{g} + 7, uint64_t{2} * g}) {
    SCOPED_TRACE(offset);
    EL_MappedFile mapped;
    ASSERT_TRUE(mapped.Map(disk, offset, 300));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.GetData()), 300),
              bytes.substr(offset, 300));
  }
}

TEST_F(MappedFileTest, RangeBeyondTheFileFailsWithoutADiagnostic) {
  WriteFile(dir / "f", Pattern(100));
  auto disk = OpenDisk(dir / "f");
  EL_MappedFile mapped;
  CaptureStderr();
  // 50 + 51 = 101, one byte past the 100-byte file. Offset 101 with length 0 starts past the end.
  // UINT64_MAX + 2 would wrap to 1 if the two were added unchecked.
  EXPECT_FALSE(mapped.Map(disk, 50, 51));
  EXPECT_FALSE(mapped.Map(disk, 101, 0));
  EXPECT_FALSE(mapped.Map(disk, UINT64_MAX, 2));
  EXPECT_EQ(GetCapturedStderr(), "");
  // 50 + 50 ends exactly at the file's end, so this range is accepted.
  EXPECT_TRUE(mapped.Map(disk, 50, 50));
}

TEST_F(MappedFileTest, EmptyFileCannotBeMappedAndSaysSo) {
  WriteFile(dir / "empty", "");
  EL_MappedFile mapped;
  CaptureStderr();
  EXPECT_FALSE(mapped.Open(FromPath(dir / "empty"), EL_FILE_MODE_READ));
  std::string line = GetCapturedStderr();
  EXPECT_NE(line.find("EL_MappedFile::Map"), std::string::npos) << line;
  EXPECT_NE(
      line.find("CREATE_FILE_MAPPING_ERROR(diskFile=" + (dir / "empty").string() + ", errno=22)"),
      std::string::npos)
      << line;
}

TEST_F(MappedFileTest, ReadAndSeekStayInsideTheRange) {
  const std::string bytes = Pattern(5000);
  WriteFile(dir / "f", bytes);
  EL_MappedFile mapped;
  ASSERT_TRUE(mapped.Map(OpenDisk(dir / "f"), 1000, 100));
  char buffer[100];
  uint32_t count = 0;
  ASSERT_TRUE(mapped.Read(buffer, 60, &count));
  EXPECT_EQ(count, 60u);
  EXPECT_EQ(std::string(buffer, 60), bytes.substr(1000, 60));
  // 40 bytes remain: asking for 41 fails and moves nothing.
  EXPECT_FALSE(mapped.Read(buffer, 41, &count));
  uint64_t position = 0;
  // A seek of 0 from the current position only reports the position. 60 shows that the failed
  // 41-byte read did not advance it.
  ASSERT_TRUE(mapped.Seek(0, EL_SEEK_CURRENT, &position));
  EXPECT_EQ(position, 60u);
  ASSERT_TRUE(mapped.Read(buffer, 40));
  EXPECT_EQ(std::string(buffer, 40), bytes.substr(1060, 40));

  struct Case {
    uint64_t start, offset;
    int origin;
    uint64_t expected;
  };
  // Seeks past the 100-byte range stop at 100: 90 + 20 gives 100 and 500 from the start gives 100.
  // An offset of UINT64_MAX from 10 also gives 100 instead of wrapping around to 9.
  const Case cases[] = {{10, 20, EL_SEEK_CURRENT, 30},
                        {90, 20, EL_SEEK_CURRENT, 100},
                        {10, UINT64_MAX, EL_SEEK_CURRENT, 100},
                        {90, 20, EL_SEEK_BEGIN, 20},
                        {0, 500, EL_SEEK_BEGIN, 100}};
  for (const Case& c : cases) {
    // Each case starts from an absolute position, so the result does not depend on the case before
    // it.
    ASSERT_TRUE(mapped.Seek(c.start, EL_SEEK_BEGIN));
    ASSERT_TRUE(mapped.Seek(c.offset, c.origin, &position));
    EXPECT_EQ(position, c.expected) << c.start << " + " << c.offset;
  }
  EXPECT_FALSE(mapped.Write("x", 1)); // views are read-only
}
