// The flock shared by InstanceLock and FolderLock.
#include "platform/posix/file_lock.h"

#include "platform/posix/system_error.h"

#include <sys/file.h>
#include <unistd.h>

namespace ostrel::platform {

bool LockOrClose(int fd, std::error_code& ec) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    ec.clear();
    return true;
  }
  ec = ErrnoCode();
  close(fd);
  return false;
}

void UnlockAndClose(int& fd) {
  if (fd < 0)
    return;
  const int saved = errno;
  flock(fd, LOCK_UN);
  close(fd);
  errno = saved;
  fd = -1;
}

} // namespace ostrel::platform
