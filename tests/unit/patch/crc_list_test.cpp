// The CRC list parser: encodings, line endings, separators, duplicates and lines it must skip.
#include "patch/crc_list.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

namespace {

struct Expected {
  std::u16string name;
  uint32_t crc, size, time_high, time_low;
};

struct Case {
  const char* what;
  std::string text;
  std::vector<Expected> entries;
  std::vector<size_t> unreadable = {}; // line numbers reported as skipped
};

// The case's description in test listings, instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.what;
}

// A readable test name from a case's description.
std::string CaseName(const char* what) {
  std::string name;
  for (const char* p = what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

const std::string kBom = "\xEF\xBB\xBF";
// "carte_première.txt" in UTF-8.
const std::string kAccented = "maps/carte_premi\xC3\xA8re.txt";
const std::u16string kAccentedWide = u"maps/carte_premi\u00E8re.txt";
// The same bytes read in Latin-1.
const std::u16string kAccentedLatin1 = u"maps/carte_premi\u00C3\u00A8re.txt";

// Latin-1 as the system's ANSI code page, as on a Western Windows system: every byte is a
// character of its own, so a UTF-8 name reads differently before and after the switch to UTF-8.
// (Here the ANSI code page is UTF-8 itself, which would make the switch invisible.)
std::optional<std::u16string> Latin1ToWide(std::string_view bytes) {
  std::u16string wide;
  for (unsigned char c : bytes)
    wide += char16_t(c);
  return wide;
}

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

class CrcListTest : public testing::TestWithParam<Case> {};

TEST_P(CrcListTest, ReadsTheListedFiles) {
  const Case& c = GetParam();
  EL_CrcTable table;
  std::vector<size_t> unreadable;
  EL_CrcListReading reading;
  reading.ansi_to_wide = &Latin1ToWide;
  reading.unreadable_lines = &unreadable;
  EXPECT_TRUE(ParseCrcList(c.text, table, reading));
  EXPECT_EQ(unreadable, c.unreadable) << c.what;
  ASSERT_EQ(table.Size(), c.entries.size()) << c.what;
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const EL_CrcEntry& got = table.Entries()[i];
    const Expected& want = c.entries[i];
    EXPECT_EQ(got.name, want.name) << c.what << " #" << i;
    EXPECT_EQ(got.crc, want.crc) << c.what << " #" << i;
    EXPECT_EQ(got.size, want.size) << c.what << " #" << i;
    EXPECT_EQ(got.time_high, want.time_high) << c.what << " #" << i;
    EXPECT_EQ(got.time_low, want.time_low) << c.what << " #" << i;
    EXPECT_EQ(table.Find(want.name), &got) << c.what << " #" << i;
  }
}

const Expected kA{u"a.bin", 0xDEADBEEF, 10, 30000000, 4000000000u};
const Expected kAccentedEntry{kAccentedWide, 0x1, 2, 3, 4};

INSTANTIATE_TEST_SUITE_P(
    Lists, CrcListTest,
    testing::Values(
        Case{"byte-order mark", kBom + "00000001 2 3 4 " + kAccented + "\r\n", {kAccentedEntry}},
        Case{"encoding comment",
             "# encoding: utf-8\r\n00000001 2 3 4 " + kAccented + "\r\n",
             {kAccentedEntry}},
        Case{"encoding comment without dash",
             "# encoding: utf8\r\n1 2 3 4 " + kAccented,
             {kAccentedEntry}},
        Case{"encoding comment in capitals is only a comment",
             "# ENCODING: UTF-8\r\n1 2 3 4 " + kAccented + "\r\n",
             {{kAccentedLatin1, 1, 2, 3, 4}}},
        Case{"without a switch names are read in the ANSI code page",
             "1 2 3 4 " + kAccented + "\r\n",
             {{kAccentedLatin1, 1, 2, 3, 4}}},
        Case{"the switch applies from the next line on",
             "1 2 3 4 " + kAccented + "\r\n# encoding: utf-8\r\n5 6 7 8 b/" + kAccented + "\r\n",
             {{kAccentedLatin1, 1, 2, 3, 4}, {u"b/" + kAccentedWide, 5, 6, 7, 8}}},
        Case{"an encoding comment ending in a bare LF switches nothing",
             "# encoding: utf-8\n1 2 3 4 " + kAccented + "\r\n",
             {{kAccentedLatin1, 1, 2, 3, 4}}},
        Case{"CR LF lines",
             "deadbeef 10 30000000 4000000000 a.bin\r\n00000002 0 0 0 dir/b\r\n",
             {kA, {u"dir/b", 2, 0, 0, 0}}},
        Case{"bare LF lines, last one without an end",
             "deadbeef 10 30000000 4000000000 a.bin\n00000002 0 0 0 dir/b",
             {kA, {u"dir/b", 2, 0, 0, 0}}},
        Case{"backslashes become slashes",
             "1 2 3 4 data\\maps\\x.map\r\n",
             {{u"data/maps/x.map", 1, 2, 3, 4}}},
        Case{"backslashes become slashes in a name that is not ASCII too",
             kBom + "1 2 3 4 maps\\carte_premi\xC3\xA8re.txt\r\n",
             {{kAccentedWide, 1, 2, 3, 4}}},
        Case{"a repeated name keeps its first place with the last values",
             "1 1 1 1 a\r\n2 2 2 2 b\r\n3 3 3 3 a\r\n",
             {{u"a", 3, 3, 3, 3}, {u"b", 2, 2, 2, 2}}},
        Case{"a slash and a backslash spelling are the same name",
             "1 1 1 1 d/a\r\n2 2 2 2 d\\a\r\n",
             {{u"d/a", 2, 2, 2, 2}}},
        Case{"letter case makes different names",
             "1 1 1 1 A\r\n2 2 2 2 a\r\n",
             {{u"A", 1, 1, 1, 1}, {u"a", 2, 2, 2, 2}}},
        Case{"the name ends at a blank", "1 2 3 4 my file.txt trailing\r\n", {{u"my", 1, 2, 3, 4}}},
        Case{"fields separated by tabs and several blanks",
             "  ABCDEF01\t5   6\t7 t.txt\r\n",
             {{u"t.txt", 0xABCDEF01, 5, 6, 7}}},
        Case{"comments and empty lines only", "# list\r\n\r\n\n#\r\n   \r\n", {}},
        Case{"empty text", "", {}},
        Case{"lines that cannot be read are skipped, the rest is kept",
             "1 2 3\r\n"   // no name
             "1 2 3 4\r\n" // no name either
             "123456789 1 1 1 nine-digit-crc\r\n"
             "1 4294967296 1 1 size-beyond-32-bits\r\n"
             "1 -2 1 1 negative\r\n"
             "1 2x 3 4 glued\r\n"
             "xyz 1 1 1 not-hex\r\n"
             "1 4294967295 1 1 largest\r\n",
             {{u"largest", 1, 4294967295u, 1, 1}},
             {1, 2, 3, 4, 5, 6, 7}},
        Case{"a name of 511 bytes is kept, one of 512 is skipped",
             "1 1 1 1 " + Repeat('x', 511) + "\r\n2 2 2 2 " + Repeat('y', 512) + "\r\n",
             {{std::u16string(511, u'x'), 1, 1, 1, 1}},
             {2}},
        Case{"a name that is not well-formed UTF-8 is skipped, not cut",
             kBom + "1 1 1 1 data/ok\r\n2 2 2 2 data/ok\xFF"
                    "bad\r\n",
             {{u"data/ok", 1, 1, 1, 1}},
             {2}}),
    [](const auto& info) { return CaseName(info.param.what); });

TEST(CrcListTest, LinesOfLaterListsAppendToTheSameTable) {
  EL_CrcTable table;
  ParseCrcList("1 1 1 1 a\r\n", table);
  ParseCrcList("2 2 2 2 b\r\n3 3 3 3 a\r\n", table);
  ASSERT_EQ(table.Size(), 2u);
  EXPECT_EQ(table.Entries()[0].crc, 3u);
  EXPECT_EQ(table.Find(u"b")->crc, 2u);
  EXPECT_EQ(table.Find(u"c"), nullptr);
  table.Clear();
  EXPECT_TRUE(table.Empty());
  EXPECT_EQ(table.Find(u"a"), nullptr);
}

// Here the ANSI code page is UTF-8: a name that is not well-formed in it is skipped, not cut, and
// its line is reported.
TEST(CrcListTest, ANameThatIsNotWellFormedInTheAnsiCodePageIsReported) {
  EL_CrcTable table;
  std::vector<size_t> unreadable;
  EL_CrcListReading reading;
  reading.unreadable_lines = &unreadable;
  EXPECT_TRUE(ParseCrcList("# list\r\n1 1 1 1 ok\r\n\r\n2 2 2 2 caf\xE9\r\n", table, reading));
  ASSERT_EQ(table.Size(), 1u);
  EXPECT_EQ(table.Entries()[0].name, u"ok");
  EXPECT_EQ(unreadable, std::vector<size_t>{4});
}

// A list of many comment lines (bare LF, where a search for CR LF once ran to the end of the text
// from every line) is read in one pass and gives way to a stop request.
TEST(CrcListTest, ALongListAsksTheStopFlagAndStops) {
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += "# comment\n";
  text += "1 1 1 1 last\n";

  EL_CrcTable table;
  EXPECT_TRUE(ParseCrcList(text, table));
  EXPECT_EQ(table.Size(), 1u);

  size_t asked = 0;
  EL_CrcListReading reading;
  reading.keep_running = [&asked] { return ++asked < 3; };
  EL_CrcTable stopped;
  EXPECT_FALSE(ParseCrcList(text, stopped, reading));
  EXPECT_EQ(asked, 3u);
  EXPECT_TRUE(stopped.Empty());
}

} // namespace
