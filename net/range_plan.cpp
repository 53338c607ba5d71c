/*
 * Turns the asked byte ranges into sorted, merged pieces and hands them out to requests in batches
 * whose Range value stays bounded. Set checks and merges the ranges and marks every piece pending.
 * Take walks the pending pieces in ascending order, marks each one it takes in flight and joins
 * close ones into one span. Return puts pieces that still miss bytes back into pending, and
 * Delivered counts the bytes handed over toward complete().
 */
#include "net/range_plan.h"

#include <algorithm>

namespace {

std::string SpanText(const EL_RangeBatch::Span& span) {
  // The span's end is exclusive while the header's last byte is inclusive, so {10, 20} reads
  // "10-19".
  return std::to_string(span.start) + "-" + std::to_string(span.end - 1);
}

} // namespace

std::string EL_RangeBatch::RangeValue() const {
  std::string value = "bytes=";
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0)
      value += ',';
    value += SpanText(spans[i]);
  }
  return value;
}

bool EL_RangePlan::Set(std::span<const EL_ByteRange> ranges, uint64_t file_size) {
  pieces_.clear();
  pending_.clear();
  missing_ = 0;
  std::vector<EL_ByteRange> sorted;
  sorted.reserve(ranges.size());
  for (const EL_ByteRange& range : ranges) {
    // Comparing against file_size - offset avoids overflowing offset + length; offset equal to
    // file_size passes only with length 0, which is then left out.
    if (range.offset > file_size || range.length > file_size - range.offset)
      return false;
    if (range.length > 0)
      sorted.push_back(range);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const EL_ByteRange& a, const EL_ByteRange& b) { return a.offset < b.offset; });
  for (const EL_ByteRange& range : sorted) {
    // Touching ranges merge as well as overlapping ones, so {0,10} and {10,5} become the single
    // piece {0,15}.
    if (!pieces_.empty() && range.offset <= pieces_.back().end()) {
      EL_RangePiece& last = pieces_.back();
      // The max keeps a range that lies inside the last piece from shrinking it: {0,20} then {5,5}
      // stays length 20.
      last.length = std::max(last.end(), range.offset + range.length) - last.offset;
    } else {
      pieces_.push_back({range.offset, range.length});
    }
  }
  for (size_t i = 0; i < pieces_.size(); ++i) {
    // Indices arrive ascending, so the end of the set is the right hint for each insert.
    pending_.insert(pending_.end(), i);
    missing_ += pieces_[i].length;
  }
  return true;
}

bool EL_RangePlan::NoneInFlightBetween(size_t first, size_t last) const {
  // Only asked when the pieces lie closer than merge_gap, so this walks few pieces.
  for (size_t i = first + 1; i < last; ++i)
    if (pieces_[i].in_flight)
      return false;
  return true;
}

EL_RangeBatch EL_RangePlan::Take(size_t max_spans, uint64_t merge_gap) {
  EL_RangeBatch batch;
  // Zero is treated as one, so a pending piece always yields a non-empty batch.
  max_spans = std::max<size_t>(max_spans, 1);
  // value_size follows the length RangeValue would have, starting from the prefix.
  size_t value_size = std::string_view("bytes=").size();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const size_t index = *it;
    EL_RangePiece& piece = pieces_[index];
    const EL_RangeBatch::Span own{piece.next(), piece.end()};
    if (!batch.spans.empty()) {
      EL_RangeBatch::Span& last = batch.spans.back();
      // A piece that another request has in flight between the two must not be asked twice.
      if (own.start - last.end < merge_gap && NoneInFlightBetween(batch.members.back(), index)) {
        const EL_RangeBatch::Span joined{last.start, own.end};
        // Joining rewrites the last span's text instead of adding a comma and a new span, so the
        // value grows only by the wider end.
        const size_t grown = value_size - SpanText(last).size() + SpanText(joined).size();
        if (grown > kMaxRangeValue)
          break;
        value_size = grown;
        last = joined;
      } else {
        const size_t grown = value_size + 1 + SpanText(own).size();
        // The first piece that does not fit ends the walk; it and later pieces wait for the next
        // Take.
        if (batch.spans.size() == max_spans || grown > kMaxRangeValue)
          break;
        value_size = grown;
        batch.spans.push_back(own);
      }
    } else {
      value_size += SpanText(own).size();
      batch.spans.push_back(own);
    }
    batch.members.push_back(index);
    piece.in_flight = true;
    it = pending_.erase(it);
  }
  return batch;
}

void EL_RangePlan::Return(const EL_RangeBatch& batch) {
  for (size_t index : batch.members) {
    EL_RangePiece& piece = pieces_[index];
    piece.in_flight = false;
    // A partly delivered piece is pending again, and the next Take asks only from its next().
    if (piece.delivered < piece.length)
      pending_.insert(index);
  }
}

void EL_RangePlan::Delivered(size_t index, uint64_t size) {
  pieces_[index].delivered += size;
  missing_ -= size;
}
