#include "ui/web_browser_panel.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "platform/platform.h"
#include "ui/web_engine.h"
#include "ui/wx_text.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/utils.h>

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
      g_value_take_object(params[i].value, WebEngine()->data_manager_new_ephemeral());
  return g_context_constructor(type, count, params);
}

void MakeContextsEphemeral(const EL_WebEngine& engine) {
  // The class stays referenced for the life of the process, as GObject keeps it anyway.
  auto* context_class = G_OBJECT_CLASS(g_type_class_ref(engine.web_context_get_type()));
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
  // The signal's own argument: a navigation decision for the two types above.
  auto* decision = static_cast<WebKitNavigationPolicyDecision*>(g_value_get_object(&params[1]));
  const EL_WebEngine* engine = WebEngine();
  WebKitNavigationAction* action = engine->decision_action(decision);
  const bool gesture = action && engine->action_is_user_gesture(action);
  g_object_set_data(G_OBJECT(g_value_get_object(&params[0])), kUserGestureKey,
                    GINT_TO_POINTER(gesture ? 1 : 0));
  return TRUE; // stays installed
}

void WatchUserGestures(const EL_WebEngine& engine) {
  // A type's signals exist once its class does; the class stays for the life of the process.
  g_type_class_ref(engine.web_view_get_type());
  g_signal_add_emission_hook(g_signal_lookup("decide-policy", engine.web_view_get_type()), 0,
                             NoteUserGesture, nullptr, nullptr);
}

bool PlayerStarted(wxWebView* view) {
  auto* native = static_cast<GObject*>(view->GetNativeBackend());
  return native && g_object_get_data(native, kUserGestureKey) != nullptr;
}

void CancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const EL_WebEngine* engine = WebEngine();
  engine->download_cancel(download);
  ++g_refused_downloads;
  const gchar* uri = engine->uri_request_get_uri(engine->download_get_request(download));
  ostrel::platform::DebugOutput(u"Web view: download refused (" + Utf8ToWide(uri ? uri : "") +
                                u")");
}

// The launcher never saves what a page offers: every download of the view's context, whichever
// view or worker started it, ends as it starts. Once per context.
void RefuseDownloads(WebKitWebView* view) {
  static constexpr char kMark[] = "ostrel-refuses-downloads";
  WebKitWebContext* context = WebEngine()->web_view_get_context(view);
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
  if (const EL_WebEngine* engine = WebEngine()) {
    MakeContextsEphemeral(*engine);
    WatchUserGestures(*engine);
  }
}

size_t EL_WebBrowserPanel::RefusedDownloads() {
  return g_refused_downloads;
}

EL_WebBrowserPanel::EL_WebBrowserPanel(wxWindow* parent, wxWindowID id, std::u16string_view url,
                                       const EL_WebPolicy& policy, const wxPoint& pos,
                                       const wxSize& size, Start start)
    : wxPanel(parent, id, pos, size, wxNO_BORDER, "panel"),
      policy_(policy.WithPage(WideToUtf8(url))) {
  Bind(wxEVT_SIZE, &EL_WebBrowserPanel::OnSize, this);
  Bind(wxEVT_PAINT, &EL_WebBrowserPanel::OnPaint, this);
  start_ = WideToUtf8(url);
  if (!policy_.MayLoad(start_)) {
    ostrel::platform::DebugOutput(u"Web view: page refused, only the publisher's https sites "
                                  u"load here (" +
                                  std::u16string(url) + u")");
    refused_.push_back(start_);
    start_.clear();
    ShowWarning(
        ToWx(LocalizedOr(u"WEB_PAGE_REFUSED", u"This page cannot be shown in the launcher.")));
    return;
  }
  hold_hidden_ = start == Start::OnRequest;
  if (start == Start::Now)
    MakeView();
}

void EL_WebBrowserPanel::StartView() {
  MakeView();
}

void EL_WebBrowserPanel::SetPlaceholder(const wxBitmap& placeholder) {
  placeholder_ = placeholder;
  // The placeholder covers the whole panel: no background of the toolkit's under it first.
  SetBackgroundStyle(placeholder_.IsOk() ? wxBG_STYLE_PAINT : wxBG_STYLE_SYSTEM);
  Refresh();
}

