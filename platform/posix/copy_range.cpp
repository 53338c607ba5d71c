// Copying part of one file into another: in the kernel with copy_file_range, else through a
// buffer.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <unistd.h>

namespace ostrel::platform {

namespace {

std::atomic<bool> force_buffered{false};

// Big enough that the system calls cost nothing beside the copy, small enough for any thread.
constexpr size_t kCopyBufferBytes = 1 << 20;

// The reasons copy_file_range gives for "not here" rather than "the copy failed": another file
// system (EXDEV), a file system or kernel without it (EOPNOTSUPP, ENOSYS), or files it will not
// take (EINVAL, also for an overlap within one file).
bool KernelRefuses(int code) {
  return code == EXDEV || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL;
}

std::optional<uint64_t> CopyThroughBuffer(const NativeFile& from, uint64_t from_offset,
                                          NativeFile& to, uint64_t to_offset, uint64_t length,
                                          std::error_code& ec) {
  const size_t size = size_t(std::min<uint64_t>(length, kCopyBufferBytes));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
  if (!buffer) {
    ec = SystemCode(ENOMEM);
    return std::nullopt;
  }
  uint64_t done = 0;
  ec.clear();
  while (done < length) {
    const size_t want = size_t(std::min<uint64_t>(size, length - done));
    const std::optional<size_t> got = from.ReadAt(buffer.get(), want, from_offset + done, ec);
    if (!got)
      return std::nullopt;
    if (*got > 0 && !to.WriteAllAt(buffer.get(), *got, to_offset + done, ec))
      return std::nullopt;
    done += *got;
    if (*got < want)
      break; // the end of from
  }
  return done;
}

} // namespace

void ForceBufferedCopy(bool force) {
  force_buffered = force;
}

std::optional<uint64_t> CopyFileRange(const NativeFile& from, uint64_t from_offset, NativeFile& to,
                                      uint64_t to_offset, uint64_t length, std::error_code& ec) {
  if (from.fd_ < 0 || to.fd_ < 0) {
    ec = SystemCode(EBADF);
    return std::nullopt;
  }
  constexpr uint64_t kMaxOffset = uint64_t(INT64_MAX);
  if (from_offset > kMaxOffset - length || to_offset > kMaxOffset - length) {
    ec = SystemCode(EINVAL);
    return std::nullopt;
  }
  uint64_t done = 0;
  if (!force_buffered) {
    while (done < length) {
      off_t in = off_t(from_offset + done);
      off_t out = off_t(to_offset + done);
      const size_t want = size_t(std::min<uint64_t>(length - done, SSIZE_MAX));
      const ssize_t n = copy_file_range(from.fd_, &in, to.fd_, &out, want, 0);
      if (n > 0) {
        done += uint64_t(n);
        continue;
      }
      if (n == 0) {
        ec.clear();
        return done; // the end of from
      }
      if (errno == EINTR)
        continue;
      if (!KernelRefuses(errno)) {
        ec = ErrnoCode();
        return std::nullopt;
      }
      break; // the rest goes through the buffer
    }
    if (done == length) {
      ec.clear();
      return done;
    }
  }
  const std::optional<uint64_t> rest =
      CopyThroughBuffer(from, from_offset + done, to, to_offset + done, length - done, ec);
  if (!rest)
    return std::nullopt;
  return done + *rest;
}

} // namespace ostrel::platform
