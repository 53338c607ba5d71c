// The download limit of the whole process: every HTTP transfer of the process together receives
// at most about that many bytes per second, including transfers already running when the limit
// changes. A token bucket shared by all threads; each transfer pays for what it received before
// passing it on. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Bytes per second for all transfers together; 0 removes the limit. Takes effect at once, also
// for a transfer waiting on the limit.
void SetDownloadLimit(uint64_t bytes_per_second);
// The limit last set (0 = none). The tray reads it for its check marks.
uint64_t GetDownloadLimit();

// How many bytes may arrive at once after a quiet period: a quarter second's worth (at least 1).
// Within any span of T seconds the process receives at most limit * T + burst bytes, plus one
// piece per transfer that was already received when the limit was set.
uint64_t DownloadLimitBurst(uint64_t bytes_per_second);

// Called by a transfer for each piece it received, before it hands the piece on: waits until the
// process may receive that many more bytes. Waits in slices of at most 50 ms and asks keep_running
// after each; false when keep_running said stop (the piece must then be dropped). Returns at once
// when there is no limit.
bool WaitForDownloadBudget(size_t bytes, const std::function<bool()>& keep_running);
