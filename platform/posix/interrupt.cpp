// Ctrl-C and termination requests as a flag that a program's main loop asks, so that it can stop
// its work cleanly instead of being ended in the middle of a write.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <atomic>
#include <cerrno>
#include <signal.h>

namespace ostrel::platform {

namespace {

std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

constexpr int kSignals[] = {SIGINT, SIGTERM};

bool SetDisposition(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // System calls that the signal interrupts resume where the system allows it.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals)
    sigaddset(&action.sa_mask, signal);
  bool ok = true;
  for (int signal : kSignals)
    ok = sigaction(signal, &action, nullptr) == 0 && ok;
  return ok;
}

void OnInterrupt(int) {
  const int saved_errno = errno;
  g_requested.store(1, std::memory_order_relaxed);
  // The program is now winding down; a user who asks again wants it gone at once.
  SetDisposition(SIG_DFL);
  errno = saved_errno;
}

} // namespace

bool InstallInterruptHandler(std::error_code& ec) {
  return Reported(SetDisposition(&OnInterrupt), ec);
}

bool InterruptRequested() {
  return g_requested.load(std::memory_order_relaxed) != 0;
}

} // namespace ostrel::platform
