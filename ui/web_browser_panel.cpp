#include "ui/web_browser_panel.h"

#include "base/text.h"

#include <wx/utils.h>
#include <wx/webview.h>

wxBEGIN_EVENT_TABLE(EL_WebBrowserPanel, wxPanel) EVT_SIZE(EL_WebBrowserPanel::OnSize)
    wxEND_EVENT_TABLE()

        namespace {

  void SetEnvUnlessSet(const char* name, const char* value) {
    wxString current;
    if (!wxGetEnv(name, &current))
      wxSetEnv(name, value);
  }

} // namespace

void EL_WebBrowserPanel::PrepareEngine() {
  static bool prepared = false;
  if (prepared)
    return;
  prepared = true;
  // WebKitGTK renders through the GPU (accelerated compositing, DMA-BUF buffers shared with its
  // web process). Without a GPU, as on a plain X server, a virtual machine or Xvfb (also as
  // root), those paths fail and the page stays blank, so the launcher asks for the software
  // path; a news page needs no more. Must happen before the first view starts WebKit's web
  // process, which reads the environment once. Settings the user made in the environment win.
  // WebKit's own sandbox stays as WebKit decides (the 4.0 API used by wxWidgets runs the web
  // process unsandboxed, so running as root needs nothing more).
  SetEnvUnlessSet("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  SetEnvUnlessSet("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

EL_WebBrowserPanel::EL_WebBrowserPanel(wxWindow* parent, wxWindowID id, std::u16string_view url,
                                       const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER, "panel") {
  PrepareEngine();
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
    return; // an empty panel: the launcher works without its news page
  view_ = wxWebView::New(this, wxID_ANY, wxString::FromUTF8(WideToUtf8(url)), wxPoint(0, 0),
                         GetClientSize(), wxWebViewBackendDefault, wxBORDER_NONE);
  if (view_)
    view_->EnableContextMenu(true);
}

EL_WebBrowserPanel::~EL_WebBrowserPanel() {
  // A page still loading is dropped; the view is a child and goes with the panel.
  if (view_ && view_->IsBusy())
    view_->Stop();
}

void EL_WebBrowserPanel::OnSize(wxSizeEvent&) {
  if (view_)
    view_->SetSize(0, 0, GetClientSize().x, GetClientSize().y);
}
