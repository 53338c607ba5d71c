// The web engine (wxWidgets' web view library and the WebKitGTK under it), loaded on first use
// rather than when the program starts. WebKitGTK and the libraries it needs are about a hundred
// shared objects, more than the rest of the launcher together: linked into the program, the
// dynamic loader would map and relocate all of them before the window could open. Loaded here,
// they cost their time only when the first page is to be shown, after the window is on screen.
//
// Everything the launcher calls in those libraries goes through the table below; the headers
// stay in use for their types, inline members and virtual calls, which need no symbol from the
// libraries. GUI thread only.
#pragma once

#include <webkit2/webkit2.h>
#include <wx/webview.h>


struct EL_WebEngine {
  using NewView = wxWebView* (*)(wxWindow* parent, wxWindowID id, const wxString& url,
                                 const wxPoint& pos, const wxSize& size, const wxString& backend,
                                 long style, const wxString& name);
  NewView new_view = nullptr; // wxWebView::New with a parent
  bool (*is_backend_available)(const wxString& backend) = nullptr;
  const char* backend_default = nullptr; // wxWebViewBackendDefault
  const wxEventTypeTag<wxWebViewEvent>* navigating = nullptr;
  const wxEventTypeTag<wxWebViewEvent>* new_window = nullptr;
  const wxEventTypeTag<wxWebViewEvent>* loaded = nullptr;
  const wxEventTypeTag<wxWebViewEvent>* error = nullptr;

  decltype(&webkit_web_context_get_type) web_context_get_type = nullptr;
  decltype(&webkit_web_view_get_type) web_view_get_type = nullptr;
  decltype(&webkit_web_view_get_context) web_view_get_context = nullptr;
  decltype(&webkit_website_data_manager_new_ephemeral) data_manager_new_ephemeral = nullptr;
  decltype(&webkit_navigation_policy_decision_get_navigation_action) decision_action = nullptr;
  decltype(&webkit_navigation_action_is_user_gesture) action_is_user_gesture = nullptr;
  decltype(&webkit_download_cancel) download_cancel = nullptr;
  decltype(&webkit_download_get_request) download_get_request = nullptr;
  decltype(&webkit_uri_request_get_uri) uri_request_get_uri = nullptr;
};

// The engine, loaded on the first call; nullptr when it cannot be loaded (the library is
// missing or lacks a symbol: the reason is in the debug output), and then on every later call.
const EL_WebEngine* WebEngine();
