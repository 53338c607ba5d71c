/*
 * Parses skin attribute text without ever failing: each parser reads the longest valid leading
 * part and clamps or defaults the rest. Control-type names are compared through the shared ASCII
 * case-insensitive helper.
 */
#include "base/skin_values.h"

#include "base/text.h"

#include <climits>

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  // Only reached for a hex letter: OR with 0x20 makes 'A'-'F' lower case, so 'C' gives 12.
  return (c | 0x20) - 'a' + 10;
}

} // namespace

uint32_t ParseSkinColour(std::string_view text) {
  if (!text.empty())
    text.remove_prefix(1);
  uint64_t value = 0;
  for (char c : text) {
    if (!IsHexDigit(c))
      break;
    value = value * 16 + uint64_t(HexValue(c));
    if (value > UINT32_MAX)
      value = UINT32_MAX + uint64_t(1); // stays above the bound, whatever follows
  }
  const uint32_t rgb = value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
  const uint32_t red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
  // The byte order is swapped so that blue lands in the third byte: "#102030" reads as 0x102030
  // and returns 0x302010.
  return red + green * 256 + blue * 65536;
}

int32_t ParseSkinNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Saturating at INT32_MAX + 1 lets "-2147483648" reach INT32_MIN exactly, while the same
    // magnitude without a sign is cut back to INT32_MAX below.
    if (value > int64_t(INT32_MAX) + 1)
      value = int64_t(INT32_MAX) + 1;
  }
  value = negative ? -value : value;
  if (value > INT32_MAX)
    value = INT32_MAX;
  return int32_t(value);
}

EL_SkinControlType ParseSkinControlType(std::string_view text) {
  if (EqualsNoCase(text, "text"))
    return SKIN_CONTROL_TEXT;
  if (EqualsNoCase(text, "button"))
    return SKIN_CONTROL_BUTTON;
  if (EqualsNoCase(text, "gauge"))
    return SKIN_CONTROL_GAUGE;
  if (EqualsNoCase(text, "iframe"))
    return SKIN_CONTROL_IFRAME;
  return SKIN_CONTROL_NONE;
}
