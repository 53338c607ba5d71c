// Which web addresses the launcher's web views may show, and which links may leave for the
// system browser. Pure text decisions: no network, no browser engine, any thread.
//
// An origin is scheme + host + port, the port filled in from the scheme when the address gives
// none. Origins compare exactly: no suffix match, no case folding beyond the scheme's and the
// host's ASCII letters. Anything a browser could read differently from this parser (user info,
// blanks or control characters, percent signs or non-ASCII letters in the host, a scheme without
// "//") is refused rather than guessed at: a refusal shows nothing, a wrong guess shows the
// attacker's page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct EL_WebOrigin {
  std::string scheme; // "http" or "https"
  std::string host;   // lower case; an IPv6 literal keeps its brackets
  uint16_t port = 0;  // never 0 once parsed

  bool operator==(const EL_WebOrigin&) const = default;
};

// The origin of an absolute http or https address; nullopt for any other scheme and for the
// forms refused above.
std::optional<EL_WebOrigin> ParseWebOrigin(std::string_view url);

// A list as the launcher settings write it: "scheme://host[:port]" entries separated by blanks
// (spaces or tabs), http or https only, nothing after the port (not even "/"). nullopt when any
// entry is not exactly that; an empty or blank text is an empty list.
std::optional<std::vector<EL_WebOrigin>> ParseWebOriginList(std::string_view text);

// What the web views and the skin's links may do, decided once from the launcher's settings.
class EL_WebPolicy {
public:
  // https only, and no origin may load.
  EL_WebPolicy() = default;
  // allow_http: http goes wherever https goes, which is right only when the configuration
  // document itself came over http (whoever can change that document already decides the
  // pages). origins: the origins whose pages may load.
  EL_WebPolicy(bool allow_http, std::vector<EL_WebOrigin> origins);

  // http is allowed when the remote configuration's address is an http one.
  static EL_WebPolicy ForConfiguration(std::string_view remote_config_url,
                                       std::vector<EL_WebOrigin> listed_origins);

  // This policy, plus the origin of page when page is an address of an allowed scheme: a view's
  // configured page may load, and so may the rest of its own site.
  EL_WebPolicy WithPage(std::string_view page) const;

  // Inside a launcher view: "about:blank", or an allowed scheme on an allowed origin.
  bool MayLoad(std::string_view url) const;
  // A link a web page opens (refused inside the view, or for a new window): https only. A page
  // is not the publisher's word, so it never sends the player to a plain http address.
  bool MayOpenFromPage(std::string_view url) const;
  // A skin button's link: https, or http when http is allowed.
  bool MayOpenFromSkin(std::string_view url) const;

  bool allow_http() const { return allow_http_; }
  const std::vector<EL_WebOrigin>& origins() const { return origins_; }

private:
  bool SchemeAllowed(const EL_WebOrigin& origin) const;

  bool allow_http_ = false;
  std::vector<EL_WebOrigin> origins_;
};
