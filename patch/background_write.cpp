#include "patch/background_write.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace platform = ostrel::platform;

namespace {

// Room for a few MiB in flight per file: enough that neither thread waits on the other's
// bursts, small enough that a set's transfers together stay within a few dozen MiB.
constexpr size_t kRingBytes = 2 * 1024 * 1024;
// The threads wake once this much is waiting, and take at most this much at a time.
constexpr size_t kWakeBytes = 64 * 1024;
constexpr size_t kTakeBytes = 256 * 1024;
// One write() per piece of this size: measured on ext4, larger writes into the page cache cost
// more per byte, not less.
constexpr size_t kWriteBytes = 16 * 1024;
// A consumer that makes no progress for this long (a disk that hangs) fails the file instead of
// holding the receiving thread forever.
constexpr std::chrono::seconds kStallBound{60};

enum Consumer { kWriter, kHasher, kConsumers };

} // namespace

struct EL_BackgroundWrite::State {
  State(platform::NativeFile& file, EL_Sha256* hash) : file(file), hash(hash) {
    ring.reset(new (std::nothrow) char[kRingBytes]);
  }
  void Consume(Consumer who);
  // Bytes put but not yet taken by the slower of the two consumers. Under mutex.
  uint64_t Pending() const {
    return filled - std::min(consumed[kWriter], hash ? consumed[kHasher] : filled);
  }
  bool Drained() const { return Pending() == 0; }

  platform::NativeFile& file;
  EL_Sha256* hash;
  std::unique_ptr<char[]> ring;
  std::mutex mutex;
  std::condition_variable work; // the consumers wait for bytes, the end or a stop
  std::condition_variable room; // the receiving thread waits for room or the end of the work
  uint64_t filled = 0;          // every count is of bytes since Start, under mutex
  uint64_t consumed[kConsumers] = {};
  bool finishing = false;
  bool stopping = false;
  std::error_code failure; // of the writer; the work stops with it
  std::thread threads[kConsumers];
};

void EL_BackgroundWrite::State::Consume(Consumer who) {
  std::unique_lock lock(mutex);
  for (;;) {
    work.wait(lock, [&] {
      return stopping || failure || finishing || filled - consumed[who] >= kWakeBytes;
    });
    // Past the wait with nothing to take: the work is finished.
    if (stopping || failure || filled == consumed[who])
      return;
    // One contiguous span of the ring; the receiving thread never writes over it meanwhile, as
    // it only fills what both consumers have passed.
    const uint64_t at = consumed[who];
    const size_t offset = size_t(at % kRingBytes);
    const size_t take = size_t(std::min<uint64_t>({filled - at, kTakeBytes, kRingBytes - offset}));
    lock.unlock();
    const char* data = ring.get() + offset;
    std::error_code ec;
    bool ok = true;
    if (who == kWriter) {
      for (size_t done = 0; ok && done < take; done += kWriteBytes)
        ok = file.WriteAll(data + done, std::min(kWriteBytes, take - done), ec);
    } else {
      hash->Update(data, take);
    }
    lock.lock();
    if (!ok) {
      failure = ec ? ec : std::make_error_code(std::errc::io_error);
      work.notify_all();
      room.notify_all();
      return;
    }
    consumed[who] += take;
    room.notify_one();
  }
}

EL_BackgroundWrite::EL_BackgroundWrite() = default;

EL_BackgroundWrite::~EL_BackgroundWrite() {
  Stop();
}

bool EL_BackgroundWrite::Start(platform::NativeFile& file, EL_Sha256* hash) {
  Stop();
  error_.clear();
  auto state = std::make_unique<State>(file, hash);
  if (!state->ring)
    return false;
  State* s = state.get();
  try {
    s->threads[kWriter] = std::thread([s] { s->Consume(kWriter); });
    if (hash)
      s->threads[kHasher] = std::thread([s] { s->Consume(kHasher); });
  } catch (const std::system_error&) {
    state_ = std::move(state);
    Stop();
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool EL_BackgroundWrite::Put(const char* data, size_t size) {
  State& s = *state_;
  while (size > 0) {
    std::unique_lock lock(s.mutex);
    const auto has_room = [&] { return s.failure || s.Pending() < kRingBytes; };
    if (!s.room.wait_for(lock, kStallBound, has_room)) {
      error_ = std::make_error_code(std::errc::timed_out);
      return false;
    }
    if (s.failure) {
      error_ = s.failure;
      return false;
    }
    // The bytes go in up to the ring's end or the room left, the room staying untouched by the
    // consumers (they read only below filled).
    const size_t offset = size_t(s.filled % kRingBytes);
    const size_t piece =
        std::min<uint64_t>({size, kRingBytes - s.Pending(), uint64_t(kRingBytes - offset)});
    const uint64_t before = s.filled;
    lock.unlock();
    std::memcpy(s.ring.get() + offset, data, piece);
    lock.lock();
    s.filled += piece;
    if ((before / kWakeBytes) != (s.filled / kWakeBytes))
      s.work.notify_all();
    data += piece;
    size -= piece;
  }
  return true;
}

bool EL_BackgroundWrite::Finish() {
  if (!state_)
    return !error_;
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    s.finishing = true;
    s.work.notify_all();
    // The bound grows with what is left, at a rate any disk keeps.
    const auto bound = kStallBound + std::chrono::seconds(s.Pending() / (1024 * 1024));
    if (!s.room.wait_for(lock, bound, [&] { return s.failure || s.Drained(); }))
      error_ = std::make_error_code(std::errc::timed_out);
    else if (s.failure)
      error_ = s.failure;
  }
  Stop();
  return !error_;
}

void EL_BackgroundWrite::Stop() {
  if (!state_)
    return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
  for (std::thread& thread : state_->threads)
    if (thread.joinable())
      thread.join();
  state_.reset();
}
