/*
 * Counts byte values in fixed windows placed from the declared stream size, as chunks arrive in
 * order, and judges the stream random only when every window filled and scored high; positions
 * come from the running total of bytes passed to Update.
 */
#include "tools/publish_entropy.h"

#include <algorithm>
#include <cmath>

EntropySampler::EntropySampler(uint64_t file_size) {
  if (file_size < kEntropySampleLength)
    return;
  // For a 1 MiB file last_start is 983040, so the four windows start at 0, 327680, 655360 and
  // 983040.
  const uint64_t last_start = file_size - kEntropySampleLength;
  samples_.resize(kEntropySamples);
  for (int i = 0; i < kEntropySamples; ++i)
    samples_[i].start = last_start * i / (kEntropySamples - 1);
}

void EntropySampler::Update(std::span<const uint8_t> data) {
  const uint64_t begin = position_, end = position_ + data.size();
  position_ = end;
  for (Sample& sample : samples_) {
    // from and to clip this chunk to the window, and data is indexed relative to the chunk's
    // start; a chunk outside the window gives an empty range and counts nothing.
    const uint64_t from = std::max(begin, sample.start);
    const uint64_t to = std::min(end, sample.start + kEntropySampleLength);
    for (uint64_t at = from; at < to; ++at)
      ++sample.counts[data[at - begin]];
    if (from < to)
      sample.seen += to - from;
  }
}

bool EntropySampler::LooksRandom() const {
  return !samples_.empty() && std::all_of(samples_.begin(), samples_.end(), [](const Sample& s) {
    return s.seen == kEntropySampleLength && ByteEntropy(s.counts) > kRandomLooking;
  });
}

double ByteEntropy(const std::array<uint32_t, 256>& counts) {
  uint64_t total = 0;
  for (uint32_t count : counts)
    total += count;
  double bits = 0;
  for (uint32_t count : counts)
    if (count != 0) {
      const double p = double(count) / double(total);
      bits -= p * std::log2(p);
    }
  return bits;
}
