// fstat of a NativeFile's descriptor, shared by the files that implement NativeFile's queries.
#pragma once

#include <sys/stat.h>

namespace ostrel::platform {

// False with errno set: EBADF when no file is open (fd < 0), else fstat's error.
bool StatOpenFile(int fd, struct stat& st);

} // namespace ostrel::platform
