// How long to wait before asking a server again: the exponential pause with full jitter of every
// retry, the server's own Retry-After, and the bounded patience a job has for a server that
// answers 429 or 503 ("too many requests", "busy").
//
// Why jitter: when a publisher releases a patch every launcher starts within minutes. A fixed
// pause keeps them in step, so a busy server sees the whole crowd again at the same instant;
// a pause drawn uniformly from zero up to an exponentially growing ceiling spreads them out.
//
// Threads: the functions may be called from any thread (the random source is per thread); an
// EL_BusyRetries belongs to the one request or job that uses it.
#pragma once

#include "net/http_session.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// A reply that asks for patience rather than reporting a fault of the file.
bool IsBusyStatus(long status);

// The wait a Retry-After value asks for, from now: delta-seconds, or an HTTP date (any form
// libcurl's curl_getdate reads). A date in the past asks for no wait; a longer wait than cap
// (an absurd one included) gives cap. None for a value that is neither (it is then ignored).
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value, std::time_t now,
                                                         std::chrono::milliseconds cap);

// The ceiling of the pause before retry number `retry` (0: the first): min(cap, base * 2^retry),
// without overflow however large retry is.
std::chrono::milliseconds BackoffCeiling(std::chrono::milliseconds base, uint32_t retry,
                                         std::chrono::milliseconds cap);
// A pause drawn uniformly from [0, BackoffCeiling(base, retry, cap)].
std::chrono::milliseconds BackoffPause(std::chrono::milliseconds base, uint32_t retry,
                                       std::chrono::milliseconds cap);

// Busy replies met by this process so far. The backoff of a busy server counts them all, not
// those of one document or file: a launcher that has been sent away keeps its longer pauses for
// the rest of its run, whatever it asks next (each new file starting again from the shortest
// pause is what keeps a crowd of launchers knocking).
uint32_t BusyRepliesSoFar();

// The polite retries of one document, or of the files of one transfer pool. Their waits count against busy_budget_ms of
// EL_HttpTimeouts: a server that stays busy is given that much of the launcher's time in all,
// then the reply counts as the failure it is. A budget of time rather than a count, because
// what the player feels is how long the launcher waits, whatever the server asked per reply.
class EL_BusyRetries {
public:
  explicit EL_BusyRetries(const EL_HttpTimeouts& timeouts) : timeouts_(timeouts) {}
  // A 429 or 503 reply came with this Retry-After value (empty when absent): the wait before
  // asking again, or none when that wait would go past the budget left, and from then on.
  // The wait is what the server asked plus the backoff pause: the server's time is the least
  // wait, and the jitter on top keeps a crowd that was sent away in the same second with the
  // same Retry-After from coming back in the same second.
  std::optional<std::chrono::milliseconds> Next(std::string_view retry_after, std::time_t now);

private:
  const EL_HttpTimeouts timeouts_;
  bool spent_ = false;
  std::chrono::milliseconds waited_{0};
};
