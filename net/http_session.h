// One HTTP request on libcurl, shared by the document fetch and the file download.
//
// Ownership and threads: each thread that makes requests gets its own libcurl multi and easy
// handle on first use (thread_local). Consecutive requests of that thread reuse them, so a file
// set is fetched over one kept-alive connection where the server allows it. The handles belong
// to the thread and are closed when it ends, or earlier with HttpCloseThreadSession. Nothing here
// is shared between threads except the time-out settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bounds of every request. Process-wide; tests shorten them.
struct EL_HttpTimeouts {
  // A connection (TCP and TLS) that is not up by then fails.
  uint32_t connect_ms = 20000;
  // A connected request whose final reply header is not complete by then fails, however the
  // server drips it (one line at a time, or interim 1xx replies). Counted anew for each
  // redirected request.
  uint32_t header_ms = 30000;
  // A body that brings fewer than low_speed_bytes over any low_speed_ms fails. Measured by us
  // over a sliding window rather than by libcurl's low-speed limit, so that a stop request and
  // this bound are checked on the same poll.
  uint32_t low_speed_bytes = 1024;
  uint32_t low_speed_ms = 30000;
  // Interim 1xx replies accepted before the final one; one more fails the request.
  uint32_t max_interim_replies = 5;
  // The first pause of a retry: a broken download before it resumes, and a busy server (429 or
  // 503) before it is asked again. Each further retry doubles the ceiling up to backoff_cap_ms,
  // and the pause is drawn at random below it (net/busy_retries.h).
  uint32_t retry_pause_ms = 1000;
  uint32_t backoff_cap_ms = 60000;
  // The longest wait a server's Retry-After obtains; a longer one (or an absurd date) gives this.
  uint32_t retry_after_cap_ms = 600000;
  // All the waiting a busy server gets from one job or document before its reply counts as a
  // failure.
  uint32_t busy_budget_ms = 1800000;
  // How often a waiting request asks whether it should go on.
  uint32_t stop_poll_ms = 100;
};
EL_HttpTimeouts HttpTimeouts();
void SetHttpTimeouts(const EL_HttpTimeouts& timeouts);

// Closes this thread's handles and its kept-alive connections, those that the transfer pools run
// on this thread keep (net/http_transfers.h) included.
void HttpCloseThreadSession();

// What the receiving side of a request is told, in order. A false return ends the request.
class EL_HttpReceiver {
public:
  struct Head {
    long status = 0;
    std::optional<uint64_t> content_length; // none when absent, chunked or unreadable
    std::string etag;                       // as sent, quotes included
    std::string last_modified;
    std::string content_range; // as sent, e.g. "bytes 100-199/200"; empty when absent
    std::string retry_after;   // as sent (seconds or an HTTP date); empty when absent
    std::string content_type;  // as sent, parameters included; empty when absent
  };
  virtual ~EL_HttpReceiver() = default;
  // The final header block has arrived (interim 1xx replies are not reported).
  virtual bool OnHead(const Head& head) = 0;
  // A piece of the body, in the sizes libcurl hands over.
  virtual bool OnBody(const char* data, size_t size) = 0;
  // Asked while the request waits or transfers; false stops it.
  virtual bool KeepRunning() { return true; }
};

// Redirects followed; one more fails the request with the last redirect's status.
inline constexpr long kHttpMaxRedirects = 5;

struct EL_HttpRequest {
  std::string url; // UTF-8, escaped as it is to be sent. Redirects are followed (an https
                   // request only to https), and the receiver sees only the final reply.
  bool http10 = false;
  std::vector<std::string> headers; // extra header lines without CR LF
};

// Where a request ended.
enum class EL_HttpStage {
  Done,     // the whole reply was received
  Open,     // no handle, or the request could not be set up (bad URL)
  Connect,  // name lookup, TCP or TLS failed or timed out
  Send,     // connected, but no reply arrived
  Status,   // a reply began but its header was unreadable, too large, too slow or endless
  Redirect, // a redirect that is not followed (too many, or from https to http)
  Receive,  // the body broke off, came too slowly, or was shorter than announced
  Refused,  // the receiver returned false from OnHead or OnBody
  Stopped,  // KeepRunning returned false
};

// The code of an outcome whose handles could not be created (CURLE_FAILED_INIT).
inline constexpr int kHttpNoHandle = 2;

struct EL_HttpOutcome {
  EL_HttpStage stage = EL_HttpStage::Open;
  int code = 0;    // the CURLcode
  long status = 0; // for Redirect: the status of the redirect not followed
};

// Runs one request on this thread's session. Never throws.
EL_HttpOutcome HttpPerform(const EL_HttpRequest& request, EL_HttpReceiver& receiver);

// The user agent of every request: "Nimbrel Patcher" and the launcher's version.
std::string HttpUserAgent();
