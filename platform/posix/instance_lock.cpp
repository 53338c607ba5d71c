// The single-instance lock: an flock on a lock file named after the mutex in the private lock
// folder.
#include "platform/platform.h"

#include "platform/posix/file_lock.h"

#include <string>

namespace ostrel::platform {

InstanceLock::~InstanceLock() {
  Release();
}

InstanceLock::Result InstanceLock::Acquire(std::string_view name, std::error_code& ec) {
  Release();
  // The name becomes one file name: a separator in it must not lead into another folder.
  std::string file(name);
  for (char& c : file)
    if (c == '/')
      c = '_';
  fd_ = AcquireLockFile(file + ".lock", path_, ec);
  if (fd_ >= 0)
    return Result::Acquired;
  return ec == std::errc::operation_would_block ? Result::AlreadyHeld : Result::Failed;
}

void InstanceLock::Release() {
  // The file stays: removing it would let a third process lock a new file while a second one
  // still waits on the old.
  UnlockAndClose(fd_);
}

} // namespace ostrel::platform
