#include "net/http_download.h"

#include "base/locale_strings.h"
#include "base/stop_wait.h"
#include "base/text.h"
#include "net/content_range.h"
#include "net/http_errors.h"
#include "net/http_session.h"
#include "net/http_url.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

constexpr int kMaxRetries = 5;

// Receives the attempts of one download into the caller's buffer.
class FileReceiver : public EL_HttpReceiver {
public:
  enum class Refusal { None, Status, Length };

  FileReceiver(EL_ProgressSink* sink, std::string& buffer) : sink_(sink), buffer_(buffer) {}

  void BeginAttempt() {
    resume_from_ = position_;
    refusal_ = Refusal::None;
  }

  bool OnHead(const Head& head) override {
    status_ = head.status;
    if (head.status != 200 && head.status != 206) {
      refusal_ = Refusal::Status;
      return false;
    }
    const uint64_t start = head.status == 206 ? resume_from_ : 0;
    if (!head.content_length || *head.content_length > kHttpMaxFileSize - start) {
      refusal_ = Refusal::Length;
      return false;
    }
    // A 206 that is not the rest of the file from where we asked (another range, or none
    // stated) cannot be put together with what we have.
    if (head.status == 206 && !IsRestOfFile(head.content_range, start, *head.content_length)) {
      refusal_ = Refusal::Status;
      return false;
    }
    if (start == 0 && position_ > 0) {
      // The server sends the whole file again (it ignored the range, or the file changed and
      // If-Range did not match): the bytes received so far no longer count.
      Count(-int64_t(position_));
      position_ = 0;
    }
    if (start == 0) {
      // A new copy of the file: later resumes must match this one.
      const bool strong_etag = !head.etag.empty() && !head.etag.starts_with("W/");
      validator_ = strong_etag ? head.etag : head.last_modified;
    }
    total_ = start + *head.content_length;
    try {
      buffer_.resize(total_);
    } catch (...) {
      refusal_ = Refusal::Length;
      return false;
    }
    return true;
  }

  bool OnBody(const char* data, size_t size) override {
    const uint64_t room = total_ - position_;
    const size_t take = size < room ? size : size_t(room);
    std::memcpy(buffer_.data() + position_, data, take);
    position_ += take;
    if (sink_) {
      Count(int64_t(take));
      sink_->OnProgress(position_, total_);
    }
    return true;
  }

  bool KeepRunning() override { return !sink_ || sink_->IsRunning(); }

  // Sleeps for ms, waking every poll_ms to ask whether to go on. False when asked to stop.
  bool Pause(uint32_t ms, uint32_t poll_ms) {
    return SleepWhileRunning(ms, poll_ms, [this] { return KeepRunning(); });
  }

  std::vector<std::string> Headers() const {
    std::vector<std::string> headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    if (position_ > 0) {
      headers.push_back("Range: bytes=" + std::to_string(position_) + "-");
      if (!validator_.empty())
        headers.push_back("If-Range: " + validator_);
    }
    return headers;
  }

  bool Complete() const { return position_ == total_; }
  uint64_t position() const { return position_; }
  uint64_t total() const { return total_; }
  long status() const { return status_; }
  Refusal refusal() const { return refusal_; }

  // Takes back every byte still counted, as a failed download leaves no trace in the progress.
  void UncountAll() { Count(-counted_); }

private:
  void Count(int64_t bytes) {
    if (!sink_ || bytes == 0)
      return;
    counted_ += bytes;
    sink_->CountBytes(bytes);
  }

  EL_ProgressSink* sink_;
  int64_t counted_ = 0;
  std::string& buffer_;
  uint64_t resume_from_ = 0;
  uint64_t position_ = 0;
  uint64_t total_ = 0;
  long status_ = 0;
  std::string validator_;
  Refusal refusal_ = Refusal::None;
};

} // namespace

int HttpDownloadResumable(EL_ProgressSink* sink, std::string& buffer, std::u16string_view url,
                          EL_MessageList* messages) {
  buffer.clear();
  EL_HttpUrl parts;
  if (!SplitHttpUrl(url, parts, messages))
    return -1;
  EL_HttpRequest request;
  request.url = MakeCurlUrl(parts, WideToUtf8(UrlEncode(WideToUtf8(parts.path))));

  FileReceiver receiver(sink, buffer);
  int result = 0;
  for (int retries = kMaxRetries; receiver.KeepRunning();) {
    receiver.BeginAttempt();
    request.headers = receiver.Headers();
    EL_HttpOutcome outcome = HttpPerform(request, receiver);
    if (outcome.stage == EL_HttpStage::Done && receiver.Complete()) {
      result = 1;
      break;
    }
    if (outcome.stage == EL_HttpStage::Stopped)
      break;
    if (outcome.stage == EL_HttpStage::Refused) {
      if (receiver.refusal() == FileReceiver::Refusal::Status)
        AddLocalizedError(messages, u"HTTP_QUERY_STATUS_NOT_OK", parts.path, 0,
                          int(receiver.status()));
      else
        AddLocalizedError(messages, u"HTTP_QUERY_CONTENT_LENGTH_ERROR", parts.path, 0);
      break;
    }
    if (outcome.stage != EL_HttpStage::Done && outcome.stage != EL_HttpStage::Receive) {
      ReportHttpFailure(messages, outcome, parts, receiver.position(), receiver.total());
      break;
    }
    outcome.stage = EL_HttpStage::Receive;
    ReportHttpFailure(messages, outcome, parts, receiver.position(), receiver.total());
    const EL_HttpTimeouts timeouts = HttpTimeouts();
    if (!receiver.Pause(timeouts.retry_pause_ms, timeouts.stop_poll_ms) || retries-- == 0)
      break;
  }
  if (result != 1)
    receiver.UncountAll();
  return result;
}
