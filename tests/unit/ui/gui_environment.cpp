#include "unit/ui/gui_environment.h"

#include "integration/servers.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/rawbmp.h>
#include <wx/utils.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace ostrel::test {

namespace {

namespace fs = std::filesystem;

// Lives for the whole program, as the toolkit keeps using the folders until it ends.
TempFolder& Session() {
  // A function-local static: made on the first call and removed only at program exit, so every
  // helper sees the same folder.
  static TempFolder folder;
  return folder;
}

fs::path BrowserLog() {
  return Session().path() / "browser.log";
}

void PrependToPath(const char* variable, const fs::path& folder, const char* fallback) {
  const char* old = std::getenv(variable);
  // An unset or empty variable is replaced by the fallback, so the system folders stay on the
  // list; for example, an unset PATH becomes ROOT/bin:/usr/bin:/bin.
  const std::string rest = old && *old ? old : fallback;
  setenv(variable, (folder.string() + ":" + rest).c_str(), 1);
}

// The desktop's default browser, both ways wxLaunchDefaultBrowser reaches it: GIO's handler of
// the address's scheme (or of a local file's type), then xdg-open on PATH.
void InstallRecordingBrowser(const fs::path& root) {
  const fs::path program = root / "bin" / "xdg-open";
  // Each launch appends its first argument as one line, which is the format BrowserLaunches splits
  // on.
  WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + BrowserLog().string() + "'\n");
  // owner_all gives read, write and execute to the owner alone, which is enough for the script to
  // run.
  fs::permissions(program, fs::perms::owner_all);
  WriteFile(root / "share" / "applications" / "ostrel-test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + program.string() +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                "x-scheme-handler/ftp;x-scheme-handler/javascript;text/plain;text/html;\n");
  // Every type listed here must also appear in the desktop entry's MimeType line, or GIO would not
  // pick the recording handler for it.
  std::string defaults = "[Default Applications]\n";
  for (const char* type :
       {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/ftp",
        "x-scheme-handler/javascript", "text/plain", "text/html"})
    defaults += std::string(type) + "=ostrel-test-browser.desktop\n";
  // This lands in XDG_CONFIG_HOME only because UseOwnDesktopSession sets that variable before
  // calling this function.
  WriteFile(TestHome() / ".config" / "mimeapps.list", defaults);
  PrependToPath("PATH", root / "bin", "/usr/bin:/bin");
  PrependToPath("XDG_DATA_DIRS", root / "share", "/usr/local/share:/usr/share");
}

void UseOwnDesktopSession() {
  const fs::path home = TestHome();
  const std::pair<const char*, fs::path> folders[] = {{"HOME", home},
                                                      {"XDG_DATA_HOME", home / ".local/share"},
                                                      {"XDG_CACHE_HOME", home / ".cache"},
                                                      {"XDG_CONFIG_HOME", home / ".config"}};
  // Each folder is created before its variable is set, so nothing reads a path that does not exist
  // yet.
  for (const auto& [variable, folder] : folders) {
    fs::create_directories(folder);
    setenv(variable, folder.c_str(), 1);
  }
  InstallRecordingBrowser(Session().path() / "browser");
}

class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    UseOwnDesktopSession();
    // The server is stored before it starts, so TearDown's reset stops it even when a later
    // assertion ends SetUp early.
    ChildProcess& xvfb = server_.emplace();
    // -displayfd 1 makes Xvfb print the display number it chose. -noreset keeps it from resetting
    // when its last client disconnects.
    ASSERT_TRUE(xvfb.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                            "-nolisten", "tcp", "-noreset"},
                           folder_.path() / "xvfb.log", true))
        << "Xvfb could not be started";
    // If the number does not arrive within 20 seconds, the Xvfb log is shown instead.
    const std::optional<std::string> display = xvfb.ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(display && !display->empty()) << ReadFile(folder_.path() / "xvfb.log");
    // DISPLAY must be set before wxEntryStart so the toolkit connects to this server.
    wxSetEnv("DISPLAY", ":" + *display);
    wxApp::SetInstance(new wxApp);
    int argc = 1;
    // Static so that the name outlives SetUp.
    static char name[] = "ostrel-ui-test";
    char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "the toolkit did not start on :" << *display;
    // This stays false if the assertion above returns early, so TearDown skips a cleanup that has
    // nothing to clean up.
    started_ = true;
    wxInitAllImageHandlers();
    // Tests never run a main loop, so this loop is made active by hand; without it, PumpUntil's
    // Pending and Dispatch would have no active loop to work on.
    loop_ = new wxEventLoop;
    wxEventLoopBase::SetActive(loop_);
  }

  void TearDown() override {
    if (started_) {
      // The loop is deactivated before it is deleted, and the toolkit is cleaned up before Xvfb is
      // stopped.
      wxEventLoopBase::SetActive(nullptr);
      delete loop_;
      wxEntryCleanup();
    }
    server_.reset();
  }

private:
  TempFolder folder_;
  std::optional<ChildProcess> server_;
  wxEventLoop* loop_ = nullptr;
  bool started_ = false;
};

// Registered during static initialisation; googletest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

fs::path TestHome() {
  return Session().path() / "home";
}

std::vector<std::string> BrowserLaunches() {
  std::vector<std::string> launches;
  std::istringstream lines(ReadFile(BrowserLog()));
  for (std::string line; std::getline(lines, line);)
    launches.push_back(line);
  return launches;
}

// Each round drains native events, then queued wx events, then idle handlers, before testing the
// condition. The condition is checked before the deadline, so a condition that is already true
// succeeds even with a zero deadline. Rounds are 5 ms apart.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    while (wxTheApp->Pending())
      wxTheApp->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    wxMilliSleep(5);
  }
}

wxImage SolidImage(int width, int height, const wxColour& colour, unsigned char alpha) {
  wxImage image(width, height);
  image.SetRGB(wxRect(0, 0, width, height), colour.Red(), colour.Green(), colour.Blue());
  // With alpha 255 the image gets no alpha channel at all.
  if (alpha < 255) {
    image.InitAlpha();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        image.SetAlpha(x, y, alpha);
  }
  return image;
}

wxColour PixelAt(const wxBitmap& bitmap, int x, int y) {
  const wxImage image = bitmap.ConvertToImage();
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

} // namespace ostrel::test

// GTK, its font and accessibility stack and WebKit keep process-lifetime caches that they never
// free; LeakSanitizer would report them at exit. Leaks in our own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
  // Each line names one library; a leak whose stack passes through it is not reported.
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libatk-1.0.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libwebkit2gtk-4.0.so\n"
         "leak:libjavascriptcoregtk-4.0.so\n"
         "leak:libX11.so\n";
}
