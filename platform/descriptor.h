// System calls on descriptors and child processes that the caller made with the system's own
// calls (test support that starts tools with fork and reads their output through a pipe). A
// signal that interrupts one of these calls resumes it, for the time that is left of a wait, so
// the caller never sees the interruption and never looks at errno. Errors as in platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>

namespace ostrel::platform {

// Waits at most timeout_ms for fd to have data to read or to reach its end. False when nothing
// came in time (ec cleared) or the wait failed (ec says why).
bool WaitReadable(int fd, uint32_t timeout_ms, std::error_code& ec);

// One read of at most count bytes from fd; 0 at the end of its input.
std::optional<size_t> ReadDescriptor(int fd, void* data, size_t count, std::error_code& ec);

// Waits for the child process id to end and collects it: its wait status as the system gives it
// (exit code or signal); nullopt when id is no child of this process (no_child_process).
std::optional<int> ReapChild(int id, std::error_code& ec);

} // namespace ostrel::platform
