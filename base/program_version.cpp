/*
 * Parses dotted decimal versions into their parts and compares two of them part by part; the
 * running version comes from the build's OSTREL_PROGRAM_VERSION.
 */
#include "base/program_version.h"

#include <algorithm>

namespace {

constexpr size_t kMaxParts = 8;
// Nine digits stay below 10^9, so each part fits a uint32_t and the digit accumulation cannot
// overflow.
constexpr size_t kMaxDigits = 9;

} // namespace

std::string_view ProgramVersion() {
  return OSTREL_PROGRAM_VERSION;
}

std::optional<std::vector<uint32_t>> ParseDottedVersion(std::string_view text) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  for (;;) {
    // npos becomes text.size(), so the last part runs to the end of the text.
    const size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty() || part.size() > kMaxDigits || (part.size() > 1 && part[0] == '0') ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    uint32_t value = 0;
    for (char c : part)
      value = value * 10 + uint32_t(c - '0');
    parts.push_back(value);
    // Checked after the push, so a ninth part fails: "1.2.3.4.5.6.7.8.9" is refused.
    if (parts.size() > kMaxParts)
      return std::nullopt;
    if (dot == text.size())
      return parts;
    start = dot + 1;
  }
}

bool IsVersionAbove(std::string_view candidate, std::string_view running) {
  const std::optional<std::vector<uint32_t>> a = ParseDottedVersion(candidate);
  const std::optional<std::vector<uint32_t>> b = ParseDottedVersion(running);
  if (!a || !b)
    return false;
  for (size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
    const uint32_t x = i < a->size() ? (*a)[i] : 0;
    const uint32_t y = i < b->size() ? (*b)[i] : 0;
    if (x != y)
      return x > y;
  }
  return false;
}
