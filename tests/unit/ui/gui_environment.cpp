#include "unit/ui/gui_environment.h"

#include "integration/servers.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/rawbmp.h>
#include <wx/utils.h>

#include <optional>
#include <string>

namespace ostrel::test {

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ChildProcess& xvfb = server_.emplace();
    ASSERT_TRUE(xvfb.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                            "-nolisten", "tcp", "-noreset"},
                           folder_.path() / "xvfb.log", true))
        << "Xvfb could not be started";
    const std::optional<std::string> display = xvfb.ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(display && !display->empty()) << ReadFile(folder_.path() / "xvfb.log");
    wxSetEnv("DISPLAY", ":" + *display);
    wxApp::SetInstance(new wxApp);
    int argc = 1;
    static char name[] = "ostrel-ui-test";
    char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "the toolkit did not start on :" << *display;
    started_ = true;
    wxInitAllImageHandlers();
    loop_ = new wxEventLoop;
    wxEventLoopBase::SetActive(loop_);
  }

  void TearDown() override {
    if (started_) {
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

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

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
