// Test support for Linux only: it starts X tools as child processes and speaks to the X server
// directly for the one request no tool makes (the close request), so it uses the system's headers
// instead of the launcher's OS layer.
#include "gui/gui_harness.h"

#include "platform/descriptor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace ostrel::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (condition())
      return true;
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(50ms); // the polling interval, not a wait for the condition
  }
}

// Tools ------------------------------------------------------------------------------------------

std::optional<std::string> ToolOutput(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds deadline) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0)
      dup2(null_fd, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  const auto end = Clock::now() + deadline;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    std::error_code ec;
    if (!platform::WaitReadable(fds[0], uint32_t(left.count()), ec)) {
      timed_out = true;
      break;
    }
    char chunk[65536];
    const std::optional<size_t> n = platform::ReadDescriptor(fds[0], chunk, sizeof chunk, ec);
    if (!n || *n == 0)
      break;
    out.append(chunk, *n);
  }
  close(fds[0]);
  if (timed_out)
    kill(pid, SIGKILL);
  std::error_code ec;
  const std::optional<int> status = platform::ReapChild(pid, ec);
  if (timed_out || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return std::nullopt;
  return out;
}

void UseOwnDesktopSession(const fs::path& folder) {
  const std::pair<const char*, const char*> folders[] = {{"XDG_RUNTIME_DIR", "runtime"},
                                                         {"HOME", "home"},
                                                         {"XDG_CACHE_HOME", "cache"},
                                                         {"XDG_DATA_HOME", "data"},
                                                         {"XDG_CONFIG_HOME", "config"}};
  for (const auto& [variable, name] : folders) {
    fs::create_directories(folder / name);
    setenv(variable, (folder / name).c_str(), 1);
  }
  // Private, as a session's runtime folder is: the launcher keeps its locks only in such a
  // folder, and would otherwise share the fallback one with every other test running now.
  fs::permissions(folder / "runtime", fs::perms::owner_all);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// X connections ----------------------------------------------------------------------------------

namespace {

// A window may end between two requests about it; the X error that follows is an answer ("it is
// gone"), not a reason to end the test program, which is what Xlib's own handler does.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// A connection to $DISPLAY for one question, so that each test's own X server is the one asked.
struct XConnection {
  XConnection() {
    XSetErrorHandler(IgnoreXError);
    display = XOpenDisplay(nullptr);
  }
  ~XConnection() {
    if (display)
      XCloseDisplay(display);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* display = nullptr;
};

// Position on the screen (of the outer edge, as xwininfo gives it) and size of a viewable window.
std::optional<Rect> WindowGeometry(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, attributes.root, -attributes.border_width,
                             -attributes.border_width, &x, &y, &child))
    return std::nullopt;
  return Rect{x, y, attributes.width, attributes.height};
}

} // namespace

// XServer ----------------------------------------------------------------------------------------

bool XServer::Start(int width, int height) {
  Stop();
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  if (!xvfb_.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-br", "-nolisten",
                    "tcp", "-noreset"},
                   folder_.path() / "xvfb.log", true)) {
    error_ = "Xvfb does not start (is the xvfb package installed?)";
    return false;
  }
  std::optional<std::string> number = xvfb_.ReadLine(20s);
  if (!number || number->empty()) {
    error_ = "Xvfb reported no display number; see its log";
    return false;
  }
  display_ = ":" + *number;
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  if (!trayer_.Start({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                      "request", "--height", "24", "--expand", "false"},
                     folder_.path() / "trayer.log", false)) {
    error_ = "trayer does not start";
    return false;
  }
  // trayer is the tray host once its panel window exists.
  if (!WaitUntil(
          [] {
            auto found = ToolOutput({"xdotool", "search", "--classname", "^panel$"}, 5s);
            return found && !found->empty();
          },
          20s)) {
    error_ = "trayer shows no panel on " + display_;
    return false;
  }
  return true;
}

void XServer::Stop() {
  trayer_.Stop();
  xvfb_.Stop();
}

// Images -----------------------------------------------------------------------------------------

std::string ToString(Rgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

std::string ToString(const Rect& r) {
  std::ostringstream out;
  out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return out.str();
}

Rgb Image::At(int x, int y) const {
  const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2]};
}

std::optional<Image> LoadImage(const fs::path& path) {
  std::optional<std::string> size = ToolOutput({"identify", "-format", "%w %h\n", path.string()});
  Image image;
  if (!size || std::sscanf(size->c_str(), "%d %d", &image.width, &image.height) != 2)
    return std::nullopt;
  // Only the first frame, whatever the file holds.
  std::optional<std::string> pixels =
      ToolOutput({"stream", "-map", "rgba", "-storage-type", "char", path.string() + "[0]", "-"});
  if (!pixels || pixels->size() != size_t(image.width) * image.height * 4)
    return std::nullopt;
  image.rgba.assign(pixels->begin(), pixels->end());
  return image;
}

