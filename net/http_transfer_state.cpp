#include "net/http_transfer_state.h"

#include "base/text.h"
#include "net/download_limit.h"

#include <mutex>
#include <string_view>

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Callbacks run inside libcurl: nothing may escape from them.
template <typename F> bool Call(F f) {
  try {
    return f();
  } catch (...) {
    return false;
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  return static_cast<EL_HttpTransferState*>(user)->Header(data, size * count);
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  return static_cast<EL_HttpTransferState*>(user)->Body(data, size * count);
}

int OnXferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<EL_HttpTransferState*>(user)->Running() ? 0 : 1;
}

int OnPrereq(void* user, char*, char*, int, int) {
  static_cast<EL_HttpTransferState*>(user)->set_connected();
  return CURL_PREREQFUNC_OK;
}

// libcurl's receive buffer. Its default (16 KiB) costs a receive call per 16 KiB; with 256 KiB a
// fast server fills more per call (curl's own tool uses 100 KiB). The write callback still gets
// pieces of at most 16 KiB. One buffer per running transfer.
constexpr long kReceiveBufferBytes = 256 * 1024;

} // namespace

void EL_HttpSpeedWindow::Start(Clock::time_point now, uint64_t floor, Clock::duration window) {
  floor_ = floor;
  window_ = window;
  total_ = 0;
  head_ = count_ = 0;
  Push({now, 0});
}

