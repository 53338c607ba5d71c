#include "net/download_limit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// The bucket holds up to one burst of bytes and refills at the limit. A piece is paid for in full
// when it arrives, which may leave the balance below zero; its transfer then waits until the
// refill has paid the debt. Later pieces of any transfer queue behind that debt, so the process
// as a whole never runs ahead of the limit by more than one burst.
struct Bucket {
  std::mutex mutex;
  std::condition_variable changed; // the limit was set
  uint64_t limit = 0;
  double balance = 0; // bytes; negative while pieces wait
  Clock::time_point refilled;

  void Refill(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - refilled).count();
    refilled = now;
    if (limit == 0 || seconds <= 0)
      return;
    balance = std::min(balance + seconds * double(limit), double(DownloadLimitBurst(limit)));
  }
};

Bucket& TheBucket() {
  static Bucket bucket;
  return bucket;
}

constexpr std::chrono::milliseconds kWaitSlice{50};

} // namespace

uint64_t DownloadLimitBurst(uint64_t bytes_per_second) {
  return std::max<uint64_t>(bytes_per_second / 4, 1);
}

void SetDownloadLimit(uint64_t bytes_per_second) {
  Bucket& bucket = TheBucket();
  {
    std::lock_guard lock(bucket.mutex);
    const Clock::time_point now = Clock::now();
    if (bucket.limit == 0) {
      // A fresh limit starts with a full bucket: no transfer has been paying so far.
      bucket.balance = double(DownloadLimitBurst(bytes_per_second));
    } else {
      bucket.Refill(now);
      // A debt from the old rate stays and is paid at the new one; a full bucket shrinks to the
      // new burst.
      bucket.balance = std::min(bucket.balance, double(DownloadLimitBurst(bytes_per_second)));
    }
    bucket.refilled = now;
    bucket.limit = bytes_per_second;
  }
  bucket.changed.notify_all();
}

uint64_t GetDownloadLimit() {
  Bucket& bucket = TheBucket();
  std::lock_guard lock(bucket.mutex);
  return bucket.limit;
}

bool WaitForDownloadBudget(size_t bytes, const std::function<bool()>& keep_running) {
  Bucket& bucket = TheBucket();
  std::unique_lock lock(bucket.mutex);
  if (bucket.limit == 0)
    return true;
  bucket.Refill(Clock::now());
  bucket.balance -= double(bytes);
  for (;;) {
    if (bucket.limit == 0)
      return true;
    bucket.Refill(Clock::now());
    if (bucket.balance >= 0)
      return true;
    const auto debt = std::chrono::duration<double>(-bucket.balance / double(bucket.limit));
    const auto wait =
        std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(debt), kWaitSlice);
    bucket.changed.wait_for(lock, wait + std::chrono::milliseconds(1));
    lock.unlock();
    const bool go_on = keep_running ? keep_running() : true;
    lock.lock();
    if (!go_on) {
      // The piece is dropped, so it is not paid for.
      bucket.balance =
          std::min(bucket.balance + double(bytes), double(DownloadLimitBurst(bucket.limit)));
      return false;
    }
  }
}
