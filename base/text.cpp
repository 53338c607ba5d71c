// Bounded copies, comparisons, path helpers, number parsing and percent-encoding.
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// At most capacity - 1 units of text; a cut never leaves half of a surrogate pair at the end.
std::u16string_view Bounded(std::u16string_view text, size_t capacity) {
  // A capacity of 0 or 1 leaves no room. With capacity 5 the room is 4 units; when the fourth unit
  // is a high surrogate whose low half would fall outside, n drops to 3 so the pair goes whole.
  const size_t room = capacity == 0 ? 0 : capacity - 1;
  if (text.size() <= room)
    return text;
  size_t n = room;
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
    --n;
  return text.substr(0, n);
}

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

template <typename CharT> bool IsTrimmed(CharT c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <typename CharT> char16_t FoldLower(CharT c) {
  return AsciiLower(static_cast<char16_t>(c));
}

// Value of a digit in bases up to 36, or 99 for anything else.
int DigitValue(uint32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z')
    return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z')
    return static_cast<int>(c - 'A' + 10);
  return 99;
}

// Sign and magnitude of the leading number; the magnitude saturates just above limit.
template <typename CharT>
uint64_t ParseMagnitude(std::basic_string_view<CharT> text, int base, uint64_t limit,
                        bool* negative) {
  *negative = false;
  if (base < 2 || base > 36)
    return 0;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    *negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(static_cast<std::make_unsigned_t<CharT>>(text[i]));
    if (d >= base)
      break;
    value = value * base + d;
    if (value > limit)
      value = limit + 1; // saturated; keeps the multiplication far from overflow
  }
  return value;
}

bool IsKeptInUrl(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
    return true;
  switch (c) {
  case '!':
  case '$':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '-':
  case '.':
  case '/':
  case ';':
  case '_':
  case '`':
  case 0x7F:
    return true;
  default:
    return false;
  }
}

} // namespace

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  return true;
}

// Bounded copy/append/format -------------------------------------------------------------------

std::u16string& AppendText(std::u16string& dest, std::u16string_view source, size_t capacity) {
  // room is what dest may hold in all, and Bounded counts a terminator, hence the + 1. With
  // capacity 10 and a dest of 6 units, Bounded gets 4 and at most 3 units are appended. A dest
  // already at or past room is returned unchanged, not shortened.
  const size_t room = capacity == 0 ? 0 : capacity - 1;
  if (dest.size() >= room)
    return dest;
  dest += Bounded(source, room - dest.size() + 1);
  return dest;
}

int FormatTextArgs(std::u16string& dest, size_t capacity, std::u16string_view format,
                   const EL_FormatArgs& args) {
  // The whole text is formatted first so that a cut can be detected: a cut leaves dest shorter
  // than full, and the cut text stays in dest while -1 is returned.
  const std::u16string full = FormatArgs(format, args);
  dest.assign(Bounded(full, capacity));
  return dest.size() == full.size() ? static_cast<int>(dest.size()) : -1;
}

// Comparisons ----------------------------------------------------------------------------------

int CompareTextNoCase(size_t count, std::u16string_view a, std::u16string_view b) {
  // A unit past the end of a view reads as 0, so "ab" against "abc" gives 0 - 'c'. A 0 reached in
  // both ends the comparison as equal, and a count of 0 compares nothing and gives 0.
  for (size_t i = 0; i < count; ++i) {
    const char16_t ca = FoldLower(i < a.size() ? a[i] : u'\0');
    const char16_t cb = FoldLower(i < b.size() ? b[i] : u'\0');
    if (ca != cb)
      return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == 0)
      return 0;
  }
  return 0;
}

bool HasLzSuffix(std::u16string_view text) {
  return text.size() >= 3 && CompareTextNoCase(3, text.substr(text.size() - 3), u".lz") == 0;
}

int CompareNarrowText(std::string_view a, std::string_view b) {
  // A byte past the end reads as 0, but only the end of both views stops the loop, so an embedded
  // 0 does not end the comparison and "a" followed by a 0 byte equals "a".
  for (size_t i = 0;; ++i) {
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (ca != cb)
      return static_cast<int>(ca) - static_cast<int>(cb);
    if (i >= a.size() && i >= b.size())
      return 0;
  }
}

