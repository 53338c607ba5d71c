/*
 * Fetches one document into a string with an HTTP/1.0 request, asked again only while a busy
 * server refuses it. DocumentReceiver accepts only a 200 reply whose Content-Length is within
 * kHttpMaxDocumentSize, records status, Retry-After and length, and appends body bytes up to that
 * length. Each attempt gets a fresh receiver; a busy refusal takes a pause from EL_BusyRetries,
 * waits it out under the stop check and asks again. Judge turns the last outcome into success or
 * one message.
 */
#include "net/http_fetch.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/busy_retries.h"
#include "net/http_errors.h"
#include "net/http_session.h"
#include "net/http_url.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class DocumentReceiver : public EL_HttpReceiver {
public:
  DocumentReceiver(std::string& buffer, const std::function<bool()>& keep_running)
      : buffer_(buffer), keep_running_(keep_running) {}

  bool OnHead(const Head& head) override {
    status_ = head.status;
    retry_after_ = head.retry_after;
    // A missing or oversized length refuses the reply before anything is reserved; length_ keeps
    // the announced value, or 0, for the message.
    if (head.status != 200 || !head.content_length || *head.content_length > kHttpMaxDocumentSize) {
      length_ = head.content_length.value_or(0);
      return false;
    }
    length_ = *head.content_length;
    head_ok_ = true;
    buffer_.reserve(length_);
    return true;
  }

  bool OnBody(const char* data, size_t size) override {
    // Appends stop at length_, so room never goes negative and extra bytes are dropped: with
    // length 10 and 12 bytes arriving, 10 are kept.
    size_t room = length_ - buffer_.size();
    buffer_.append(data, size < room ? size : room);
    return true;
  }

  bool KeepRunning() override { return !keep_running_ || keep_running_(); }

  long status_ = 0;
  std::string retry_after_;
  uint64_t length_ = 0;
  bool head_ok_ = false;

private:
  std::string& buffer_;
  const std::function<bool()>& keep_running_;
};

// Waits out a busy server's pause, telling waiting the time left at every stop check and 0 at
// the end. False when keep_running ended the wait.
bool WaitForBusyServer(milliseconds wait, const std::function<bool()>& keep_running,
                       const std::function<void(milliseconds)>& waiting) {
  // At least 1 ms, so a stop_poll_ms of 0 still sleeps between checks.
  const milliseconds poll(std::max<uint32_t>(HttpTimeouts().stop_poll_ms, 1));
  const Clock::time_point until = Clock::now() + wait;
  for (;;) {
    if (keep_running && !keep_running())
      return false;
    // Rounding up reports 0.2 ms left as 1 ms, so waiting hears 0 only once the deadline has
    // passed.
    const milliseconds left =
        std::chrono::ceil<milliseconds>(std::max(until - Clock::now(), Clock::duration::zero()));
    if (waiting)
      waiting(left);
    if (left.count() == 0)
      return true;
    std::this_thread::sleep_for(std::min(left, poll));
  }
}

// Where a document's one request ended: true with the whole body, else the one message.
bool Judge(EL_HttpOutcome outcome, const DocumentReceiver& receiver, const EL_HttpUrl& parts,
           const std::string& buffer, EL_MessageList* messages) {
  if (outcome.stage == EL_HttpStage::Stopped)
    return false;
  // A status other than 200 gets the status message; a 200 reply was refused for its length.
  if (outcome.stage == EL_HttpStage::Refused && !receiver.head_ok_) {
    if (receiver.status_ != 200)
      AddLocalizedError(messages, u"HTTP_QUERY_STATUS_NOT_OK", parts.path, 0,
                        int(receiver.status_));
    else
      AddLocalizedError(messages, u"HTTP_QUERY_CONTENT_LENGTH_ERROR", parts.path, 0);
    return false;
  }
  // Success needs the announced length exactly; a Done or Refused ending short of it is reported
  // as a broken body with received and expected bytes.
  if (outcome.stage == EL_HttpStage::Done && buffer.size() == receiver.length_)
    return true;
  if (outcome.stage == EL_HttpStage::Done || outcome.stage == EL_HttpStage::Refused)
    outcome.stage = EL_HttpStage::Receive;
  ReportHttpFailure(messages, outcome, parts, buffer.size(), receiver.length_);
  return false;
}

} // namespace

bool HttpDownloadToMemory(std::string& buffer, std::u16string_view url, EL_MessageList* messages,
                          const std::function<bool()>& keep_running,
                          const std::function<void(milliseconds)>& waiting) {
  buffer.clear();
  EL_HttpUrl parts;
  if (!SplitHttpUrl(url, parts, messages))
    return false;
  EL_HttpRequest request;
  request.url = MakeCurlUrl(parts, EscapeUrlPath(parts.path));
  request.http10 = true;
  EL_BusyRetries busy(HttpTimeouts());
  for (;;) {
    DocumentReceiver receiver(buffer, keep_running);
    const EL_HttpOutcome outcome = HttpPerform(request, receiver);
    // When busy.Next gives no further pause, the refusal falls through to Judge and fails with its
    // status.
    if (outcome.stage == EL_HttpStage::Refused && !receiver.head_ok_ &&
        IsBusyStatus(receiver.status_)) {
      if (const std::optional<milliseconds> wait =
              busy.Next(receiver.retry_after_, std::time(nullptr))) {
        if (!WaitForBusyServer(*wait, keep_running, waiting))
          return false;
        buffer.clear();
        continue;
      }
    }
    return Judge(outcome, receiver, parts, buffer, messages);
  }
}
