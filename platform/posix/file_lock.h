// The lock files of the single-instance lock and the folder lock: 0600 files of this user in a
// private folder that no other user can enter, held with an exclusive flock.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace ostrel::platform {

// Opens (making it when missing) the lock file name in this user's private lock folder and
// locks it exclusively without waiting. Returns the locked descriptor, or -1 with ec saying why:
// operation_would_block when another descriptor holds the lock. path receives the lock file's
// path as soon as the folder is chosen (for messages), also on failure.
int AcquireLockFile(const std::string& name, std::filesystem::path& path, std::error_code& ec);

// Drops the lock and closes fd, then sets it to -1; -1 is left alone. errno is kept, so a
// release on a failure path does not hide the reason.
void UnlockAndClose(int& fd);

} // namespace ostrel::platform
