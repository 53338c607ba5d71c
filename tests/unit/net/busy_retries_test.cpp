// The waits before a retry: Retry-After as a server may send it (well or badly), the ceilings
// of the backoff, the jitter below them, and the budget of a server that stays busy.
#include "net/busy_retries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Wed, 21 Oct 2015 07:28:00 GMT
constexpr std::time_t kNow = 1445412480;
constexpr milliseconds kCap{600000};

struct RetryAfterCase {
  const char* value;
  std::optional<milliseconds> wait;
};

void PrintTo(const RetryAfterCase& c, std::ostream* out) {
  *out << '"' << c.value << '"';
}

class RetryAfterTest : public testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterTest, GivesTheWaitFromNowCappedOrNothingWhenMalformed) {
  const RetryAfterCase& c = GetParam();
  EXPECT_EQ(ParseRetryAfter(c.value, kNow, kCap), c.wait);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfterTest,
    testing::Values(RetryAfterCase{"120", milliseconds(120000)},
                    RetryAfterCase{"0", milliseconds(0)}, RetryAfterCase{"600", kCap},
                    RetryAfterCase{"601", kCap},
                    // More digits than any integer holds: absurd, so capped rather than ignored.
                    RetryAfterCase{"99999999999999999999999", kCap},
                    // The three date forms a server may send.
                    RetryAfterCase{"Wed, 21 Oct 2015 07:29:00 GMT", milliseconds(60000)},
                    RetryAfterCase{"Wednesday, 21-Oct-15 07:29:00 GMT", milliseconds(60000)},
                    RetryAfterCase{"Wed Oct 21 07:29:00 2015", milliseconds(60000)},
                    // A date already past asks for no wait; one far ahead is capped.
                    RetryAfterCase{"Tue, 20 Oct 2015 07:28:00 GMT", milliseconds(0)},
                    RetryAfterCase{"Fri, 31 Dec 9999 23:59:59 GMT", kCap},
                    RetryAfterCase{"Thu, 22 Oct 2015 07:28:00 GMT", kCap},
                    // Malformed: ignored, the backoff alone applies.
                    RetryAfterCase{"", std::nullopt}, RetryAfterCase{"soon", std::nullopt},
                    RetryAfterCase{"-5", std::nullopt}, RetryAfterCase{"1.5", std::nullopt},
                    RetryAfterCase{"12abc", std::nullopt}, RetryAfterCase{"GMT", std::nullopt},
                    RetryAfterCase{"07:29:00", std::nullopt},
                    RetryAfterCase{"Wed, 32 Foo 2015 07:29:00 GMT", std::nullopt}));

struct CeilingCase {
  int64_t base_ms;
  uint32_t retry;
  int64_t cap_ms;
  int64_t ceiling_ms;
};

void PrintTo(const CeilingCase& c, std::ostream* out) {
  *out << c.base_ms << "ms retry " << c.retry << " cap " << c.cap_ms;
}

class BackoffTest : public testing::TestWithParam<CeilingCase> {};

