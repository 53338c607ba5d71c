// Conversions between Windows file times and timespec, and the checked setting of a write time,
// shared by the files that implement NativeFile and Folder.
#pragma once

#include "platform/platform.h"

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <time.h>

namespace ostrel::platform {

// nullopt for a time before 1601 or beyond the 64-bit range of file times.
std::optional<FileTime> FromTimespec(const timespec& ts);
timespec ToTimespec(FileTime time);

// Sets the write time through set (the access time is left alone), then reads it back through
// get. A file system that stores another time than asked (it clamps what it cannot hold) gets
// the old time back, and the result is false with EOVERFLOW.
bool SetCheckedWriteTime(FileTime time, const std::function<bool(const timespec (&)[2])>& set,
                         const std::function<bool(struct stat&)>& get);

} // namespace ostrel::platform
