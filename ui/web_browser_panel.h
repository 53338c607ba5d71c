// EL_WebBrowserPanel: a panel that shows one web page (the news page, the notice page) in the
// system's browser engine (wxWebView on WebKitGTK). The page fills the panel and follows its
// size; a right click gives the engine's own context menu. GUI thread only.
//
// The page is the publisher's, but what it links to and what an attacker can put in its place is
// not, so the view holds to its EL_WebPolicy (config/web_origin.h), widened by the start page's
// own origin:
// - A start page the policy refuses (file:, data:, javascript:, about: other than about:blank,
//   http where only https is allowed) is never loaded: the panel shows a short warning instead
//   of a view.
//   A panel whose engine cannot be created stays empty.
// - Every navigation the engine asks about passes the same test: the page's own and each
//   frame's alike (the event's target names a frame). An iframe may show what the view itself
//   may show and nothing else; a refused frame stays empty. What a page embeds without
//   navigating (images, scripts, styles) loads as in any browser.
// - A refused navigation the player started with a click goes to the system browser when it is
//   https. Anything a page starts by itself (scripts, redirects, frame sources) is dropped, so a
//   page can never send the player anywhere on its own.
// - A link that asks for a new window never opens one in the launcher: on the player's click,
//   https goes to the system browser, anything else nowhere.
// - Downloads are cancelled as they start, before a byte is written.
// - The views keep no website data on disk: cookies, local storage and cache live in memory and
//   end with the process.
#pragma once

#include "config/web_origin.h"

#include <wx/bitmap.h>
#include <wx/panel.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class wxPaintEvent;
class wxStaticText;
class wxWebView;
class wxWebViewEvent;

class EL_WebBrowserPanel : public wxPanel {
public:
  // When the engine's view is made. The engine is loaded with the first view (ui/web_engine.h),
  // which takes a noticeable moment: a window that is to open at once makes its views on
  // request, once it is on screen. Such a view stays out of sight until its page has loaded (the
  // panel shows its placeholder meanwhile, never a blank page); a page that cannot be loaded
  // leaves the placeholder with one line saying so.
  enum class Start { Now, OnRequest };

  EL_WebBrowserPanel(wxWindow* parent, wxWindowID id, std::u16string_view url,
                     const EL_WebPolicy& policy, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, Start start = Start::Now);
  ~EL_WebBrowserPanel() override;

  // Start::OnRequest: makes the view and starts loading its page. Once; later calls do nothing.
  void StartView();
  // What the panel shows where its view is not (yet) shown, e.g. the skin under it.
  void SetPlaceholder(const wxBitmap& placeholder);

  // The engine's view, or nullptr when it could not be created or the page was refused.
  wxWebView* GetWebView() const { return view_; }
  // The warning shown in place of a refused page; empty when there is none.
  wxString GetWarning() const;
  // For the tests: the addresses this view refused to go to, oldest first.
  const std::vector<std::string>& RefusedAddresses() const { return refused_; }
  // For the tests: the downloads cancelled in this process so far.
  static size_t RefusedDownloads();

  // Sets up the engine before its first view: the process environment WebKitGTK reads once, and
  // views that keep no data on disk. Called by the constructor; the program may call it earlier.
  // Idempotent.
  static void PrepareEngine();

private:
  void MakeView();
  // Where the view goes in the panel.
  wxRect ViewRect() const;
  void ShowWarning(const wxString& text);
  void OnPaint(wxPaintEvent& event);
  void OnLoaded(wxWebViewEvent& event);
  void OnLoadError(wxWebViewEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnNavigating(wxWebViewEvent& event);
  void OnNewWindow(wxWebViewEvent& event);
  void HandToBrowser(const std::string& url);

  EL_WebPolicy policy_;
  wxWebView* view_ = nullptr;
  wxStaticText* warning_ = nullptr;
  std::vector<std::string> refused_;
  std::string start_;        // the page to load; empty once the view is made
  bool hold_hidden_ = false; // a view made on request, hidden until its page has loaded
  bool start_failed_ = false; // its start page could not be loaded: it stays hidden
  wxBitmap placeholder_;
};
