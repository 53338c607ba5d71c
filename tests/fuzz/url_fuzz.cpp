// URL splitting and the two path escapes: the parts of an accepted URL put back together are
// the URL, an escaped path holds only bytes that travel raw, and unescaping gives the path back.
#include "base/text.h"
#include "fuzz_support.h"
#include "net/http_url.h"

#include <string>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Undoes "%XX" (upper-case hex, as both escapes write it); other bytes stay.
std::string Unescape(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      FUZZ_CHECK(i + 2 < text.size());
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      FUZZ_CHECK(high >= 0 && low >= 0);
      bytes += char(high * 16 + low);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes per UTF-16 unit, so any unit (lone surrogates included) can occur.
  std::u16string url(size / 2, u'\0');
  for (size_t i = 0; i < url.size(); ++i)
    url[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);

  EL_HttpUrl parts;
  EL_MessageList messages;
  if (SplitHttpUrl(url, parts, &messages)) {
    FUZZ_CHECK(!messages.HasErrors());
    FUZZ_CHECK(parts.scheme + parts.host + parts.path == url);
    FUZZ_CHECK(parts.path.empty() || parts.path[0] == u'/');
    FUZZ_CHECK(parts.host.find(u'/') == std::u16string::npos || parts.path.empty());
    FUZZ_CHECK(parts.scheme.empty() || parts.scheme.ends_with(u"://"));
    const std::string curl_url = MakeCurlUrl(parts, EscapeUrlPath(parts.path));
    FUZZ_CHECK(curl_url.starts_with(parts.https ? "https://" : "http://"));
  } else {
    FUZZ_CHECK(messages.HasErrors());
  }

  // The document escape: nothing that cannot travel raw is left, and it is lossless.
  const std::string raw_path = WideToUtf8(url);
  const std::string document_path = EscapeUrlPath(url);
  for (char c : document_path) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte < 0x7F);
    FUZZ_CHECK(std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos);
  }
  // "%" stays as written, so undoing the escape is only exact for a path without one.
  if (raw_path.find('%') == std::string::npos)
    FUZZ_CHECK(Unescape(document_path) == raw_path);

  // The file escape keeps only its fixed set and is always lossless; a capacity is never passed.
  const std::u16string file_path = UrlEncode(raw_path);
  for (char16_t unit : file_path)
    FUZZ_CHECK(unit < 0x80);
  FUZZ_CHECK(Unescape(WideToUtf8(file_path)) == raw_path);
  std::u16string limited;
  const size_t capacity = size % 97;
  FUZZ_CHECK(UrlEncode(raw_path, limited, capacity) <= capacity);
  FUZZ_CHECK(limited.size() <= capacity);
  FUZZ_CHECK(file_path.starts_with(limited));
  return 0;
}
