/*
 * Checks EL_RangePlan, which takes byte ranges (offset, length) inside a file of known size and
 * hands them out in batches. Take(max spans, merge gap) merges the pending ranges into sorted
 * spans, and RangeValue turns a batch into a Range header value. Delivered records how many bytes
 * of a member arrived, and Return gives the undelivered rest back to be asked again. The tests
 * cover merging, refusal past the end, limits on header length and span count, and re-asking only
 * for what is missing.
 */
#include "net/range_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Value(const EL_RangeBatch& batch) {
  return batch.RangeValue();
}

TEST(RangePlanTest, MergesOverlappingAndAdjacentRangesAndAsksThemInOrder) {
  struct Case {
    const char* what;
    std::vector<EL_ByteRange> ranges;
    uint64_t merge_gap;
    std::string value;
  };
  // {0,10}, {5,10} and {15,5} join into 0-19, and {509,1} lies inside 500-509. Ends are inclusive.
  // Ranges 0-9 and 20-29 have 10 bytes between them: they merge with a gap of 11 but not with a
  // gap of 10.
  const Case cases[] = {
      {"unordered, overlapping and adjacent",
       {{500, 10}, {0, 10}, {5, 10}, {15, 5}, {509, 1}},
       0,
       "bytes=0-19,500-509"},
      {"a range inside another", {{100, 50}, {110, 5}}, 0, "bytes=100-149"},
      {"apart by less than the gap: one span", {{0, 10}, {20, 10}}, 11, "bytes=0-29"},
      {"apart by exactly the gap: two spans", {{0, 10}, {20, 10}}, 10, "bytes=0-9,20-29"},
      {"empty ranges left out", {{7, 0}, {3, 2}}, 0, "bytes=3-4"},
      {"up to the last byte", {{990, 10}}, 0, "bytes=990-999"},
  };
  for (const Case& c : cases) {
    EL_RangePlan plan;
    ASSERT_TRUE(plan.Set(c.ranges, 1000)) << c.what;
    const EL_RangeBatch batch = plan.Take(128, c.merge_gap);
    EXPECT_EQ(Value(batch), c.value) << c.what;
    EXPECT_EQ(plan.pending(), 0u) << c.what;
    // Once everything is taken, nothing is pending and a further Take yields no spans.
    EXPECT_TRUE(plan.Take(128, c.merge_gap).spans.empty()) << c.what;
  }
}

TEST(RangePlanTest, RefusesRangesPastTheEnd) {
  // Each range ends past 100: 91+10 is 101, and the last two wrap around when offset and length
  // are added, yet must still be refused. The valid {0,1} listed first shows that the whole set is
  // refused.
  for (const EL_ByteRange range : {EL_ByteRange{91, 10}, EL_ByteRange{101, 1},
                                   EL_ByteRange{50, ~uint64_t(0)}, EL_ByteRange{~uint64_t(0), 2}}) {
    EL_RangePlan plan;
    EXPECT_FALSE(plan.Set(std::vector<EL_ByteRange>{{0, 1}, range}, 100)) << range.offset;
  }
}

TEST(RangePlanTest, KeepsTheRangeHeaderShortAndTheSpansPerRequestBounded) {
  // Ranges with numbers of 15 digits: about 32 characters each.
  const uint64_t size = uint64_t(1) << 50;
  std::vector<EL_ByteRange> ranges;
  for (uint64_t i = 0; i < 1000; ++i)
    ranges.push_back({size / 2 + i * 1000, 10});
  EL_RangePlan plan;
  ASSERT_TRUE(plan.Set(ranges, size));
  size_t spans = 0;
  size_t requests = 0;
  while (plan.pending() > 0) {
    const EL_RangeBatch batch = plan.Take(200, 0);
    ASSERT_FALSE(batch.spans.empty());
    EXPECT_LE(Value(batch).size(), EL_RangePlan::kMaxRangeValue);
    EXPECT_LE(batch.spans.size(), 200u);
    spans += batch.spans.size();
    ++requests;
  }
  EXPECT_EQ(spans, 1000u);
  // The header limit alone forces more requests than the total characters divided by
  // kMaxRangeValue.
  EXPECT_GT(requests, 1000u * 32 / EL_RangePlan::kMaxRangeValue);

  EL_RangePlan few;
  ASSERT_TRUE(few.Set(ranges, size));
  EXPECT_EQ(few.Take(3, 0).spans.size(), 3u);
  // A limit of 0 still yields one span, so a zero limit does not stall the plan.
  EXPECT_EQ(few.Take(0, 0).spans.size(), 1u);
}

TEST(RangePlanTest, AsksAgainOnlyWhatIsMissingAndNeverWhatIsInFlight) {
  EL_RangePlan plan;
  ASSERT_TRUE(plan.Set(std::vector<EL_ByteRange>{{0, 10}, {20, 10}, {40, 10}}, 100));
  // With a limit of 1 and no gap, the spans come out one at a time in order.
  EL_RangeBatch first = plan.Take(1, 0);
  ASSERT_EQ(Value(first), "bytes=0-9");
  EL_RangeBatch second = plan.Take(1, 0);
  ASSERT_EQ(Value(second), "bytes=20-29");
  // The gap would merge the first and the last piece, but the one between is in flight.
  plan.Delivered(first.members[0], 4);
  plan.Return(first);
  EXPECT_EQ(Value(plan.Take(128, 1000)), "bytes=4-9,40-49");

  // Once the piece between is back, one span covers them all, from the first missing byte.
  EL_RangePlan again;
  ASSERT_TRUE(again.Set(std::vector<EL_ByteRange>{{0, 10}, {20, 10}, {40, 10}}, 100));
  EL_RangeBatch all = again.Take(128, 0);
  // The first range is complete and 20-22 of the second arrived. That leaves two ranges pending,
  // and the gap of 1000 joins 23-29 with 40-49 into 23-49, asking for 30-39 in passing.
  again.Delivered(all.members[0], 10);
  again.Delivered(all.members[1], 3);
  again.Return(all);
  EXPECT_EQ(again.pending(), 2u);
  EXPECT_FALSE(again.complete());
  EL_RangeBatch rest = again.Take(128, 1000);
  EXPECT_EQ(Value(rest), "bytes=23-49");
  again.Delivered(rest.members[0], 7);
  again.Delivered(rest.members[1], 10);
  again.Return(rest);
  EXPECT_TRUE(again.complete());
  EXPECT_EQ(again.pending(), 0u);
}

} // namespace
