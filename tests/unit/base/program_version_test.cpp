// The dotted-decimal versions that decide whether a published launcher replaces the running one.
#include "base/program_version.h"

#include "base/locale_strings.h"
#include "base/text.h"

#include <gtest/gtest.h>

TEST(ProgramVersion, IsAVersionTheComparisonAcceptsAndTheOneTheWindowShows) {
  // The running version must pass the same strict parser used for comparisons. With a "v" in
  // front, it must also equal the locale's version string, so the two cannot drift apart.
  ASSERT_TRUE(ParseDottedVersion(ProgramVersion()));
  EXPECT_EQ(u"v" + Utf8ToWide(std::string(ProgramVersion())),
            std::u16string(EL_LocaleStrings::kPatcherVersion));
}

TEST(IsVersionAbove, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* candidate;
    const char* running;
    bool above;
  };
  const Case cases[] = {
      {"2.7.0", "2.6.16", true},     {"2.6.17", "2.6.16", true},
      {"2.10", "2.9", true}, // numbers, not text
      {"3", "2.99.99", true},        {"2.6.16.1", "2.6.16", true},
      {"2.6.16", "2.6.16", false}, // the same launcher again
      {"2.6.16.0", "2.6.16", false}, {"2.6", "2.6.0", false},
      {"2.6.9", "2.6.16", false}, // an older launcher
      {"1.0", "2.6.16", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsVersionAbove(c.candidate, c.running), c.above) << c.candidate << " " << c.running;
}

TEST(IsVersionAbove, AnythingButStrictDottedDecimalIsNeverAbove) {
  // Leading zeros, signs, spaces, other separators and trailing text are all refused. Nine parts
  // are refused while eight parse, and 1234567890 is refused while 999999999 parses, so both the
  // number of parts and each part's size are bounded.
  for (const char* bad : {"", ".", "3.", ".3", "3..0", "3.0-rc1", "v3.0", "+3", "-3", " 3", "3 ",
                          "03.0", "3.00", "3,1", "1234567890", "1.2.3.4.5.6.7.8.9", "3.0\n"}) {
    EXPECT_FALSE(ParseDottedVersion(bad)) << '"' << bad << '"';
    EXPECT_FALSE(IsVersionAbove(bad, "0")) << '"' << bad << '"';
  }
  // If the running version does not parse, no candidate counts as above it.
  EXPECT_FALSE(IsVersionAbove("3", "x")) << "a running version that does not parse";
  EXPECT_EQ(ParseDottedVersion("999999999.0.1.2.3.4.5.6"),
            (std::vector<uint32_t>{999999999, 0, 1, 2, 3, 4, 5, 6}));
}
