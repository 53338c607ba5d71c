// A game file copied into a published set: the copy and its description are the same bytes, and a
// file that changes while it is read is refused rather than published half old, half new.
#include "tools/publish_copy.h"

#include "delta/chunk_index.h"
#include "integration/servers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <functional>
#include <sstream>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

std::function<void(const fs::path&)> g_on_read;

void OnRead(const fs::path& source) {
  if (g_on_read)
    g_on_read(source);
}

class PublishCopyTest : public testing::Test {
protected:
  void SetUp() override { SetPublishReadHookForTesting(OnRead); }
  void TearDown() override {
    SetPublishReadHookForTesting(nullptr);
    g_on_read = nullptr;
  }

  TempFolder scratch_;
  fs::path source_ = scratch_.path() / "source.pak";
  fs::path target_ = scratch_.path() / "target.pak";
};

TEST_F(PublishCopyTest, TheCopyIsWhatItsDescriptionSays) {
  const std::string bytes = PatternBytes(300000, 9);
  WriteFile(source_, bytes);
  fs::permissions(source_, fs::perms::owner_all | fs::perms::group_read);
  std::error_code ec;
  ASSERT_TRUE(platform::SetFileWriteTime(source_, 132223104001234567ull, ec));

  for (const uint64_t threshold : {uint64_t(300000), uint64_t(300001)}) {
    fs::remove(target_);
    PublishedCopy copy;
    std::ostringstream errors;
    ASSERT_TRUE(CopyAndDescribe(source_, target_, threshold, copy, errors)) << errors.str();
    EXPECT_EQ(ReadFile(target_), bytes);
    EXPECT_EQ(copy.size, bytes.size());
    EXPECT_EQ(copy.crc, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    EXPECT_EQ(copy.time, 132223104001234567ull);
    EXPECT_EQ(platform::GetFileWriteTime(target_, ec), copy.time);
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms::owner_all | fs::perms::group_read);
    // Only a file at or above the threshold gets its SHA-256 and chunk index.
    const bool indexed = threshold <= bytes.size();
    ASSERT_EQ(copy.sha256.has_value(), indexed) << threshold;
    ASSERT_EQ(copy.chunk_index.has_value(), indexed) << threshold;
    if (!indexed)
      continue;
    EXPECT_EQ(*copy.sha256, Sha256Of(bytes));
    EL_ChunkIndex index;
    ASSERT_EQ(ReadChunkIndex({reinterpret_cast<const uint8_t*>(copy.chunk_index->data()),
                              copy.chunk_index->size()},
                             index),
              EL_ChunkIndexError::None);
    EXPECT_EQ(index.header.file_size, bytes.size());
    EXPECT_EQ(index.chunks.front().hash, XXH3_64bits(bytes.data(), index.chunks.front().length));
  }
}

struct ChangeCase {
  const char* what;
  platform::FileTime time; // the source's write time before the copy, 0 for now
  std::function<void(const fs::path&)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.what;
}

class PublishCopyChangeTest : public PublishCopyTest,
                              public testing::WithParamInterface<ChangeCase> {};

TEST_P(PublishCopyChangeTest, IsRefused) {
  const ChangeCase& c = GetParam();
  WriteFile(source_, PatternBytes(200000, 4));
  std::error_code ec;
  if (c.time != 0) {
    ASSERT_TRUE(platform::SetFileWriteTime(source_, c.time, ec));
  }
  g_on_read = c.change;
  PublishedCopy copy;
  std::ostringstream errors;
  EXPECT_FALSE(CopyAndDescribe(source_, target_, 0, copy, errors)) << c.what;
  EXPECT_NE(errors.str().find("changed while it was read"), std::string::npos) << errors.str();
}

// Rewrites the same number of bytes and puts the write time back, as a write does that lands in
// the same step of the file system's clock as the one before it.
void RewriteKeepingTime(const fs::path& source) {
  std::error_code ec;
  const std::optional<platform::FileTime> time = platform::GetFileWriteTime(source, ec);
  ASSERT_TRUE(time);
  std::string bytes = ReadFile(source);
  bytes[100000] ^= 1;
  WriteFile(source, bytes);
  ASSERT_TRUE(platform::SetFileWriteTime(source, *time, ec));
}

INSTANTIATE_TEST_SUITE_P(Changes, PublishCopyChangeTest,
                         testing::Values(ChangeCase{"grown, an old file", 131000000000000000ull,
                                                    [](const fs::path& source) {
                                                      WriteFile(source, ReadFile(source) + "more");
                                                    }},
                                         ChangeCase{"cut short, an old file", 131000000000000000ull,
                                                    [](const fs::path& source) {
                                                      fs::resize_file(source, 1000);
                                                    }},
                                         ChangeCase{"rewritten within one step of the write time",
                                                    0, RewriteKeepingTime}),
                         [](const auto& info) { return std::to_string(info.index); });

} // namespace
