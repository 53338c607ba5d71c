// Transfer rates as the window shows them, at the unit and precision boundaries.
#include "ui/format_speed.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatSpeedTest, PicksUnitAndPrecisionByRate) {
  const struct {
    int32_t rate;
    std::u16string shown;
  } cases[] = {
      {0, u"0.000 KB/s"},      {512, u"0.500 KB/s"},        {2048, u"2.000 KB/s"},
      {2049, u"2.00 KB/s"},    {30720, u"30.00 KB/s"},      {2097152, u"2048.00 KB/s"},
      {2097153, u"2.00 MB/s"}, {3 * 1048576, u"3.00 MB/s"}, {INT32_MAX, u"2048.00 MB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(FormatSpeed(c.rate), c.shown);
  }
}

} // namespace
