// The web view panel on WebKitGTK, against nginx on the test's own Xvfb (as root where the test
// runs as root): it shows its page and follows the panel's size; it loads nothing but its
// publisher's sites; links elsewhere go to the (recording) system browser only when they are
// https and the player clicked them; downloads leave no file; nothing is kept on disk.
#include "ui/web_browser_panel.h"

#include "integration/servers.h"
#include "support/test_support.h"
#include "unit/ui/gui_environment.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::test::BrowserLaunches;
using ostrel::test::NginxServer;
using ostrel::test::PumpUntil;
using ostrel::test::TempFolder;
using ostrel::test::WriteFile;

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

std::u16string Wide(const std::string& ascii) {
  return ostrel::test::Widen(ascii);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The browser's record is the program's: what a test opened comes after what it found there.
std::vector<std::string> LaunchesSince(size_t count) {
  std::vector<std::string> launches = BrowserLaunches();
  launches.erase(launches.begin(), launches.begin() + std::min(count, launches.size()));
  return launches;
}

// Files and folders below folder, as paths relative to it.
std::vector<std::string> Tree(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.push_back(fs::relative(it->path(), folder).string());
  return names;
}

// A frame with the panel on a container, as the page sits on the launcher's main panel (the
// frame would stretch a single child over itself). The publisher's site is nginx over http, so
// the policy allows http, as it does when the configuration comes over http.
class WebBrowserPanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(site_.Start(site_folder_.path())) << site_.error();
    policy_ = EL_WebPolicy(true, {});
  }

  void TearDown() override {
    if (frame_) {
      frame_->Destroy();
      EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10s));
    }
  }

  EL_WebBrowserPanel* Show(const std::u16string& url, const wxSize& size = wxSize(300, 200)) {
    frame_ = new wxFrame(nullptr, wxID_ANY, "news", wxDefaultPosition, wxSize(500, 400));
    wxPanel* container = new wxPanel(frame_);
    auto* panel = new EL_WebBrowserPanel(container, wxID_ANY, url, policy_, wxPoint(10, 10), size);
    frame_->Show();
    return panel;
  }

  // Shows a page of the site and waits until its title says it has loaded.
  wxWebView* ShowPage(const std::string& name, const std::string& title) {
    EL_WebBrowserPanel* panel = Show(Wide(site_.Url(name)));
    panel_ = panel;
    wxWebView* view = panel->GetWebView();
    EXPECT_NE(view, nullptr);
    if (view) {
      EXPECT_TRUE(PumpUntil([&] { return view->GetCurrentTitle() == title; }, 60s))
          << "title: " << view->GetCurrentTitle();
    }
    return view;
  }

  TempFolder site_folder_;
  NginxServer site_;
  EL_WebPolicy policy_;
  wxFrame* frame_ = nullptr;
  EL_WebBrowserPanel* panel_ = nullptr;
};

TEST_F(WebBrowserPanelTest, ShowsThePageAndFollowsThePanelSize) {
  WriteFile(site_folder_.path() / "news.html",
            "<html><head><title>Launcher news</title></head>"
            "<body style='background:#203040'><h1>Patch 1.2</h1></body></html>");
  EL_WebBrowserPanel* panel = Show(Wide(site_.Url("news.html")));
  wxWebView* view = panel->GetWebView();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsContextMenuEnabled());
  EXPECT_EQ(panel->GetWarning(), "");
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
  frame_->Destroy();
  frame_ = nullptr;
  EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10s));
}

