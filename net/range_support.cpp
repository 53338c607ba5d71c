/*
 * Keeps a process-wide map, under one mutex, from a server key to the range support learned for
 * it. RangeServerKey builds that key from a URL through libcurl's URL parser. A lookup of a server
 * never stored reads Unknown.
 */
#include "net/range_support.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
std::map<std::string, EL_RangeSupport> g_servers;

// Empty when the part is absent or cannot be read; the text libcurl allocated is freed with
// curl_free.
std::string Part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
    return {};
  std::string value(text);
  curl_free(text);
  return value;
}

} // namespace

std::string RangeServerKey(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed)
    return {};
  std::string key;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const std::string scheme = Part(parsed, CURLUPART_SCHEME, 0);
    const std::string host = Part(parsed, CURLUPART_HOST, 0);
    const std::string port = Part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme.empty() && !host.empty())
      key = scheme + "://" + host + ":" + port;
  }
  curl_url_cleanup(parsed);
  // Only ASCII A to Z are lowered, byte by byte; an empty key stays empty.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return key;
}

EL_RangeSupport RangeSupportOf(const std::string& server) {
  std::lock_guard lock(g_mutex);
  const auto found = g_servers.find(server);
  return found == g_servers.end() ? EL_RangeSupport::Unknown : found->second;
}

void SetRangeSupport(const std::string& server, EL_RangeSupport support) {
  // An empty key is never stored, so such a server always reads Unknown.
  if (server.empty())
    return;
  std::lock_guard lock(g_mutex);
  g_servers[server] = support;
}

void ForgetRangeSupport() {
  std::lock_guard lock(g_mutex);
  g_servers.clear();
}
