// Drives the real launcher window under an X server of the test's own: Xvfb on a free display
// with trayer as the tray host, screenshots and window state read from the X server itself
// (ImageMagick's `import` writes the screenshots kept as files), input with xdotool. Nothing here
// needs a display of the machine, so the tests run on a build server. Every wait polls its
// condition against a deadline. Use from one thread.
#pragma once

#include "integration/servers.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// Polls condition every 50 ms until it holds or the deadline passes; its last answer.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// Gives this process and the programs it starts a desktop session of their own below folder:
// runtime, home, cache, data and configuration folders (where the launcher keeps its lock and
// the web view its state, so a parallel test or a launcher of the machine never meets them),
// GTK on X11 without the accessibility or session bus, and no leak report at exit (GTK,
// fontconfig and WebKit keep allocations until the process ends; leaks of our own code are
// caught by the unit tests).
void UseOwnDesktopSession(const std::filesystem::path& folder);

// Xvfb on a display number the server picks itself (-displayfd), plus trayer. Start() also
// points $DISPLAY of this process at it, so every tool and program started afterwards uses it.
class XServer {
public:
  ~XServer() { Stop(); }
  bool Start(int width = 1024, int height = 768);
  void Stop();
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

private:
  TempFolder folder_;
  ChildProcess xvfb_;
  ChildProcess trayer_;
  std::string display_;
  std::string error_;
};

// A tool's standard output, or nullopt when it failed or did not end in time.
std::optional<std::string> ToolOutput(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds deadline = 20s);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::string ToString(Rgb c);

// Pixels as 8-bit RGBA, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  Rgb At(int x, int y) const;
  uint8_t AlphaAt(int x, int y) const { return rgba[(size_t(y) * width + x) * 4 + 3]; }
};

// Any image file ImageMagick reads (PNG here), decoded with its `stream` tool.
std::optional<Image> LoadImage(const std::filesystem::path& path);
// The whole screen; also written to path as PNG when path is not empty.
std::optional<Image> Screenshot(const std::filesystem::path& path = {});

// The smallest rectangle holding every pixel that is not pure black (the window's outline).
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
std::string ToString(const Rect& r);
Rect NonBlackBounds(const Image& image);

// Share of the points of a w x h area of shot at (x, y) whose colour is within tolerance of the
// same point of expected (compared from its top left; transparent points of expected count as
// matching). 1.0 means the whole area looks like the image.
double MatchShare(const Image& shot, int x, int y, const Image& expected, int tolerance = 24);

// The mapped top-level windows of the display except the tray host's. Each test has its display
// to itself, so these are the program's.
std::vector<std::string> ProgramWindows();
// Position on the screen and size of a window given as "0x..."; nullopt when the window is gone or
// unmapped.
std::optional<Rect> WindowGeometry(const std::string& window);
// A left click at a point of the screen, with the pointer moved there first as a person would.
bool ClickAt(int x, int y);
// What a window manager sends when the user presses the close box: WM_DELETE_WINDOW.
bool AskWindowToClose(const std::string& window);

// One control of skin.xml, as the tests need it.
struct SkinControl {
  std::string type, id, image, link_url, sec_key;
  int x = 0, y = 0, width = 0, height = 0;
};
struct Skin {
  std::filesystem::path folder;
  std::string background_image;
  std::vector<SkinControl> controls;
  const SkinControl* Find(std::string_view id) const;
  // folder / name + ".png"
  std::optional<Image> LoadPng(const std::string& name) const;
};
// Reads folder/skin.xml; nullopt when it cannot be read.
std::optional<Skin> ReadSkin(const std::filesystem::path& folder);

} // namespace ostrel::test
