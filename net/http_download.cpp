#include "net/http_download.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/http_errors.h"
#include "net/http_session.h"
#include "net/http_url.h"
#include "patch/crc_patcher.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

namespace {

constexpr int kMaxRetries = 5;

// Decimal digits at the front of text, taken off it; nullopt when there are none or too many.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits == 0 || digits > 19)
    return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i)
    value = value * 10 + uint64_t(text[i] - '0');
  text.remove_prefix(digits);
  return value;
}

// True when a 206 reply's Content-Range ("bytes START-END/TOTAL", TOTAL may be "*") is exactly
// the rest of the file from `from`, carried in `length` bytes. Anything else would put the bytes
// at the wrong place or leave the file short.
bool IsRestOfFile(std::string_view content_range, uint64_t from, uint64_t length) {
  constexpr std::string_view kUnit = "bytes ";
  if (content_range.size() < kUnit.size())
    return false;
  for (size_t i = 0; i < kUnit.size(); ++i)
    if ((content_range[i] | 0x20) != kUnit[i])
      return false;
  std::string_view text = content_range.substr(kUnit.size());
  while (text.starts_with(' '))
    text.remove_prefix(1);
  const std::optional<uint64_t> start = TakeNumber(text);
  if (!start || !text.starts_with('-'))
    return false;
  text.remove_prefix(1);
  const std::optional<uint64_t> end = TakeNumber(text);
  if (!end || !text.starts_with('/'))
    return false;
  text.remove_prefix(1);
  if (*start != from || *end < *start || *end - *start + 1 != length)
    return false;
  if (text == "*")
    return true;
  const std::optional<uint64_t> total = TakeNumber(text);
  return total && text.empty() && *end + 1 == *total;
}

// Receives the attempts of one download into the caller's buffer.
class FileReceiver : public EL_HttpReceiver {
public:
  enum class Refusal { None, Status, Length };

  FileReceiver(EL_CrcPatcher* patcher, std::string& buffer) : patcher_(patcher), buffer_(buffer) {}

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
      Uncount(position_);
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
    if (patcher_) {
      patcher_->file_bytes_done += take;
      patcher_->total_bytes_done += take;
      patcher_->OnProgress(position_, total_);
    }
    return true;
  }

  bool KeepRunning() override { return !patcher_ || patcher_->IsRunning(); }

  // Sleeps for ms, waking every poll_ms to ask whether to go on. False when asked to stop.
  bool Pause(uint32_t ms, uint32_t poll_ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (KeepRunning()) {
      const auto now = Clock::now();
      if (now >= end)
        return true;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(end - now, std::chrono::milliseconds(poll_ms ? poll_ms : 1)));
    }
    return false;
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

private:
  void Uncount(uint64_t bytes) {
    if (!patcher_)
      return;
    patcher_->file_bytes_done -= std::min(bytes, patcher_->file_bytes_done);
    patcher_->total_bytes_done -= std::min(bytes, patcher_->total_bytes_done);
  }

  EL_CrcPatcher* patcher_;
  std::string& buffer_;
  uint64_t resume_from_ = 0;
  uint64_t position_ = 0;
  uint64_t total_ = 0;
  long status_ = 0;
  std::string validator_;
  Refusal refusal_ = Refusal::None;
};

} // namespace

int HttpDownloadResumable(EL_CrcPatcher* patcher, std::string& buffer, std::u16string_view url,
                          EL_MessageList* messages) {
  buffer.clear();
  const uint64_t file_bytes_before = patcher ? patcher->file_bytes_done : 0;
  const uint64_t total_bytes_before = patcher ? patcher->total_bytes_done : 0;

  EL_HttpUrl parts;
  if (!SplitHttpUrl(url, parts, messages))
    return -1;
  EL_HttpRequest request;
  request.url = MakeCurlUrl(parts, WideToUtf8(UrlEncode(WideToUtf8(parts.path))));

  FileReceiver receiver(patcher, buffer);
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
  if (result != 1 && patcher) {
    patcher->file_bytes_done = file_bytes_before;
    patcher->total_bytes_done = total_bytes_before;
  }
  return result;
}