// The launcher's window opens before the engine loads: its view is made on request, and until
// the page has loaded the view stays out of sight over the panel's placeholder (the skin), never
// a blank page; a page that cannot be reached leaves one line instead of the engine's error page.
// (What the screen shows is checked on the launcher's own window, in its GUI test.)
TEST_F(WebBrowserPanelTest, AViewMadeOnRequestShowsItsPlaceholderUntilThePageHasLoaded) {
  WriteFile(site_folder_.path() / "news.html",
            "<html><head><title>Launcher news</title></head>"
            "<body style='background:#203040'><h1>Patch 1.2</h1></body></html>");
  TempFolder gone_folder;
  NginxServer gone;
  ASSERT_TRUE(gone.Start(gone_folder.path())) << gone.error();
  const std::string unreachable = gone.Url("news.html");
  gone.Stop(); // its port now refuses connections
  const wxColour skin(0x70, 0x10, 0x10);
  struct Case {
    std::string url;
    bool loads;
  };
  const Case cases[] = {{site_.Url("news.html"), true}, {unreachable, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    frame_ = new wxFrame(nullptr, wxID_ANY, "news", wxDefaultPosition, wxSize(500, 400));
    wxPanel* container = new wxPanel(frame_);
    auto* panel = new EL_WebBrowserPanel(container, wxID_ANY, Wide(c.url), policy_,
                                         wxPoint(10, 10), wxSize(300, 200),
                                         EL_WebBrowserPanel::Start::OnRequest);
    wxBitmap placeholder(300, 200);
    {
      wxMemoryDC dc(placeholder);
      dc.SetBackground(wxBrush(skin));
      dc.Clear();
    }
    panel->SetPlaceholder(placeholder);
    frame_->Show();
    EXPECT_EQ(panel->GetWebView(), nullptr);

    // As the launcher's panel does, from the event loop once its window has been painted.
    panel->CallAfter([panel] { panel->StartView(); });
    ASSERT_TRUE(PumpUntil([&] { return panel->GetWebView() != nullptr; }, 30s));
    wxWebView* view = panel->GetWebView();
    if (c.loads) {
      // Out of sight until the page is in, then in place over the whole panel.
      EXPECT_NE(view->GetPosition(), wxPoint(0, 0));
      EXPECT_TRUE(PumpUntil(
          [&] {
            return view->GetPosition() == wxPoint(0, 0) &&
                   view->GetCurrentTitle() == "Launcher news";
          },
          60s))
          << "title: " << view->GetCurrentTitle();
      EXPECT_EQ(view->GetSize(), wxSize(300, 200));
      EXPECT_EQ(panel->GetWarning(), "");
    } else {
      EXPECT_TRUE(PumpUntil([&] { return panel->GetWarning() != ""; }, 60s));
      EXPECT_EQ(panel->GetWarning(), "The news cannot be reached.");
      // The engine follows a failure with a page of its own about it: that one stays hidden too.
      EXPECT_TRUE(PumpUntil([&] { return !view->IsBusy(); }, 30s));
      EXPECT_NE(view->GetPosition(), wxPoint(0, 0));
    }
    frame_->Destroy();
    frame_ = nullptr;
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10s));
  }
}

// A refused start page gets no engine at all, so nothing of it can load: the panel says why.
TEST_F(WebBrowserPanelTest, ARefusedStartPageIsNeverLoaded) {
  WriteFile(site_folder_.path() / "secret.html", "<title>secret</title>");
  const std::string local_page = "file://" + (site_folder_.path() / "secret.html").string();
  struct Case {
    std::string url;
    bool allow_http;
  };
  const Case cases[] = {
      {"file:///etc/passwd", true},
      {local_page, true},
      {"data:text/html,<title>secret</title>", true},
      {"javascript:document.title='secret'", true},
      {"about:config", true},
      {"view-source:" + site_.Url("secret.html"), true},
      {site_.Url("secret.html"), false}, // http where the configuration came over https
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    policy_ = EL_WebPolicy(c.allow_http, {});
    EL_WebBrowserPanel* panel = Show(Wide(c.url));
    EXPECT_EQ(panel->GetWebView(), nullptr);
    EXPECT_NE(panel->GetWarning(), "");
    EXPECT_EQ(panel->RefusedAddresses(), std::vector<std::string>{c.url});
    frame_->Destroy();
    frame_ = nullptr;
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10s));
  }
  EXPECT_TRUE(site_.AccessLog().empty());
}

