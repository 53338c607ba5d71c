#include "net/range_fetch.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/content_range.h"
#include "net/http_session.h"

#include <algorithm>
#include <vector>

namespace {

// One range at a time over the thread's session: each reply must be a 206 carrying exactly the
// asked range of a file of file_size bytes.
class OneRange final : public EL_HttpReceiver {
public:
  OneRange(EL_ByteRange range, const EL_RangeFetchOptions& options, EL_RangeSink& sink)
      : range_(range), options_(options), sink_(sink) {}

  bool OnHead(const Head& head) override {
    status_ = head.status;
    if (head.status == 200) {
      result_ = EL_RangeFetchResult::Ignored;
      return false;
    }
    if (head.status != 206) {
      result_ = EL_RangeFetchResult::Refused;
      return false;
    }
    const auto got = ParseContentRange(head.content_range);
    if (!got || got->total != options_.file_size) {
      result_ = got ? EL_RangeFetchResult::Changed : EL_RangeFetchResult::Malformed;
      return false;
    }
    if (got->first != range_.offset || got->last + 1 != range_.offset + range_.length) {
      result_ = EL_RangeFetchResult::Malformed;
      return false;
    }
    validator_ =
        !head.etag.empty() && !head.etag.starts_with("W/") ? head.etag : head.last_modified;
    return true;
  }

  bool OnBody(const char* data, size_t size) override {
    sink_.OnFetched(size);
    fetched_ += size;
    const uint64_t room = range_.length - received_;
    if (size > room) {
      result_ = EL_RangeFetchResult::Malformed;
      return false;
    }
    if (!sink_.OnRangeBytes(range_.offset + received_, data, size)) {
      result_ = EL_RangeFetchResult::Stopped;
      return false;
    }
    received_ += size;
    return true;
  }

  bool KeepRunning() override { return sink_.KeepRunning(); }

  EL_ByteRange range_;
  const EL_RangeFetchOptions& options_;
  EL_RangeSink& sink_;
  EL_RangeFetchResult result_ = EL_RangeFetchResult::Done;
  long status_ = 0;
  uint64_t received_ = 0;
  uint64_t fetched_ = 0;
  std::string validator_;
};

} // namespace

EL_RangeFetchResult FetchRanges(const std::string& url, std::span<const EL_ByteRange> ranges,
                                const EL_RangeFetchOptions& options, EL_RangeSink& sink,
                                EL_RangeFetchStats* stats, EL_MessageList* messages) {
  try {
    std::vector<EL_ByteRange> sorted(ranges.begin(), ranges.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const EL_ByteRange& a, const EL_ByteRange& b) { return a.offset < b.offset; });
    std::vector<EL_ByteRange> merged;
    for (const EL_ByteRange& range : sorted) {
      if (range.length == 0)
        continue;
      if (range.offset > options.file_size || range.length > options.file_size - range.offset)
        return EL_RangeFetchResult::Refused;
      if (!merged.empty() && range.offset <= merged.back().offset + merged.back().length) {
        const uint64_t end =
            std::max(merged.back().offset + merged.back().length, range.offset + range.length);
        merged.back().length = end - merged.back().offset;
      } else {
        merged.push_back(range);
      }
    }
    std::string validator = options.validator;
    for (const EL_ByteRange& range : merged) {
      OneRange receiver(range, options, sink);
      EL_HttpRequest request;
      request.url = url;
      request.headers = {"Range: bytes=" + std::to_string(range.offset) + "-" +
                         std::to_string(range.offset + range.length - 1)};
      if (!validator.empty())
        request.headers.push_back("If-Range: " + validator);
      const EL_HttpOutcome outcome = HttpPerform(request, receiver);
      if (stats) {
        ++stats->requests;
        stats->fetched_bytes += receiver.fetched_;
      }
      if (receiver.result_ != EL_RangeFetchResult::Done)
        return receiver.result_;
      if (outcome.stage == EL_HttpStage::Stopped)
        return EL_RangeFetchResult::Stopped;
      if (outcome.stage != EL_HttpStage::Done)
        return EL_RangeFetchResult::Failed;
      if (receiver.received_ != range.length)
        return EL_RangeFetchResult::Malformed;
      if (validator.empty())
        validator = receiver.validator_;
    }
    if (stats)
      stats->validator = validator;
    return EL_RangeFetchResult::Done;
  } catch (...) {
    if (messages)
      messages->Add(Utf8ToWide("Out of memory fetching " + url), EL_MessageList::kError);
    return EL_RangeFetchResult::Failed;
  }
}
