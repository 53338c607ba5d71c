// The attribute values of "skin.xml" that the launcher's skin and the publisher's skin check both
// read: control types, colours and numbers. Text only, no GUI; any thread.
#pragma once

#include <cstdint>
#include <string_view>

enum EL_SkinControlType : int32_t {
  SKIN_CONTROL_TEXT = 0,
  SKIN_CONTROL_BUTTON = 1,
  SKIN_CONTROL_GAUGE = 2,
  SKIN_CONTROL_IFRAME = 3,
  SKIN_CONTROL_NONE = 4, // an unknown type; such a control is never stored
};

// "text", "button", "gauge" or "iframe" in any letter case; SKIN_CONTROL_NONE otherwise.
EL_SkinControlType ParseSkinControlType(std::string_view text);

// "#rrggbb" into red in the low byte, green in the second, blue in the third. The first character
// is skipped unread and the digits end at the first non-hex character; a number too large for
// 32 bits reads as all ones.
uint32_t ParseSkinColour(std::string_view text);

// The leading decimal integer as "%d" reads it (leading blanks and a sign allowed); 0 when the
// text does not begin with a number. Clamped to the 32-bit range.
int32_t ParseSkinNumber(std::string_view text);
