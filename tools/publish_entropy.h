// Whether a file looks compressed or encrypted as a whole, judged from the byte-value entropy of
// a few samples spread over it, fed as the file streams past so the copy reads it once. Such a
// file changes almost everywhere when its content changes a little, so chunks cannot be reused
// between releases. One object watches one stream on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint64_t kEntropySampleLength = 64 * 1024;
inline constexpr int kEntropySamples = 4;
// Random bytes give 7.997 bits per byte over 64 KiB; text gives about 4.5, machine code about 6.
inline constexpr double kRandomLooking = 7.9;

class EntropySampler {
public:
  // file_size is the length of the stream to come. Samples start at the front, end at the back
  // and spread evenly between; they overlap on a file shorter than all of them together.
  explicit EntropySampler(uint64_t file_size);

  // The next bytes of the stream.
  void Update(std::span<const uint8_t> data);

  // True when every sample was seen whole and is above kRandomLooking. A file shorter than one
  // sample gives too few bytes for a verdict: false.
  bool LooksRandom() const;

private:
  struct Sample {
    uint64_t start = 0;
    uint64_t seen = 0;
    std::array<uint32_t, 256> counts{};
  };
  std::vector<Sample> samples_;
  uint64_t position_ = 0;
};

// Bits per byte of the byte values counted.
double ByteEntropy(const std::array<uint32_t, 256>& counts);
