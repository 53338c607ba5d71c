// Windows file times over st_mtim: 100 ns intervals since 1601-01-01 UTC, converted exactly.
#include "platform/platform.h"

#include "platform/posix/file_time.h"
#include "platform/posix/open_file_stat.h"
#include "platform/posix/system_error.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel::platform {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The stored time as a file time; a time that has none is an overflow.
std::optional<FileTime> StoredTime(const timespec& ts, std::error_code& ec) {
  const std::optional<FileTime> time = FromTimespec(ts);
  if (time)
    ec.clear();
  else
    ec = SystemCode(EOVERFLOW);
  return time;
}

} // namespace

// Unsigned arithmetic throughout: a stored time far in the future (a file from another system,
// or one that a bad list asked for) must give nullopt, never a signed overflow.
std::optional<FileTime> FromTimespec(const timespec& ts) {
  if (ts.tv_sec < -kSecondsFrom1601To1970 || ts.tv_nsec < 0)
    return std::nullopt;
  const uint64_t since_1601 =
      static_cast<uint64_t>(ts.tv_sec) + static_cast<uint64_t>(kSecondsFrom1601To1970);
  const uint64_t ticks = static_cast<uint64_t>(ts.tv_nsec) / 100;
  if (since_1601 > (UINT64_MAX - ticks) / kTicksPerSecond)
    return std::nullopt;
  return since_1601 * kTicksPerSecond + ticks;
}

// Every file time fits a 64-bit time_t: its largest value is about 1.8e12 seconds after 1601.
timespec ToTimespec(FileTime time) {
  timespec ts{};
  const uint64_t seconds = time / kTicksPerSecond;
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(seconds) - kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>(time % kTicksPerSecond) * 100;
  return ts;
}

bool SetCheckedWriteTime(FileTime time, const std::function<bool(const timespec (&)[2])>& set,
                         const std::function<bool(struct stat&)>& get) {
  struct stat before {};
  if (!get(before))
    return false;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(time);
  if (!set(times))
    return false;
  struct stat after {};
  if (get(after) && SameTime(after.st_mtim, times[1]))
    return true;
  // Linux clamps a time beyond the file system's range in silence; put the old one back.
  times[1] = before.st_mtim;
  set(times);
  errno = EOVERFLOW;
  return false;
}

std::optional<FileTime> GetFileWriteTime(const std::filesystem::path& path, std::error_code& ec) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  return StoredTime(st.st_mtim, ec);
}

bool SetFileWriteTime(const std::filesystem::path& path, FileTime time, std::error_code& ec) {
  const bool set = SetCheckedWriteTime(
      time,
      [&](const timespec(&times)[2]) { return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0; },
      [&](struct stat& st) { return stat(path.c_str(), &st) == 0; });
  return Reported(set, ec);
}

std::optional<FileTime> NativeFile::WriteTime(std::error_code& ec) const {
  struct stat st {};
  if (!StatOpenFile(fd_, st)) {
    ec = ErrnoCode();
    return std::nullopt;
  }
  return StoredTime(st.st_mtim, ec);
}

bool NativeFile::SetWriteTime(FileTime time, std::error_code& ec) {
  const bool set = SetCheckedWriteTime(
      time, [&](const timespec(&times)[2]) { return futimens(fd_, times) == 0; },
      [&](struct stat& st) { return StatOpenFile(fd_, st); });
  return Reported(set, ec);
}

} // namespace ostrel::platform
