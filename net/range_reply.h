// The reply to one request of a range fetch, judged as it streams: the status, the file's
// identity (total length, validator), then every part's Content-Range against what this request
// asked, and its bytes handed to the sink at their offsets. net/ internal (FetchRanges).
//
// What holds, whatever the server sends: a byte reaches the sink only inside an asked piece,
// exactly at the piece's first missing byte (so each byte once, in ascending order per piece),
// and only from a part that starts where an asked span starts, ends where one ends, and overlaps
// no earlier part of the reply. Anything else ends the request with a verdict.
#pragma once

#include "net/http_session.h"
#include "net/multipart_reader.h"
#include "net/range_plan.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// True when value may go into a header line of ours as it is: no control character (a CR or LF
// would end the line and start another of the sender's choosing).
bool IsHeaderSafe(std::string_view value);

// What the requests of one fetch share.
struct EL_RangeFetchShared {
  // validator: the caller's; one that is not header-safe is not sent.
  EL_RangeFetchShared(EL_RangePlan& plan, EL_RangeSink& sink, uint64_t file_size,
                      const std::string& validator)
      : plan(plan), sink(sink), file_size(file_size),
        validator(IsHeaderSafe(validator) ? validator : std::string()) {}
  EL_RangePlan& plan;
  EL_RangeSink& sink;
  const uint64_t file_size;
  // Sent as If-Range; taken from the first reply when the fetch began without one.
  std::string validator;
  // The validator the first 206 reply carried.
  std::string reply_validator;
  uint64_t fetched = 0;
  // Set by the first reply to a request for several ranges.
  bool learned_support = false;
  bool several_ranges = false;
};

enum class EL_RangeVerdict {
  None,      // no objection: what arrived counts, the rest is asked again
  AskAgain,  // the whole file came for several ranges: ask them one per request
  Busy,      // 429 or 503
  Ignored,   // the whole file came for one range
  Changed,   // another file than the one asked of
  Refused,   // a status no retry mends
  Malformed, // the reply breaks the rules
  Stopped,   // the sink said stop
};

// Why a reply was refused: a message key and its English text.
struct EL_RangeReason {
  std::u16string_view key;
  std::u16string_view text;
};

class EL_RangeReply final : public EL_HttpReceiver, public EL_MultipartReader::Handler {
public:
  EL_RangeReply(EL_RangeFetchShared& shared, EL_RangeBatch batch);

  bool OnHead(const Head& head) override;
  bool OnBody(const char* data, size_t size) override;
  bool KeepRunning() override;

  // The request ended with its whole reply received: the verdict on what arrived (a multipart
  // body that did not close, or a part missing, is Malformed).
  EL_RangeVerdict Finish();

  const EL_RangeBatch& batch() const { return batch_; }
  EL_RangeVerdict verdict() const { return verdict_; }
  bool head_seen() const { return head_seen_; }
  // Bytes handed to the sink by this reply.
  uint64_t delivered() const { return delivered_; }
  long status() const { return status_; }
  const std::string& retry_after() const { return retry_after_; }
  // Why a Malformed verdict was given.
  const EL_RangeReason& reason() const { return reason_; }

private:
  bool OnPart(const EL_ContentRange& range) override;
  bool OnPartData(const char* data, size_t size) override;
  bool Judge(EL_RangeVerdict verdict, EL_RangeReason reason = {});
  bool SameFile(const Head& head) const;
  // Takes the reply's validator for the later requests when none is known yet.
  void LearnValidator(const Head& head);
  bool WholeFile(const Head& head);

  EL_RangeFetchShared& shared_;
  EL_RangeBatch batch_;
  std::vector<bool> covered_; // per span: a part of this reply brought it
  std::unique_ptr<EL_MultipartReader> reader_;
  EL_RangeVerdict verdict_ = EL_RangeVerdict::None;
  EL_RangeReason reason_;
  bool head_seen_ = false;
  uint64_t delivered_ = 0;
  bool in_part_ = false;
  long status_ = 0;
  std::string retry_after_;
  // The current part: the next byte's offset, its end, and the member piece it may belong to.
  uint64_t position_ = 0;
  uint64_t part_end_ = 0;
  size_t member_ = 0;
};
