#include "net/http_multi.h"

#include <thread>

EL_HttpMulti::EL_HttpMulti(size_t connections) {
  HttpGlobalInit();
  multi_ = curl_multi_init();
  if (multi_) {
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(connections));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long(connections));
  }
}

EL_HttpMulti::~EL_HttpMulti() {
  for (CURL* easy : idle_)
    curl_easy_cleanup(easy);
  if (multi_)
    curl_multi_cleanup(multi_);
}

CURL* EL_HttpMulti::Start(const EL_HttpRequest& request, EL_HttpTransferState& transfer,
                          EL_HttpHeaderList& headers, const EL_HttpTimeouts& timeouts,
                          CURLcode* failure) {
  CURL* easy = nullptr;
  if (multi_ && !idle_.empty()) {
    easy = idle_.back();
    idle_.pop_back();
    // Reset drops the previous request's options but keeps the connection cache.
    curl_easy_reset(easy);
  } else if (multi_) {
    easy = curl_easy_init();
  }
  if (!easy) {
    *failure = CURLE_FAILED_INIT;
    return nullptr;
  }
  // Taken on every start rather than once: the share is the calling thread's, and a pool may be
  // made on one thread and run on another.
  CURLSH* share = HttpThreadShare();
  bool ok = ConfigureHttpTransfer(easy, request, transfer, headers, timeouts);
  if (ok && share)
    ok = curl_easy_setopt(easy, CURLOPT_SHARE, share) == CURLE_OK;
  if (!ok || curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    *failure = ok ? CURLE_FAILED_INIT : CURLE_BAD_FUNCTION_ARGUMENT;
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    curl_easy_cleanup(easy);
    return nullptr;
  }
  return easy;
}

void EL_HttpMulti::Remove(CURL* easy, bool reuse) {
  curl_multi_remove_handle(multi_, easy);
  // Detached from the share before a reset or a cleanup, so the share knows it is no longer in
  // use.
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  if (reuse)
    idle_.push_back(easy);
  else
    curl_easy_cleanup(easy);
}

bool EL_HttpMulti::Perform(const std::function<void(CURL*, CURLcode)>& done) {
  if (!multi_)
    return true;
  int active = 0;
  const CURLMcode performed = curl_multi_perform(multi_, &active);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left))
    if (message->msg == CURLMSG_DONE)
      done(message->easy_handle, message->data.result);
  return performed == CURLM_OK;
}

void EL_HttpMulti::Wait(std::chrono::milliseconds wait) {
  if (multi_)
    curl_multi_poll(multi_, nullptr, 0, int(wait.count()), nullptr);
  else
    std::this_thread::sleep_for(wait); // no handles at all: only failing attempts to pace
}

void EL_HttpMulti::Wakeup() {
  if (multi_)
    curl_multi_wakeup(multi_);
}
