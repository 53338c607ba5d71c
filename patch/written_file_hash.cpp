#include "patch/written_file_hash.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform = ostrel::platform;

namespace {

// From this length on a file gets a hashing thread: starting one costs about as much as hashing
// a few dozen KiB, and a file set of many small files would start thousands.
constexpr uint64_t kTrailingFromBytes = 1024 * 1024;
// The hashing thread wakes once this much more has been written, and reads it back in pieces
// small enough to still be in the processor's cache when they are hashed.
constexpr uint64_t kWakeBytes = 1024 * 1024;
constexpr size_t kReadBytes = 256 * 1024;
// Finish waits this long, plus the time the bytes still to hash take at the slowest rate a disk
// under the game folder reads them back (they are normally still in the page cache).
constexpr std::chrono::seconds kFinishBase{5};
constexpr uint64_t kSlowestReadBytesPerSecond = 16 * 1024 * 1024;

} // namespace

struct EL_WrittenFileHash::Trailer {
  explicit Trailer(const platform::NativeFile& file) : file(file) {}
  void Run();

  const platform::NativeFile& file;
  std::atomic<uint64_t> written{0}; // stored by the writer
  std::atomic<uint64_t> hashed{0};  // stored by the hashing thread
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable wake;      // the hashing thread waits for bytes, the end or a stop
  std::condition_variable caught_up; // Finish waits for the digest
  bool finishing = false;            // under mutex: no more bytes come
  bool done = false;                 // under mutex: digest or failed is final
  bool failed = false;
  EL_Sha256Digest digest{};
  std::thread thread;
};

void EL_WrittenFileHash::Trailer::Run() {
  EL_Sha256 hash;
  std::vector<char> buffer(kReadBytes);
  uint64_t at = 0;
  const auto end = [&](bool ok) {
    std::lock_guard lock(mutex);
    if (ok)
      digest = hash.Finish();
    failed = !ok;
    done = true;
    caught_up.notify_all();
  };
  for (;;) {
    uint64_t until = 0;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] {
        return stopping || finishing || written.load(std::memory_order_acquire) - at >= kWakeBytes;
      });
      if (stopping)
        return;
      until = written.load(std::memory_order_acquire);
      if (finishing && at == until)
        break;
    }
    while (at < until) {
      if (stopping)
        return;
      std::error_code ec;
      const size_t want = size_t(std::min<uint64_t>(buffer.size(), until - at));
      const std::optional<size_t> count = file.ReadAt(buffer.data(), want, at, ec);
      // Shorter than what was written: someone cut the file meanwhile; it cannot be vouched for.
      if (!count || *count == 0) {
        end(false);
        return;
      }
      hash.Update(buffer.data(), *count);
      at += *count;
      hashed.store(at, std::memory_order_relaxed);
    }
  }
  end(true);
}

EL_WrittenFileHash::EL_WrittenFileHash() = default;

EL_WrittenFileHash::~EL_WrittenFileHash() {
  Stop();
}

void EL_WrittenFileHash::Start(const platform::NativeFile& file, uint64_t length) {
  Stop();
  inline_.Finish(); // forgets what an earlier file gave it
  mode_ = Mode::Inline;
  if (length < kTrailingFromBytes)
    return;
  auto trailer = std::make_unique<Trailer>(file);
  try {
    trailer->thread = std::thread([t = trailer.get()] { t->Run(); });
  } catch (const std::system_error&) {
    return; // no thread to be had: the writer's thread hashes, which is slower but as sure
  }
  trailer_ = std::move(trailer);
  mode_ = Mode::Trailing;
}

void EL_WrittenFileHash::Wrote(const char* data, size_t size) {
  if (mode_ == Mode::Inline) {
    inline_.Update(data, size);
    return;
  }
  if (mode_ != Mode::Trailing || size == 0)
    return;
  const uint64_t before = trailer_->written.load(std::memory_order_relaxed);
  const uint64_t after = before + size;
  trailer_->written.store(after, std::memory_order_release);
  // Taking the lock between the store and the notice means a thread that just found too few
  // bytes is already waiting, and hears it.
  if (after / kWakeBytes != before / kWakeBytes) {
    { std::lock_guard lock(trailer_->mutex); }
    trailer_->wake.notify_one();
  }
}

std::optional<EL_Sha256Digest> EL_WrittenFileHash::Finish() {
  std::optional<EL_Sha256Digest> result;
  if (mode_ == Mode::Inline) {
    result = inline_.Finish();
  } else if (mode_ == Mode::Trailing) {
    Trailer& t = *trailer_;
    const uint64_t left = t.written.load() - t.hashed.load();
    const auto bound =
        kFinishBase + std::chrono::milliseconds(left * 1000 / kSlowestReadBytesPerSecond);
    std::unique_lock lock(t.mutex);
    t.finishing = true;
    t.wake.notify_one();
    if (t.caught_up.wait_for(lock, bound, [&] { return t.done; }) && !t.failed)
      result = t.digest;
  }
  // A thread still reading past the bound is told to stop; it does between two pieces.
  Stop();
  return result;
}

void EL_WrittenFileHash::Stop() {
  mode_ = Mode::Off;
  if (!trailer_)
    return;
  {
    std::lock_guard lock(trailer_->mutex);
    trailer_->stopping = true;
  }
  trailer_->wake.notify_one();
  trailer_->thread.join();
  trailer_.reset();
}
