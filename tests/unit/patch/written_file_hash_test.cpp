// The hash of a file taken while it is written, on the writer's thread for a small file and
// beside it for a large one: the digest is that of the written bytes, whatever the pieces, and a
// file that no longer holds what was written gives none.
#include "patch/written_file_hash.h"

#include "integration/servers.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

struct HashCase {
  const char* what;
  size_t size;
  size_t piece;     // the writer's piece size
  size_t shortened; // bytes cut off the file before Finish (0: none)
};

// A new file, open as the partial file of a transfer is.
class WrittenFileTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Open(temp_.path(), ec_));
    ASSERT_TRUE(folder_.CreateNewFile("file", file_, ec_));
  }
  TempFolder temp_;
  platform::Folder folder_;
  platform::NativeFile file_;
  std::error_code ec_;
};

class WrittenFileHashTest : public WrittenFileTest, public testing::WithParamInterface<HashCase> {};

TEST_P(WrittenFileHashTest, GivesTheDigestOfTheWrittenBytesOrNone) {
  const HashCase& c = GetParam();
  const std::string bytes = PatternBytes(c.size, 31);

  EL_WrittenFileHash hash;
  hash.Start(file_, bytes.size());
  // Each piece is reported once written; a file to be cut is cut before any is reported, so the
  // hash cannot have read the bytes before they went.
  const bool cut = c.shortened > 0;
  for (size_t at = 0; at < bytes.size(); at += c.piece) {
    const size_t size = std::min(c.piece, bytes.size() - at);
    ASSERT_TRUE(file_.WriteAll(bytes.data() + at, size, ec_));
    if (!cut)
      hash.Wrote(bytes.data() + at, size);
  }
  if (cut) {
    ASSERT_TRUE(file_.Resize(bytes.size() - c.shortened, ec_));
    for (size_t at = 0; at < bytes.size(); at += c.piece)
      hash.Wrote(bytes.data() + at, std::min(c.piece, bytes.size() - at));
  }
  const std::optional<EL_Sha256Digest> digest = hash.Finish();

  // A large file is hashed from what the file holds when read back.
  if (c.shortened) {
    EXPECT_EQ(digest, std::nullopt);
  } else {
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(Sha256Hex(*digest), Sha256Hex(Sha256Of(bytes)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WrittenFileHashTest,
    testing::Values(HashCase{"Empty", 0, 16384, 0}, HashCase{"Small", 70001, 16384, 0},
                    HashCase{"Large", 5 * 1024 * 1024 + 77, 16384 + 7, 0},
                    HashCase{"LargeInOnePiece", 3 * 1024 * 1024, 3 * 1024 * 1024, 0},
                    HashCase{"LargeCutShort", 5 * 1024 * 1024 + 77, 16384 + 7, 1000}),
    [](const auto& info) { return std::string(info.param.what); });

// Hashing ends when asked, with the file still being written: nothing waits for bytes that will
// never come.
TEST_F(WrittenFileTest, StopEndsAHashThatIsStillWaitingForBytes) {
  const std::string bytes = PatternBytes(3 * 1024 * 1024, 32);
  EL_WrittenFileHash hash;
  hash.Start(file_, 100 * 1024 * 1024);
  ASSERT_TRUE(file_.WriteAll(bytes.data(), bytes.size(), ec_));
  hash.Wrote(bytes.data(), bytes.size());
  hash.Stop();
  EXPECT_EQ(hash.Finish(), std::nullopt) << "nothing to show after a stop";
}

} // namespace
