// The stop-aware sleep: it asks the flag while it waits and ends as soon as the flag says stop.
#include "base/stop_wait.h"

#include <gtest/gtest.h>

namespace {

TEST(SleepWhileRunning, EndsWhenAskedToStopAndAsksWhileItWaits) {
  int asked = 0;
  // An hour-long pause: only the stop request can end it within the test.
  EXPECT_FALSE(SleepWhileRunning(3600000, 1, [&asked] { return ++asked < 3; }));
  EXPECT_EQ(asked, 3);

  asked = 0;
  EXPECT_TRUE(SleepWhileRunning(0, 1, [&asked] { return ++asked > 0; }));
  EXPECT_EQ(asked, 1);
}

} // namespace
