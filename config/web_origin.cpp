/*
 * Reduces http and https addresses to an origin of lowercase scheme, lowercase host and numeric
 * port, refusing any address a browser might read differently. EL_WebPolicy uses these origins to
 * decide which addresses a web view may load or open. The policy holds a list of allowed origins
 * and whether plain http is allowed; WithPage returns an extended copy rather than changing the
 * policy.
 */
#include "config/web_origin.h"

#include <algorithm>

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters are lowered; bytes of 0x80 and above pass unchanged, and are later refused as
// host characters.
std::string Lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

// Browsers drop or skip blanks and control characters in places where a plain reader keeps them
// ("java\tscript:", " https://"), so an address holding any is refused whole.
bool HasBlankOrControl(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// Uppercase letters need no case here because the host is lowered before this test.
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// "", or up to five decimal digits up to 65535; the scheme's default for "".
std::optional<uint16_t> ParsePort(std::string_view text, uint16_t default_port) {
  // Example: "8443" gives 8443, "" gives 443 for https, and "0", "65536" or "+80" are refused.
  if (text.empty())
    return default_port;
  if (text.size() > 5)
    return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

struct SplitUrl {
  EL_WebOrigin origin;
  std::string_view rest; // what follows the authority: path, query, fragment
};

std::optional<SplitUrl> Split(std::string_view url) {
  if (HasBlankOrControl(url))
    return std::nullopt;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  SplitUrl out;
  out.origin.scheme = Lowered(url.substr(0, colon));
  uint16_t default_port = 0;
  if (out.origin.scheme == "https")
    default_port = 443;
  else if (out.origin.scheme == "http")
    default_port = 80;
  else
    return std::nullopt;
  // Browsers also read "https:host" and "https:\\host" as addresses of host; only the plain form
  // is taken.
  std::string_view after = url.substr(colon + 1);
  if (!after.starts_with("//"))
    return std::nullopt;
  after.remove_prefix(2);
  // A backslash ends the authority as a slash does in a browser: "https://evil.test\@good" is
  // evil.test.
  const size_t end = std::min(after.find_first_of("/\\?#"), after.size());
  const std::string_view authority = after.substr(0, end);
  out.rest = after.substr(end);
  // User info only serves to make an address look like another site's.
  if (authority.find('@') != std::string_view::npos)
    return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  // A bracketed literal keeps its brackets in the host, and only a colon may follow the closing
  // bracket: "[::1]:8443" gives host "[::1]" and port "8443".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty() && !tail.starts_with(':'))
      return std::nullopt;
    port = tail.empty() ? tail : tail.substr(1);
  } else if (const size_t at = authority.find(':'); at != std::string_view::npos) {
    host = authority.substr(0, at);
    port = authority.substr(at + 1);
  }
  out.origin.host = Lowered(host);
  if (out.origin.host.empty())
    return std::nullopt;
  const bool literal = out.origin.host.front() == '[';
  const std::string_view inner =
      literal ? std::string_view(out.origin.host).substr(1, out.origin.host.size() - 2)
              : std::string_view(out.origin.host);
  // An empty bracket pair leaves inner empty and is refused.
  if (inner.empty() ||
      !std::all_of(inner.begin(), inner.end(), literal ? IsIpv6Character : IsHostCharacter))
    return std::nullopt;
  const std::optional<uint16_t> number = ParsePort(port, default_port);
  if (!number)
    return std::nullopt;
  out.origin.port = *number;
  return out;
}

} // namespace

std::optional<EL_WebOrigin> ParseWebOrigin(std::string_view url) {
  std::optional<SplitUrl> split = Split(url);
  if (!split)
    return std::nullopt;
  return std::move(split->origin);
}

// Entries are separated by blanks and tabs. One entry with a path, query or fragment, even a lone
// "/", refuses the whole list, while empty text gives an empty list.
std::optional<std::vector<EL_WebOrigin>> ParseWebOriginList(std::string_view text) {
  std::vector<EL_WebOrigin> origins;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
      continue;
    }
    const size_t end = std::min(text.find_first_of(" \t", at), text.size());
    std::optional<SplitUrl> split = Split(text.substr(at, end - at));
    if (!split || !split->rest.empty())
      return std::nullopt;
    origins.push_back(std::move(split->origin));
    at = end;
  }
  return origins;
}

EL_WebPolicy::EL_WebPolicy(bool allow_http, std::vector<EL_WebOrigin> origins)
    : allow_http_(allow_http), origins_(std::move(origins)) {}

EL_WebPolicy EL_WebPolicy::ForConfiguration(std::string_view remote_config_url,
                                            std::vector<EL_WebOrigin> listed_origins) {
  const std::optional<EL_WebOrigin> config = ParseWebOrigin(remote_config_url);
  // Plain http is allowed only when the configuration itself came over http; an address that does
  // not parse allows https only.
  return EL_WebPolicy(config && config->scheme == "http", std::move(listed_origins));
}

EL_WebPolicy EL_WebPolicy::WithPage(std::string_view page) const {
  EL_WebPolicy policy = *this;
  std::optional<EL_WebOrigin> origin = ParseWebOrigin(page);
  // A page whose scheme the policy does not allow, or whose origin is listed already, leaves the
  // copy's list as it was.
  if (origin && SchemeAllowed(*origin) &&
      std::find(origins_.begin(), origins_.end(), *origin) == origins_.end())
    policy.origins_.push_back(std::move(*origin));
  return policy;
}

bool EL_WebPolicy::SchemeAllowed(const EL_WebOrigin& origin) const {
  return origin.scheme == "https" || (allow_http_ && origin.scheme == "http");
}

bool EL_WebPolicy::MayLoad(std::string_view url) const {
  // An empty frame or a new view starts on about:blank; it fetches nothing.
  if (url == "about:blank")
    return true;
  // Only the origin matters, so any path on a listed origin may load.
  const std::optional<EL_WebOrigin> origin = ParseWebOrigin(url);
  return origin && SchemeAllowed(*origin) &&
         std::find(origins_.begin(), origins_.end(), *origin) != origins_.end();
}

bool EL_WebPolicy::MayOpenFromPage(std::string_view url) const {
  const std::optional<EL_WebOrigin> origin = ParseWebOrigin(url);
  // A page may open https addresses only, whatever the list and the http setting say.
  return origin && origin->scheme == "https";
}

bool EL_WebPolicy::MayOpenFromSkin(std::string_view url) const {
  const std::optional<EL_WebOrigin> origin = ParseWebOrigin(url);
  // The skin may open any origin of an allowed scheme; the list is not consulted.
  return origin && SchemeAllowed(*origin);
}
