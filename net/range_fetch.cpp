#include "net/range_fetch.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/busy_retries.h"
#include "net/http_errors.h"
#include "net/http_multi.h"
#include "net/http_url.h"
#include "net/range_plan.h"
#include "net/range_reply.h"
#include "net/range_support.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Broken requests in a row (none handing over a byte) before the fetch fails.
constexpr uint32_t kMaxBrokenInARow = 5;

// One request in flight. Lives at a fixed address while libcurl runs it.
struct Flight {
  std::unique_ptr<EL_RangeReply> reply;
  EL_HttpRequest request;
  std::optional<EL_HttpTransferState> transfer;
  EL_HttpHeaderList headers;
  CURL* easy = nullptr;
  // Asks a server of unknown support for several ranges: other requests wait for its head.
  bool probe = false;
};

class RangeFetch {
public:
  RangeFetch(const std::string& url, const EL_RangeFetchOptions& options, EL_RangeSink& sink,
             EL_MessageList* messages)
      : url_(url), options_(options), messages_(messages),
        shared_(plan_, sink, options.file_size, options.validator),
        connections_(std::max<size_t>(options.connections, 1)), multi_(connections_) {
    // Messages name the whole URL, not only its host or path.
    named_.host = named_.path = Utf8ToWide(url);
  }
  ~RangeFetch() {
    for (auto& flight : flights_)
      if (flight->easy)
        multi_.Remove(flight->easy, false);
  }

  EL_RangeFetchResult Run(std::span<const EL_ByteRange> ranges);

  uint64_t requests() const { return requests_; }
  uint64_t fetched() const { return shared_.fetched; }
  const std::string& validator() const {
    return shared_.reply_validator.empty() ? shared_.validator : shared_.reply_validator;
  }

private:
  void StartRequests(Clock::time_point now);
  void End(Flight& flight, CURLcode code);
  void LearnSupport();
  void Conclude(EL_RangeFetchResult result) {
    if (!result_)
      result_ = result;
  }
  template <typename... Args>
  void Report(std::u16string_view key, std::u16string_view english, const Args&... args) {
    if (messages_)
      messages_->AddFormat(EL_MessageList::kError, LocalizedOr(key, english), args...);
  }

  const std::string url_;
  const EL_RangeFetchOptions& options_;
  EL_MessageList* const messages_;
  EL_HttpUrl named_;
  EL_RangePlan plan_;
  EL_RangeFetchShared shared_;
  const size_t connections_;
  EL_HttpMulti multi_;
  EL_HttpTimeouts timeouts_;
  std::optional<EL_BusyRetries> busy_;
  std::string server_;
  EL_RangeSupport support_ = EL_RangeSupport::Unknown;
  std::vector<std::unique_ptr<Flight>> flights_;
  bool probe_in_flight_ = false;
  // No request before these: the end of a busy server's wait, and of a pause after a break.
  Clock::time_point hold_until_{};
  Clock::time_point retry_at_{};
  uint32_t broken_in_a_row_ = 0;
  // The breaks of requests that were asked again: reported only if the fetch fails.
  EL_MessageList breaks_;
  uint64_t requests_ = 0;
  std::optional<EL_RangeFetchResult> result_;
};

void RangeFetch::LearnSupport() {
  if (!shared_.learned_support)
    return;
  shared_.learned_support = false;
  support_ = shared_.several_ranges ? EL_RangeSupport::Several : EL_RangeSupport::One;
  SetRangeSupport(server_, support_);
}

