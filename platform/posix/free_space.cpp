// Free space of the file system under a folder.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <sys/statvfs.h>

namespace ostrel::platform {

std::optional<uint64_t> FreeBytes(const Folder& folder, std::error_code& ec) {
  struct statvfs facts;
  if (fstatvfs(folder.fd_, &facts) != 0) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  ec.clear();
  return uint64_t(facts.f_bavail) * uint64_t(facts.f_frsize);
}

} // namespace ostrel::platform
