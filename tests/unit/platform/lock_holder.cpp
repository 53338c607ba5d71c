// Test helper: takes the single-instance lock named by argv[1], reports the result on standard
// output ("held", "busy" or "failed") and keeps the lock until standard input reaches its end.
#include "platform/platform.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  ostrel::platform::InstanceLock lock;
  std::error_code ec;
  auto result = lock.Acquire(argv[1], ec);
  using R = ostrel::platform::InstanceLock::Result;
  std::puts(result == R::Acquired ? "held" : result == R::AlreadyHeld ? "busy" : "failed");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
