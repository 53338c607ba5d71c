/*
 * Computes retry waits for busy replies. A process-wide counter of busy replies sets the backoff
 * exponent, and BackoffPause draws a jittered pause up to BackoffCeiling. ParseRetryAfter adds the
 * wait the server asked for. EL_BusyRetries::Next sums these against its time budget and refuses
 * for good once the budget would be exceeded.
 */
#include "net/busy_retries.h"

#include "base/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>

using std::chrono::milliseconds;

namespace {

// Every busy reply of this process so far: the exponent of the next backoff.
std::atomic<uint32_t> g_busy_replies{0};

} // namespace

uint32_t BusyRepliesSoFar() {
  return g_busy_replies.load();
}

bool IsBusyStatus(long status) {
  // Only 429 and 503 count as busy; every other status is left to the caller.
  return status == 429 || status == 503;
}

std::optional<milliseconds> ParseRetryAfter(std::string_view value, std::time_t now,
                                            milliseconds cap) {
  if (value.empty())
    return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than fit are an absurd wait, not a malformed one.
    const std::optional<uint64_t> seconds = ParseStrictDecimal(value);
    // With cap 60000 ms, any count of 61 or more returns cap before multiplying, so seconds * 1000
    // cannot overflow; a count too long to parse also gives cap.
    if (!seconds || *seconds >= uint64_t(cap.count()) / 1000 + 1)
      return cap;
    return std::min(cap, milliseconds(*seconds * 1000));
  }
  const std::string text(value);
  // curl_getdate returns -1 for text it cannot read as a date.
  const std::time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1)
    return std::nullopt;
  if (when <= now)
    return milliseconds(0);
  const uint64_t ahead = uint64_t(when - now);
  if (ahead >= uint64_t(cap.count()) / 1000 + 1)
    return cap;
  return std::min(cap, milliseconds(ahead * 1000));
}

milliseconds BackoffCeiling(milliseconds base, uint32_t retry, milliseconds cap) {
  if (base.count() <= 0 || cap.count() <= 0)
    return milliseconds(0);
  milliseconds ceiling = base;
  // Doubling stops once cap is reached: base 500, cap 8000 and retry 10 double four times to 8000
  // and stop.
  for (uint32_t i = 0; i < retry && ceiling < cap; ++i)
    ceiling *= 2;
  return std::min(ceiling, cap);
}

milliseconds BackoffPause(milliseconds base, uint32_t retry, milliseconds cap) {
  // One generator per thread, seeded once, so threads share no random state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const milliseconds ceiling = BackoffCeiling(base, retry, cap);
  // Both ends are inclusive; a ceiling of 0 always gives 0.
  std::uniform_int_distribution<milliseconds::rep> draw(0, ceiling.count());
  return milliseconds(draw(random));
}

std::optional<milliseconds> EL_BusyRetries::Next(std::string_view retry_after, std::time_t now) {
  if (spent_)
    return std::nullopt;
  milliseconds wait =
      BackoffPause(milliseconds(timeouts_.retry_pause_ms), g_busy_replies.fetch_add(1),
                   milliseconds(timeouts_.backoff_cap_ms));
  if (const std::optional<milliseconds> asked =
          ParseRetryAfter(retry_after, now, milliseconds(timeouts_.retry_after_cap_ms)))
    wait += *asked;
  // With budget 30000, 25000 already waited and a wait of 6000, the call refuses, leaves waited_
  // unchanged and marks the budget spent.
  if (waited_ + wait > milliseconds(timeouts_.busy_budget_ms)) {
    spent_ = true;
    return std::nullopt;
  }
  waited_ += wait;
  return wait;
}
