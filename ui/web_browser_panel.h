// EL_WebBrowserPanel: a panel that shows one web page (the news page, the notice page) in the
// system's browser engine (wxWebView on WebKitGTK). The page fills the panel and follows its
// size; links are followed inside the view; a right click gives the engine's own context menu.
// A panel whose engine cannot be created stays empty. GUI thread only.
#pragma once

#include <wx/panel.h>

#include <string_view>

class wxWebView;

class EL_WebBrowserPanel : public wxPanel {
public:
  EL_WebBrowserPanel(wxWindow* parent, wxWindowID id, std::u16string_view url,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  ~EL_WebBrowserPanel() override;

  // The engine's view, or nullptr when it could not be created.
  wxWebView* GetWebView() const { return view_; }

  // Sets the process environment WebKitGTK reads when its first view starts. Called by the
  // constructor; the program may call it earlier. Idempotent.
  static void PrepareEngine();

private:
  void OnSize(wxSizeEvent& event);

  wxWebView* view_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};
