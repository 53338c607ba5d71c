// Processes: starting a program, watching it, listing and ending this user's processes.
#include "platform/platform.h"

#include "platform/posix/system_error.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ostrel::platform {

namespace {

int OpenPidFd(int pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int SendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Waits until the process behind pidfd has ended (a zombie counts), at most timeout_ms.
bool WaitPidFd(int pidfd, uint32_t timeout_ms) {
  const uint32_t start = TickCount();
  for (;;) {
    const uint32_t spent = TickCount() - start;
    if (spent >= timeout_ms)
      return false;
    pollfd p{pidfd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(timeout_ms - spent));
    if (n > 0)
      return true;
    if (n < 0 && errno != EINTR)
      return false;
  }
}

// The signals a new program starts with the default action for, whatever this process does with
// them (Ctrl-C handling, curl's ignored SIGPIPE).
constexpr int kDefaultSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT};

// argv as exec wants it: pointers into the strings, then a null.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

class SpawnAttributes {
public:
  SpawnAttributes() {
    ok_ = posix_spawnattr_init(&attr_) == 0 && posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // A new program starts with no blocked signals and the default action for the signals that
  // this process may catch or ignore (Ctrl-C handling, curl's ignored SIGPIPE); nothing but the
  // standard streams is inherited.
  int Prepare(const std::filesystem::path& working_folder) {
    if (!ok_)
      return ENOMEM;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : kDefaultSignals)
      sigaddset(&defaults, s);
    int rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0)
      rc = posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0)
      rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc == 0 && !working_folder.empty())
      rc = posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str());
    return rc;
  }

  const posix_spawnattr_t* Attributes() const { return &attr_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

} // namespace

ChildProcess::~ChildProcess() {
  Close();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exit_code_(other.exit_code_), ended_(other.ended_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = other.pid_;
    exit_code_ = other.exit_code_;
    ended_ = other.ended_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::filesystem::path& working_folder, std::error_code& ec) {
  Close();
  if (argv.empty() || argv[0].empty()) {
    ec = SystemCode(ENOENT);
    return false;
  }
  std::vector<char*> args = ArgumentPointers(argv);

  SpawnAttributes spawn;
  int rc = spawn.Prepare(working_folder);
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawn(&pid, args[0], spawn.Actions(), spawn.Attributes(), args.data(), environ);
  if (rc != 0) {
    ec = SystemCode(rc);
    return false;
  }
  return Started(pid, ec);
}

namespace {

// In the child between fork and exec only async-signal-safe calls are allowed: plain system
// calls here. The same start state as SpawnAttributes gives: no blocked signals, default actions,
// only the standard streams inherited (the rest are marked close-on-exec, the program's
// descriptor too: execveat has opened the program by the time they close).
[[noreturn]] void ExecInChild(int program_fd, char* const* argv, const char* working_folder,
                              int report_fd, int open_limit) {
  for (int s : kDefaultSignals)
    signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (working_folder && chdir(working_folder) != 0)
    error = errno;
  // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC: then one descriptor at a time.
  if (error == 0 && syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < open_limit; ++fd)
      fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (error == 0) {
    syscall(SYS_execveat, program_fd, "", argv, environ, AT_EMPTY_PATH);
    error = errno;
  }
  // The parent reads the reason from the pipe; an exec that worked closed it without a word.
  while (write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

} // namespace

bool ChildProcess::StartFile(const NativeFile& program, const std::vector<std::string>& argv,
                             const std::filesystem::path& working_folder, std::error_code& ec) {
  Close();
  if (!program.IsOpen()) {
    ec = SystemCode(EBADF);
    return false;
  }
  if (argv.empty()) {
    ec = SystemCode(ENOENT);
    return false;
  }
  std::vector<char*> args = ArgumentPointers(argv);
  const char* folder = working_folder.empty() ? nullptr : working_folder.c_str();
  rlimit limit{};
  const int open_limit = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                             ? static_cast<int>(limit.rlim_cur)
                             : 65536;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return Reported(false, ec);
  const pid_t pid = fork();
  if (pid == 0)
    ExecInChild(program.fd_, args.data(), folder, report[1], open_limit);
  const int fork_error = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    ec = SystemCode(fork_error);
    return false;
  }
  int child_error = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    // The child never ran the program and has ended already: collect it now.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ec = SystemCode(child_error != 0 ? child_error : EIO);
    return false;
  }
  return Started(pid, ec);
}

bool ChildProcess::Started(int pid, std::error_code& ec) {
  ec.clear();
  pid_ = pid;
  exit_code_ = -1;
  ended_ = false;
  return true;
}

bool ChildProcess::IsRunning() {
  if (pid_ <= 0 || ended_)
    return false;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0)
    return true;
  ended_ = true;
  exit_code_ = r == pid_ ? DecodeStatus(status) : -1;
  return false;
}