bool StartsWithHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 16;
}

bool HexToBytes(std::string_view hex, std::span<uint8_t> out) {
  if (hex.size() != out.size() * 2)
    return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high > 15 || low > 15)
      return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string BytesToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// Paths ----------------------------------------------------------------------------------------

std::optional<size_t> FindLastSeparator(std::u16string_view path) {
  // The loop never looks at index 0, so a separator there is not found: for "/file", SplitPath
  // gives an empty folder and "/file" as the file.
  for (size_t i = path.size(); i > 1; --i)
    if (IsSeparator(path[i - 1]))
      return i - 1;
  return std::nullopt;
}

bool SplitPath(std::u16string* folder, std::u16string_view path, std::u16string* file) {
  // Succeeds whenever a destination is given, separator or not. "a/b/c" gives folder "a/b" and
  // file "c", with the separator itself in neither.
  if (!folder && !file)
    return false;
  const auto sep = FindLastSeparator(path);
  if (folder)
    folder->assign(sep ? path.substr(0, *sep) : std::u16string_view());
  if (file)
    file->assign(sep ? path.substr(*sep + 1) : path);
  return true;
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view file) {
  std::u16string out(folder);
  if (!out.empty() && !IsSeparator(out.back()))
    out.push_back(u'/');
  out += file;
  return out;
}

bool NormalizeBackslashes(std::u16string& path) {
  std::u16string out;
  out.reserve(path.size());
  // Each separator is written as "/". From position 2 on, one that follows a "/" already written
  // is dropped: "a//b" becomes "a/b", while a path starting with two separators keeps both.
  for (size_t i = 0; i < path.size(); ++i) {
    if (!IsSeparator(path[i])) {
      out.push_back(path[i]);
      continue;
    }
    // A leading pair stays: it may name a network share.
    if (i >= 2 && !out.empty() && out.back() == u'/')
      continue;
    out.push_back(u'/');
  }
  const bool changed = out != path;
  path = std::move(out);
  return changed;
}

void ToForwardSlashes(std::u16string& path) {
  for (char16_t& c : path)
    if (c == u'\\')
      c = u'/';
}

// Trimming and narrow text ---------------------------------------------------------------------

std::u16string TrimTrailingSpace(std::u16string_view text, size_t capacity) {
  // Bounding comes before trimming, so blanks that the cut leaves at the end are removed too.
  std::u16string_view view = Bounded(text, capacity);
  while (!view.empty() && IsTrimmed(view.back()))
    view.remove_suffix(1);
  return std::u16string(view);
}

