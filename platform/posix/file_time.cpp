// Windows file times over st_mtim: 100 ns intervals since 1601-01-01 UTC, converted exactly.
#include "platform/platform.h"

#include "platform/posix/open_file_stat.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel::platform {

namespace {

constexpr uint64_t kEpochDifference = 116444736000000000ull; // 1601 to 1970 in 100 ns units
constexpr int64_t kTicksPerSecond = 10000000;

// tv_nsec is never negative, so a time before 1970 also maps to the interval that contains it.
FileTime FromTimespec(const timespec& ts) {
  int64_t sec = ts.tv_sec;
  int64_t ticks = ts.tv_nsec / 100;
  return static_cast<FileTime>(static_cast<int64_t>(kEpochDifference) + sec * kTicksPerSecond +
                               ticks);
}

timespec ToTimespec(FileTime time) {
  timespec ts{};
  if (time >= kEpochDifference) {
    uint64_t d = time - kEpochDifference;
    ts.tv_sec = static_cast<time_t>(d / kTicksPerSecond);
    ts.tv_nsec = static_cast<long>(d % kTicksPerSecond) * 100;
  } else {
    uint64_t d = kEpochDifference - time;
    uint64_t whole = d / kTicksPerSecond;
    uint64_t rest = d % kTicksPerSecond;
    ts.tv_sec = -static_cast<time_t>(whole);
    if (rest != 0) {
      ts.tv_sec -= 1;
      ts.tv_nsec = static_cast<long>(kTicksPerSecond - rest) * 100;
    }
  }
  return ts;
}

} // namespace

std::optional<FileTime> GetFileWriteTime(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return FromTimespec(st.st_mtim);
}

bool SetFileWriteTime(const std::filesystem::path& path, FileTime time) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(time);
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<FileTime> NativeFile::WriteTime() const {
  struct stat st {};
  if (!StatOpenFile(fd_, st))
    return std::nullopt;
  return FromTimespec(st.st_mtim);
}

} // namespace ostrel::platform
