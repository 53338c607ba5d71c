// FolderLock: an flock on a lock file inside a folder held by descriptor.
#include "platform/platform.h"

#include "platform/posix/file_lock.h"
#include "platform/posix/system_error.h"

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::platform {

FolderLock::~FolderLock() {
  Release();
}

FolderLock::Result FolderLock::Acquire(const Folder& folder, const std::filesystem::path& name,
                                       std::error_code& ec) {
  Release();
  // Read-only is enough for flock, and lets a user who may not write the file still lock it.
  int fd;
  do {
    fd = openat(folder.fd_, name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec = ErrnoCode();
    return Result::Failed;
  }
  if (!LockOrClose(fd, ec))
    return ec == std::errc::operation_would_block ? Result::AlreadyHeld : Result::Failed;
  fd_ = fd;
  return Result::Acquired;
}

void FolderLock::Release() {
  UnlockAndClose(fd_);
}

} // namespace ostrel::platform
