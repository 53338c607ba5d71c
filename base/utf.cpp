// Conversions between UTF-8 and UTF-16, and the path conversions for system calls.
#include "base/text.h"

namespace {

// Trail bytes announced by a lead byte; values above 3 are never well-formed.
int TrailCount(unsigned char lead) {
  if (lead < 0xC0)
    return 0;
  if (lead < 0xE0)
    return 1;
  if (lead < 0xF0)
    return 2;
  if (lead < 0xF8)
    return 3;
  if (lead < 0xFC)
    return 4;
  return 5;
}

bool WellFormed(const unsigned char* s, int trail) {
  const unsigned char lead = s[0];
  if (trail > 3 || (lead >= 0x80 && lead <= 0xC1) || lead > 0xF4)
    return false;
  for (int i = 1; i <= trail; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF)
      return false;
  if (lead == 0xE0 && s[1] < 0xA0)
    return false;
  if (lead == 0xED && s[1] > 0x9F)
    return false;
  if (lead == 0xF0 && s[1] < 0x90)
    return false;
  if (lead == 0xF4 && s[1] > 0x8F)
    return false;
  return true;
}

uint32_t Decode(const unsigned char* s, int trail) {
  static constexpr unsigned char kLeadMask[] = {0xFF, 0x1F, 0x0F, 0x07};
  uint32_t cp = s[0] & kLeadMask[trail];
  for (int i = 1; i <= trail; ++i)
    cp = (cp << 6) | (s[i] & 0x3F);
  return cp;
}

// Appends the UTF-8 form of cp (at most 4 bytes) to out; returns the byte count.
size_t Encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool IsHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

enum class LoneSurrogate {
  EncodeExceptTrailingHigh, // WideToUtf8
  Stop,                     // WideToAnsi: a lone surrogate has no valid UTF-8 form
  EncodeAll,                // ToPath: a path must never lose a unit
};

size_t WideToUtf8Impl(std::string* dest, std::u16string_view text, size_t capacity,
                      LoneSurrogate lone) {
  if (dest)
    dest->clear();
  size_t written = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHigh(text[i]) || IsLow(text[i])) {
      if (lone == LoneSurrogate::Stop)
        break;
      if (lone == LoneSurrogate::EncodeExceptTrailingHigh && IsHigh(text[i]) &&
          i + 1 == text.size())
        break;
    }
    char bytes[4];
    const size_t n = Encode(cp, bytes);
    if (dest) {
      if (capacity == 0 || n > capacity - 1 - written)
        break;
      dest->append(bytes, n);
    }
    written += n;
  }
  return written;
}

} // namespace

size_t Utf8ToWide(std::string_view utf8, std::u16string* dest, size_t capacity) {
  if (dest)
    dest->clear();
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  size_t units = 0;
  for (size_t i = 0; i < size;) {
    const int trail = TrailCount(s[i]);
    if (static_cast<size_t>(trail) >= size - i)
      break;
    if (!WellFormed(s + i, trail))
      break;
    uint32_t cp = Decode(s + i, trail);
    const size_t need = cp > 0xFFFF ? 2 : 1;
    if (dest) {
      // Room for the unit(s) and the terminator of the fixed buffer.
      if (capacity < units || capacity - units < need + 1)
        break;
      if (cp > 0xFFFF) {
        cp -= 0x10000;
        dest->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        dest->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        dest->push_back(cp >= 0xD800 && cp <= 0xDFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
      }
    }
    units += need;
    i += trail + 1;
  }
  return units;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  Utf8ToWide(utf8, &out, kNoLimit);
  return out;
}

size_t WideToUtf8(std::string* dest, std::u16string_view text, size_t capacity) {
  return WideToUtf8Impl(dest, text, capacity, LoneSurrogate::EncodeExceptTrailingHigh);
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  WideToUtf8(&out, text, kNoLimit);
  return out;
}

size_t AnsiToWide(std::string_view text, std::u16string* dest, size_t capacity) {
  return Utf8ToWide(text, dest, capacity);
}

std::u16string AnsiToWide(std::string_view text) {
  return Utf8ToWide(text);
}

size_t WideToAnsi(std::u16string_view text, size_t capacity, std::string* dest) {
  return WideToUtf8Impl(dest, text, capacity, LoneSurrogate::Stop);
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  WideToAnsi(text, kNoLimit, &out);
  return out;
}

// A path must name the same file after a round trip, so neither direction may stop early and
// silently shorten it (that could point at the parent folder), nor replace a byte (that names
// another file). A byte that is not part of well-formed UTF-8 becomes a lone low surrogate
// U+DC80..U+DCFF and back, as Python does for file names; no well-formed text yields those
// units, so the mapping is lossless both ways. Other units without a UTF-8 form are kept as their
// 3-byte encodings.
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsEscapedByte(char16_t unit) {
  return unit >= 0xDC80 && unit <= 0xDCFF;
}

} // namespace

std::filesystem::path ToPath(std::u16string_view text) {
  std::string bytes;
  std::string piece;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // A low surrogate after a high one is half of a pair, not an escaped byte.
    const bool escaped =
        i < text.size() && IsEscapedByte(text[i]) && !(i > start && IsHigh(text[i - 1]));
    if (i < text.size() && !escaped)
      continue;
    WideToUtf8Impl(&piece, text.substr(start, i - start), kNoLimit, LoneSurrogate::EncodeAll);
    bytes += piece;
    if (escaped)
      bytes += static_cast<char>(text[i] - kEscapeBase);
    start = i + 1;
  }
  return std::filesystem::path(bytes);
}

std::u16string FromPath(const std::filesystem::path& path) {
  return PathBytesToWide(path.native());
}

std::u16string PathBytesToWide(std::string_view bytes) {
  std::u16string out;
  std::u16string part;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    // The longest well-formed run from i, then the byte that stopped it, escaped.
    size_t end = i;
    while (end < bytes.size()) {
      const int trail = TrailCount(s[end]);
      if (static_cast<size_t>(trail) >= bytes.size() - end || !WellFormed(s + end, trail))
        break;
      end += trail + 1;
    }
    Utf8ToWide(bytes.substr(i, end - i), &part, kNoLimit);
    out += part;
    if (end < bytes.size()) {
      out.push_back(static_cast<char16_t>(kEscapeBase + s[end]));
      ++end;
    }
    i = end;
  }
  return out;
}
