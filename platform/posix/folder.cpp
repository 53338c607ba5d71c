// Folder: game files reached relative to folder descriptors, never through a symbolic link.
#include "platform/platform.h"

#include "platform/posix/file_time.h"
#include "platform/posix/open_file_stat.h"
#include "platform/posix/system_error.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string_view>

namespace ostrel::platform {

namespace {

// Cleared once the kernel says it has no openat2 (before 5.6, or a sandbox that hides it).
std::atomic<bool> g_try_openat2{true};
// When set through ForceOpenatWalk, OpenBeneath reports ENOSYS without trying the system call, so
// OpenBelow walks level by level even where openat2 exists; unlike g_try_openat2 it can be cleared
// again.
std::atomic<bool> g_force_walk{false};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Repeats call for as long as it fails with EINTR; the last result comes back, and on failure
// errno still holds that attempt's reason.
int Retry(const std::function<int()>& call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// A single name inside a folder: no separator, not "." or "..", not empty.
bool IsPlainName(std::string_view text) {
  // Sets errno to EINVAL on refusal, so callers that turn errno into ec report an invalid
  // argument. A NUL would silently cut the name short in the C-string calls below.
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

bool IsPlainName(const std::filesystem::path& name) {
  return IsPlainName(std::string_view(name.native()));
}

// The whole relative path in one call; -1 with errno ENOSYS when openat2 is missing.
int OpenBeneath(int parent, const std::string& relative) {
  // The same ENOSYS that the kernel gives when openat2 is missing, so OpenBelow needs only one
  // fallback test.
  if (g_force_walk.load() || !g_try_openat2.load()) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = kFolderFlags;
  // RESOLVE_BENEATH refuses any step out of parent, by ".." or an absolute path.
  // RESOLVE_NO_SYMLINKS refuses a link at any level with ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = Retry([&] {
    return static_cast<int>(syscall(SYS_openat2, parent, relative.c_str(), &how, sizeof how));
  });
  // Only ENOSYS is remembered; any other error leaves openat2 in use for later calls.
  if (fd < 0 && errno == ENOSYS)
    g_try_openat2 = false;
  return fd;
}

// One level: O_NOFOLLOW refuses a link with ELOOP, O_DIRECTORY a file with ENOTDIR.
int OpenLevel(int parent, const std::string& name) {
  const int fd = Retry([&] { return openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW); });
  // With O_DIRECTORY a link is refused as "not a folder"; say that it was a link, as openat2
  // does.
  struct stat st {};
  if (fd < 0 && errno == ENOTDIR && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    errno = ELOOP;
  return fd;
}

// A stat of any other type (socket, device, pipe) keeps the kind FileFacts starts with. write_time
// is nullopt when the stored time has no file time.
std::optional<FileFacts> FactsOf(const struct stat& st) {
  FileFacts facts;
  if (S_ISREG(st.st_mode))
    facts.kind = FileFacts::Kind::File;
  else if (S_ISDIR(st.st_mode))
    facts.kind = FileFacts::Kind::Folder;
  else if (S_ISLNK(st.st_mode))
    facts.kind = FileFacts::Kind::Link;
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.write_time = FromTimespec(st.st_mtim);
  facts.mode = st.st_mode & 07777;
  facts.owner = st.st_uid;
  facts.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return facts;
}

// Keeps the errno of an earlier failure, so a cleanup close before ErrnoCode does not change the
// reported reason.
void CloseKeepingErrno(int fd) {
  if (fd >= 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
}

} // namespace

void ForceOpenatWalk(bool force) {
  g_force_walk = force;
}

Folder::~Folder() {
  Close();
}

// The source is left at -1, so its destructor and Close do nothing.
Folder::Folder(Folder&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Without this check a self-move would close the descriptor, then copy back the -1, and lose the
  // folder.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Folder::Close() {
  CloseKeepingErrno(fd_);
  fd_ = -1;
}

// An empty path opens the current folder. Unlike OpenBelow, this plain open follows links in path.
bool Folder::Open(const std::filesystem::path& path, std::error_code& ec) {
  Close();
  fd_ = Retry([&] { return open(path.empty() ? "." : path.c_str(), kFolderFlags); });
  return Reported(fd_ >= 0, ec);
}

bool Folder::OpenBelow(const Folder& parent, const std::filesystem::path& relative, bool create,
                       std::error_code& ec) {
  if (!parent.IsOpen()) {
    ec = SystemCode(EBADF);
    return false;
  }
  // "a/./b/" gives the levels {a, b}: empty and "." parts are skipped, while ".." or a root part
  // is refused with EINVAL before anything is opened.
  std::vector<std::string> levels;
  for (const std::filesystem::path& part : relative) {
    const std::string& text = part.native();
    if (text.empty() || text == ".")
      continue;
    if (text == ".." || text == "/") {
      ec = SystemCode(EINVAL);
      return false;
    }
    levels.push_back(text);
  }
  // With no levels, joined stays "." and the parent itself is opened again as a new descriptor.
  // For {a, b} it becomes "./a/b".
  std::string joined = ".";
  for (const std::string& level : levels)
    joined += "/" + level;

  int fd = OpenBeneath(parent.fd_, joined);
  if (fd < 0 && (errno == ENOSYS || errno == EAGAIN || (errno == ENOENT && create))) {
    // Level by level: where openat2 is missing, when it gives up on a rename racing it (EAGAIN),
    // and to make missing levels.
    fd = Retry([&] { return openat(parent.fd_, ".", kFolderFlags); });
    // Each step opens the next level from the descriptor of the one before. A failure leaves fd at
    // -1 and ends the loop, with errno from the step that failed.
    for (size_t i = 0; fd >= 0 && i < levels.size(); ++i) {
      int next = OpenLevel(fd, levels[i]);
      if (next < 0 && errno == ENOENT && create) {
        // EEXIST is accepted, since another process may make the level between the failed open and
        // mkdirat. The reopen through OpenLevel still refuses a link put there.
        if (mkdirat(fd, levels[i].c_str(), 0777) != 0 && errno != EEXIST) {
          CloseKeepingErrno(fd);
          fd = -1;
          break;
        }
        next = OpenLevel(fd, levels[i]);
      }
      CloseKeepingErrno(fd);
      fd = next;
    }
  }
  if (fd < 0) {
    ec = ErrnoCode();
    return false;
  }
  // The old descriptor is closed only after success, so a failed call leaves this Folder as it
  // was.
  Close();
  fd_ = fd;
  ec.clear();
  return true;
}

bool Folder::OpenPrivate(const Folder& parent, const std::filesystem::path& name,
                         std::error_code& ec) {
  // A closed parent is reported as EBADF; a bad name on an open parent as EINVAL.
  if (!parent.IsOpen() || !IsPlainName(name)) {
    ec = SystemCode(parent.IsOpen() ? EINVAL : EBADF);
    return false;
  }
  // An existing entry is accepted here and judged only by the owner and mode check after the open.
  if (mkdirat(parent.fd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = ErrnoCode();
    return false;
  }
  const int fd = OpenLevel(parent.fd_, name.native());
  if (fd < 0) {
    ec = ErrnoCode();
    return false;
  }
  struct stat st {};
  // The umask can only clear bits of 0700, so a folder made above always passes. An existing one
  // passes only if it is ours with no group or other bits; otherwise EACCES.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    ec = SystemCode(EACCES);
    close(fd);
    return false;
  }
  Close();
  fd_ = fd;
  ec.clear();
  return true;
}

std::optional<FileFacts> Folder::Facts(const std::filesystem::path& name,
                                       std::error_code& ec) const {
  return Facts(name.c_str(), ec);
}

std::optional<FileFacts> Folder::Facts(const char* name, std::error_code& ec) const {
  struct stat st {};
  // The stat is of the entry itself, so a link is reported as Kind::Link, never as its target. A
  // refused name reaches ec as EINVAL.
  if (!IsPlainName(std::string_view(name)) || fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  ec.clear();
  return FactsOf(st);
}

bool Folder::OpenFile(const std::filesystem::path& name, FileAccess access, NativeFile& file,
                      std::error_code& ec, uint32_t mode) const {
  file.Close();
  if (!IsPlainName(name))
    return Reported(false, ec);
  // Read opens read-only. Any other access opens read-write and creates a missing file with mode,
  // less the umask. O_NOFOLLOW refuses a link as the name with ELOOP.
  const int flags =
      O_CLOEXEC | O_NOFOLLOW | (access == FileAccess::Read ? O_RDONLY : (O_RDWR | O_CREAT));
  const int fd = Retry([&] { return openat(fd_, name.c_str(), flags, mode); });
  if (fd < 0)
    return Reported(false, ec);
  struct stat st {};
  // Only a regular file is handed out. A folder opened for reading is closed again and reported as
  // EISDIR.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ec = S_ISDIR(st.st_mode) ? SystemCode(EISDIR) : (errno ? ErrnoCode() : SystemCode(EINVAL));
    close(fd);
    return false;
  }
  file.fd_ = fd;
  ec.clear();
  return true;
}

bool Folder::CreateNewFile(const std::filesystem::path& name, NativeFile& file, std::error_code& ec,
                           uint32_t mode) const {
  file.Close();
  if (!IsPlainName(name))
    return Reported(false, ec);
  // O_EXCL fails with EEXIST whenever the name exists, a link included, so the file returned is
  // always newly made.
  const int fd = Retry([&] {
    return openat(fd_, name.c_str(), O_CLOEXEC | O_NOFOLLOW | O_RDWR | O_CREAT | O_EXCL, mode);
  });
  if (fd < 0)
    return Reported(false, ec);
  file.fd_ = fd;
  ec.clear();
  return true;
}

bool Folder::Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& ec) const {
  // Both names stay inside this folder. An IsPlainName refusal stops before renameat and leaves
  // EINVAL for Reported.
  return Reported(IsPlainName(from) && IsPlainName(to) &&
                      renameat(fd_, from.c_str(), fd_, to.c_str()) == 0,
                  ec);
}

bool Folder::SetWriteTime(const std::filesystem::path& name, FileTime time,
                          std::error_code& ec) const {
  if (!IsPlainName(name))
    return Reported(false, ec);
  const bool set = SetCheckedWriteTime(
      time,
      [&](const timespec(&times)[2]) {
        // AT_SYMLINK_NOFOLLOW sets the time of a link itself, never of its target. The read-back
        // stats the same entry the same way.
        return utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
      },
      [&](struct stat& st) { return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; });
  return Reported(set, ec);
}

bool Folder::Remove(const std::filesystem::path& name, std::error_code& ec) const {
  if (!IsPlainName(name))
    return Reported(false, ec);
  // A folder makes unlinkat fail with EISDIR on Linux; only then is it removed as a folder, which
  // fails with ENOTEMPTY unless it is empty.
  if (unlinkat(fd_, name.c_str(), 0) == 0)
    return Reported(true, ec);
  if (errno != EISDIR)
    return Reported(false, ec);
  return Reported(unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0, ec);
}

std::optional<std::vector<std::string>> Folder::Names(std::error_code& ec) const {
  // fdopendir takes over its descriptor: give it a copy of our own.
  const int fd = Retry([&] { return openat(fd_, ".", kFolderFlags); });
  if (fd < 0) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ec = ErrnoCode();
    CloseKeepingErrno(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only a changed errno tells them apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  const int error = errno;
  // closedir also closes the copied descriptor; fd_ stays open.
  closedir(dir);
  if (error != 0) {
    ec = SystemCode(error);
    return std::nullopt;
  }
  ec.clear();
  return names;
}

std::optional<FileFacts> Folder::OwnFacts(std::error_code& ec) const {
  struct stat st {};
  // A closed Folder gives EBADF before any system call.
  if (fd_ < 0) {
    ec = SystemCode(EBADF);
    return std::nullopt;
  }
  if (fstat(fd_, &st) != 0) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  ec.clear();
  return FactsOf(st);
}

bool Folder::SetPermissions(uint32_t mode, std::error_code& ec) const {
  if (fd_ < 0) {
    ec = SystemCode(EBADF);
    return false;
  }
  return Reported(fchmod(fd_, mode) == 0, ec);
}

std::optional<FileFacts> NativeFile::Facts(std::error_code& ec) const {
  struct stat st {};
  if (!StatOpenFile(fd_, st)) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  ec.clear();
  return FactsOf(st);
}

bool NativeFile::SetPermissions(uint32_t mode, std::error_code& ec) {
  if (fd_ < 0) {
    ec = SystemCode(EBADF);
    return false;
  }
  return Reported(fchmod(fd_, mode) == 0, ec);
}

bool NativeFile::Resize(uint64_t size, std::error_code& ec) {
  if (fd_ < 0) {
    ec = SystemCode(EBADF);
    return false;
  }
  // ftruncate cuts the file, or extends it with bytes that read as zero, to exactly size.
  return Reported(ftruncate(fd_, static_cast<off_t>(size)) == 0, ec);
}

} // namespace ostrel::platform
