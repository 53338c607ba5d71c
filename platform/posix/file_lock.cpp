// The private lock folder and the flock shared by InstanceLock and FolderLock.
//
// A lock that another user can open is a lock that user can hold, keeping the launcher out of
// its own folder; a lock file that another user made first does the same. So every lock file
// lives in a folder that only this user can enter: the session's runtime folder when it is a
// private one, else /tmp/ostrel-<uid>, made 0700 and checked, since anyone may have made that
// name first.
#include "platform/posix/file_lock.h"

#include "platform/platform.h"
#include "platform/posix/system_error.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

namespace {

std::filesystem::path& FallbackParent() {
  static std::filesystem::path parent = "/tmp";
  return parent;
}

int RetryOpen(int folder, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(folder, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Only this user may have any access: ours, and no permission bits for the group or others.
bool IsPrivate(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The folder at path, never through a link (too_many_symbolic_link_levels), and only when it
// is private (else operation_not_permitted).
int OpenPrivateFolder(const std::filesystem::path& path, std::error_code& ec) {
  const int fd = RetryOpen(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // With O_DIRECTORY a link is reported as not a folder; the caller is told it met a link.
    const int error = errno;
    struct stat st {};
    ec = SystemCode(error == ENOTDIR && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                        ? ELOOP
                        : error);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !IsPrivate(st)) {
    ec = st.st_mode == 0 ? ErrnoCode() : SystemCode(EPERM);
    close(fd);
    return -1;
  }
  return fd;
}

int OpenLockFolder(std::filesystem::path& path, std::error_code& ec) {
  // A runtime folder that is not private is merely not used: the fallback still is.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    const int fd = OpenPrivateFolder(runtime, ec);
    if (fd >= 0) {
      path = runtime;
      return fd;
    }
  }
  path = FallbackParent() / ("ostrel-" + std::to_string(geteuid()));
  const bool made = mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    ec = ErrnoCode();
    return -1;
  }
  const int fd = OpenPrivateFolder(path, ec);
  // A folder made now gets exactly 0700 whatever the umask, or a strict umask would leave it
  // one that its owner cannot write.
  if (fd >= 0 && made && fchmod(fd, 0700) != 0) {
    ec = ErrnoCode();
    close(fd);
    return -1;
  }
  return fd;
}

// The lock file in the private folder: a regular file of ours with mode 0600, never a link.
// One made now gets exactly 0600, whatever the umask.
int OpenLockFile(int folder, const std::string& name, std::error_code& ec) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = RetryOpen(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    ec = ErrnoCode();
    close(fd);
    return -1;
  }
  if (fd < 0 && errno == EEXIST)
    fd = RetryOpen(folder, name.c_str(), kFlags);
  if (fd < 0) {
    ec = ErrnoCode();
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !IsPrivate(st) ||
      (st.st_mode & 07777) != 0600) {
    ec = st.st_mode == 0 ? ErrnoCode() : SystemCode(EPERM);
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace

void SetLockFolderParentForTests(const std::filesystem::path& parent) {
  FallbackParent() = parent.empty() ? std::filesystem::path("/tmp") : parent;
}

int AcquireLockFile(const std::string& name, std::filesystem::path& path, std::error_code& ec) {
  std::filesystem::path folder_path;
  const int folder = OpenLockFolder(folder_path, ec);
  path = folder_path / name;
  if (folder < 0)
    return -1;
  const int fd = OpenLockFile(folder, name, ec);
  close(folder);
  if (fd < 0)
    return -1;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ec = ErrnoCode();
    close(fd);
    return -1;
  }
  ec.clear();
  return fd;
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