bool ChildProcess::WaitExit(uint32_t timeout_ms) {
  if (!IsRunning())
    return true;
  const int pidfd = OpenPidFd(pid_);
  if (pidfd >= 0) {
    WaitPidFd(pidfd, timeout_ms);
    close(pidfd);
    return !IsRunning();
  }
  // No pidfd (an old kernel): look again every few milliseconds until the deadline.
  const uint32_t start = TickCount();
  while (IsRunning()) {
    if (TickCount() - start >= timeout_ms)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::Close() {
  if (pid_ > 0 && IsRunning()) {
    // The program goes on by itself; someone must still collect its exit status.
    const pid_t pid = pid_;
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
  ended_ = false;
  exit_code_ = -1;
}

int CurrentProcessId() {
  return static_cast<int>(getpid());
}

uint32_t CurrentUserId() {
  return static_cast<uint32_t>(geteuid());
}

namespace {

// Calls visit(dir_fd, id_text) for each process of this user, in /proc order. False when /proc
// cannot be read.
template <class Visit> bool ForEachUserProcess(Visit visit, std::error_code& ec) {
  DIR* dir = opendir("/proc");
  if (!dir)
    return Reported(false, ec);
  const uid_t me = geteuid();
  const int dir_fd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (!*name ||
        !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // /proc/<id> belongs to the process's effective user.
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0 || st.st_uid != me)
      continue;
    visit(dir_fd, name);
  }
  closedir(dir);
  ec.clear();
  return true;
}

// Ends the process that pidfd holds: SIGTERM, then SIGKILL after grace_ms.
EndProcessResult EndHeld(int pidfd, uint32_t grace_ms, std::error_code& ec) {
  ec.clear();
  if (SendSignal(pidfd, SIGTERM) != 0) {
    if (errno == ESRCH)
      return EndProcessResult::Ended;
    ec = ErrnoCode();
    return EndProcessResult::CannotEnd;
  }
  if (WaitPidFd(pidfd, grace_ms))
    return EndProcessResult::Ended;
  if (SendSignal(pidfd, SIGKILL) != 0 && errno != ESRCH) {
    ec = ErrnoCode();
    return EndProcessResult::CannotEnd;
  }
  if (!WaitPidFd(pidfd, grace_ms)) {
    ec = SystemCode(ETIMEDOUT);
    return EndProcessResult::CannotEnd;
  }
  return EndProcessResult::Ended;
}

} // namespace

bool ListUserProcesses(std::vector<ProcessEntry>& out, std::error_code& ec) {
  out.clear();
  return ForEachUserProcess(
      [&out](int dir_fd, const char* name) {
        std::string link = std::string(name) + "/exe";
        char target[4096];
        const ssize_t n = readlinkat(dir_fd, link.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
          return; // a kernel thread, or a process that has just ended
        std::string path(target, static_cast<size_t>(n));
        static constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
          path.resize(path.size() - kDeleted.size());
        const size_t slash = path.rfind('/');
        ProcessEntry e;
        e.id = std::atoi(name);
        e.executable_name = slash == std::string::npos ? path : path.substr(slash + 1);
        out.push_back(std::move(e));
      },
      ec);
}

std::optional<size_t> EndProcessesRunning(const FileIdentity& program, uint32_t grace_ms,
                                          std::error_code& ec) {
  const int self = CurrentProcessId();
  std::vector<int> candidates;
  if (!ForEachUserProcess(
          [&](int, const char* name) {
            if (const int id = std::atoi(name); id != self)
              candidates.push_back(id);
          },
          ec))
    return std::nullopt;
  size_t ended = 0;
  for (const int id : candidates) {
    // The pidfd first: from here on the id cannot name another process while this one lives,
    // so the executable looked at next is this process's, and the signal reaches only it.
    const int pidfd = OpenPidFd(id);
    if (pidfd < 0)
      continue; // gone since the listing
    const std::string exe = "/proc/" + std::to_string(id) + "/exe";
    struct stat st {};
    const bool same =
        stat(exe.c_str(), &st) == 0 &&
        FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == program;
    EndProcessResult result = EndProcessResult::Ended;
    if (same)
      result = EndHeld(pidfd, grace_ms, ec);
    close(pidfd);
    if (result != EndProcessResult::Ended)
      return std::nullopt;
    if (same)
      ++ended;
  }
  ec.clear();
  return ended;
}

EndProcessResult EndProcess(int id, uint32_t grace_ms, std::error_code& ec) {
  ec.clear();
  // A pidfd keeps naming this process even if its id is reused meanwhile.
  const int pidfd = OpenPidFd(id);
  if (pidfd < 0) {
    if (errno == ESRCH)
      return EndProcessResult::Ended;
    ec = ErrnoCode();
    return EndProcessResult::CannotOpen;
  }
  const EndProcessResult result = EndHeld(pidfd, grace_ms, ec);
  close(pidfd);
  return result;
}

bool AddOwnerExecute(const std::filesystem::path& path, std::error_code& ec) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return Reported(false, ec);
  if (!S_ISREG(st.st_mode)) {
    ec = SystemCode(EACCES);
    return false;
  }
  if (st.st_mode & S_IXUSR)
    return Reported(true, ec);
  return Reported(chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) == 0, ec);
}

} // namespace ostrel::platform
