#include "net/range_reply.h"

#include "net/busy_retries.h"

#include <algorithm>

namespace {

// The validator a reply carries: its strong ETag, else its Last-Modified date.
std::string ReplyValidator(const EL_HttpReceiver::Head& head) {
  if (!head.etag.empty() && !head.etag.starts_with("W/"))
    return head.etag;
  return head.last_modified;
}

bool IsEntityTag(std::string_view validator) {
  return validator.starts_with('"') || validator.starts_with("W/");
}

// The reasons of a Malformed verdict.
constexpr EL_RangeReason kBadContentRange{
    u"RANGES_BAD_CONTENT_RANGE", u"a Content-Range does not read, does not name the file's "
                                 u"length, or does not match the bytes that follow"};
constexpr EL_RangeReason kPartNotAsked{u"RANGES_PART_NOT_ASKED",
                                       u"a part lies outside the asked ranges or overlaps another"};
constexpr EL_RangeReason kBadBoundary{u"RANGES_BAD_BOUNDARY",
                                      u"its multipart boundary is missing or not a valid one"};
constexpr EL_RangeReason kBadMultipart{u"RANGES_BAD_MULTIPART",
                                       u"its multipart body is broken or cut short"};
constexpr EL_RangeReason kTooLong{u"RANGES_TOO_LONG", u"it carries more bytes than were asked"};
constexpr EL_RangeReason kMissing{u"RANGES_MISSING", u"asked bytes are missing from it"};

} // namespace

EL_RangeReply::EL_RangeReply(EL_RangeFetchShared& shared, EL_RangeBatch batch)
    : shared_(shared), batch_(std::move(batch)), covered_(batch_.spans.size(), false) {}

bool EL_RangeReply::Judge(EL_RangeVerdict verdict, EL_RangeReason reason) {
  verdict_ = verdict;
  reason_ = reason;
  return false;
}

// The validator known (sent as If-Range, or met in an earlier reply) against the reply's own of
// the same kind; a reply without one says nothing either way.
bool EL_RangeReply::SameFile(const Head& head) const {
  const std::string& known = shared_.validator;
  if (known.empty())
    return true;
  const std::string& got = IsEntityTag(known) ? head.etag : head.last_modified;
  return got.empty() || got == known;
}

bool IsHeaderSafe(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return (c >= 0x20 || c == '\t') && c != 0x7F; });
}

void EL_RangeReply::LearnValidator(const Head& head) {
  const std::string validator = ReplyValidator(head);
  // It goes back to the server in a header line of ours.
  if (!IsHeaderSafe(validator))
    return;
  if (shared_.reply_validator.empty())
    shared_.reply_validator = validator;
  if (shared_.validator.empty())
    shared_.validator = validator;
}

bool EL_RangeReply::WholeFile(const Head& head) {
  if ((head.content_length && *head.content_length != shared_.file_size) || !SameFile(head))
    return Judge(EL_RangeVerdict::Changed);
  // The same file, whole: the server does not take this many ranges at once (nginx past its
  // max_ranges), or none at all. Either way its body is not read: it may be the whole game file.
  if (batch_.spans.size() > 1) {
    shared_.learned_support = true;
    shared_.several_ranges = false;
    // The ranges are asked again, of this very file.
    LearnValidator(head);
    return Judge(EL_RangeVerdict::AskAgain);
  }
  return Judge(EL_RangeVerdict::Ignored);
}

bool EL_RangeReply::OnHead(const Head& head) {
  head_seen_ = true;
  status_ = head.status;
  if (IsBusyStatus(head.status)) {
    retry_after_ = head.retry_after;
    return Judge(EL_RangeVerdict::Busy);
  }
  if (head.status == 200)
    return WholeFile(head);
  if (head.status == 412)
    return Judge(EL_RangeVerdict::Changed);
  if (head.status != 206)
    return Judge(EL_RangeVerdict::Refused);
  if (!SameFile(head))
    return Judge(EL_RangeVerdict::Changed);
  LearnValidator(head);

  if (IsByterangesType(head.content_type)) {
    std::optional<std::string> boundary = ByterangesBoundary(head.content_type);
    if (!boundary)
      return Judge(EL_RangeVerdict::Malformed, kBadBoundary);
    reader_ = std::make_unique<EL_MultipartReader>(std::move(*boundary), *this);
    if (batch_.spans.size() > 1) {
      shared_.learned_support = true;
      shared_.several_ranges = true;
    }
    return true;
  }
  // One part, described by the reply's own header.
  const std::optional<EL_ContentRange> range = ParseContentRange(head.content_range);
  if (!range || (head.content_length && *head.content_length != range->last - range->first + 1))
    return Judge(EL_RangeVerdict::Malformed, kBadContentRange);
  return OnPart(*range);
}

