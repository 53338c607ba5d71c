// Descriptors and child processes of the caller's own: each call is resumed when a signal
// interrupts it, so that no caller outside this layer has to look at errno.
#include "platform/descriptor.h"

#include "platform/posix/system_error.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace ostrel::platform {

bool WaitReadable(int fd, uint32_t timeout_ms, std::error_code& ec) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The time left, rounded up: a wait resumed after a signal never ends before the deadline.
    const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
    if (ready >= 0) {
      ec.clear();
      return ready > 0;
    }
    if (errno != EINTR) {
      ec = ErrnoCode();
      return false;
    }
  }
}

std::optional<size_t> ReadDescriptor(int fd, void* data, size_t count, std::error_code& ec) {
  return RetryInterrupted([&] { return read(fd, data, count); }, ec);
}

std::optional<int> ReapChild(int id, std::error_code& ec) {
  int status = 0;
  for (;;) {
    if (waitpid(id, &status, 0) == id) {
      ec.clear();
      return status;
    }
    if (errno != EINTR) {
      ec = ErrnoCode();
      return std::nullopt;
    }
  }
}

} // namespace ostrel::platform
