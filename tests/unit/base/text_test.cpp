/*
 * Tests the text helpers. These cover UTF-8 and UTF-16 conversion with capacity limits and a
 * count-only mode, and path conversion that carries bytes that are not UTF-8 through escape units.
 * They also cover percent-encoding, saturating number parsers, case-insensitive comparison, path
 * splitting and joining, and bounded append, format and trim. Most tests run a table of cases in a
 * loop, and each failure is tagged with the case name or input.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds a byte string from int values, each cast to char, so bytes above 0x7F can be listed one
// by one.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

// UTF-8 -> UTF-16 ------------------------------------------------------------------------------

struct Utf8Case {
  const char* name;
  std::string input;
  // Utf8ToWide writes at most capacity - 1 units, and it writes a surrogate pair whole or not at
  // all. So capacity 4 keeps "abc", capacity 2 drops the pair and capacity 3 holds it.
  size_t capacity;
  std::u16string expected;
};

// Decoding stops at the first malformed sequence and keeps everything before it. The malformed
// kinds tested are overlong forms, encoded surrogates, values above 10FFFF, lead bytes from F5 up,
// lone or wrong trail bytes and a sequence cut off at the end. An embedded NUL is decoded like any
// other character.
TEST(Utf8ToWide, DecodesWellFormedAndStopsAtTheFirstBadSequence) {
  const std::vector<Utf8Case> cases = {
      {"ascii", "abc", 16, u"abc"},
      {"two_byte", "\xC3\xA9", 16, u"\u00E9"},
      {"three_byte", "\xE2\x82\xAC", 16, u"\u20AC"},
      {"emoji_pair", "\xF0\x9F\x98\x80", 16, u"\U0001F600"},
      {"pair_does_not_fit_capacity_2", "\xF0\x9F\x98\x80", 2, u""},
      {"pair_fits_capacity_3", "\xF0\x9F\x98\x80", 3, u"\U0001F600"},
      {"capacity_cuts_after_unit", "abcdef", 4, u"abc"},
      {"capacity_zero", "abc", 0, u""},
      {"truncated_three_byte_at_end", "ab\xE2\x82", 16, u"ab"},
      {"overlong_nul", Bytes({'x', 0xC0, 0x80, 'y'}), 16, u"x"},
      {"overlong_three_byte", Bytes({'x', 0xE0, 0x80, 0x80}), 16, u"x"},
      {"encoded_surrogate", Bytes({'x', 0xED, 0xA0, 0x80, 'y'}), 16, u"x"},
      {"above_10FFFF", Bytes({'x', 0xF4, 0x90, 0x80, 0x80}), 16, u"x"},
      {"lead_F5", Bytes({'x', 0xF5, 0x80, 0x80, 0x80}), 16, u"x"},
      {"five_byte_form", Bytes({'x', 0xF8, 0x88, 0x80, 0x80, 0x80}), 16, u"x"},
      {"lone_trail_byte", Bytes({'x', 0x80, 'y'}), 16, u"x"},
      {"bad_trail_byte", Bytes({'x', 0xC3, 0x41}), 16, u"x"},
      {"max_code_point", "\xF4\x8F\xBF\xBF", 16, u"\U0010FFFF"},
      {"last_before_surrogates", "\xED\x9F\xBF", 16, u"\uD7FF"},
      {"embedded_nul_is_decoded", std::string("a\0b", 3), 16, std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    // out starts non-empty to show that the call replaces its text rather than appending. The
    // return value must equal the number of units written.
    std::u16string out = u"old";
    const size_t n = Utf8ToWide(c.input, &out, c.capacity);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_EQ(n, c.expected.size()) << c.name;
  }
}

// A null destination only counts, by the same rules. 'a', then a pair, then one unit gives 1 + 2 +
// 1 = 4, and the cut-off sequence stops the count at 2.
TEST(Utf8ToWide, CountWithoutDestinationMatchesConversion) {
  EXPECT_EQ(Utf8ToWide("a\xF0\x9F\x98\x80\xC3\xA9", nullptr, 0), 4u);
  EXPECT_EQ(Utf8ToWide("ab\xE2\x82", nullptr, 0), 2u);
}

// UTF-16 -> UTF-8 ------------------------------------------------------------------------------

struct WideCase {
  const char* name;
  std::u16string input;
  size_t capacity;
  std::string expected;
};

TEST(WideToUtf8, EncodesAndHandlesSurrogatesAndCapacity) {
  const std::vector<WideCase> cases = {
      {"ascii", u"abc", 16, "abc"},
      {"all_lengths", u"a\u00E9\u20AC\U0001F600", 32, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"trailing_lone_high_left_out", std::u16string(u"ab") + char16_t(0xD83D), 16, "ab"},
      {"inner_lone_high_encoded", std::u16string(u"a") + char16_t(0xD83D) + u"b", 16,
       "a\xED\xA0\xBD"
       "b"},
      {"lone_low_encoded", std::u16string(1, char16_t(0xDE00)), 16, "\xED\xB8\x80"},
      {"sequence_that_does_not_fit_stops", u"a\u20AC", 4, "a"},
      {"exact_fit", u"a\u20AC", 5, "a\xE2\x82\xAC"},
      {"capacity_zero", u"abc", 0, ""},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    const size_t n = WideToUtf8(&out, c.input, c.capacity);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_EQ(n, c.expected.size()) << c.name;
  }
  // A null destination returns the byte count: 1 for 'a' and 3 for U+20AC.
  EXPECT_EQ(WideToUtf8(nullptr, u"a\u20AC", 0), 4u);
}

// Covers every BMP unit from 1 up, skipping the surrogate range. It adds the lowest and highest
// supplementary code points and one in between, then converts to UTF-8 and back.
TEST(Utf8RoundTrip, EveryBmpUnitOutsideSurrogatesAndSomePairsSurvive) {
  std::u16string all;
  for (uint32_t u = 1; u <= 0xFFFF; ++u)
    if (u < 0xD800 || u > 0xDFFF)
      all.push_back(static_cast<char16_t>(u));
  all += u"\U00010000\U0010FFFF\U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
}

// Narrow system text is UTF-8 here. AnsiToWide stops at an invalid byte, and WideToAnsi stops
// before a unit that has no UTF-8 form.
TEST(AnsiConversion, IsUtf8AndStopsAtInvalidInput) {
  EXPECT_EQ(AnsiToWide("gr\xC3\xBC\xC3\x9F"), u"gr\u00FC\u00DF");
  EXPECT_EQ(AnsiToWide("ok\xFFno"), u"ok");
  EXPECT_EQ(WideToAnsi(u"gr\u00FC\u00DF"), "gr\xC3\xBC\xC3\x9F");
  // A lone surrogate has no valid UTF-8 form, so the narrow system text stops before it.
  EXPECT_EQ(WideToAnsi(std::u16string(u"ab") + char16_t(0xDC00) + u"cd"), "ab");
  std::string out;
  // The two calls take their arguments in different orders. Capacity 4 yields 3 bytes and capacity
  // 3 yields 2 units, so each keeps one place spare.
  EXPECT_EQ(WideToAnsi(u"abcdef", 4, &out), 3u);
  EXPECT_EQ(out, "abc");
  std::u16string wide;
  EXPECT_EQ(AnsiToWide("abcdef", &wide, 3), 2u);
  EXPECT_EQ(wide, u"ab");
}

// Unlike WideToAnsi, path conversion never drops input. A byte that is not UTF-8 becomes 0xDC00
// plus the byte, so 0xFF becomes 0xDCFF, and a lone surrogate is written in its three-byte form.
TEST(PathConversion, NeverShortensAPath) {
  EXPECT_EQ(ToPath(u"dir/\u00FC.txt").native(), "dir/\xC3\xBC.txt");
  EXPECT_EQ(FromPath(std::filesystem::path("dir/\xC3\xBC.txt")), u"dir/\u00FC.txt");
  // A name that is not UTF-8 keeps its length instead of collapsing to its parent folder.
  EXPECT_EQ(FromPath(std::filesystem::path("dir/\xFF/file")),
            (u"dir/" + std::u16string(1, char16_t(0xDCFF)) + u"/file"));
  // A trailing lone high surrogate is kept (encoded), not dropped.
  EXPECT_EQ(ToPath(std::u16string(u"a") + char16_t(0xD800)).native(), "a\xED\xA0\x80");
}

// Bytes from the system or the command line reach the system again unchanged, whatever they are.
TEST(PathConversion, BytesThatAreNotUtf8RoundTripByteForByte) {
  // The fifth case is the three-byte form of an escape unit. If FromPath decoded it to that unit,
  // ToPath would write back the single byte the unit stands for, and the round trip would fail.
  const std::string cases[] = {
      "/top/\xE9L",                        // Latin-1 "é" then a letter
      "caf\xE9",                           // at the end
      "a\xC3",                             // a lead byte cut short
      "\xC3\xA9\xFF\xC3\xA9",              // valid, invalid, valid
      "\xED\xB3\xA9",                      // the UTF-8 form of an escape unit is itself escaped
      "\xF0\x90\x80\x80 \x80\x80\xC0\xAF", // a pair, lone trail bytes, an overlong form
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    // Both FromPath followed by ToPath, and the direct PathBytesToWide, must agree for every case.
    const std::u16string wide = FromPath(std::filesystem::path(bytes));
    EXPECT_EQ(ToPath(wide).native(), bytes);
    EXPECT_EQ(PathBytesToWide(bytes), wide);
  }
  const std::u16string escaped = u"caf" + std::u16string(1, char16_t(0xDCE9));
  EXPECT_EQ(PathBytesToWide("caf\xE9"), escaped);
  EXPECT_EQ(ToPath(escaped).native(), "caf\xE9");
  // A pair whose low half lies in the escape range is a character, not an escaped byte.
  EXPECT_EQ(ToPath(u"\U00010080").native(), "\xF0\x90\x82\x80");
}

// Based on the cases: blank, tab, CR, LF, VT and FF are skipped, an optional sign is read, and
// digits run until the first other character. The result is clamped to the int32 range, and 0 is
// returned when no digit follows.
TEST(ParseNarrowDecimal, ReadsLikeTheWideParserAfterLeadingWhiteSpace) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"42", 42},
      {" \t\r\n\v\f-17x", -17},
      {"+8", 8},
      {"2147483647", INT32_MAX},
      {"99999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},
      {"", 0},
      {"x1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNarrowDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(AsciiLower('Q'), 'q');
  }
  EXPECT_EQ(AsciiLower(u'\u00C9'), u'\u00C9') << "only ASCII letters fold";
  EXPECT_EQ(AsciiLower('@'), '@');
}

// Percent-encoding -----------------------------------------------------------------------------

TEST(UrlEncode, EveryByteIsKeptOrEscapedByTheKeptSet) {
  // Each byte is encoded alone. A kept byte comes back as the same unit, and any other byte
  // becomes '%' plus two uppercase hex digits. That includes blank, '+', '~' and every byte from
  // 0x80 up, while 0x7F is kept.
  const std::string kept = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "!$'()*-./;_`\x7F";
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const std::u16string out = UrlEncode(in);
    if (kept.find(static_cast<char>(b)) != std::string::npos) {
      EXPECT_EQ(out, std::u16string(1, static_cast<char16_t>(b))) << b;
    } else {
      // Four chars hold '%', two digits and the terminator that snprintf writes.
      char expected[4];
      std::snprintf(expected, sizeof expected, "%%%02X", b);
      EXPECT_EQ(out, AnsiToWide(expected)) << b;
    }
  }
}

TEST(UrlEncode, PathsAndCapacity) {
  EXPECT_EQ(UrlEncode("data/my file~1.lz"), u"data/my%20file%7E1.lz");
  EXPECT_EQ(UrlEncode("\xC3\xA9"), u"%C3%A9");
  std::u16string out;
  // Capacity counts places before the terminator: an escape needs all three.
  EXPECT_EQ(UrlEncode("a b", out, 3), 1u);
  EXPECT_EQ(out, u"a");
  EXPECT_EQ(UrlEncode("a b", out, 4), 4u);
  EXPECT_EQ(out, u"a%20");
  // Capacity 0 writes nothing and still clears out.
  EXPECT_EQ(UrlEncode("ab", out, 0), 0u);
  EXPECT_EQ(out, u"");
}

// Numbers --------------------------------------------------------------------------------------

TEST(ParseInt, SignsBasesAndLimits) {
  struct Case {
    std::u16string text;
    int base;
    int32_t expected;
  };
  // ParseInt reads an optional sign and then digits valid in the base. It stops at the first other
  // unit, including an embedded NUL, and saturates at the int32 limits. It returns 0 when there
  // are no digits, when a blank leads, or when the base lies outside 2 to 36.
  const std::vector<Case> cases = {
      {u"123", 10, 123},
      {u"+42", 10, 42},
      {u"-42", 10, -42},
      {u"12abc", 10, 12},
      {u"", 10, 0},
      {u"-", 10, 0},
      {u"abc", 10, 0},
      {u" 5", 10, 0},
      {u"ff", 16, 255},
      {u"FF", 16, 255},
      {u"zz", 36, 35 * 36 + 35},
      {u"101", 2, 5},
      {u"102", 2, 2},
      {u"5", 1, 0},
      {u"5", 37, 0},
      {u"2147483647", 10, INT32_MAX},
      {u"2147483648", 10, INT32_MAX},
      {u"99999999999", 10, INT32_MAX},
      {u"-2147483648", 10, INT32_MIN},
      {u"-2147483649", 10, INT32_MIN},
      {u"-99999999999999999999999999", 10, INT32_MIN},
      {std::u16string(u"7\0"
                      u"8",
                      3),
       10, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseInt(c.text, c.base), c.expected) << WideToUtf8(c.text) << " base " << c.base;
}

TEST(ParseIntAuto, HexPrefixOrDecimal) {
  // A 0x or 0X prefix selects base 16; anything else is decimal, so "010" is ten. 0xFFFFFFFF
  // saturates to INT32_MAX instead of wrapping to -1.
  const std::vector<std::pair<std::u16string, int32_t>> cases = {
      {u"0x1F", 31},
      {u"0X1f", 31},
      {u"12ab", 12},
      {u"", 0},
      {u"99999999999", INT32_MAX},
      {u"0x", 0},
      {u"0xFFFFFFFF", INT32_MAX},
      {u"-7", -7},
      {u"010", 10},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ParseIntAuto(text), expected) << WideToUtf8(text);
}

TEST(ParseNarrowInt, UnsignedWithSaturationAndNegation) {
  struct Case {
    std::string text;
    int base;
    uint32_t expected;
  };
  // The result is uint32. A minus sign negates with wraparound, so "-5" gives 2^32 - 5, and values
  // past 0xFFFFFFFF saturate. Base 0 gives 0 here.
  const std::vector<Case> cases = {
      {"-5", 10, static_cast<uint32_t>(-5)},
      {"4294967295", 10, 0xFFFFFFFFu},
      {"4294967296", 10, 0xFFFFFFFFu},
      {"123456789012345678901234567890", 10, 0xFFFFFFFFu},
      {"2147483648", 10, 0x80000000u},
      {"ffffffff", 16, 0xFFFFFFFFu},
      {"1A", 16, 26},
      {"", 10, 0},
      {"x1", 10, 0},
      {"9", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseNarrowInt(c.text, c.base), c.expected) << c.text;
}

TEST(ParseFloat, RecognisedForms) {
  // An exponent marker with no digits after it is ignored, so "2e" and "2e+" both give 2. Text
  // that does not start with a digit, or a point followed by a digit, gives 0. Underflow gives 0,
  // and overflow gives infinity with the sign kept.
  const std::vector<std::pair<std::u16string, double>> cases = {
      {u"1.5", 1.5}, {u"-2.25", -2.25}, {u"+3", 3.0},    {u".5", 0.5},
      {u"5.", 5.0},  {u"1e3", 1000},    {u"1E-2", 0.01}, {u"2e", 2.0},
      {u"2e+", 2.0}, {u"", 0.0},        {u".", 0.0},     {u"e5", 0.0},
      {u"abc", 0.0}, {u"7.5kg", 7.5},   {u"-.5", -0.5},  {u"1e-400", 0.0},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_DOUBLE_EQ(ParseFloat(text), expected) << WideToUtf8(text);
  EXPECT_TRUE(std::isinf(ParseFloat(u"1e400")));
  EXPECT_LT(ParseFloat(u"-1e400"), 0.0);
}

// Comparisons ----------------------------------------------------------------------------------

TEST(CompareText, CountTerminatorAndAsciiOnlyFolding) {
  // Only ASCII letters fold. '[' and '{' lie 0x20 apart like a case pair and must still differ.
  // The count limits how many units are compared, an embedded NUL ends a text, and the result is
  // the raw unit difference, for example 'a' - 'b'.
  EXPECT_EQ(CompareTextNoCase(kNoLimit, u"abc", u"abc"), 0);
  EXPECT_LT(CompareTextNoCase(kNoLimit, u"abc", u"abd"), 0);
  EXPECT_GT(CompareTextNoCase(kNoLimit, u"abcd", u"abc"), 0);
  EXPECT_EQ(CompareTextNoCase(2, u"abX", u"abY"), 0);
  EXPECT_EQ(CompareTextNoCase(kNoLimit, std::u16string(u"ab\0x", 4), u"ab"), 0);
  EXPECT_EQ(CompareTextNoCase(kNoLimit, u"a", u"b"), 'a' - 'b');
  EXPECT_EQ(CompareTextNoCase(kNoLimit, u"Hello", u"hELLO"), 0);
  EXPECT_NE(CompareTextNoCase(kNoLimit, u"\u00C9", u"\u00E9"), 0);
  EXPECT_NE(CompareTextNoCase(kNoLimit, u"[", u"{"), 0);
  // The narrow comparison is case-sensitive and requires equal length. It compares bytes as
  // unsigned, so 0xFF sorts above 'a'.
  EXPECT_EQ(CompareNarrowText("REGISTER", "REGISTER"), 0);
  EXPECT_NE(CompareNarrowText("REGISTER", "register"), 0);
  EXPECT_NE(CompareNarrowText("REG", "REGISTER"), 0);
  EXPECT_GT(CompareNarrowText("\xFF", "a"), 0);
}

TEST(HasLzSuffix, Cases) {
  // The text must end in ".lz" in any case, dot included. The hex prefix needs both '0' and 'x' or
  // 'X'.
  EXPECT_TRUE(HasLzSuffix(u"data/file.LZ"));
  EXPECT_TRUE(HasLzSuffix(u".lz"));
  EXPECT_FALSE(HasLzSuffix(u"lz"));
  EXPECT_FALSE(HasLzSuffix(u"file.lzo"));
  EXPECT_FALSE(HasLzSuffix(u"filelz"));
  EXPECT_TRUE(StartsWithHexPrefix("0Xab"));
  EXPECT_FALSE(StartsWithHexPrefix("0"));
  EXPECT_FALSE(StartsWithHexPrefix("x0"));
}

// Paths ----------------------------------------------------------------------------------------

TEST(NormalizeBackslashes, Cases) {
  struct Case {
    std::u16string in, out;
    bool changed;
  };
  // Backslashes become slashes and runs of separators collapse to one. A leading pair is kept, so
  // three leading slashes become two. The result reports whether anything changed.
  const std::vector<Case> cases = {
      {u"a/b", u"a/b", false},
      {u"a\\b", u"a/b", true},
      {u"a//b", u"a/b", true},
      {u"a\\/\\b", u"a/b", true},
      {u"\\\\server\\share", u"//server/share", true},
      {u"//server//x", u"//server/x", true},
      {u"///x", u"//x", true},
      {u"", u"", false},
  };
  for (const auto& c : cases) {
    std::u16string path = c.in;
    EXPECT_EQ(NormalizeBackslashes(path), c.changed) << WideToUtf8(c.in);
    EXPECT_EQ(path, c.out) << WideToUtf8(c.in);
  }
}

TEST(PathHelpers, SplitJoinAndSlashes) {
  // A slash is added only when the folder is non-empty and does not already end in a separator, so
  // a trailing backslash stays as it is.
  EXPECT_EQ(JoinPath(u"game", u"data.bin"), u"game/data.bin");
  EXPECT_EQ(JoinPath(u"game/", u"data.bin"), u"game/data.bin");
  EXPECT_EQ(JoinPath(u"game\\", u"data.bin"), u"game\\data.bin");
  EXPECT_EQ(JoinPath(u"", u"data.bin"), u"data.bin");
  // 600 + 1 slash + 1 = 602: long paths are not limited.
  EXPECT_EQ(JoinPath(std::u16string(600, u'a'), u"b").size(), 602u); // paths are never cut

  std::u16string folder = u"x", file = u"y";
  // Splits at the last slash or backslash. The folder is empty when there is no separator. Either
  // output may be null, but the call fails when both are.
  EXPECT_TRUE(SplitPath(&folder, u"a/b\\c.txt", &file));
  EXPECT_EQ(folder, u"a/b");
  EXPECT_EQ(file, u"c.txt");
  EXPECT_TRUE(SplitPath(&folder, u"c.txt", &file));
  EXPECT_EQ(folder, u"");
  EXPECT_EQ(file, u"c.txt");
  EXPECT_TRUE(SplitPath(nullptr, u"a/b", &file));
  EXPECT_EQ(file, u"b");
  EXPECT_FALSE(SplitPath(nullptr, u"a/b", nullptr));

  // Gives the index of the last separator of either kind, so "a/b\\c" gives 3.
  EXPECT_EQ(FindLastSeparator(u"/abc"), std::nullopt); // only after the first character
  EXPECT_EQ(FindLastSeparator(u"a/b\\c"), 3u);
  std::u16string p = u"a\\b\\c";
  ToForwardSlashes(p);
  EXPECT_EQ(p, u"a/b/c");
}

// Bounded copies and trimming ------------------------------------------------------------------

TEST(BoundedText, AppendFormatAndTrim) {
  std::u16string dest = u"abc";
  // Capacity 6 leaves room for 5 units: "abc" gains "de", and a full destination gains nothing.
  AppendText(dest, u"defgh", 6);
  EXPECT_EQ(dest, u"abcde");
  AppendText(dest, u"x", 6);
  EXPECT_EQ(dest, u"abcde");
  // A cut never leaves the first half of a surrogate pair.
  EXPECT_EQ(FormatText(dest, 3, u"%s", u"a\U0001F600"), -1);
  EXPECT_EQ(dest, u"a");

  // On success the return value is the length, 3 here. On a cut it is -1, and the text is kept up
  // to the limit.
  EXPECT_EQ(FormatText(dest, 16, u"%s=%d", u"n", 5), 3);
  EXPECT_EQ(dest, u"n=5");
  EXPECT_EQ(FormatText(dest, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(dest, u"abc");
  dest = u"x=";
  // "x=" plus "123" fills the 5 places that capacity 6 allows.
  AppendFormat(dest, 6, u"%d", 123456);
  EXPECT_EQ(dest, u"x=123");

  EXPECT_EQ(TrimTrailingSpace(u"word \t\r\n", 64), u"word");
  EXPECT_EQ(TrimTrailingSpace(u"  \t", 64), u"");
  // Capacity 4 first cuts the text to 3 units, "ab ", and its blank is then trimmed.
  EXPECT_EQ(TrimTrailingSpace(u"ab cd", 4), u"ab");
  EXPECT_EQ(TrimNarrowText("  word \r\n"), "word");
  EXPECT_EQ(TrimNarrowText(" \t\r\n"), "");
  EXPECT_EQ(TrimNarrowText("a\x0B"), "a\x0B"); // only blank, tab, CR, LF are trimmed
  // The narrow trim also caps its result at 255 bytes.
  EXPECT_EQ(TrimNarrowText(std::string(300, 'k')).size(), 255u);
  // Returns the index of the first colon, or nullopt when there is none.
  EXPECT_EQ(FindColon("host:port:x"), 4u);
  EXPECT_EQ(FindColon("none"), std::nullopt);
}

} // namespace

// Only ASCII digits are accepted: a sign, blank or prefix, and empty text, all give nullopt. The
// 20-digit case is refused although its value fits in uint64.
TEST(Text, ParseStrictDecimalTakesDigitsOnly) {
  const struct {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {{"0", 0},
               {"1234", 1234},
               {"9999999999999999999", 9999999999999999999ull},
               {"10000000000000000000", std::nullopt}, // 20 digits could overflow
               {"", std::nullopt},
               {" 12", std::nullopt},
               {"12 ", std::nullopt},
               {"-1", std::nullopt},
               {"+1", std::nullopt},
               {"0x10", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(ParseStrictDecimal(c.text), c.value) << c.text;
}
