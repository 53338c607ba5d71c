// Test helper: takes the single-instance lock named by argv[2] ("instance NAME") or the folder
// lock of the folder at argv[2] ("folder PATH"), reports the result on standard output ("held",
// "busy" or "failed") and keeps the lock until standard input reaches its end.
#include "platform/platform.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  using ostrel::platform::FolderLock;
  using ostrel::platform::InstanceLock;
  const std::string kind = argv[1];
  std::error_code ec;
  InstanceLock instance_lock;
  FolderLock folder_lock;
  ostrel::platform::Folder folder;
  const char* report = "failed";
  if (kind == "instance") {
    const InstanceLock::Result result = instance_lock.Acquire(argv[2], ec);
    report = result == InstanceLock::Result::Acquired      ? "held"
             : result == InstanceLock::Result::AlreadyHeld ? "busy"
                                                           : "failed";
  } else if (kind == "folder" && folder.Open(argv[2], ec)) {
    const FolderLock::Result result = folder_lock.Acquire(folder, ec);
    report = result == FolderLock::Result::Acquired      ? "held"
             : result == FolderLock::Result::AlreadyHeld ? "busy"
                                                         : "failed";
  }
  std::puts(report);
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