bool EL_RangeReply::OnPart(const EL_ContentRange& range) {
  if (!range.total)
    return Judge(EL_RangeVerdict::Malformed, kBadContentRange);
  if (*range.total != shared_.file_size)
    return Judge(EL_RangeVerdict::Changed);
  // The part must start where an asked span starts and end where one ends, covering whole spans
  // that no earlier part of this reply brought (a server may merge nearby spans into one part).
  const auto& spans = batch_.spans;
  const auto first = std::lower_bound(
      spans.begin(), spans.end(), range.first,
      [](const EL_RangeBatch::Span& span, uint64_t start) { return span.start < start; });
  if (first == spans.end() || first->start != range.first)
    return Judge(EL_RangeVerdict::Malformed, kPartNotAsked);
  size_t last = size_t(first - spans.begin());
  for (;; ++last) {
    if (last == spans.size() || covered_[last] || spans[last].end > range.last + 1)
      return Judge(EL_RangeVerdict::Malformed, kPartNotAsked);
    if (spans[last].end == range.last + 1)
      break;
  }
  for (size_t i = size_t(first - spans.begin()); i <= last; ++i)
    covered_[i] = true;
  in_part_ = true;
  position_ = range.first;
  part_end_ = range.last + 1;
  const auto& pieces = shared_.plan.pieces();
  member_ = size_t(std::lower_bound(batch_.members.begin(), batch_.members.end(), range.first,
                                    [&](size_t index, uint64_t offset) {
                                      return pieces[index].end() <= offset;
                                    }) -
                   batch_.members.begin());
  return true;
}

bool EL_RangeReply::OnPartData(const char* data, size_t size) {
  if (!in_part_ || size > part_end_ - position_)
    return Judge(EL_RangeVerdict::Malformed, kTooLong);
  const auto& members = batch_.members;
  auto& pieces = shared_.plan.pieces();
  while (size > 0) {
    while (member_ < members.size() && pieces[members[member_]].end() <= position_)
      ++member_;
    size_t take = size;
    if (member_ < members.size()) {
      const EL_RangePiece& piece = pieces[members[member_]];
      if (position_ < piece.next()) {
        // Bytes between asked ones, fetched only to merge requests, or already handed over.
        take = size_t(std::min<uint64_t>(size, piece.next() - position_));
      } else if (position_ > piece.next()) {
        // A hole before these bytes: handing them over would break the piece's order.
        return Judge(EL_RangeVerdict::Malformed, kPartNotAsked);
      } else {
        take = size_t(std::min<uint64_t>(size, piece.end() - position_));
        if (!shared_.sink.OnRangeBytes(position_, data, take))
          return Judge(EL_RangeVerdict::Stopped);
        shared_.plan.Delivered(members[member_], take);
        delivered_ += take;
      }
    }
    position_ += take;
    data += take;
    size -= take;
  }
  if (position_ == part_end_)
    in_part_ = false;
  return true;
}

bool EL_RangeReply::OnBody(const char* data, size_t size) {
  shared_.fetched += size;
  shared_.sink.OnFetched(size);
  if (verdict_ != EL_RangeVerdict::None)
    return false;
  if (!reader_)
    return OnPartData(data, size);
  if (reader_->Feed(data, size) == EL_MultipartReader::State::Malformed)
    return Judge(EL_RangeVerdict::Malformed, kBadMultipart);
  return verdict_ == EL_RangeVerdict::None;
}

bool EL_RangeReply::KeepRunning() {
  return shared_.sink.KeepRunning();
}

EL_RangeVerdict EL_RangeReply::Finish() {
  if (verdict_ != EL_RangeVerdict::None)
    return verdict_;
  if (!reader_) {
    // A single part that ended short without the transfer noticing (no length was announced).
    if (in_part_)
      Judge(EL_RangeVerdict::Malformed, kMissing);
    return verdict_;
  }
  if (!reader_->Finish())
    Judge(EL_RangeVerdict::Malformed, kBadMultipart);
  else if (std::find(covered_.begin(), covered_.end(), false) != covered_.end())
    Judge(EL_RangeVerdict::Malformed, kMissing);
  return verdict_;
}
