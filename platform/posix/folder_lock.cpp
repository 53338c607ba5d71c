// FolderLock: an flock on a lock file in the private lock folder named after the folder's
// identity, so every path to one folder (links, bind mounts, another spelling) meets one lock.
#include "platform/platform.h"

#include "platform/posix/file_lock.h"
#include "platform/posix/system_error.h"

#include <cstdio>
#include <sys/stat.h>

namespace ostrel::platform {

FolderLock::~FolderLock() {
  Release();
}

FolderLock::Result FolderLock::Acquire(const Folder& folder, std::error_code& ec) {
  Release();
  path_.clear();
  struct stat st {};
  if (fstat(folder.fd_, &st) != 0) {
    ec = ErrnoCode();
    return Result::Failed;
  }
  char name[64];
  std::snprintf(name, sizeof name, "folder-%llx-%llx.lock",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  fd_ = AcquireLockFile(name, path_, ec);
  if (fd_ >= 0)
    return Result::Acquired;
  return ec == std::errc::operation_would_block ? Result::AlreadyHeld : Result::Failed;
}

void FolderLock::Release() {
  UnlockAndClose(fd_);
}

} // namespace ostrel::platform
