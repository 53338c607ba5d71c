#include "net/http_session.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/download_limit.h"

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

static_assert(kHttpNoHandle == CURLE_FAILED_INIT);

namespace {

using Clock = std::chrono::steady_clock;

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
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> ParseLength(std::string_view text) {
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

// The body's bytes over time, to tell whether it brought at least `floor` bytes over every
// `window` since it began. Holds only the samples of the last `floor` bytes, so it stays small
// however fast the body comes.
class SpeedWindow {
public:
  void Start(Clock::time_point now, uint64_t floor, Clock::duration window) {
    floor_ = floor;
    window_ = window;
    total_ = 0;
    samples_.assign(1, {now, 0});
  }

  void Add(Clock::time_point now, uint64_t bytes) {
    if (bytes == 0 || floor_ == 0)
      return;
    total_ += bytes;
    samples_.push_back({now, total_});
    // The front stays the latest sample from which at least floor_ bytes have arrived since.
    while (samples_.size() > 2 && samples_[1].bytes + floor_ <= total_)
      samples_.pop_front();
  }

  // True when the window up to now brought fewer than floor_ bytes.
  bool TooSlow(Clock::time_point now) const {
    if (floor_ == 0 || samples_.empty())
      return false;
    // Before the floor is reached at all, the window counts from the start. After, the window
    // falls short once it no longer reaches back to the piece that completed the floor.
    const Clock::time_point since = total_ < floor_ ? samples_.front().time : samples_[1].time;
    return now - since > window_;
  }

private:
  struct Sample {
    Clock::time_point time;
    uint64_t bytes; // received up to and including this piece
  };
  uint64_t floor_ = 0;
  Clock::duration window_{};
  uint64_t total_ = 0;
  std::deque<Sample> samples_;
};

// State of one request, shared by the libcurl callbacks.
class Transfer {
public:
  Transfer(EL_HttpReceiver& receiver, const EL_HttpTimeouts& timeouts)
      : receiver_(receiver), timeouts_(timeouts) {}

  size_t Header(const char* data, size_t size) {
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
      std::optional<uint64_t> length = ParseLength(value);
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
    } else if (EqualsNoCase(name, "Location")) {
      has_location_ = !value.empty();
    }
    return size;
  }

  size_t Body(const char* data, size_t size) {
    if (!head_done_)
      return size; // the body of a redirect that is followed
    speed_.Add(Clock::now(), size);
    // The process-wide download limit holds the transfer here until its bytes are paid for.
    if (!Running() ||
        !Call([&] { return WaitForDownloadBudget(size, [this] { return Running(); }); }))
      return 0;
    if (!Call([&] { return receiver_.OnBody(data, size); })) {
      refused_ = true;
      return 0;
    }
    return size;
  }

  bool Running() {
    if (!stopped_ && !Call([&] { return receiver_.KeepRunning(); }))
      stopped_ = true;
    return !stopped_;
  }

  EL_HttpOutcome Outcome(CURLcode code) const {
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

  // A request (the first, or one after a redirect) is about to be sent on its connection.
  void set_connected() {
    connected_ = true;
    saw_status_ = false;
    interim_replies_ = 0;
    sent_ = Clock::now();
  }
  // True once the final header is later than header_ms after its request, or once the body
  // brings less than low_speed_bytes over low_speed_ms.
  bool TooSlow() const {
    const Clock::time_point now = Clock::now();
    if (head_done_)
      return speed_.TooSlow(now);
    return connected_ && now - sent_ >= std::chrono::milliseconds(timeouts_.header_ms);
  }

private:
  // Callbacks run inside libcurl: nothing may escape from them.
  template <typename F> bool Call(F f) {
    try {
      return f();
    } catch (...) {
      return false;
    }
  }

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
  SpeedWindow speed_;
  bool refused_ = false;
  bool stopped_ = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->Header(data, size * count);
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->Body(data, size * count);
}

int OnXferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->Running() ? 0 : 1;
}

int OnPrereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->set_connected();
  return CURL_PREREQFUNC_OK;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

bool Configure(CURL* easy, const EL_HttpRequest& request, Transfer& transfer, HeaderList& headers,
               const EL_HttpTimeouts& timeouts) {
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
  set(CURLOPT_BUFFERSIZE, 65536L);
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
  Transfer transfer(receiver, timeouts);
  HeaderList headers;
  if (!Configure(easy, request, transfer, headers, timeouts))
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
    if (transfer.TooSlow()) {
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