void RangeFetch::StartRequests(Clock::time_point now) {
  while (!result_ && flights_.size() < connections_ && plan_.pending() > 0 && now >= hold_until_ &&
         now >= retry_at_) {
    if (support_ == EL_RangeSupport::Unknown && probe_in_flight_)
      return;
    // The pending pieces shared out over the free connections, so that all of them work.
    const size_t free = connections_ - flights_.size();
    const size_t share = (plan_.pending() + free - 1) / free;
    const size_t max_spans =
        support_ == EL_RangeSupport::One
            ? 1
            : std::min(std::max<size_t>(options_.max_ranges_per_request, 1), share);
    EL_RangeBatch batch = plan_.Take(max_spans, options_.merge_gap);
    if (batch.spans.empty())
      return;
    auto flight = std::make_unique<Flight>();
    flight->probe = support_ == EL_RangeSupport::Unknown && batch.spans.size() > 1;
    flight->request.url = url_;
    flight->request.headers = {"Range: " + batch.RangeValue()};
    if (!shared_.validator.empty())
      flight->request.headers.push_back("If-Range: " + shared_.validator);
    flight->reply = std::make_unique<EL_RangeReply>(shared_, std::move(batch));
    flight->transfer.emplace(*flight->reply, timeouts_);
    CURLcode failure = CURLE_OK;
    flight->easy =
        multi_.Start(flight->request, *flight->transfer, flight->headers, timeouts_, &failure);
    ++requests_;
    if (!flight->easy) {
      plan_.Return(flight->reply->batch());
      ReportHttpFailure(
          messages_,
          {EL_HttpStage::Open, failure == CURLE_FAILED_INIT ? kHttpNoHandle : int(failure)}, named_,
          0, 0);
      Conclude(EL_RangeFetchResult::Failed);
      return;
    }
    probe_in_flight_ = probe_in_flight_ || flight->probe;
    flights_.push_back(std::move(flight));
  }
}

void RangeFetch::End(Flight& flight, CURLcode code) {
  const EL_HttpOutcome outcome = flight.transfer->Outcome(code);
  multi_.Remove(flight.easy, code == CURLE_OK);
  flight.easy = nullptr;
  EL_RangeReply& reply = *flight.reply;
  if (flight.probe)
    probe_in_flight_ = false;
  const EL_RangeVerdict verdict =
      outcome.stage == EL_HttpStage::Done ? reply.Finish() : reply.verdict();
  LearnSupport();
  plan_.Return(reply.batch());
  if (outcome.stage == EL_HttpStage::Stopped || verdict == EL_RangeVerdict::Stopped) {
    Conclude(EL_RangeFetchResult::Stopped);
    return;
  }
  switch (verdict) {
  case EL_RangeVerdict::None:
    break;
  case EL_RangeVerdict::AskAgain:
    return; // its pieces are pending again, and the server is now asked one range at a time
  case EL_RangeVerdict::Busy:
    if (const auto wait = busy_->Next(reply.retry_after(), std::time(nullptr))) {
      hold_until_ = std::max(hold_until_, Clock::now() + *wait);
      return;
    }
    [[fallthrough]]; // patience spent: the reply counts as the refusal it is
  case EL_RangeVerdict::Refused:
    AddLocalizedError(messages_, u"HTTP_QUERY_STATUS_NOT_OK", named_.path, 0, int(reply.status()));
    Conclude(EL_RangeFetchResult::Refused);
    return;
  case EL_RangeVerdict::Ignored:
    Report(u"RANGES_IGNORED", u"The server sends the whole of %s instead of the asked byte ranges.",
           named_.path);
    Conclude(EL_RangeFetchResult::Ignored);
    return;
  case EL_RangeVerdict::Changed:
    Report(u"RANGES_FILE_CHANGED",
           u"%s is not the file whose byte ranges were asked: the server holds another version.",
           named_.path);
    Conclude(EL_RangeFetchResult::Changed);
    return;
  case EL_RangeVerdict::Malformed:
    Report(u"RANGES_REPLY_MALFORMED",
           u"The server's reply with byte ranges of %s is malformed: %s.", named_.path,
           LocalizedOr(reply.reason().key, reply.reason().text));
    Conclude(EL_RangeFetchResult::Malformed);
    return;
  case EL_RangeVerdict::Stopped:
    return;
  }
  if (outcome.stage == EL_HttpStage::Done)
    return; // what the reply did not bring (a server may send fewer parts) is pending again
  uint64_t asked = 0;
  for (const EL_RangeBatch::Span& span : reply.batch().spans)
    asked += span.end - span.start;
  ReportHttpFailure(&breaks_, outcome, named_, reply.delivered(), asked);
  if (outcome.stage == EL_HttpStage::Open || outcome.stage == EL_HttpStage::Refused) {
    Conclude(EL_RangeFetchResult::Failed);
    return;
  }
  // The request broke: the pieces still missing are asked again after a pause, unless breaks
  // keep coming without a byte between them.
  if (reply.delivered() > 0)
    broken_in_a_row_ = 0;
  if (++broken_in_a_row_ > kMaxBrokenInARow) {
    Conclude(EL_RangeFetchResult::Failed);
    return;
  }
  retry_at_ = Clock::now() + BackoffPause(std::chrono::milliseconds(timeouts_.retry_pause_ms),
                                          broken_in_a_row_ - 1,
                                          std::chrono::milliseconds(timeouts_.backoff_cap_ms));
}

