// The state of one HTTP request on a libcurl easy handle, shared by HttpPerform (one request at a
// time on a thread's session) and EL_TransferPool (many at once on one multi handle): reading the
// header block, the header time-out and the low-speed window, the process-wide download limit,
// and the outcome. net/ internal.
//
// Threads: everything runs on the thread that drives the handle's multi handle. The callbacks
// never let an exception escape into libcurl.
#pragma once

#include "net/http_session.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// The body's bytes over time, to tell whether it brought at least `floor` bytes over every
// `window` since it began. Holds only the samples of the last `floor` bytes, in a ring that keeps
// its room between requests, so a running transfer allocates nothing.
class EL_HttpSpeedWindow {
public:
  using Clock = std::chrono::steady_clock;
  void Start(Clock::time_point now, uint64_t floor, Clock::duration window);
  void Add(Clock::time_point now, uint64_t bytes);
  // True when the window up to now brought fewer than floor bytes.
  bool TooSlow(Clock::time_point now) const;

private:
  struct Sample {
    Clock::time_point time;
    uint64_t bytes; // received up to and including this piece
  };
  const Sample& At(size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  void Push(const Sample& sample);

  uint64_t floor_ = 0;
  Clock::duration window_{};
  uint64_t total_ = 0;
  std::vector<Sample> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// One request's view of its reply, fed by the libcurl callbacks that ConfigureHttpTransfer
// installs. Lives at a fixed address while its easy handle runs.
class EL_HttpTransferState {
public:
  using Clock = std::chrono::steady_clock;
  EL_HttpTransferState(EL_HttpReceiver& receiver, const EL_HttpTimeouts& timeouts)
      : receiver_(receiver), timeouts_(timeouts) {}
  EL_HttpTransferState(const EL_HttpTransferState&) = delete;
  EL_HttpTransferState& operator=(const EL_HttpTransferState&) = delete;

  size_t Header(const char* data, size_t size);
  size_t Body(const char* data, size_t size);
  // Asks the receiver; once it said stop, stays stopped.
  bool Running();
  // A request (the first, or one after a redirect) is about to be sent on its connection.
  void set_connected();
  // True once the final header is later than header_ms after its request, or once the body
  // brings less than low_speed_bytes over low_speed_ms.
  bool TooSlow(Clock::time_point now) const;
  // Where the request ended, given libcurl's result (CURLE_OPERATION_TIMEDOUT when TooSlow
  // ended it).
  EL_HttpOutcome Outcome(CURLcode code) const;

private:
  EL_HttpReceiver& receiver_;
  const EL_HttpTimeouts& timeouts_;
  EL_HttpReceiver::Head head_;
  bool saw_status_ = false;
  bool head_done_ = false;
  bool chunked_ = false;
  bool length_conflict_ = false;
  bool has_location_ = false;
  bool connected_ = false;
  uint32_t interim_replies_ = 0;
  long redirect_status_ = 0;
  Clock::time_point sent_;
  EL_HttpSpeedWindow speed_;
  bool refused_ = false;
  bool stopped_ = false;
};

// The extra header lines of one request; freed with it.
struct EL_HttpHeaderList {
  EL_HttpHeaderList() = default;
  EL_HttpHeaderList(const EL_HttpHeaderList&) = delete;
  EL_HttpHeaderList& operator=(const EL_HttpHeaderList&) = delete;
  ~EL_HttpHeaderList() { Clear(); }
  void Clear();
  curl_slist* list = nullptr;
};

// Sets every option of a request on a freshly reset easy handle: the URL, redirects, time-outs,
// the user agent, no proxy, the callbacks into transfer. False when libcurl refuses one.
bool ConfigureHttpTransfer(CURL* easy, const EL_HttpRequest& request,
                           EL_HttpTransferState& transfer, EL_HttpHeaderList& headers,
                           const EL_HttpTimeouts& timeouts);

// libcurl's process-wide set-up, done once before the first handle is made.
void HttpGlobalInit();

// The connection and name cache of the calling thread, shared by the easy handles that
// EL_TransferPool runs there, so connections stay alive from one pool to the next on a thread
// (null when it cannot be made). Closed with HttpCloseThreadSession.
CURLSH* HttpThreadShare();
void HttpCloseThreadShare();