void EL_HttpSpeedWindow::Push(const Sample& sample) {
  if (count_ == ring_.size()) {
    // Full: double the room, laid out from the front again. Kept for the next request.
    std::vector<Sample> bigger;
    bigger.reserve(ring_.empty() ? 8 : ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i)
      bigger.push_back(At(i));
    bigger.resize(bigger.capacity());
    ring_ = std::move(bigger);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = sample;
  ++count_;
}

void EL_HttpSpeedWindow::Add(Clock::time_point now, uint64_t bytes) {
  if (bytes == 0 || floor_ == 0)
    return;
  total_ += bytes;
  Push({now, total_});
  // The front stays the latest sample from which at least floor_ bytes have arrived since.
  while (count_ > 2 && At(1).bytes + floor_ <= total_) {
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
}

bool EL_HttpSpeedWindow::TooSlow(Clock::time_point now) const {
  if (floor_ == 0 || count_ == 0)
    return false;
  // Before the floor is reached at all, the window counts from the start. After, the window
  // falls short once it no longer reaches back to the piece that completed the floor.
  const Clock::time_point since = total_ < floor_ ? At(0).time : At(1).time;
  return now - since > window_;
}

size_t EL_HttpTransferState::Header(const char* data, size_t size) {
  if (head_done_)
    return size; // trailers of a chunked body
  std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    head_ = {};
    saw_status_ = true;
    length_conflict_ = chunked_ = has_location_ = false;
    size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
      return size;
    long status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
      if (line[i] < '0' || line[i] > '9')
        return size;
      status = status * 10 + (line[i] - '0');
    }
    head_.status = status;
    return size;
  }
  if (Trim(line).empty()) {
    if (!saw_status_)
      return size;
    if (head_.status < 200) {
      // An interim 1xx reply; the real one follows, unless the server sends them forever.
      if (++interim_replies_ > timeouts_.max_interim_replies)
        return 0;
      return size;
    }
    if (head_.status >= 300 && head_.status < 400 && has_location_) {
      // libcurl follows it (or fails with too many redirects, or a refused scheme); the
      // next request reports its own header.
      redirect_status_ = head_.status;
      saw_status_ = connected_ = false;
      return size;
    }
    head_done_ = true;
    speed_.Start(Clock::now(), timeouts_.low_speed_bytes,
                 std::chrono::milliseconds(timeouts_.low_speed_ms));
    if (chunked_ || length_conflict_)
      head_.content_length.reset();
    if (!Call([&] { return receiver_.OnHead(head_); })) {
      refused_ = true;
      return 0;
    }
    return size;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return size;
  std::string_view name = Trim(line.substr(0, colon));
  std::string_view value = Trim(line.substr(colon + 1));
  if (EqualsNoCase(name, "Content-Length")) {
    std::optional<uint64_t> length = ParseStrictDecimal(value);
    if (!length || (head_.content_length && *head_.content_length != *length))
      length_conflict_ = true;
    head_.content_length = length;
  } else if (EqualsNoCase(name, "Transfer-Encoding")) {
    chunked_ = true;
  } else if (EqualsNoCase(name, "ETag")) {
    head_.etag = value;
  } else if (EqualsNoCase(name, "Last-Modified")) {
    head_.last_modified = value;
  } else if (EqualsNoCase(name, "Content-Range")) {
    head_.content_range = value;
  } else if (EqualsNoCase(name, "Retry-After")) {
    head_.retry_after = value;
  } else if (EqualsNoCase(name, "Content-Type")) {
    head_.content_type = value;
  } else if (EqualsNoCase(name, "Location")) {
    has_location_ = !value.empty();
  }
  return size;
}

size_t EL_HttpTransferState::Body(const char* data, size_t size) {
  if (!head_done_)
    return size; // the body of a redirect that is followed
  speed_.Add(Clock::now(), size);
  // The process-wide download limit holds the transfer here until its bytes are paid for. With
  // several transfers on one thread it holds them all, which is what a limit on their sum asks.
  if (!Running() ||
      !Call([&] { return WaitForDownloadBudget(size, [this] { return Running(); }); }))
    return 0;
  if (!Call([&] { return receiver_.OnBody(data, size); })) {
    refused_ = true;
    return 0;
  }
  return size;
}

bool EL_HttpTransferState::Running() {
  if (!stopped_ && !Call([&] { return receiver_.KeepRunning(); }))
    stopped_ = true;
  return !stopped_;
}

void EL_HttpTransferState::set_connected() {
  connected_ = true;
  saw_status_ = false;
  interim_replies_ = 0;
  sent_ = Clock::now();
}

bool EL_HttpTransferState::TooSlow(Clock::time_point now) const {
  if (head_done_)
    return speed_.TooSlow(now);
  return connected_ && now - sent_ >= std::chrono::milliseconds(timeouts_.header_ms);
}

EL_HttpOutcome EL_HttpTransferState::Outcome(CURLcode code) const {
  EL_HttpOutcome outcome;
  outcome.code = int(code);
  if (stopped_)
    outcome.stage = EL_HttpStage::Stopped;
  else if (refused_)
    outcome.stage = EL_HttpStage::Refused;
  else if (code == CURLE_OK)
    outcome.stage = head_done_ ? EL_HttpStage::Done : EL_HttpStage::Status;
  else if (head_done_)
    outcome.stage = EL_HttpStage::Receive;
  else if (redirect_status_ != 0 &&
           (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL)) {
    outcome.stage = EL_HttpStage::Redirect;
    outcome.status = redirect_status_;
  } else if (!connected_)
    outcome.stage = (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
                     code == CURLE_BAD_FUNCTION_ARGUMENT || code == CURLE_OUT_OF_MEMORY)
                        ? EL_HttpStage::Open
                        : EL_HttpStage::Connect;
  else if (saw_status_ || code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL)
    // A reply began: whether its header was too slow, too large, endless or unreadable, the
    // fault is the reply's, not the request's.
    outcome.stage = EL_HttpStage::Status;
  else
    outcome.stage = EL_HttpStage::Send;
  return outcome;
}

void EL_HttpHeaderList::Clear() {
  curl_slist_free_all(list);
  list = nullptr;
}

bool ConfigureHttpTransfer(CURL* easy, const EL_HttpRequest& request,
                           EL_HttpTransferState& transfer, EL_HttpHeaderList& headers,
                           const EL_HttpTimeouts& timeouts) {
  headers.Clear();
  for (const std::string& line : request.headers) {
    curl_slist* next = curl_slist_append(headers.list, line.c_str());
    if (!next)
      return false;
    headers.list = next;
  }
  static const std::string agent = HttpUserAgent();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, long(request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kHttpMaxRedirects);
  // Once on https, a redirect never drops to plain http.
  set(CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_PROXY, ""); // direct connection; no proxy from the environment either
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connect_ms));
  set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &OnWrite);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &OnXferInfo);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set(CURLOPT_PREREQFUNCTION, &OnPrereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
  return ok;
}

void HttpGlobalInit() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Only the thread that owns it uses it, so it needs no lock callbacks.
struct ThreadShare {
  CURLSH* share = nullptr;
  ~ThreadShare() {
    if (share)
      curl_share_cleanup(share);
  }
};

thread_local ThreadShare t_share;

} // namespace

CURLSH* HttpThreadShare() {
  if (!t_share.share) {
    HttpGlobalInit();
    CURLSH* share = curl_share_init();
    if (!share)
      return nullptr;
    if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
      curl_share_cleanup(share);
      return nullptr;
    }
    t_share.share = share;
  }
  return t_share.share;
}

void HttpCloseThreadShare() {
  if (t_share.share && curl_share_cleanup(t_share.share) == CURLSHE_OK)
    t_share.share = nullptr;
}
