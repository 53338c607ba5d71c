// The formatter with hostile formats and arguments: it never reads an argument it was not given
// (a format without arguments comes back with its placeholders as they stand), its output is
// bounded by the format and the arguments whatever widths the format names, and text without
// placeholders comes back unchanged.
#include "base/format.h"
#include "base/text.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

// The formatter clamps widths and precisions to 4096; a number needs at most a few hundred
// characters more (the digits of the largest double, sign and exponent).
constexpr size_t kMostPerPlaceholder = 2 * 4096 + 400;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  EL_FormatArgs args;
  size_t longest_text = 0;
  const int count = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      args.emplace_back(input.ConsumeIntegral<long long>());
      break;
    case 1:
      args.emplace_back(input.ConsumeIntegral<unsigned long long>());
      break;
    case 2:
      args.emplace_back(input.ConsumeFloatingPoint<double>());
      break;
    default: {
      const std::string text = input.ConsumeRandomLengthString(64);
      args.emplace_back(std::string_view(text));
      longest_text = std::max(longest_text, text.size());
      break;
    }
    }
  }
  const std::string format = input.ConsumeRemainingBytesAsString();
  const std::u16string wide_format = Utf8ToWide(format);
  const size_t placeholders = size_t(std::count(format.begin(), format.end(), '%'));

  const std::u16string out = FormatArgs(wide_format, args);
  FUZZ_CHECK(out.size() <=
             wide_format.size() + placeholders * (kMostPerPlaceholder + longest_text));
  const std::string narrow = FormatNarrowArgs(format, args);
  FUZZ_CHECK(narrow.size() <=
             format.size() + placeholders * (kMostPerPlaceholder + 4 * longest_text));

  // Without arguments every placeholder stays as it stands ("%%" gives "%").
  FUZZ_CHECK(FormatArgs(wide_format, {}).size() <= wide_format.size());
  if (wide_format.find(u'%') == std::u16string::npos) {
    FUZZ_CHECK(out == wide_format);
  }
  return 0;
}
