#include "net/http_fetch.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/http_errors.h"
#include "net/http_session.h"
#include "net/http_url.h"

namespace {

class DocumentReceiver : public EL_HttpReceiver {
public:
  DocumentReceiver(std::string& buffer, const std::function<bool()>& keep_running)
      : buffer_(buffer), keep_running_(keep_running) {}

  bool OnHead(const Head& head) override {
    status_ = head.status;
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
    size_t room = length_ - buffer_.size();
    buffer_.append(data, size < room ? size : room);
    return true;
  }

  bool KeepRunning() override { return !keep_running_ || keep_running_(); }

  long status_ = 0;
  uint64_t length_ = 0;
  bool head_ok_ = false;

private:
  std::string& buffer_;
  const std::function<bool()>& keep_running_;
};

} // namespace

bool HttpDownloadToMemory(std::string& buffer, std::u16string_view url, EL_MessageList* messages,
                          const std::function<bool()>& keep_running) {
  buffer.clear();
  EL_HttpUrl parts;
  if (!SplitHttpUrl(url, parts, messages))
    return false;
  EL_HttpRequest request;
  request.url = MakeCurlUrl(parts, EscapeUrlPath(parts.path));
  request.http10 = true;
  DocumentReceiver receiver(buffer, keep_running);
  EL_HttpOutcome outcome = HttpPerform(request, receiver);
  if (outcome.stage == EL_HttpStage::Stopped)
    return false;

  if (outcome.stage == EL_HttpStage::Refused && !receiver.head_ok_) {
    if (receiver.status_ != 200)
      AddLocalizedError(messages, u"HTTP_QUERY_STATUS_NOT_OK", parts.path, 0,
                        int(receiver.status_));
    else
      AddLocalizedError(messages, u"HTTP_QUERY_CONTENT_LENGTH_ERROR", parts.path, 0);
    return false;
  }
  if (outcome.stage == EL_HttpStage::Done && buffer.size() == receiver.length_)
    return true;
  if (outcome.stage == EL_HttpStage::Done || outcome.stage == EL_HttpStage::Refused)
    outcome.stage = EL_HttpStage::Receive;
  ReportHttpFailure(messages, outcome, parts, buffer.size(), receiver.length_);
  return false;
}
