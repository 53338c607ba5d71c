// NativeFile over a POSIX descriptor.
#include "platform/platform.h"

#include "platform/posix/open_file_stat.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

NativeFile::~NativeFile() {
  Close();
}

NativeFile::NativeFile(NativeFile&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool NativeFile::Open(const std::filesystem::path& path, FileAccess access) {
  Close();
  int flags = O_CLOEXEC | (access == FileAccess::Read ? O_RDONLY : (O_RDWR | O_CREAT));
  do {
    fd_ = open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0)
    return false;
  // A folder opens read-only on POSIX; callers expect a file.
  struct stat st {};
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    Close();
    errno = error;
    return false;
  }
  return true;
}

bool NativeFile::Create(const std::filesystem::path& path) {
  Close();
  do {
    fd_ = open(path.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

void NativeFile::Close() {
  if (fd_ >= 0) {
    int saved = errno;
    close(fd_);
    errno = saved;
    fd_ = -1;
  }
}

bool StatOpenFile(int fd, struct stat& st) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  return fstat(fd, &st) == 0;
}

std::optional<uint64_t> NativeFile::Size() const {
  struct stat st {};
  if (!StatOpenFile(fd_, st))
    return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> NativeFile::Seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return std::nullopt;
  }
  off_t pos = lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (pos < 0)
    return std::nullopt;
  return static_cast<uint64_t>(pos);
}

std::optional<uint64_t> NativeFile::Position() const {
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0)
    return std::nullopt;
  return static_cast<uint64_t>(pos);
}

std::optional<size_t> NativeFile::Read(void* data, size_t count) {
  for (;;) {
    ssize_t n = read(fd_, data, count);
    if (n >= 0)
      return static_cast<size_t>(n);
    if (errno != EINTR)
      return std::nullopt;
  }
}

std::optional<size_t> NativeFile::Write(const void* data, size_t count) {
  for (;;) {
    ssize_t n = write(fd_, data, count);
    if (n >= 0)
      return static_cast<size_t>(n);
    if (errno != EINTR)
      return std::nullopt;
  }
}

bool NativeFile::WriteAll(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    auto n = Write(p, count);
    if (!n)
      return false;
    if (*n == 0) {
      errno = EIO;
      return false;
    }
    p += *n;
    count -= *n;
  }
  return true;
}

bool NativeFile::Sync() {
  return fd_ >= 0 && fsync(fd_) == 0;
}

} // namespace ostrel::platform
