// Writing and hashing a received file on threads of their own: the file gets the bytes in order
// after what it held, the hash covers them, and a write that fails is reported to the receiver.
#include "patch/background_write.h"

#include "integration/servers.h"

#include <gtest/gtest.h>

namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

class BackgroundWriteTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(folder_.Open(temp_.path(), ec_)); }
  TempFolder temp_;
  platform::Folder folder_;
  platform::NativeFile file_;
  std::error_code ec_;
};

struct WriteCase {
  const char* what;
  size_t held;  // already in the file (and the hash) before the start
  size_t size;  // put through the threads
  size_t piece; // the receiver's piece size
  bool hashed;
};

class BackgroundWriteCaseTest : public BackgroundWriteTest,
                                public testing::WithParamInterface<WriteCase> {};

TEST_P(BackgroundWriteCaseTest, TheFileAndTheHashGetEveryByteInOrder) {
  const WriteCase& c = GetParam();
  const std::string bytes = PatternBytes(c.held + c.size, 41);
  ASSERT_TRUE(folder_.CreateNewFile("file", file_, ec_));
  ASSERT_TRUE(file_.WriteAll(bytes.data(), c.held, ec_));
  EL_Sha256 hash;
  hash.Update(bytes.data(), c.held);

  EL_BackgroundWrite background;
  ASSERT_TRUE(background.Start(file_, c.hashed ? &hash : nullptr));
  for (size_t at = c.held; at < bytes.size(); at += c.piece)
    ASSERT_TRUE(background.Put(bytes.data() + at, std::min(c.piece, bytes.size() - at)));
  ASSERT_TRUE(background.Finish()) << background.error().message();
  EXPECT_FALSE(background.running());

  file_.Close();
  EXPECT_TRUE(ReadFile(temp_.path() / "file") == bytes);
  if (c.hashed) {
    EXPECT_EQ(Sha256Hex(hash.Finish()), Sha256Hex(Sha256Of(bytes)));
  }
}

// Odd piece sizes wrap around the ring at odd places; one piece larger than the ring waits for
// room in the middle of a put.
INSTANTIATE_TEST_SUITE_P(
    Files, BackgroundWriteCaseTest,
    testing::Values(WriteCase{"Nothing", 0, 0, 16384, true},
                    WriteCase{"LessThanAWakeUp", 0, 100, 16384, true},
                    WriteCase{"ManyOddPieces", 0, 5 * 1024 * 1024 + 77, 16384 + 7, true},
                    WriteCase{"OnePieceLargerThanTheRing", 0, 5 * 1024 * 1024, 5 * 1024 * 1024,
                              true},
                    WriteCase{"AfterHeldBytes", 300001, 3 * 1024 * 1024, 16384, true},
                    WriteCase{"WithoutHash", 0, 3 * 1024 * 1024 + 1, 65536, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(BackgroundWriteTest, AWriteThatFailsIsReportedWithTheSystemsReason) {
  ASSERT_TRUE(folder_.CreateNewFile("file", file_, ec_));
  file_.Close();
  ASSERT_TRUE(folder_.OpenFile("file", platform::FileAccess::Read, file_, ec_));
  const std::string bytes = PatternBytes(4 * 1024 * 1024, 42);
  EL_Sha256 hash;
  EL_BackgroundWrite background;
  ASSERT_TRUE(background.Start(file_, &hash));
  bool stored = true;
  for (size_t at = 0; stored && at < bytes.size(); at += 16384)
    stored = background.Put(bytes.data() + at, 16384);
  EXPECT_FALSE(stored && background.Finish());
  EXPECT_EQ(background.error(), std::errc::bad_file_descriptor) << background.error().message();
}

} // namespace
