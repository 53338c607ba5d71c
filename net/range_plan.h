// Which bytes of a file a range fetch still needs, and which of them the next request asks for.
// net/ internal (FetchRanges): one plan per fetch, used from the fetching thread only.
//
// The asked ranges become pieces: sorted, with overlapping and adjacent ones merged, each with
// the length of its front already handed over. A request takes pieces that no other request has
// in flight and asks for their missing rest; pieces closer than merge_gap go as one span (the
// bytes between are fetched and dropped), and the spans of a request are ascending and never
// overlap (CloudFront sends the whole file otherwise).
#pragma once

#include "net/range_fetch.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

struct EL_RangePiece {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t delivered = 0; // bytes from offset handed over so far
  bool in_flight = false;
  uint64_t end() const { return offset + length; }
  uint64_t next() const { return offset + delivered; } // the first byte still missing
};

// What one request asks for.
struct EL_RangeBatch {
  struct Span {
    uint64_t start = 0;
    uint64_t end = 0; // exclusive
  };
  std::vector<Span> spans;     // ascending, apart from each other
  std::vector<size_t> members; // the pieces whose missing rest the spans hold, ascending
  // The Range header's value: "bytes=a-b,c-d".
  std::string RangeValue() const;
};

class EL_RangePlan {
public:
  // The longest Range value a request sends. nginx refuses a request header of 8 KiB with 400;
  // at about 4 KB the header stays far from that, with room for the URL and the other lines.
  static constexpr size_t kMaxRangeValue = 4000;

  // False when a range reaches past file_size (nothing is planned then). Ranges of length 0
  // are left out.
  bool Set(std::span<const EL_ByteRange> ranges, uint64_t file_size);

  // The next request: at most max_spans spans (at least one when anything is pending), its
  // Range value within kMaxRangeValue. Its pieces are in flight until Return. Empty when
  // nothing is pending.
  EL_RangeBatch Take(size_t max_spans, uint64_t merge_gap);
  // The request has ended: its pieces still missing bytes are pending again.
  void Return(const EL_RangeBatch& batch);

  // size bytes of piece index were handed over.
  void Delivered(size_t index, uint64_t size);

  std::vector<EL_RangePiece>& pieces() { return pieces_; }
  size_t pending() const { return pending_.size(); }
  bool complete() const { return missing_ == 0; }

private:
  bool NoneInFlightBetween(size_t first, size_t last) const;

  std::vector<EL_RangePiece> pieces_;
  std::set<size_t> pending_; // pieces missing bytes and not in flight, ascending
  uint64_t missing_ = 0;
};