std::optional<Image> Screenshot(const fs::path& path) {
  if (!path.empty()) {
    // A file for people to look at: ImageMagick writes it, and the pixels are read back from it.
    if (!ToolOutput({"import", "-window", "root", path.string()}))
      return std::nullopt;
    return LoadImage(path);
  }
  // The waits take a screenshot on every poll: read the root window's pixels from the server
  // directly rather than through three ImageMagick processes and a PNG file each time.
  XConnection x;
  if (!x.display)
    return std::nullopt;
  const Window root = DefaultRootWindow(x.display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x.display, root, &attributes))
    return std::nullopt;
  XImage* pixels = XGetImage(x.display, root, 0, 0, unsigned(attributes.width),
                             unsigned(attributes.height), AllPlanes, ZPixmap);
  if (!pixels)
    return std::nullopt;
  Image image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.rgba.resize(size_t(image.width) * image.height * 4);
  // Each channel's mask says where its bits sit in a pixel value (8 bits each on a 24-bit screen).
  auto channel = [](unsigned long value, unsigned long mask) {
    if (mask == 0)
      return uint8_t(0);
    int shift = 0;
    while (!((mask >> shift) & 1))
      ++shift;
    const unsigned long top = mask >> shift;
    return uint8_t(((value & mask) >> shift) * 255 / top);
  };
  uint8_t* out = image.rgba.data();
  for (int y = 0; y < image.height; ++y)
    for (int x_at = 0; x_at < image.width; ++x_at, out += 4) {
      const unsigned long value = XGetPixel(pixels, x_at, y);
      out[0] = channel(value, pixels->red_mask);
      out[1] = channel(value, pixels->green_mask);
      out[2] = channel(value, pixels->blue_mask);
      out[3] = 255;
    }
  XDestroyImage(pixels);
  return image;
}

Rect NonBlackBounds(const Image& image) {
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.At(x, y) != Rgb{}) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0)
    return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

double MatchShare(const Image& shot, int x, int y, const Image& expected, int tolerance) {
  long compared = 0, matching = 0;
  for (int v = 0; v < expected.height; ++v)
    for (int u = 0; u < expected.width; ++u) {
      // Points the image blends with what lies under it say nothing about the image alone.
      if (expected.AlphaAt(u, v) < 250)
        continue;
      ++compared;
      if (!shot.Inside(x + u, y + v))
        continue;
      const Rgb a = shot.At(x + u, y + v), b = expected.At(u, v);
      if (std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
          std::abs(a.b - b.b) <= tolerance)
        ++matching;
    }
  return compared == 0 ? 0.0 : double(matching) / double(compared);
}

// Windows and input ------------------------------------------------------------------------------

std::vector<std::string> ProgramWindows() {
  std::vector<std::string> windows;
  XConnection x;
  if (!x.display)
    return windows;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x.display, DefaultRootWindow(x.display), &root, &parent, &children, &count))
    return windows;
  for (unsigned i = 0; i < count; ++i) {
    // The tray host's panel and icon windows are the harness's, not the program's.
    XClassHint hint{};
    bool tray = false;
    if (XGetClassHint(x.display, children[i], &hint)) {
      tray = (hint.res_name && std::strcmp(hint.res_name, "trayer") == 0) ||
             (hint.res_class && std::strcmp(hint.res_class, "trayer") == 0);
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    if (tray)
      continue;
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", children[i]);
    if (WindowGeometry(x.display, children[i]))
      windows.push_back(id);
  }
  if (children)
    XFree(children);
  return windows;
}

std::optional<Rect> WindowGeometry(const std::string& window) {
  XConnection x;
  if (!x.display)
    return std::nullopt;
  char* end = nullptr;
  const unsigned long id = std::strtoul(window.c_str(), &end, 0);
  if (id == 0 || end == window.c_str() || *end != '\0')
    return std::nullopt;
  return WindowGeometry(x.display, Window(id));
}

bool ClickAt(int x, int y) {
  return ToolOutput(
             {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
             10s)
      .has_value();
}

bool AskWindowToClose(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Window(std::stoul(window, nullptr, 0));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

// Skin -------------------------------------------------------------------------------------------

const SkinControl* Skin::Find(std::string_view id) const {
  for (const SkinControl& control : controls)
    if (control.id == id)
      return &control;
  return nullptr;
}

std::optional<Image> Skin::LoadPng(const std::string& name) const {
  return LoadImage(folder / (name + ".png"));
}

std::optional<Skin> ReadSkin(const fs::path& folder) {
  tinyxml2::XMLDocument document;
  if (document.LoadFile((folder / "skin.xml").c_str()) != tinyxml2::XML_SUCCESS)
    return std::nullopt;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root || !root->Attribute("background_image"))
    return std::nullopt;
  Skin skin;
  skin.folder = folder;
  skin.background_image = root->Attribute("background_image");
  auto text = [](const tinyxml2::XMLElement* e, const char* name) {
    const char* value = e->Attribute(name);
    return std::string(value ? value : "");
  };
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("control"); e;
       e = e->NextSiblingElement()) {
    SkinControl c;
    c.type = text(e, "type");
    std::transform(c.type.begin(), c.type.end(), c.type.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    c.id = text(e, "id");
    c.image = text(e, "image");
    c.link_url = text(e, "link_url");
    c.sec_key = text(e, "sec_key");
    c.x = std::atoi(text(e, "x").c_str());
    c.y = std::atoi(text(e, "y").c_str());
    c.width = std::atoi(text(e, "width").c_str());
    c.height = std::atoi(text(e, "height").c_str());
    skin.controls.push_back(c);
  }
  return skin;
}

} // namespace ostrel::test
