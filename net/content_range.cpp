#include "net/content_range.h"

#include <optional>

namespace {

// Decimal digits at the front of text, taken off it; nullopt when there are none or too many.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits == 0 || digits > 19)
    return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i)
    value = value * 10 + uint64_t(text[i] - '0');
  text.remove_prefix(digits);
  return value;
}

} // namespace

bool IsRestOfFile(std::string_view content_range, uint64_t from, uint64_t length) {
  constexpr std::string_view kUnit = "bytes";
  if (content_range.size() <= kUnit.size() || content_range[kUnit.size()] != ' ')
    return false;
  // Only the letters fold: folding the blank as well would take a NUL byte for it.
  for (size_t i = 0; i < kUnit.size(); ++i)
    if ((content_range[i] | 0x20) != kUnit[i])
      return false;
  std::string_view text = content_range.substr(kUnit.size());
  while (text.starts_with(' '))
    text.remove_prefix(1);
  const std::optional<uint64_t> start = TakeNumber(text);
  if (!start || !text.starts_with('-'))
    return false;
  text.remove_prefix(1);
  const std::optional<uint64_t> end = TakeNumber(text);
  if (!end || !text.starts_with('/'))
    return false;
  text.remove_prefix(1);
  if (*start != from || *end < *start || *end - *start + 1 != length)
    return false;
  if (text == "*")
    return true;
  const std::optional<uint64_t> total = TakeNumber(text);
  return total && text.empty() && *end + 1 == *total;
}