void EL_WebBrowserPanel::MakeView() {
  if (start_.empty())
    return;
  const std::string start = std::move(start_);
  start_.clear();
  PrepareEngine();
  const EL_WebEngine* engine = WebEngine();
  if (!engine || !engine->is_backend_available(engine->backend_default))
    return; // the placeholder stays: the launcher works without its news page
  // Made without a page, so the handlers below see the start page's navigation too.
  view_ = engine->new_view(this, wxID_ANY, "about:blank", ViewRect().GetPosition(), GetClientSize(),
                           engine->backend_default, wxBORDER_NONE, "webView");
  if (!view_)
    return;
  view_->EnableContextMenu(true);
  view_->Bind(*engine->navigating, &EL_WebBrowserPanel::OnNavigating, this);
  view_->Bind(*engine->new_window, &EL_WebBrowserPanel::OnNewWindow, this);
  view_->Bind(*engine->loaded, &EL_WebBrowserPanel::OnLoaded, this);
  view_->Bind(*engine->error, &EL_WebBrowserPanel::OnLoadError, this);
  if (auto* native = static_cast<WebKitWebView*>(view_->GetNativeBackend()))
    RefuseDownloads(native);
  view_->LoadURL(wxString::FromUTF8(start));
}

wxRect EL_WebBrowserPanel::ViewRect() const {
  // A view held back lies just below the panel, out of sight but shown: WebKit renders only
  // views that are shown, and one hidden until its page is in would show it late, if at all.
  const wxSize size = GetClientSize();
  return wxRect(wxPoint(0, hold_hidden_ ? size.y : 0), size);
}

void EL_WebBrowserPanel::ShowWarning(const wxString& text) {
  if (!warning_)
    warning_ = new wxStaticText(this, wxID_ANY, text, wxPoint(8, 8), wxDefaultSize,
                                wxST_NO_AUTORESIZE);
  else
    warning_->SetLabel(text);
  warning_->SetSize(GetClientSize().x - 16, warning_->GetBestSize().y);
  // Over a placeholder the line is drawn in whichever of black and white reads better on it.
  if (placeholder_.IsOk()) {
    const wxImage image = placeholder_.ConvertToImage();
    const unsigned char* pixel = image.GetData();
    const size_t count = size_t(image.GetWidth()) * image.GetHeight();
    double luminance = 0;
    for (size_t i = 0; i < count; ++i, pixel += 3)
      luminance += 0.2126 * pixel[0] + 0.7152 * pixel[1] + 0.0722 * pixel[2];
    const bool dark = count == 0 || luminance / count < 128;
    warning_->SetForegroundColour(dark ? *wxWHITE : *wxBLACK);
  }
  warning_->Show();
}

void EL_WebBrowserPanel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (placeholder_.IsOk())
    dc.DrawBitmap(placeholder_, 0, 0, false);
}

void EL_WebBrowserPanel::OnLoaded(wxWebViewEvent& event) {
  event.Skip();
  // The blank page the view starts on is no page to show, nor the engine's own page about a
  // start page that failed (it follows the failure as a page of its own).
  if (hold_hidden_ && !start_failed_ && event.GetURL() != "about:blank") {
    hold_hidden_ = false;
    if (warning_)
      warning_->Hide();
    view_->SetSize(ViewRect());
  }
}

void EL_WebBrowserPanel::OnLoadError(wxWebViewEvent& event) {
  event.Skip();
  // Only a page that never showed is replaced; a later link that fails is the engine's to show.
  if (hold_hidden_ && event.GetInt() != wxWEBVIEW_NAV_ERR_USER_CANCELLED) {
    start_failed_ = true;
    ShowWarning(ToWx(LocalizedOr(u"WEB_PAGE_UNREACHABLE", u"The news cannot be reached.")));
  }
}

EL_WebBrowserPanel::~EL_WebBrowserPanel() {
  // A page still loading is dropped; the view is a child and goes with the panel.
  if (view_ && view_->IsBusy())
    view_->Stop();
}

wxString EL_WebBrowserPanel::GetWarning() const {
  return warning_ && warning_->IsShown() ? warning_->GetLabel() : wxString();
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
    view_->SetSize(ViewRect());
  if (warning_)
    warning_->SetSize(GetClientSize().x - 16, warning_->GetBestSize().y);
}