// The player clicks each link of a page in turn (one link per 40-pixel row). Another site stays
// out of the view; https links, and links for a new window, go to the system browser; the site's
// own links load in the view.
TEST_F(WebBrowserPanelTest, LinksToOtherSitesStayOutOfTheView) {
  TempFolder other_folder;
  NginxServer other;
  ASSERT_TRUE(other.Start(other_folder.path())) << other.error();
  WriteFile(other_folder.path() / "phish.html", "<title>phish</title>");
  const std::string phish = other.Url("phish.html");
  WriteFile(site_folder_.path() / "second.html", "<title>second</title>");
  const std::string rows[] = {
      "<a href='" + phish + "'>other site</a>",
      "<a href='https://forum.example.invalid/t/1'>forum</a>",
      "<a target='_blank' href='" + phish + "'>other site, new window</a>",
      "<a target='_blank' href='https://shop.example.invalid/'>shop, new window</a>",
      "<a href='second.html'>own site</a>",
  };
  std::string page = "<html><head><title>links</title><style>body{margin:0} a{display:block;"
                     "height:40px;line-height:40px}</style></head><body>";
  for (const std::string& row : rows)
    page += row;
  WriteFile(site_folder_.path() / "links.html", page + "</body></html>");
  wxWebView* view = ShowPage("links.html", "links");
  ASSERT_NE(view, nullptr);
  const wxString start = view->GetCurrentURL();
  const size_t launched = BrowserLaunches().size();

  wxUIActionSimulator player;
  auto click_row = [&](int row) {
    player.MouseMove(view->ClientToScreen(wxPoint(20, 40 * row + 20)));
    player.MouseClick();
  };
  click_row(0);
  EXPECT_TRUE(PumpUntil([&] { return Contains(panel_->RefusedAddresses(), phish); }, 30s));
  click_row(1);
  EXPECT_TRUE(PumpUntil(
      [&] { return Contains(LaunchesSince(launched), "https://forum.example.invalid/t/1"); }, 30s));
  click_row(2);
  click_row(3);
  // The new window links are handled in order: once the https one has left, the http one has
  // been dropped.
  EXPECT_TRUE(PumpUntil(
      [&] { return Contains(LaunchesSince(launched), "https://shop.example.invalid/"); }, 30s));
  EXPECT_EQ(LaunchesSince(launched), (std::vector<std::string>{"https://forum.example.invalid/t/1",
                                                               "https://shop.example.invalid/"}));
  EXPECT_EQ(view->GetCurrentURL(), start);
  EXPECT_EQ(view->GetCurrentTitle(), "links");

  click_row(4);
  EXPECT_TRUE(PumpUntil([&] { return view->GetCurrentTitle() == "second"; }, 30s))
      << "the site's own link did not load: " << view->GetCurrentTitle();
  // The other site never saw a request.
  EXPECT_TRUE(other.AccessLog().empty());
}

// Scripts and frames of the page cannot reach another site either, nor the browser.
TEST_F(WebBrowserPanelTest, APageCannotSendTheViewOrTheBrowserElsewhere) {
  TempFolder other_folder;
  NginxServer other;
  ASSERT_TRUE(other.Start(other_folder.path())) << other.error();
  WriteFile(other_folder.path() / "framed.html", "<title>framed</title>");
  WriteFile(site_folder_.path() / "own-frame.html", "<title>own frame</title>");
  const std::string framed = other.Url("framed.html");
  WriteFile(site_folder_.path() / "scripted.html",
            "<html><head><title>scripted</title></head><body>"
            "<iframe src='" +
                framed +
                "'></iframe><iframe src='own-frame.html' onload=\"setTimeout(function()"
                "{location.href='https://away.example.invalid/'},0)\"></iframe>"
                "</body></html>");
  const size_t launched = BrowserLaunches().size();
  wxWebView* view = ShowPage("scripted.html", "scripted");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(PumpUntil(
      [&] {
        return Contains(panel_->RefusedAddresses(), framed) &&
               Contains(panel_->RefusedAddresses(), "https://away.example.invalid/");
      },
      30s));
  EXPECT_EQ(view->GetCurrentTitle(), "scripted");
  EXPECT_TRUE(other.AccessLog().empty());
  EXPECT_EQ(LaunchesSince(launched), std::vector<std::string>{});
  // The page's own frame loaded: the site's pages are not refused.
  EXPECT_TRUE(site_.WaitForAccessLog(2));
}

