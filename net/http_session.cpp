#include "net/http_session.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/http_transfer_state.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

static_assert(kHttpNoHandle == CURLE_FAILED_INIT);

namespace {

std::mutex g_timeouts_mutex;
EL_HttpTimeouts g_timeouts;

// The thread's handles. Requests run one at a time on a thread, so one easy handle suffices; the
// multi handle owns the connection cache that keeps connections alive between requests.
struct Session {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Session() {
    if (easy)
      curl_easy_cleanup(easy);
    if (multi)
      curl_multi_cleanup(multi);
  }
};

thread_local std::unique_ptr<Session> t_session;

Session* ThreadSession() {
  HttpGlobalInit();
  if (!t_session) {
    auto session = std::make_unique<Session>();
    session->multi = curl_multi_init();
    session->easy = curl_easy_init();
    if (!session->multi || !session->easy)
      return nullptr;
    t_session = std::move(session);
  }
  return t_session.get();
}

} // namespace

EL_HttpTimeouts HttpTimeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

void SetHttpTimeouts(const EL_HttpTimeouts& timeouts) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

void HttpCloseThreadSession() {
  t_session.reset();
  HttpCloseThreadShare();
}

std::string HttpUserAgent() {
  return "Nimbrel Patcher" + WideToUtf8(EL_LocaleStrings::kPatcherVersion);
}

EL_HttpOutcome HttpPerform(const EL_HttpRequest& request, EL_HttpReceiver& receiver) {
  Session* session = ThreadSession();
  if (!session)
    return {EL_HttpStage::Open, int(CURLE_FAILED_INIT)};
  const EL_HttpTimeouts timeouts = HttpTimeouts();
  CURL* easy = session->easy;
  // Reset drops the previous request's options but keeps the connection cache and DNS cache.
  curl_easy_reset(easy);
  EL_HttpTransferState transfer(receiver, timeouts);
  EL_HttpHeaderList headers;
  if (!ConfigureHttpTransfer(easy, request, transfer, headers, timeouts))
    return {EL_HttpStage::Open, int(CURLE_BAD_FUNCTION_ARGUMENT)};
  if (curl_multi_add_handle(session->multi, easy) != CURLM_OK)
    return {EL_HttpStage::Open, int(CURLE_FAILED_INIT)};

  // Driven by hand rather than curl_easy_perform so the stop and speed checks run every
  // stop_poll_ms even while libcurl waits on a silent server.
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(session->multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(session->multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished)
      break;
    if (!transfer.Running())
      break;
    if (transfer.TooSlow(std::chrono::steady_clock::now())) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_multi_poll(session->multi, nullptr, 0, int(timeouts.stop_poll_ms), nullptr);
  }
  curl_multi_remove_handle(session->multi, easy);
  if (result != CURLE_OK) {
    // A handle whose request failed may keep state that curl_easy_reset does not clear (after a
    // redirect that was not followed, the next request fails at once), so the next request gets
    // a fresh one. Connections and names stay cached in the multi handle.
    curl_easy_cleanup(easy);
    session->easy = curl_easy_init();
    if (!session->easy)
      t_session.reset();
  }
  return transfer.Outcome(result);
}