TEST_P(BackoffTest, CeilingDoublesUpToTheCapAndPausesSpreadBelowIt) {
  const CeilingCase& c = GetParam();
  const milliseconds base(c.base_ms), cap(c.cap_ms), ceiling(c.ceiling_ms);
  EXPECT_EQ(BackoffCeiling(base, c.retry, cap), ceiling);

  std::vector<milliseconds> pauses;
  for (int i = 0; i < 400; ++i)
    pauses.push_back(BackoffPause(base, c.retry, cap));
  const auto [low, high] = std::minmax_element(pauses.begin(), pauses.end());
  EXPECT_GE(low->count(), 0);
  EXPECT_LE(*high, ceiling);
  if (ceiling.count() >= 100) {
    // Full jitter: the pauses reach from near zero to near the ceiling, not one fixed value.
    EXPECT_LT(*low, ceiling / 4);
    EXPECT_GT(*high, ceiling * 3 / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackoffTest,
    testing::Values(CeilingCase{1000, 0, 60000, 1000}, CeilingCase{1000, 3, 60000, 8000},
                    CeilingCase{1000, 5, 60000, 32000}, CeilingCase{1000, 6, 60000, 60000},
                    // Far past any shift a 64-bit value takes.
                    CeilingCase{1000, 4000000000u, 60000, 60000},
                    CeilingCase{4000000000, 2, 60000, 60000}, CeilingCase{200, 2, 4000000000, 800},
                    CeilingCase{0, 3, 60000, 0}, CeilingCase{1000, 3, 0, 0}));

EL_HttpTimeouts Timeouts(uint32_t budget_ms) {
  EL_HttpTimeouts timeouts;
  timeouts.retry_pause_ms = 1000;
  timeouts.backoff_cap_ms = 60000;
  timeouts.retry_after_cap_ms = 600000;
  timeouts.busy_budget_ms = budget_ms;
  return timeouts;
}

TEST(BusyRetriesTest, RetryAfterIsTheLeastWaitWithTheBackoffOnTopAndTheBudgetEndsThePatience) {
  // Three waits of ten minutes and at most a minute of backoff each fit; a fourth does not.
  EL_BusyRetries retries(Timeouts(3 * 660000));
  // Asked for ten minutes (and then for an absurd time, capped at ten).
  const char* asked[] = {"600", "Fri, 31 Dec 9999 23:59:59 GMT", "600"};
  for (uint32_t retry = 0; retry < 3; ++retry) {
    SCOPED_TRACE(retry);
    const uint32_t exponent = BusyRepliesSoFar();
    const std::optional<milliseconds> wait = retries.Next(asked[retry], kNow);
    ASSERT_TRUE(wait);
    EXPECT_GE(*wait, milliseconds(600000));
    EXPECT_LE(*wait, milliseconds(600000) +
                         BackoffCeiling(milliseconds(1000), exponent, milliseconds(60000)));
  }
  EXPECT_EQ(retries.Next("600", kNow), std::nullopt);
}

TEST(BusyRetriesTest, WithoutAUsableRetryAfterTheBackoffGrows) {
  EL_BusyRetries retries(Timeouts(UINT32_MAX));
  const uint32_t before = BusyRepliesSoFar();
  for (uint32_t retry = 0; retry < 10; ++retry) {
    SCOPED_TRACE(retry);
    const std::optional<milliseconds> wait = retries.Next(retry % 2 ? "soon" : "", kNow);
    ASSERT_TRUE(wait);
    EXPECT_LE(*wait, BackoffCeiling(milliseconds(1000), before + retry, milliseconds(60000)));
  }
  // A short Retry-After is a floor under the jitter, never a ceiling: the waits spread above it.
  std::vector<milliseconds> waits;
  for (int i = 0; i < 20; ++i)
    waits.push_back(retries.Next("2", kNow).value_or(milliseconds(0)));
  const auto [low, high] = std::minmax_element(waits.begin(), waits.end());
  EXPECT_GE(*low, milliseconds(2000));
  EXPECT_GT(*high - *low, milliseconds(1000));
}

TEST(BusyRetriesTest, AWaitLongerThanTheBudgetLeftIsNotStartedAndThePatienceEnds) {
  EL_HttpTimeouts timeouts = Timeouts(5000);
  timeouts.backoff_cap_ms = 1000;
  EL_BusyRetries retries(timeouts);
  const std::optional<milliseconds> first = retries.Next("3", kNow);
  ASSERT_TRUE(first);
  EXPECT_GE(*first, milliseconds(3000));
  EXPECT_LE(*first, milliseconds(4000));
  EXPECT_EQ(retries.Next("3", kNow), std::nullopt);
  // Once spent, the patience does not come back with a shorter request.
  EXPECT_EQ(retries.Next("0", kNow), std::nullopt);
}

TEST(BusyRetriesTest, TheBackoffCountsTheBusyRepliesOfTheWholeProcess) {
  // A new document or file does not start again from the shortest pause, whichever thread
  // asks it.
  const uint32_t before = BusyRepliesSoFar();
  EL_BusyRetries first(Timeouts(UINT32_MAX)), second(Timeouts(UINT32_MAX));
  ASSERT_TRUE(first.Next("", kNow));
  ASSERT_TRUE(first.Next("", kNow));
  std::thread([&] { EXPECT_TRUE(second.Next("", kNow)); }).join();
  EXPECT_EQ(BusyRepliesSoFar(), before + 3);
}

} // namespace
