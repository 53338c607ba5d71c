// The UTF-8 / UTF-16 conversions: they stop at the first malformed sequence and never write past
// a capacity, the counting form agrees with the converting one, well-formed text survives the
// round trip both ways, and a path's bytes survive it whatever they are.
#include "base/text.h"
#include "fuzz_support.h"

#include <string>

namespace {

bool IsWellFormedUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return false;
      ++i;
    } else if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = ostrel::fuzz::AsText(data, size);

  // Bytes as UTF-8: what converts is a prefix of the input, and converts back to itself.
  const std::u16string wide = Utf8ToWide(bytes);
  FUZZ_CHECK(IsWellFormedUtf16(wide));
  const std::string back = WideToUtf8(wide);
  FUZZ_CHECK(bytes.starts_with(back));
  FUZZ_CHECK(Utf8ToWide(back) == wide);
  FUZZ_CHECK(Utf8ToWide(bytes, nullptr, 0) == wide.size());
  FUZZ_CHECK(WideToUtf8(nullptr, wide, 0) == back.size());

  // A capacity is never passed, and what fits is the start of the whole conversion.
  const size_t capacity = size % 61;
  std::u16string limited;
  FUZZ_CHECK(Utf8ToWide(bytes, &limited, capacity) <= capacity);
  FUZZ_CHECK(limited.size() <= capacity && wide.starts_with(limited));
  std::string narrow;
  FUZZ_CHECK(WideToUtf8(&narrow, wide, capacity) <= capacity);
  FUZZ_CHECK(narrow.size() <= capacity && back.starts_with(narrow));
  // Cut only between whole characters: the cut text converts back to the start of the text.
  FUZZ_CHECK(wide.starts_with(Utf8ToWide(narrow)));

  // Paths keep every byte: bytes to wide text and back to the system are the same bytes.
  const std::u16string path_text = PathBytesToWide(bytes);
  FUZZ_CHECK(ToPath(path_text).native() == bytes);
  FUZZ_CHECK(FromPath(ToPath(path_text)) == path_text);
  if (back.size() == bytes.size()) {
    FUZZ_CHECK(path_text == wide); // well-formed text reads the same either way
  }

  // The same bytes as UTF-16 units: well-formed text makes the round trip whole; any text
  // converts without reading or writing out of bounds.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
  const std::string encoded = WideToUtf8(units);
  if (IsWellFormedUtf16(units)) {
    FUZZ_CHECK(Utf8ToWide(encoded) == units);
    FUZZ_CHECK(FromPath(ToPath(units)) == units);
  }
  std::u16string ansi;
  FUZZ_CHECK(AnsiToWide(encoded, &ansi, capacity) <= capacity && ansi.size() <= capacity);
  std::string ansi_back;
  FUZZ_CHECK(WideToAnsi(units, capacity, &ansi_back) <= capacity && ansi_back.size() <= capacity);
  return 0;
}
