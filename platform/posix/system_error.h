// errno turned into the layer's error codes, at the edge of each call of the interface.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <system_error>

namespace ostrel::platform {

inline std::error_code SystemCode(int code) {
  return {code, std::system_category()};
}

// The reason for a call that has just failed. A failure that left errno at 0 still gives a
// failing code, so a caller never reads "no error" next to a failure.
inline std::error_code ErrnoCode() {
  return SystemCode(errno != 0 ? errno : EIO);
}

// Hands the outcome of a call that reports failure as false / nullopt / null with errno set to
// ec, and returns the outcome unchanged.
template <class Result> Result Reported(Result result, std::error_code& ec) {
  if (result)
    ec.clear();
  else
    ec = ErrnoCode();
  return result;
}

// One read or write (a call returning a count, or -1 with errno), again after a signal broke it
// off before any byte moved.
template <typename Transfer>
std::optional<size_t> RetryInterrupted(Transfer transfer, std::error_code& ec) {
  for (;;) {
    const ssize_t n = transfer();
    if (n >= 0) {
      ec.clear();
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) {
      ec = ErrnoCode();
      return std::nullopt;
    }
  }
}

} // namespace ostrel::platform
