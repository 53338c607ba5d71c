// Files that hold secrets.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

bool WritePrivateFile(const std::filesystem::path& path, std::string_view bytes,
                      std::error_code& ec) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return Reported(false, ec);
  // The umask can only narrow the mode; this makes it exactly 0600 whatever the umask says.
  bool ok = fchmod(fd, 0600) == 0;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (ok && left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0)
      errno = EIO;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = ok && fsync(fd) == 0;
  if (!ok)
    ec = ErrnoCode();
  if (close(fd) != 0 && ok) {
    ok = false;
    ec = ErrnoCode();
  }
  if (!ok) {
    unlink(path.c_str());
    return false;
  }
  ec.clear();
  return true;
}

} // namespace ostrel::platform
