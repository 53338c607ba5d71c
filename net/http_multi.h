// Several requests at once on one libcurl multi handle, driven by the thread that owns it: the
// piece that EL_TransferPool and FetchRanges share. Easy handles are kept for the next request,
// and every request runs on the calling thread's connection cache (HttpThreadShare), so
// kept-alive connections serve the next request, the next pool or the next fetch. net/ internal.
//
// Threads: everything but Wakeup happens on the thread that drives Perform; Wakeup may be called
// from any thread.
#pragma once

#include "net/http_transfer_state.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

class EL_HttpMulti {
public:
  // connections: at most this many connections at once, to all hosts together and to one.
  explicit EL_HttpMulti(size_t connections);
  ~EL_HttpMulti();
  EL_HttpMulti(const EL_HttpMulti&) = delete;
  EL_HttpMulti& operator=(const EL_HttpMulti&) = delete;

  // False when the multi handle could not be made: every Start then fails.
  bool ok() const { return multi_ != nullptr; }

  // Sets the request up on a kept or new easy handle and adds it to the multi handle. transfer
  // and headers must stay at their address until Remove. Null on failure, with *failure set
  // (CURLE_FAILED_INIT: no handle; CURLE_BAD_FUNCTION_ARGUMENT: an option was refused).
  CURL* Start(const EL_HttpRequest& request, EL_HttpTransferState& transfer,
              EL_HttpHeaderList& headers, const EL_HttpTimeouts& timeouts, CURLcode* failure);
  // Takes a request off the multi handle. reuse: the handle serves a later request; a handle
  // whose request failed is closed instead, as it may keep state a reset does not clear (after a
  // redirect that was not followed, the next request would fail at once).
  void Remove(CURL* easy, bool reuse);

  // Moves every request on; done(easy, result) for each one that ended (still on the multi
  // handle: the callee removes it). False when the multi handle failed.
  bool Perform(const std::function<void(CURL*, CURLcode)>& done);
  // Sleeps until a socket is ready, Wakeup is called or wait has passed.
  void Wait(std::chrono::milliseconds wait);
  void Wakeup();

private:
  CURLM* multi_ = nullptr;
  std::vector<CURL*> idle_;
};
