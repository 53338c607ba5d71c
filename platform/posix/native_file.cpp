// NativeFile over a POSIX descriptor.
#include "platform/platform.h"

#include "platform/posix/open_file_stat.h"
#include "platform/posix/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

// Close does nothing when fd_ is -1, so destroying a moved-from or never-opened object closes
// nothing.
NativeFile::~NativeFile() {
  Close();
}

// Setting the source to -1 leaves exactly one object owning the descriptor, so it is closed only
// once.
NativeFile::NativeFile(NativeFile&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  // Without this check, self-assignment would close the very descriptor it is about to keep.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool NativeFile::Open(const std::filesystem::path& path, FileAccess access, std::error_code& ec) {
  Close();
  // Read opens read-only and never creates. Any other access opens read-write and creates a
  // missing file with 0666 narrowed by the umask, keeping existing content. O_CLOEXEC keeps the
  // descriptor out of programs this process execs.
  int flags = O_CLOEXEC | (access == FileAccess::Read ? O_RDONLY : (O_RDWR | O_CREAT));
  do {
    // The open is retried as long as a signal interrupts it.
    fd_ = open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0)
    return Reported(false, ec);
  // A folder opens read-only on POSIX; callers expect a file.
  struct stat st {};
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    // If fstat failed, st stays zeroed, so S_ISDIR is false and fstat's errno is reported.
    ec = S_ISDIR(st.st_mode) ? SystemCode(EISDIR) : ErrnoCode();
    Close();
    return false;
  }
  ec.clear();
  return true;
}

bool NativeFile::Create(const std::filesystem::path& path, std::error_code& ec) {
  Close();
  do {
    // Unlike Open, an existing file is cut to zero length.
    fd_ = open(path.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  return Reported(fd_ >= 0, ec);
}

void NativeFile::Close() {
  if (fd_ >= 0) {
    // close may overwrite errno; restoring it lets a caller still read the errno of an earlier
    // failed call. close's own error is dropped.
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

std::optional<uint64_t> NativeFile::Size(std::error_code& ec) const {
  struct stat st {};
  if (!StatOpenFile(fd_, st)) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  ec.clear();
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> NativeFile::Seek(uint64_t offset, std::error_code& ec) {
  // off_t is signed, so larger offsets would turn negative; for example, 2^63 is refused with
  // EINVAL.
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    ec = SystemCode(EINVAL);
    return std::nullopt;
  }
  off_t pos = lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (pos < 0) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  ec.clear();
  return static_cast<uint64_t>(pos);
}

std::optional<uint64_t> NativeFile::Position(std::error_code& ec) const {
  // Seeking by 0 from the current position reads it without moving it.
  off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  ec.clear();
  return static_cast<uint64_t>(pos);
}

std::optional<size_t> NativeFile::Read(void* data, size_t count, std::error_code& ec) {
  // A single read that may move fewer than count bytes; 0 means end of file.
  return RetryInterrupted([&] { return read(fd_, data, count); }, ec);
}

std::optional<size_t> NativeFile::Write(const void* data, size_t count, std::error_code& ec) {
  return RetryInterrupted([&] { return write(fd_, data, count); }, ec);
}

bool NativeFile::WriteAll(const void* data, size_t count, std::error_code& ec) {
  const auto* p = static_cast<const uint8_t*>(data);
  ec.clear();
  // write may take only part of the buffer. For count 10, writes of 4 and then 6 finish the loop.
  while (count > 0) {
    auto n = Write(p, count, ec);
    if (!n)
      return false;
    // A write of 0 bytes would make no progress, so it is reported as EIO instead of looping
    // forever.
    if (*n == 0) {
      ec = SystemCode(EIO);
      return false;
    }
    p += *n;
    count -= *n;
  }
  return true;
}

std::optional<size_t> NativeFile::ReadAt(void* data, size_t count, uint64_t offset,
                                         std::error_code& ec) const {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    ec = SystemCode(EINVAL);
    return std::nullopt;
  }
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  ec.clear();
  // pread may stop short of count before the end (a signal, a large request): only 0 is the end.
  while (done < count) {
    const std::optional<size_t> n = RetryInterrupted(
        [&] { return pread(fd_, p + done, count - done, off_t(offset + done)); }, ec);
    if (!n)
      return std::nullopt;
    if (*n == 0)
      break;
    done += *n;
  }
  // This is fewer than count only when end of file was reached.
  return done;
}

bool NativeFile::WriteAllAt(const void* data, size_t count, uint64_t offset, std::error_code& ec) {
  // Subtracting count instead of adding it to offset cannot overflow. For example, count 10 at
  // offset INT64_MAX-5 is refused.
  if (offset > static_cast<uint64_t>(INT64_MAX) - count) {
    ec = SystemCode(EINVAL);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  ec.clear();
  while (done < count) {
    const std::optional<size_t> n = RetryInterrupted(
        [&] { return pwrite(fd_, p + done, count - done, off_t(offset + done)); }, ec);
    if (!n)
      return false;
    if (*n == 0) {
      ec = SystemCode(EIO);
      return false;
    }
    done += *n;
  }
  return true;
}

bool NativeFile::Sync(std::error_code& ec) {
  // With no open file, EBADF is reported without calling fsync.
  if (fd_ < 0) {
    ec = SystemCode(EBADF);
    return false;
  }
  return Reported(fsync(fd_) == 0, ec);
}

} // namespace ostrel::platform
