// FolderLock: an flock on a lock file inside a folder held by descriptor.
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ostrel::platform {

FolderLock::~FolderLock() {
  Release();
}

FolderLock::Result FolderLock::Acquire(const Folder& folder, const std::filesystem::path& name) {
  Release();
  // Read-only is enough for flock, and lets a user who may not write the file still lock it.
  int fd;
  do {
    fd = openat(folder.Descriptor(), name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return Result::Failed;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? Result::AlreadyHeld : Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void FolderLock::Release() {
  if (fd_ >= 0) {
    const int saved = errno;
    flock(fd_, LOCK_UN);
    close(fd_);
    errno = saved;
    fd_ = -1;
  }
}

} // namespace ostrel::platform
