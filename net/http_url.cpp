/*
 * Splits a UTF-16 URL into scheme, host and path, builds the UTF-8 URL for libcurl from those
 * parts, percent-escapes a path byte by byte, and joins URL segments.
 */
#include "net/http_url.h"

#include "base/locale_strings.h"
#include "base/text.h"

bool SplitHttpUrl(std::u16string_view url, EL_HttpUrl& parts, EL_MessageList* messages) {
  // Reset first, so no field of an earlier value survives into the result.
  parts = EL_HttpUrl{};
  size_t host_start = 0;
  if (size_t mark = url.find(u"://"); mark != std::u16string_view::npos) {
    host_start = mark + 3;
    parts.scheme = std::u16string(url.substr(0, host_start));
    if (parts.scheme.size() == 7 && CompareTextNoCase(kNoLimit, parts.scheme, u"http://") == 0) {
      parts.https = false;
    } else if (parts.scheme.size() == 8 &&
               CompareTextNoCase(kNoLimit, parts.scheme, u"https://") == 0) {
      parts.https = true;
    } else {
      AddLocalizedError(messages, u"CHECK_PROTOCOL_ERROR", parts.scheme, u"http://");
      return false;
    }
  }
  size_t slash = url.find(u'/', host_start);
  if (slash != std::u16string_view::npos && slash != 0) {
    parts.host = std::u16string(url.substr(host_start, slash - host_start));
    parts.path = std::u16string(url.substr(slash));
  } else {
    parts.host = std::u16string(url.substr(host_start));
  }
  return true;
}

std::string MakeCurlUrl(const EL_HttpUrl& parts, std::string_view path_utf8) {
  std::string url = parts.https ? "https://" : "http://";
  url += WideToUtf8(parts.host);
  url += path_utf8;
  return url;
}

std::string EscapeUrlPath(std::u16string_view path) {
  static constexpr std::string_view kRawNever = "\"<>\\^`{|}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : WideToUtf8(path)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || kRawNever.find(c) != std::string_view::npos) {
      escaped += '%';
      // High nibble, then low: a blank (0x20) becomes "%20", and the UTF-8 bytes C3 A9 become
      // "%C3%A9".
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::u16string JoinUrl(std::u16string_view base, std::u16string_view name) {
  std::u16string joined(base);
  // Either separator counts as already present, so "a\" + "b" stays "a\b" while "a" + "b" becomes
  // "a/b".
  if (!joined.empty() && joined.back() != u'/' && joined.back() != u'\\')
    joined += u'/';
  joined += name;
  return joined;
}
