// Administrator rights on Linux: the launcher needs them only to write its own folder, so that
// is what the test checks; raising them goes through pkexec, which asks the user.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace ostrel::platform {

namespace {

// pkexec's exit codes when the user dismissed the prompt or is not allowed (126), or when it
// could not authenticate at all (127).
constexpr int kPkexecNotAuthorized = 126;
constexpr int kPkexecCannotAuthenticate = 127;

std::filesystem::path FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos)
      end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

// The command name of a process; pkexec's process takes the elevated program's name once the
// user has said yes (pkexec replaces itself with it). Readable for a root-owned process too.
std::string ProcessName(int id) {
  std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

} // namespace

bool IsRunningAsAdministrator(const std::filesystem::path& folder) {
  if (geteuid() == 0)
    return true;
  // The effective ids decide, as for every file the launcher will write.
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool IsElevationAvailable() {
  return !FindOnPath("pkexec").empty();
}

ElevationResult RunElevated(const std::vector<std::string>& argv, uint32_t timeout_ms,
                            std::error_code& ec) {
  const std::filesystem::path pkexec = FindOnPath("pkexec");
  const std::filesystem::path env = FindOnPath("env");
  if (pkexec.empty() || env.empty() || argv.empty()) {
    ec = SystemCode(ENOENT);
    return ElevationResult::Failed;
  }
  // env takes every leading argument with "=" for a setting and looks a bare name up on root's
  // PATH: either way something other than this program would run with the rights.
  if (!argv[0].starts_with('/') || argv[0].find('=') != std::string::npos) {
    ec = SystemCode(EINVAL);
    return ElevationResult::Failed;
  }
  // pkexec gives the program a clean environment; env puts back what a window needs.
  std::vector<std::string> command{pkexec.string(), env.string()};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      command.push_back(std::string(name) + "=" + value);
  }
  command.insert(command.end(), argv.begin(), argv.end());

  ChildProcess child;
  if (!child.Start(command, {}, ec))
    return ElevationResult::Failed;
  const uint32_t start = TickCount();
  while (TickCount() - start < timeout_ms) {
    if (child.WaitExit(100)) {
      const int code = child.ExitCode();
      return code == kPkexecNotAuthorized || code == kPkexecCannotAuthenticate
                 ? ElevationResult::Refused
                 : ElevationResult::Started;
    }
    const std::string name = ProcessName(child.Id());
    // posix_spawn returns only after the exec, so the name is pkexec's until the user answers.
    if (!name.empty() && name != "pkexec")
      return ElevationResult::Started;
  }
  return ElevationResult::Started;
}

} // namespace ostrel::platform
