// The web view panel on WebKitGTK: shows a page, fills its panel and follows its size. On the
// test's own Xvfb, as root where the test runs as root.
#include "ui/web_browser_panel.h"

#include "support/test_support.h"
#include "unit/base/sfx_fixture.h"
#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/webview.h>

namespace {

using namespace std::chrono_literals;
using ostrel::test::PumpUntil;

// The colour the X server shows at a point of a window.
wxColour ScreenColourAt(wxWindow* window, int x, int y) {
  const wxPoint at = window->ClientToScreen(wxPoint(x, y));
  wxBitmap pixel(1, 1);
  wxMemoryDC memory(pixel);
  wxScreenDC screen;
  memory.Blit(0, 0, 1, 1, &screen, at.x, at.y);
  memory.SelectObject(wxNullBitmap);
  return ostrel::test::PixelAt(pixel, 0, 0);
}

TEST(WebBrowserPanel, ShowsThePageAndFollowsThePanelSize) {
  ostrel_test::TempDir dir;
  ostrel_test::WriteFile(dir / "news.html",
                         "<html><head><title>Launcher news</title></head>"
                         "<body style='background:#203040'><h1>Patch 1.2</h1></body></html>");
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "news", wxDefaultPosition, wxSize(500, 400));
  const std::string url = "file://" + (dir / "news.html").string();
  // The frame would stretch a single child over itself: the page sits on a container, as it
  // sits on the launcher's main panel.
  wxPanel* container = new wxPanel(frame);
  EL_WebBrowserPanel* panel =
      new EL_WebBrowserPanel(container, wxID_ANY, std::u16string(url.begin(), url.end()),
                             wxPoint(10, 10), wxSize(300, 200));
  frame->Show();
  wxWebView* view = panel->GetWebView();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsContextMenuEnabled());
  // The title comes from the page's own document: the engine's web process loaded and parsed it.
  EXPECT_TRUE(PumpUntil([&] { return view->GetCurrentTitle() == "Launcher news"; }, 60s))
      << "title: " << view->GetCurrentTitle();
  EXPECT_TRUE(PumpUntil([&] { return view->GetSize() == wxSize(300, 200); }, 10s))
      << view->GetSize().x << "x" << view->GetSize().y;
  EXPECT_EQ(view->GetPosition(), wxPoint(0, 0));
  // The page's own colour on the screen: the engine drew it, not only parsed it.
  EXPECT_TRUE(
      PumpUntil([&] { return ScreenColourAt(view, 150, 150) == wxColour(0x20, 0x30, 0x40); }, 30s))
      << ScreenColourAt(view, 150, 150).GetAsString();

  panel->SetSize(360, 240);
  EXPECT_TRUE(PumpUntil([&] { return view->GetSize() == wxSize(360, 240); }, 10s))
      << view->GetSize().x << "x" << view->GetSize().y;
  // Destroyed while the window is up, as the launcher's frame does on exit.
  frame->Destroy();
  EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10s));
}

} // namespace
