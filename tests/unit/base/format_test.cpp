/*
 * Checks that FormatArgs and FormatNarrowArgs expand printf-style placeholders from a typed
 * argument list into UTF-16 or UTF-8 text. Each table row pairs a format and its arguments with
 * the exact output expected. The rows cover ordinary conversions, arguments of the wrong kind or
 * missing altogether, unsupported directives, and very large widths and precisions. A placeholder
 * that cannot be served stays in the output as written, while an argument of the wrong kind is
 * still printed.
 */
#include "base/format.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One table row: name labels a failing expectation, and args fill the placeholders from left to
// right.
struct Case {
  const char* name;
  std::u16string format;
  EL_FormatArgs args;
  std::u16string expected;
};

TEST(Format, OrdinaryPlaceholders) {
  // %#x adds the 0x prefix. %c takes a code point, so 0x1F600 becomes a surrogate pair in UTF-16.
  // A narrow text argument is read as UTF-8. The two-byte sequences give ü and ß.
  const std::vector<Case> cases = {
      {"plain", u"no placeholders", {}, u"no placeholders"},
      {"percent", u"100%%", {}, u"100%"},
      {"text_and_int", u"%s failed (%d)", {u"http://x/a", 404}, u"http://x/a failed (404)"},
      {"long", u"%ld of %ld", {10L, 20L}, u"10 of 20"},
      {"i64", u"%I64d", {-5000000000LL}, u"-5000000000"},
      {"unsigned", u"%u", {4000000000u}, u"4000000000"},
      {"hex", u"%x %X %#x", {255, 255, 255}, u"ff FF 0xff"},
      {"width_and_flags", u"[%5d|%-5d|%05d|%+d]", {42, 42, 42, 42}, u"[   42|42   |00042|+42]"},
      {"string_width", u"[%6s|%-6s|%.2s]", {u"abc", u"abc", u"abc"}, u"[   abc|abc   |ab]"},
      {"float", u"%.2f %e %g", {3.14159, 1000.0, 0.5}, u"3.14 1.000000e+03 0.5"},
      {"char", u"%c%c", {65, 0x1F600}, u"A\U0001F600"},
      {"octal", u"%o", {8}, u"10"},
      {"narrow_text_argument", u"%s", {"gr\xC3\xBC\xC3\x9F"}, u"gr\u00FC\u00DF"},
      {"negative_as_hex_is_32_bit", u"%x", {-1}, u"ffffffff"},
      {"negative_as_llx_is_64_bit", u"%llx", {-1LL}, u"ffffffffffffffff"},
      {"short", u"%hd", {65537}, u"1"},
  };
  // Length modifiers decide the width: -1 under %x is cut to 32 bits and under %llx kept at 64,
  // and %hd keeps the low 16 bits of 65537 (0x10001), which is 1.
  for (const auto& c : cases)
    EXPECT_EQ(FormatArgs(c.format, c.args), c.expected) << c.name;
}

// Locale texts are format strings read from a file; none of these may crash, read a missing
// argument or write anywhere. Run under the sanitizers.
TEST(Format, HostileFormatsYieldText) {
  // %n is never carried out and stays literal. Placeholders past the last argument, %p and *
  // widths also stay as written. A float given to %d is truncated, so 2.9 gives 2 and NaN gives 0.
  const std::vector<Case> cases = {
      {"percent_n", u"a%nb", {5}, u"a%nb"},
      {"percent_n_no_args", u"%n%n%n", {}, u"%n%n%n"},
      {"string_without_argument", u"%s and %s", {u"one"}, u"one and %s"},
      {"all_missing", u"%d %5.2f %-8s %ld", {}, u"%d %5.2f %-8s %ld"},
      {"int_given_text", u"code %d", {u"oops"}, u"code oops"},
      {"float_given_text", u"%f", {u"t"}, u"t"},
      {"text_given_int", u"%s items", {7}, u"7 items"},
      {"text_given_unsigned", u"%s", {18446744073709551615ull}, u"18446744073709551615"},
      {"text_given_float", u"%s", {2.5}, u"2.5"},
      {"int_given_float", u"%d", {2.9}, u"2"},
      {"int_given_nan", u"%d", {std::nan("")}, u"0"},
      {"lone_trailing_percent", u"50%", {1}, u"50%"},
      {"only_percent", u"%", {}, u"%"},
      {"pointer", u"%p", {1}, u"%p"},
      {"star_width", u"%*d", {5, 6}, u"%*d"},
      {"unknown_letter", u"%q %d", {3}, u"%q 3"},
      {"alternate_flag_on_decimal", u"%#d %#s", {5, 6}, u"5 6"},
      {"flags_then_end", u"%-+ #0", {1}, u"%-+ #0"},
      {"extra_arguments_ignored", u"%d", {1, 2, 3}, u"1"},
      {"char_zero_writes_nothing", u"[%c]", {0}, u"[]"},
      {"char_out_of_range", u"%c", {0x110000}, u"\uFFFD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatArgs(c.format, c.args), c.expected) << c.name;
}

TEST(Format, HugeWidthAndPrecisionAreClamped) {
  // The width is bounded to 4096 characters with the digit still last, so only padding is dropped.
  // A width too large for any integer gives exactly 4096.
  const std::u16string wide = FormatArgs(u"%999999999d", {7});
  EXPECT_LE(wide.size(), 4096u);
  EXPECT_EQ(wide.back(), u'7');
  EXPECT_EQ(FormatArgs(u"%99999999999999999999999s", {u"x"}).size(), 4096u);
  // Precision is bounded too, and the output still starts with "1.", so the value itself survives.
  const std::u16string precise = FormatArgs(u"%.999999999f", {1.0});
  EXPECT_LE(precise.size(), 4200u);
  EXPECT_EQ(precise.substr(0, 2), u"1.");
}

TEST(Format, NarrowFormKeepsUtf8) {
  // UTF-8 bytes in the format pass through unchanged, and the UTF-16 argument is encoded as UTF-8,
  // so € becomes three bytes.
  EXPECT_EQ(FormatNarrowArgs("\xC3\xBC %s %d%%", {u"\u20AC", 3}), "\xC3\xBC \xE2\x82\xAC 3%");
  EXPECT_EQ(FormatNarrowArgs("%n%s", {}), "%n%s");
}

} // namespace