// A page that makes the engine save a file by itself: the download ends as it starts.
// The view's own site answers with a redirect to another site: the engine asks before it follows,
// and the answer is no.
TEST_F(WebBrowserPanelTest, ARedirectToAnotherSiteIsNotFollowed) {
  WriteFile(site_folder_.path() / "phish.html", "<title>phish</title>");
  const std::string target = site_.Url("phish.html");
  TempFolder scratch;
  WriteFile(scratch.path() / "redirect.py",
            "import http.server, sys\n"
            "class Redirect(http.server.BaseHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        self.send_response(302)\n"
            "        self.send_header('Location', sys.argv[1])\n"
            "        self.send_header('Content-Length', '0')\n"
            "        self.end_headers()\n"
            "server = http.server.HTTPServer(('127.0.0.1', 0), Redirect)\n"
            "print(server.server_address[1], flush=True)\n"
            "server.serve_forever()\n");
  ostrel::test::ChildProcess redirect;
  ASSERT_TRUE(
      redirect.Start({"/usr/bin/python3", (scratch.path() / "redirect.py").string(), target},
                     scratch.path() / "redirect.log", true));
  const std::optional<std::string> port = redirect.ReadLine(20s);
  ASSERT_TRUE(port && !port->empty());
  panel_ = Show(Wide("http://127.0.0.1:" + *port + "/news.html"));
  ASSERT_NE(panel_->GetWebView(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return Contains(panel_->RefusedAddresses(), target); }, 30s));
  EXPECT_NE(panel_->GetWebView()->GetCurrentTitle(), "phish");
  EXPECT_TRUE(site_.AccessLog().empty());
}

TEST_F(WebBrowserPanelTest, DownloadsAreCancelledAndLeaveNoFile) {
  WriteFile(site_folder_.path() / "payload.bin", std::string(200000, 'x'));
  WriteFile(site_folder_.path() / "download.html",
            "<html><head><title>download</title></head><body><script>"
            "var a = document.createElement('a'); a.href = 'payload.bin';"
            "a.download = 'payload.bin'; document.body.appendChild(a); a.click();"
            "</script></body></html>");
  const size_t refused = EL_WebBrowserPanel::RefusedDownloads();
  ASSERT_NE(ShowPage("download.html", "download"), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return EL_WebBrowserPanel::RefusedDownloads() > refused; }, 30s));
  frame_->Destroy();
  frame_ = nullptr;
  ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10s));
  for (const std::string& name : Tree(ostrel::test::TestHome()))
    EXPECT_EQ(name.find("payload"), std::string::npos) << name;
}

// A page that stores what it can (local storage, a cookie, a database, the cache of its own
// file) leaves nothing in the user's data and cache folders, and the view says it keeps nothing.
TEST_F(WebBrowserPanelTest, KeepsNoWebsiteDataOnDisk) {
  WriteFile(site_folder_.path() / "store.html",
            "<html><head><title>storing</title></head><body><script>"
            "localStorage.setItem('player', 'x'.repeat(100000));"
            "document.cookie = 'session=1; max-age=86400';"
            "var db = indexedDB.open('ostrel', 1);"
            "db.onupgradeneeded = function() { db.result.createObjectStore('s'); };"
            "db.onsuccess = function() { document.title = 'stored'; };"
            "</script></body></html>");
  wxWebView* view = ShowPage("store.html", "stored");
  ASSERT_NE(view, nullptr);
  auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
  EXPECT_TRUE(
      webkit_website_data_manager_is_ephemeral(webkit_web_view_get_website_data_manager(native)));
  frame_->Destroy();
  frame_ = nullptr;
  ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10s));
  const fs::path home = ostrel::test::TestHome();
  EXPECT_EQ(Tree(home / ".local" / "share"), std::vector<std::string>{});
  // What any GTK program with media support leaves there, pages or not: GSettings' change flag
  // and GStreamer's list of its plugins. Nothing else may be there.
  std::vector<std::string> cached = Tree(home / ".cache");
  std::erase_if(cached, [](const std::string& name) {
    return name.starts_with("dconf") || name.starts_with("gstreamer-1.0");
  });
  EXPECT_EQ(cached, std::vector<std::string>{});
}

} // namespace
