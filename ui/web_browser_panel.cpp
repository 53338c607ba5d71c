#include "ui/web_browser_panel.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "platform/platform.h"
#include "ui/wx_text.h"

#include <webkit2/webkit2.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include <atomic>
#include <string_view>

namespace {

std::atomic<size_t> g_refused_downloads{0};

void SetEnvUnlessSet(const char* name, const char* value) {
  wxString current;
  if (!wxGetEnv(name, &current))
    wxSetEnv(name, value);
}

// WebKit keeps a context's cookies, local storage, databases, HSTS list and cache on disk under
// the user's data and cache folders, readable by all, unless the context's website data
// manager is ephemeral; the launcher's pages need nothing kept between runs. The manager can
// only be given when the context is made, and wxWebView 3.2 makes its views in WebKit's default
// context, which WebKit makes without one. So every context of this process that is made
// without a manager gets an ephemeral one on its way into GObject's constructor: the default
// context becomes what webkit_web_context_new_ephemeral() would make, and wxWidgets' own
// handlers on it stay where they are.
GObject* (*g_context_constructor)(GType, guint, GObjectConstructParam*) = nullptr;

GObject* ConstructEphemeralContext(GType type, guint count, GObjectConstructParam* params) {
  for (guint i = 0; i < count; ++i)
    if (std::string_view(g_param_spec_get_name(params[i].pspec)) == "website-data-manager" &&
        !g_value_get_object(params[i].value))
      g_value_take_object(params[i].value, webkit_website_data_manager_new_ephemeral());
  return g_context_constructor(type, count, params);
}

void MakeContextsEphemeral() {
  // The class stays referenced for the life of the process, as GObject keeps it anyway.
  auto* context_class = G_OBJECT_CLASS(g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT));
  g_context_constructor = context_class->constructor;
  context_class->constructor = ConstructEphemeralContext;
}

// Whether the navigation WebKit is deciding on right now comes from the player's own input (a
// click, a key). wxWebView 3.2 on WebKitGTK always reports wxWEBVIEW_NAV_ACTION_NONE, so the
// answer is taken from WebKit: an emission hook runs before every handler of "decide-policy",
// wxWidgets' included, which raises wxEVT_WEBVIEW_NAVIGATING from inside its handler. The
// answer is kept on the view until its next decision.
constexpr char kUserGestureKey[] = "ostrel-user-gesture";

gboolean NoteUserGesture(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count < 3)
    return TRUE;
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return TRUE;
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  const bool gesture = action && webkit_navigation_action_is_user_gesture(action);
  g_object_set_data(G_OBJECT(g_value_get_object(&params[0])), kUserGestureKey,
                    GINT_TO_POINTER(gesture ? 1 : 0));
  return TRUE; // stays installed
}

void WatchUserGestures() {
  // A type's signals exist once its class does; the class stays for the life of the process.
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                             NoteUserGesture, nullptr, nullptr);
}

bool PlayerStarted(wxWebView* view) {
  auto* native = static_cast<GObject*>(view->GetNativeBackend());
  return native && g_object_get_data(native, kUserGestureKey) != nullptr;
}

void CancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
  ++g_refused_downloads;
  const gchar* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  ostrel::platform::DebugOutput(u"Web view: download refused (" + Utf8ToWide(uri ? uri : "") +
                                u")");
}

// The launcher never saves what a page offers: every download of the view's context, whichever
// view or worker started it, ends as it starts. Once per context.
void RefuseDownloads(WebKitWebView* view) {
  static constexpr char kMark[] = "ostrel-refuses-downloads";
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!context || g_object_get_data(G_OBJECT(context), kMark))
    return;
  g_signal_connect(context, "download-started", G_CALLBACK(CancelDownload), nullptr);
  g_object_set_data(G_OBJECT(context), kMark, GINT_TO_POINTER(1));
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
  MakeContextsEphemeral();
  WatchUserGestures();
}

size_t EL_WebBrowserPanel::RefusedDownloads() {
  return g_refused_downloads;
}

EL_WebBrowserPanel::EL_WebBrowserPanel(wxWindow* parent, wxWindowID id, std::u16string_view url,
                                       const EL_WebPolicy& policy, const wxPoint& pos,
                                       const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER, "panel"),
      policy_(policy.WithPage(WideToUtf8(url))) {
  Bind(wxEVT_SIZE, &EL_WebBrowserPanel::OnSize, this);
  PrepareEngine();
  const std::string start = WideToUtf8(url);
  if (!policy_.MayLoad(start)) {
    ostrel::platform::DebugOutput(u"Web view: page refused, only the publisher's https sites "
                                  u"load here (" +
                                  std::u16string(url) + u")");
    refused_.push_back(start);
    warning_ = new wxStaticText(
        this, wxID_ANY,
        ToWx(LocalizedOr(u"WEB_PAGE_REFUSED", u"This page cannot be shown in the launcher.")),
        wxPoint(8, 8), wxDefaultSize, wxST_NO_AUTORESIZE);
    warning_->SetSize(GetClientSize().x - 16, warning_->GetBestSize().y);
    return;
  }
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
    return; // an empty panel: the launcher works without its news page
  // Made without a page, so the handlers below see the start page's navigation too.
  view_ = wxWebView::New(this, wxID_ANY, "about:blank", wxPoint(0, 0), GetClientSize(),
                         wxWebViewBackendDefault, wxBORDER_NONE);
  if (!view_)
    return;
  view_->EnableContextMenu(true);
  view_->Bind(wxEVT_WEBVIEW_NAVIGATING, &EL_WebBrowserPanel::OnNavigating, this);
  view_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &EL_WebBrowserPanel::OnNewWindow, this);
  if (auto* native = static_cast<WebKitWebView*>(view_->GetNativeBackend()))
    RefuseDownloads(native);
  view_->LoadURL(wxString::FromUTF8(start));
}

EL_WebBrowserPanel::~EL_WebBrowserPanel() {
  // A page still loading is dropped; the view is a child and goes with the panel.
  if (view_ && view_->IsBusy())
    view_->Stop();
}

wxString EL_WebBrowserPanel::GetWarning() const {
  return warning_ ? warning_->GetLabel() : wxString();
}

void EL_WebBrowserPanel::OnNavigating(wxWebViewEvent& event) {
  const std::string url = event.GetURL().utf8_string();
  if (policy_.MayLoad(url))
    return;
  event.Veto();
  refused_.push_back(url);
  // Only the player's own click may leave for the browser; a page's script or redirect may not.
  if (PlayerStarted(view_))
    HandToBrowser(url);
}

void EL_WebBrowserPanel::OnNewWindow(wxWebViewEvent& event) {
  if (PlayerStarted(view_))
    HandToBrowser(event.GetURL().utf8_string());
}

void EL_WebBrowserPanel::HandToBrowser(const std::string& url) {
  if (!policy_.MayOpenFromPage(url)) {
    ostrel::platform::DebugOutput(u"Web view: link not opened, only https links leave (" +
                                  Utf8ToWide(url) + u")");
    return;
  }
  wxLaunchDefaultBrowser(wxString::FromUTF8(url));
}

void EL_WebBrowserPanel::OnSize(wxSizeEvent&) {
  if (view_)
    view_->SetSize(0, 0, GetClientSize().x, GetClientSize().y);
  if (warning_)
    warning_->SetSize(GetClientSize().x - 16, warning_->GetBestSize().y);
}
