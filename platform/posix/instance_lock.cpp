// The single-instance lock: an flock on a per-user lock file.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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

InstanceLock::Result InstanceLock::Acquire(std::string_view name) {
  Release();
  std::filesystem::path path = LockPath(name);
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return Result::Failed;
  // In /tmp anyone may have made the file first; holding a lock on another user's file would let
  // that user decide whether the launcher runs.
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    const int error = st.st_uid != geteuid() ? EPERM : errno;
    close(fd);
    errno = error;
    return Result::Failed;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? Result::AlreadyHeld : Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void InstanceLock::Release() {
  // The file stays: removing it would let a third process lock a new file while a second one
  // still waits on the old.
  if (fd_ >= 0) {
    int saved = errno;
    flock(fd_, LOCK_UN);
    close(fd_);
    errno = saved;
    fd_ = -1;
  }
}

} // namespace ostrel::platform
