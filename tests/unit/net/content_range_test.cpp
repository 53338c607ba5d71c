/*
 * Tests the reading of HTTP Content-Range values: IsRestOfFile accepts a reply only when it
 * carries the asked position through to the end of the file, and ParseContentRange reads first,
 * last and an optional total. Each table case is checked on its own, and PrintTo keeps the names
 * of failing cases readable.
 */
#include "net/content_range.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RangeCase {
  std::string content_range;
  uint64_t from;
  uint64_t length;
  bool rest_of_file;
};

// Bytes outside printable ASCII show as '?', so the case with an embedded NUL prints without
// cutting the output.
void PrintTo(const RangeCase& c, std::ostream* out) {
  for (char ch : c.content_range)
    *out << (ch >= 0x20 && ch < 0x7F ? ch : '?');
  *out << " from " << c.from << " length " << c.length;
}

class IsRestOfFileTest : public testing::TestWithParam<RangeCase> {};

// Worked case: bytes 2000-9999/10000 with from 2000 and length 8000 passes, since 9999 - 2000 + 1
// = 8000 and 9999 is the last byte of 10000; a total of 20000 fails, and a total of * is accepted.
TEST_P(IsRestOfFileTest, AcceptsOnlyTheRestFromTheAskedPosition) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(IsRestOfFile(c.content_range, c.from, c.length), c.rest_of_file);
}

using namespace std::string_literals;

// The s suffix keeps the NUL inside the string; the too-long case ends past the 64-bit maximum of
// 18446744073709551615, so it must be refused instead of wrapping to a value that could match.
INSTANTIATE_TEST_SUITE_P(
    Ranges, IsRestOfFileTest,
    testing::Values(RangeCase{"bytes 2000-9999/10000", 2000, 8000, true},
                    RangeCase{"BYTES 2000-9999/10000", 2000, 8000, true},
                    RangeCase{"bytes   2000-9999/*", 2000, 8000, true},
                    RangeCase{"bytes 0-0/1", 0, 1, true},
                    // The unit is followed by a blank, never by a NUL or another byte.
                    RangeCase{"bytes\0"s
                              "2000-9999/10000",
                              2000, 8000, false},
                    RangeCase{"bytes\t2000-9999/10000", 2000, 8000, false},
                    RangeCase{"bytes2000-9999/10000", 2000, 8000, false},
                    RangeCase{"bytes", 2000, 8000, false},
                    RangeCase{"bytez 2000-9999/10000", 2000, 8000, false},
                    // Another start, a short end, a wrong length or total.
                    RangeCase{"bytes 1000-9999/10000", 2000, 8000, false},
                    RangeCase{"bytes 2000-9899/10000", 2000, 7900, false},
                    RangeCase{"bytes 2000-9999/10000", 2000, 7999, false},
                    RangeCase{"bytes 2000-9999/20000", 2000, 8000, false},
                    RangeCase{"bytes 2000-9999/10000x", 2000, 8000, false},
                    RangeCase{"bytes 2000-1999/10000", 2000, 0, false},
                    // Numbers too long for 64 bits are refused, not wrapped.
                    RangeCase{"bytes 2000-18446744073709553615/18446744073709553616", 2000,
                              uint64_t(-1) - 1999, false},
                    RangeCase{"", 0, 0, false}));

} // namespace

namespace {

TEST(ParseContentRangeTest, ReadsOnlyARangeInsideItsTotal) {
  struct Case {
    const char* text;
    std::optional<EL_ContentRange> range;
  };
  const Case cases[] = {
      {"bytes 0-4/5", EL_ContentRange{0, 4, 5}},
      {"Bytes  5-9/*", EL_ContentRange{5, 9, std::nullopt}},
      {"bytes 0-5/5", std::nullopt}, // ends past the file
      {"bytes 3-1/9", std::nullopt},
      {"bytes 1-2/9 ", std::nullopt},
      {"bytes */9", std::nullopt}, // what a 416 carries, not a range
      {"bytes 1-2", std::nullopt},
      {"bytes -1-2/9", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<EL_ContentRange> range = ParseContentRange(c.text);
    // Checked with ASSERT so that range and c.range are dereferenced only when both hold a value.
    ASSERT_EQ(range.has_value(), c.range.has_value()) << c.text;
    if (range) {
      EXPECT_EQ(range->first, c.range->first) << c.text;
      EXPECT_EQ(range->last, c.range->last) << c.text;
      EXPECT_EQ(range->total, c.range->total) << c.text;
    }
  }
}

} // namespace
