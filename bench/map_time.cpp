// Start-up time of a window program: from the moment the process is started to the moment its
// main window is mapped on the X server named by $DISPLAY. Prints the median of RUNS starts in
// seconds. The program is ended after each start (SIGTERM, then SIGKILL).
//
//   ostrel-map-time RUNS PROGRAM [ARGUMENTS...]
//
// The main window is the first top-level window of at least 100 x 100 pixels that is mapped
// after the start, so a tray icon or a helper window does not count. A benchmark helper for Linux
// only: it speaks to the X server and the process table directly.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartDeadline = std::chrono::seconds(60);

void EndProgram(pid_t pid) {
  kill(pid, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (Clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

bool IsMainWindow(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.width >= 100 &&
         attributes.height >= 100 && !attributes.override_redirect;
}

// Seconds from the start to the main window's map, or nullopt when the program ended first or
// mapped nothing before the deadline.
std::optional<double> TimeOneStart(Display* display, char** argv) {
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True); // drop what earlier runs left
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  if (pid < 0)
    return std::nullopt;
  std::optional<double> seconds;
  const int fd = ConnectionNumber(display);
  while (!seconds && Clock::now() - start < kStartDeadline) {
    while (XPending(display) && !seconds) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && IsMainWindow(display, event.xmap.window))
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (seconds)
      break;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before it showed a window\n", argv[0]);
      return std::nullopt;
    }
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(fd, &read_set);
    timeval tick{0, 20000};
    select(fd + 1, &read_set, nullptr, nullptr, &tick);
  }
  EndProgram(pid);
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display named by DISPLAY\n");
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::optional<double> seconds = TimeOneStart(display, argv + 2);
    if (!seconds) {
      std::fprintf(stderr, "%s showed no window within %lld s\n", argv[2],
                   static_cast<long long>(kStartDeadline.count()));
      return 1;
    }
    times.push_back(*seconds);
  }
  XCloseDisplay(display);
  std::sort(times.begin(), times.end());
  std::printf("%.4f\n", times[times.size() / 2]);
  return 0;
}
