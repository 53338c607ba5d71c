// Splits the URLs the launcher is given into scheme, host and path, and builds the URL libcurl
// is asked for. Only "http://" and "https://" (any letter case) are accepted; a URL without
// "://" is plain HTTP. A port written after the host ("127.0.0.1:8080") is used as the port.
#pragma once

#include "base/message_list.h"

#include <string>
#include <string_view>

struct EL_HttpUrl {
  // As written, with its "://" (empty when the URL had none).
  std::u16string scheme;
  bool https = false;
  // The text between the scheme and the first "/" of the path, port included. Messages name it.
  std::u16string host;
  // From the first "/" after the host to the end, query included; empty when there is none.
  std::u16string path;
};

// Splits url. A scheme other than http/https adds "CHECK_PROTOCOL_ERROR" (the scheme found,
// "http://") and returns false.
bool SplitHttpUrl(std::u16string_view url, EL_HttpUrl& parts, EL_MessageList* messages);

// base, then "/" unless base is empty or already ends in "/" or "\", then name. A URL always
// takes "/", whatever the local path separator is (JoinPath inserts that one instead).
std::u16string JoinUrl(std::u16string_view base, std::u16string_view name);

// path (with its query) as UTF-8 where every byte that cannot travel raw in a URL is
// percent-encoded: controls, the blank, " < > \ ^ ` { | } and every byte from 0x7F up. The
// reserved characters and "%" stay as written, so a query or an already escaped path keeps
// its meaning.
std::string EscapeUrlPath(std::u16string_view path);

// The UTF-8 URL for libcurl: the scheme in lower case, the host, then path_utf8 as given (the
// caller decides whether it is escaped).
std::string MakeCurlUrl(const EL_HttpUrl& parts, std::string_view path_utf8);