EL_RangeFetchResult RangeFetch::Run(std::span<const EL_ByteRange> ranges) {
  if (!plan_.Set(ranges, options_.file_size)) {
    Report(u"RANGES_OUTSIDE_FILE", u"Byte ranges asked of %s reach past its end (%s bytes).",
           named_.path, std::to_string(options_.file_size));
    return EL_RangeFetchResult::Refused;
  }
  if (plan_.complete())
    return EL_RangeFetchResult::Done;
  if (!multi_.ok()) {
    ReportHttpFailure(messages_, {EL_HttpStage::Open, kHttpNoHandle}, named_, 0, 0);
    return EL_RangeFetchResult::Failed;
  }
  timeouts_ = HttpTimeouts();
  busy_.emplace(timeouts_);
  server_ = RangeServerKey(url_);
  support_ = RangeSupportOf(server_);
  const auto poll = std::chrono::milliseconds(std::max<uint32_t>(timeouts_.stop_poll_ms, 1));
  for (;;) {
    if (!result_ && !shared_.sink.KeepRunning())
      Conclude(EL_RangeFetchResult::Stopped);
    if (result_)
      break;
    // A probe's answer is known from its head: the other connections need not wait for its body.
    LearnSupport();
    for (const auto& flight : flights_)
      if (flight->probe && flight->reply->head_seen())
        probe_in_flight_ = flight->probe = false;
    StartRequests(Clock::now());
    if (result_)
      break;

    bool performed = multi_.Perform([&](CURL* easy, CURLcode code) {
      for (auto& flight : flights_)
        if (flight->easy == easy && !result_) {
          End(*flight, code);
          break;
        }
    });
    const Clock::time_point now = Clock::now();
    for (auto& flight : flights_) {
      if (!flight->easy || result_)
        continue;
      if (!performed)
        End(*flight, CURLE_FAILED_INIT);
      else if (flight->transfer->TooSlow(now))
        End(*flight, CURLE_OPERATION_TIMEDOUT);
    }
    std::erase_if(flights_, [](const std::unique_ptr<Flight>& flight) { return !flight->easy; });
    if (result_)
      break;
    if (plan_.complete() && flights_.empty())
      return EL_RangeFetchResult::Done;

    // Until a socket is ready, the next stop check, or the end of a pause that holds a request
    // back (a request held back by a probe waits for the probe's socket).
    auto wait = poll;
    const Clock::time_point paused_until = std::max(hold_until_, retry_at_);
    if (plan_.pending() > 0 && flights_.size() < connections_ && paused_until > now)
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(paused_until - now));
    multi_.Wait(wait);
  }
  if (*result_ == EL_RangeFetchResult::Failed && messages_)
    messages_->Append(breaks_);
  return *result_;
}

} // namespace

EL_RangeFetchResult FetchRanges(const std::string& url, std::span<const EL_ByteRange> ranges,
                                const EL_RangeFetchOptions& options, EL_RangeSink& sink,
                                EL_RangeFetchStats* stats, EL_MessageList* messages) {
  try {
    RangeFetch fetch(url, options, sink, messages);
    const EL_RangeFetchResult result = fetch.Run(ranges);
    if (stats) {
      stats->requests = fetch.requests();
      stats->fetched_bytes = fetch.fetched();
      stats->validator = fetch.validator();
    }
    return result;
  } catch (...) {
    // Only memory can run out here; libcurl's callbacks catch their own.
    AddLocalizedError(messages, u"INTERNET_OPEN_ERROR", int(CURLE_OUT_OF_MEMORY));
    return EL_RangeFetchResult::Failed;
  }
}