std::string TrimNarrowText(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front()))
    text.remove_prefix(1);
  // The 255-byte cut falls between the two trims: leading blanks do not use up the 255, and blanks
  // left at the cut are still removed.
  text = text.substr(0, 255);
  while (!text.empty() && IsTrimmed(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

std::optional<size_t> FindColon(std::string_view text) {
  const size_t pos = text.find(':');
  if (pos == std::string_view::npos)
    return std::nullopt;
  return pos;
}

// Numbers --------------------------------------------------------------------------------------

namespace {

template <typename CharT> int32_t ParseSigned(std::basic_string_view<CharT> text, int base) {
  bool negative = false;
  // limit is 2^31, and ParseMagnitude saturates at 2^31 + 1. Any magnitude of 2^31 or more gives
  // INT32_MIN with a minus and INT32_MAX without one, so "-2147483648" reads exactly.
  const uint64_t limit = 0x80000000ull;
  const uint64_t value = ParseMagnitude(text, base, limit, &negative);
  if (negative)
    return value >= limit ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(value);
  return value >= limit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}

} // namespace

int32_t ParseInt(std::u16string_view text, int base) {
  return ParseSigned(text, base);
}

int32_t ParseNarrowDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  return ParseSigned(text.substr(i), 10);
}

int32_t ParseIntAuto(std::u16string_view text) {
  // A sign before the prefix is not recognised: "-0x10" is read as decimal and stops at the x,
  // giving 0, while "0x-10" gives -16.
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
    return ParseInt(text.substr(2), 16);
  return ParseInt(text, 10);
}

double ParseFloat(std::u16string_view text) {
  // Copy the recognised number into plain ASCII and let from_chars do the exact rounding; it is
  // independent of the C locale's decimal point.
  std::string number;
  size_t i = 0;
  // Appends the run of decimal digits at i to into, moves i past it and returns its length.
  auto digits = [&](std::string& into) {
    size_t n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++n)
      into.push_back(static_cast<char>(text[i]));
    return n;
  };
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
    negative = text[i++] == u'-';
  std::string whole, fraction, exponent;
  const size_t whole_digits = digits(whole);
  bool point = false;
  if (i < text.size() && text[i] == u'.') {
    point = true;
    ++i;
    digits(fraction);
  }
  // A digit is needed before or after the point. "", "-", "." and " 5" give 0.0, since no leading
  // blanks are skipped, while ".5" and "5." are read.
  if (whole_digits == 0 && (!point || fraction.empty()))
    return 0.0;
  bool exp_negative = false;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    const size_t mark = i++;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
      exp_negative = text[i++] == u'-';
    // An "e" without digits is left unread, so "2e" and "2e+" read as 2.
    if (digits(exponent) == 0)
      i = mark;
  }
  // The ASCII copy always has digits on both sides of the point: "5" becomes "5.0" and ".5e3"
  // becomes "0.5e3", which from_chars reads in its default general format.
  number = (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction);
  if (!exponent.empty())
    number += std::string("e") + (exp_negative ? "-" : "") + exponent;
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: tell the two apart by the decimal magnitude.
    const size_t lead = whole.find_first_not_of('0');
    // magnitude counts the whole-part digits from the first non-zero one (-1 when there is none),
    // plus the exponent capped at 10^9 so it cannot overflow. "1e400" gives 401 and infinity;
    // "0.1e-400" gives -401 and 0.
    long long magnitude =
        lead == std::string::npos ? -1 : static_cast<long long>(whole.size() - lead);
    if (!exponent.empty()) {
      long long e = 0;
      for (const char d : exponent)
        e = std::min(e * 10 + (d - '0'), 1000000000ll);
      magnitude += exp_negative ? -e : e;
    }
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  // The sign goes on last, so "-1e400" gives negative infinity and "-0" gives -0.0.
  return negative ? -value : value;
}

uint32_t ParseNarrowInt(std::string_view text, int base) {
  bool negative = false;
  // The magnitude is clamped to 2^32 - 1 and then negated modulo 2^32: "-1" gives 0xFFFFFFFF and
  // "-4294967296" gives 1.
  const uint64_t limit = 0xFFFFFFFFull;
  uint64_t value = ParseMagnitude(text, base, limit, &negative);
  if (value > limit)
    value = limit;
  const auto result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

// Percent-encoding -----------------------------------------------------------------------------

size_t UrlEncode(std::string_view bytes, std::u16string& dest, size_t capacity) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  dest.clear();
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // dest starts empty and never grows past capacity, so left cannot wrap. An escape is written
    // whole or not at all: with capacity 4, "a b" gives "a%20" and 4, the "b" finding no room.
    const size_t left = capacity - dest.size();
    if (IsKeptInUrl(c)) {
      if (left < 1)
        break;
      dest.push_back(c);
    } else {
      if (left < 3)
        break;
      dest.push_back(u'%');
      dest.push_back(kHex[c >> 4]);
      dest.push_back(kHex[c & 0xF]);
    }
  }
  return dest.size();
}

std::u16string UrlEncode(std::string_view bytes) {
  std::u16string out;
  UrlEncode(bytes, out, kNoLimit);
  return out;
}

std::optional<uint64_t> ParseStrictDecimal(std::string_view text) {
  // Nineteen digits stay below 10^19, under the 64-bit maximum, so the loop cannot overflow; a
  // 20-digit number is refused even where it would fit.
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}
