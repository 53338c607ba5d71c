#include "net/content_range.h"

#include <optional>

namespace {

// Decimal digits at the front of text, taken off it; nullopt when there are none or too many.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  // At most 19 digits keeps the value below 10^19, which fits in uint64_t without overflow.
  if (digits == 0 || digits > 19)
    return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i)
    value = value * 10 + uint64_t(text[i] - '0');
  text.remove_prefix(digits);
  return value;
}

} // namespace

std::optional<EL_ContentRange> ParseContentRange(std::string_view content_range) {
  constexpr std::string_view kUnit = "bytes";
  // The unit must be followed by a blank, so "bytes" alone or "bytes=0-1/2" is rejected.
  if (content_range.size() <= kUnit.size() || content_range[kUnit.size()] != ' ')
    return std::nullopt;
  // Only the letters fold: folding the blank as well would take a NUL byte for it.
  for (size_t i = 0; i < kUnit.size(); ++i)
    if ((content_range[i] | 0x20) != kUnit[i])
      return std::nullopt;
  std::string_view text = content_range.substr(kUnit.size());
  while (text.starts_with(' '))
    text.remove_prefix(1);
  EL_ContentRange range;
  const std::optional<uint64_t> first = TakeNumber(text);
  if (!first || !text.starts_with('-'))
    return std::nullopt;
  text.remove_prefix(1);
  const std::optional<uint64_t> last = TakeNumber(text);
  // An inverted range such as "bytes 5-3/10" is rejected.
  if (!last || !text.starts_with('/') || *last < *first)
    return std::nullopt;
  text.remove_prefix(1);
  range.first = *first;
  range.last = *last;
  // "*" means the total is unknown; range.total stays empty.
  if (text == "*")
    return range;
  range.total = TakeNumber(text);
  // Trailing text is rejected, and last must lie inside the file: "bytes 0-9/10" passes, "bytes
  // 0-10/10" fails.
  if (!range.total || !text.empty() || *last >= *range.total)
    return std::nullopt;
  return range;
}

bool IsRestOfFile(std::string_view content_range, uint64_t from, uint64_t length) {
  const std::optional<EL_ContentRange> range = ParseContentRange(content_range);
  return range && range->first == from && range->last - range->first + 1 == length &&
         (!range->total || range->last + 1 == *range->total);
}
