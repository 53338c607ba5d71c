// errno turned into the layer's error codes, at the edge of each call of the interface.
#pragma once

#include <cerrno>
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

} // namespace ostrel::platform
