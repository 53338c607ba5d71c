// Files on disk: which modes create, the size kept current across writes, bounded seeks.
#include "base/disk_file.h"

#include "base/text.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

using namespace ostrel_test;

// Each mode is tried on a file that does not exist yet. Only EL_FILE_MODE_READ refuses to open it.
// Read-write and the plain values 0 and 4 all create an empty file, but only read-write then
// accepts a write.
TEST(DiskFile, ReadModeNeedsTheFileOtherModesCreateIt) {
  TempDir dir;
  struct Case {
    uint32_t mode;
    bool opens_missing;
    bool writable;
  };
  const Case cases[] = {{EL_FILE_MODE_READ, false, false},
                        {EL_FILE_MODE_READ_WRITE, true, true},
                        {0, true, false},
                        {4, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::u16string path = FromPath(dir / ("m" + std::to_string(c.mode)));
    EL_DiskFile file;
    ASSERT_EQ(file.Open(path, c.mode), c.opens_missing);
    EXPECT_EQ(file.GetPath(), path);
    // A failed open leaves no file to size or write, so the rest of the loop runs only for modes
    // that created one.
    if (!c.opens_missing)
      continue;
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.Write("abc", 3), c.writable);
  }
}

TEST(DiskFile, SizeFollowsWritesAndSeeksStopAtTheSize) {
  TempDir dir;
  WriteFile(dir / "f", "0123456789");
  EL_DiskFile file;
  ASSERT_TRUE(file.Open(FromPath(dir / "f"), EL_FILE_MODE_READ_WRITE));
  EXPECT_EQ(file.GetSize(), 10u);
  uint64_t position = 0;
  ASSERT_TRUE(file.Seek(8, EL_SEEK_BEGIN, &position));
  uint32_t written = 0;
  // Six bytes written at position 8 of a ten-byte file overwrite "89" and run past the end: 8 + 6
  // = 14, which GetSize reports without reopening the file.
  ASSERT_TRUE(file.Write("abcdef", 6, &written));
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(file.GetSize(), 14u);
  // A seek is limited to the size: from the start it cannot pass the end.
  ASSERT_TRUE(file.Seek(1000, EL_SEEK_BEGIN, &position));
  EXPECT_EQ(position, 14u);
  ASSERT_TRUE(file.Seek(2, EL_SEEK_BEGIN));
  // The absolute seek goes to 2 and the relative seek of 3 lands on 5, so the read returns the
  // nine bytes from there to the end of the 14.
  ASSERT_TRUE(file.Seek(3, EL_SEEK_CURRENT, &position));
  EXPECT_EQ(position, 5u);
  char buffer[32];
  uint32_t read = 0;
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "567abcdef");
  file.Close();
  EXPECT_EQ(ReadFile(dir / "f"), "01234567abcdef");
  // After Close, a read on the same object fails.
  EXPECT_FALSE(file.Read(buffer, 1));
}
