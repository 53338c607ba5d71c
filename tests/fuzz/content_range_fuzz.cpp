// The Content-Range check of a resumed download: it accepts only "bytes START-END/TOTAL" (or
// "/*") that is exactly the rest of the file from the asked position, and every such range.
#include "fuzz_support.h"
#include "net/content_range.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace {

// The decimal numbers of text in order (runs of at most 19 digits, leading zeros allowed).
std::vector<uint64_t> Numbers(std::string_view text) {
  std::vector<uint64_t> numbers;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      value = value * 10 + uint64_t(text[i] - '0');
    FUZZ_CHECK(digits <= 19);
    numbers.push_back(value);
  }
  return numbers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint64_t from = input.ConsumeIntegral<uint64_t>();
  const uint64_t length = input.ConsumeIntegral<uint64_t>();
  const std::string range = input.ConsumeRemainingBytesAsString();

  if (IsRestOfFile(range, from, length)) {
    // Only the unit's letters, blanks, digits and the separators can make up an accepted range.
    FUZZ_CHECK(range.find_first_not_of("bytesBYTES 0123456789-/*") == std::string::npos);
    FUZZ_CHECK(length >= 1 && from + length - 1 >= from); // a range of at least one byte
    // Its numbers, in order, are the asked position, the last byte and (unless "*") the size.
    const std::vector<uint64_t> numbers = Numbers(range);
    FUZZ_CHECK(numbers.size() == (range.ends_with("/*") ? 2u : 3u));
    FUZZ_CHECK(numbers[0] == from && numbers[1] == from + length - 1);
    FUZZ_CHECK(numbers.size() == 2 || numbers[2] == from + length);
  }

  // The forms a server writes for the rest of the file are accepted, and the same range from
  // another position is not.
  if (length >= 1 && from <= UINT64_MAX / 2 && length <= UINT64_MAX / 4) {
    const std::string first = std::to_string(from);
    const std::string last = std::to_string(from + length - 1);
    const std::string rest = "bytes " + first + "-" + last + "/";
    if (last.size() <= 19) {
      FUZZ_CHECK(IsRestOfFile(rest + std::to_string(from + length), from, length) ==
                 (std::to_string(from + length).size() <= 19));
      FUZZ_CHECK(IsRestOfFile(rest + "*", from, length));
      FUZZ_CHECK(!IsRestOfFile(rest + "*", from + 1, length));
      std::string with_nul = rest + "*";
      with_nul[5] = '\0';
      FUZZ_CHECK(!IsRestOfFile(with_nul, from, length));
    }
  }
  return 0;
}
