// The single-instance lock: an flock on a per-user lock file.
#include "platform/platform.h"

#include "platform/posix/file_lock.h"
#include "platform/posix/system_error.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

namespace {

std::filesystem::path LockPath(std::string_view name) {
  // The name becomes one file name: a separator in it must not lead into another folder.
  std::string file(name);
  for (char& c : file)
    if (c == '/')
      c = '_';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    struct stat st {};
    if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
      return std::filesystem::path(runtime) / (file + ".lock");
  }
  return std::filesystem::path("/tmp") / (file + "-" + std::to_string(getuid()) + ".lock");
}

} // namespace

InstanceLock::~InstanceLock() {
  Release();
}

InstanceLock::Result InstanceLock::Acquire(std::string_view name, std::error_code& ec) {
  Release();
  std::filesystem::path path = LockPath(name);
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec = ErrnoCode();
    return Result::Failed;
  }
  // In /tmp anyone may have made the file first; holding a lock on another user's file would let
  // that user decide whether the launcher runs.
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    ec = st.st_uid != geteuid() ? SystemCode(EPERM) : ErrnoCode();
    close(fd);
    return Result::Failed;
  }
  if (!LockOrClose(fd, ec))
    return ec == std::errc::operation_would_block ? Result::AlreadyHeld : Result::Failed;
  fd_ = fd;
  return Result::Acquired;
}

void InstanceLock::Release() {
  // The file stays: removing it would let a third process lock a new file while a second one
  // still waits on the old.
  UnlockAndClose(fd_);
}

} // namespace ostrel::platform
