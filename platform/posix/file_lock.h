// The exclusive flock that both the single-instance lock and the folder lock hold on their file.
#pragma once

#include <system_error>

namespace ostrel::platform {

// Locks the open descriptor exclusively without waiting. On failure fd is closed and ec says
// why: operation_would_block when another descriptor holds the lock.
bool LockOrClose(int fd, std::error_code& ec);

// Drops the lock and closes fd, then sets it to -1; -1 is left alone. errno is kept, so a
// release on a failure path does not hide the reason.
void UnlockAndClose(int& fd);

} // namespace ostrel::platform
