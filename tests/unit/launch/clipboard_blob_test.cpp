// The hand-off block: its byte layout and the order of replaced values, published through a
// recording publisher (the system clipboard side is tested under X in clipboard_publish_test).
#include "launch/clipboard_blob.h"

#include "launch/game_launch.h"

#include <gtest/gtest.h>

namespace {

// Records the latest call of Record; accept is what Record returns, which the blob takes as
// whether publishing succeeded.
struct Published {
  int calls = 0;
  std::string format;
  std::vector<uint8_t> block;
  bool accept = true;
};
// Kept at namespace scope because the blob gets Record as a plain function pointer, which carries
// no state of its own.
Published g_published;

bool Record(std::string_view format, const std::vector<uint8_t>& block) {
  ++g_published.calls;
  g_published.format = format;
  g_published.block = block;
  return g_published.accept;
}

// Turns text into bytes; callers build the std::string with an explicit length so that the NUL
// bytes of the expected layout are kept.
std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

class ClipboardBlobTest : public ::testing::Test {
protected:
  // Resets the record before each test, so calls start at zero and publishing is accepted.
  void SetUp() override { g_published = {}; }
};

} // namespace

TEST_F(ClipboardBlobTest, TheHandOffBlockOfAFiveByteKeyIsFortyBytes) {
  {
    EL_ClipboardBlob blob(kHandOffFormat, &Record);
    FillHandOff(blob, "ABCDE", 1700000000);
    EXPECT_TRUE(blob.Flush());
  }
  EXPECT_EQ(g_published.format, "KWRB_VOLUME1");
  // Expected layout: a four-byte count of entries (2), then each entry as a two-byte length and
  // its NAME=value text, 13 for SEC_KEY=ABCDE and 19 for SEC_TIME=1700000000, so 4 + 2 + 13 + 2 +
  // 19 = 40 bytes.
  const std::vector<uint8_t> expected = Bytes(std::string("\x02\x00\x00\x00"
                                                          "\x0d\x00"
                                                          "SEC_KEY=ABCDE"
                                                          "\x13\x00"
                                                          "SEC_TIME=1700000000",
                                                          40));
  EXPECT_EQ(g_published.block, expected);
  EXPECT_EQ(g_published.calls, 1) << "a flushed blob is not published again when dropped";
}

TEST_F(ClipboardBlobTest, AReplacedValueMovesLastAndAnEmptyOneRemovesTheName) {
  EL_ClipboardBlob blob("F", &Record);
  blob.SetValue("SEC_KEY", "a");
  blob.SetValue("SEC_TIME", "1");
  blob.SetValue("sec_key", "b"); // names ignore letter case
  EXPECT_EQ(blob.Entries(), (std::vector<std::string>{"SEC_TIME=1", "sec_key=b"}));
  blob.SetValue("SEC", "x"); // a prefix of a name is another name
  blob.SetValue("SEC_TIME", "");
  EXPECT_EQ(blob.Entries(), (std::vector<std::string>{"sec_key=b", "SEC=x"}));
  blob.Clear();
}

TEST_F(ClipboardBlobTest, WhatIsNotPublishedStaysDirtyAndIsPublishedOnDestruction) {
  g_published.accept = false;
  {
    EL_ClipboardBlob blob("F", &Record);
    EXPECT_FALSE(blob.Flush()) << "nothing set yet";
    EXPECT_EQ(g_published.calls, 0);
    blob.SetValue("K", "v");
    EXPECT_FALSE(blob.Flush()) << "the clipboard refused the data";
    EXPECT_TRUE(blob.IsDirty());
    g_published.accept = true;
  }
  // Two calls: the refused Flush, then the publish on destruction once accept is true again; the
  // first Flush, with nothing set, published nothing.
  EXPECT_EQ(g_published.calls, 2);
  EXPECT_EQ(g_published.block, Bytes(std::string("\x01\x00\x00\x00\x03\x00K=v", 9)));
}

TEST_F(ClipboardBlobTest, AnEntryTooLongForItsLengthFieldIsNeverPublished) {
  EL_ClipboardBlob blob("F", &Record);
  // Name, equals sign and 0xFFFF value bytes make 0x10001 bytes, more than the two-byte length
  // field holds, so no block is built.
  blob.SetValue("K", std::string(0xFFFF, 'x'));
  EXPECT_TRUE(blob.BuildBlock().empty());
  EXPECT_FALSE(blob.Flush());
  EXPECT_EQ(g_published.calls, 0);
  // K= plus 0xFFFF - 2 bytes is exactly 0xFFFF, the largest length that fits, so the block is the
  // count, one length field and the entry.
  blob.SetValue("K", std::string(0xFFFF - 2, 'x'));
  EXPECT_EQ(blob.BuildBlock().size(), 4u + 2u + 0xFFFFu);
  blob.Clear();
}
