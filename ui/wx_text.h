// Between the program's UTF-16 texts and wxString, for the window code (app/ and ui/).
#pragma once

#include "base/text.h"

#include <wx/string.h>

#include <string>
#include <string_view>

inline wxString ToWx(std::u16string_view text) {
  const std::string utf8 = WideToUtf8(text);
  return wxString::FromUTF8(utf8.data(), utf8.size());
}

inline std::u16string FromWx(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return Utf8ToWide(std::string_view(utf8.data(), utf8.length()));
}
