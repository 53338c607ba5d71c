#include "ui/web_engine.h"

#include "base/text.h"
#include "platform/platform.h"

#include <dlfcn.h>

#include <optional>

namespace {

// Looks name up in the engine library and its dependencies; false (with the reason in the
// debug output) when it is missing.
template <typename T> bool Resolve(void* library, const char* name, T& out) {
  out = reinterpret_cast<T>(dlsym(library, name));
  if (out)
    return true;
  const char* reason = dlerror();
  ostrel::platform::DebugOutput(u"Web view: the engine lacks " + Utf8ToWide(name) + u" (" +
                                Utf8ToWide(reason ? reason : "") + u")");
  return false;
}

std::optional<EL_WebEngine> LoadEngine() {
  // Kept for the life of the process: views, their classes and signal hooks live in it.
  void* library = dlopen(OSTREL_WEBVIEW_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    ostrel::platform::DebugOutput(u"Web view: the engine cannot be loaded (" +
                                  Utf8ToWide(reason ? reason : "") + u")");
    return std::nullopt;
  }
  EL_WebEngine engine;
  // The C++ names as the library exports them (wxWidgets 3.2's ABI, stable across its releases).
  const bool found =
      Resolve(library, "_ZN9wxWebView3NewEP8wxWindowiRK8wxStringRK7wxPointRK6wxSizeS4_lS4_",
              engine.new_view) &&
      Resolve(library, "_ZN9wxWebView18IsBackendAvailableERK8wxString",
              engine.is_backend_available) &&
      Resolve(library, "wxWebViewBackendDefault", engine.backend_default) &&
      Resolve(library, "wxEVT_WEBVIEW_NAVIGATING", engine.navigating) &&
      Resolve(library, "wxEVT_WEBVIEW_NEWWINDOW", engine.new_window) &&
      Resolve(library, "wxEVT_WEBVIEW_LOADED", engine.loaded) &&
      Resolve(library, "wxEVT_WEBVIEW_ERROR", engine.error) &&
      Resolve(library, "webkit_web_context_get_type", engine.web_context_get_type) &&
      Resolve(library, "webkit_web_view_get_type", engine.web_view_get_type) &&
      Resolve(library, "webkit_web_view_get_context", engine.web_view_get_context) &&
      Resolve(library, "webkit_website_data_manager_new_ephemeral",
              engine.data_manager_new_ephemeral) &&
      Resolve(library, "webkit_navigation_policy_decision_get_navigation_action",
              engine.decision_action) &&
      Resolve(library, "webkit_navigation_action_is_user_gesture",
              engine.action_is_user_gesture) &&
      Resolve(library, "webkit_download_cancel", engine.download_cancel) &&
      Resolve(library, "webkit_download_get_request", engine.download_get_request) &&
      Resolve(library, "webkit_uri_request_get_uri", engine.uri_request_get_uri);
  if (!found)
    return std::nullopt;
  return engine;
}

} // namespace

const EL_WebEngine* WebEngine() {
  static const std::optional<EL_WebEngine> engine = LoadEngine();
  return engine ? &*engine : nullptr;
}
