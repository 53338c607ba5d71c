/*
 * Sleeps toward a fixed steady-clock deadline in slices of at most poll_ms, asking keep_running
 * before each slice; a poll_ms of 0 becomes 1 ms so the loop never spins.
 */
#include "base/stop_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

bool SleepWhileRunning(uint32_t ms, uint32_t poll_ms, const std::function<bool()>& keep_running) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (keep_running()) {
    const auto now = Clock::now();
    if (now >= end)
      return true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - now, std::chrono::milliseconds(poll_ms ? poll_ms : 1)));
  }
  return false;
}
