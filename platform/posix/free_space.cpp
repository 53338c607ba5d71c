// Free space of the file system under a folder.
#include "platform/platform.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace ostrel::platform {

std::optional<uint64_t> FreeBytes(const Folder& folder) {
  if (!folder.IsOpen()) {
    errno = EBADF;
    return std::nullopt;
  }
  struct statvfs facts;
  if (fstatvfs(folder.Descriptor(), &facts) != 0)
    return std::nullopt;
  return uint64_t(facts.f_bavail) * uint64_t(facts.f_frsize);
}

} // namespace ostrel::platform
