// What the web views may load and what may leave for the system browser: hostile addresses
// against an https site list, the strict settings list, and the http rule of the configuration.
#include "config/web_origin.h"

#include <gtest/gtest.h>

namespace {

// Origins carry their port explicitly, so an https address with no port must parse to 443 to equal
// kNews, and kShop's 8443 makes the port part of every comparison below.
const EL_WebOrigin kNews{"https", "news.example.com", 443};
const EL_WebOrigin kShop{"https", "shop.example.com", 8443};

// Each case gives the origin a browser would go to, or nullopt where the text is refused: scheme
// and host come back lower-cased, an '@' in the query or fragment leaves the host alone but one in
// the authority refuses the address, and a backslash ends the host, so evil.test is returned.
// Blanks, tabs, newlines, percent escapes, raw non-ASCII bytes, ports outside 1 to 65535, a
// bracketed name and every scheme but http and https are refused; a punycode host is kept as
// written.
TEST(WebOrigin, ParsesWhatABrowserWouldShowAndRefusesTheRest) {
  struct Case {
    const char* url;
    std::optional<EL_WebOrigin> origin;
  };
  const Case cases[] = {
      {"https://news.example.com/index.html", kNews},
      {"https://news.example.com", kNews},
      {"https://news.example.com:443/a?b#c", kNews},
      {"https://news.example.com:/a", kNews}, // an empty port is the default one
      {"HTTPS://News.Example.COM/Path", kNews},
      {"http://127.0.0.1:8080/n.html", EL_WebOrigin{"http", "127.0.0.1", 8080}},
      {"http://[::1]:81/", EL_WebOrigin{"http", "[::1]", 81}},
      {"https://news.example.com?x=@evil.test", kNews},
      {"https://news.example.com#@evil.test", kNews},
      // The host a browser goes to is evil.test in each of these.
      {"https://news.example.com@evil.test/", std::nullopt},
      {"https://user:pw@news.example.com/", std::nullopt},
      {"https://evil.test\\@news.example.com/", EL_WebOrigin{"https", "evil.test", 443}},
      // Forms a browser repairs in its own way.
      {"https:news.example.com", std::nullopt},
      {"https:/news.example.com", std::nullopt},
      {"https:\\\\news.example.com", std::nullopt},
      {" https://news.example.com/", std::nullopt},
      {"https://news.example.com /", std::nullopt},
      {"https://news.exa\tmple.com/", std::nullopt},
      {"https://news.example.com\n/", std::nullopt},
      {"https://%6eews.example.com/", std::nullopt},
      {"https://n\xC3\xA9ws.example.com/", std::nullopt},
      {"https://xn--nws-bma.example.com/", EL_WebOrigin{"https", "xn--nws-bma.example.com", 443}},
      {"https://news.example.com:65536/", std::nullopt},
      {"https://news.example.com:0/", std::nullopt},
      {"https://news.example.com:44x/", std::nullopt},
      {"https://news.example.com:-1/", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[::1]x/", std::nullopt},
      {"https://[evil.test]/", std::nullopt},
      // Other schemes.
      {"file:///etc/passwd", std::nullopt},
      {"FILE:///etc/passwd", std::nullopt},
      {"data:text/html,<h1>x</h1>", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"about:blank", std::nullopt},
      {"ftp://news.example.com/", std::nullopt},
      {"httpx://news.example.com/", std::nullopt},
      {"//news.example.com/", std::nullopt},
      {"news.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<EL_WebOrigin> origin = ParseWebOrigin(c.url);
    // ASSERT stops the case on a presence mismatch, so the dereference of c.origin below runs only
    // when both hold a value.
    ASSERT_EQ(origin.has_value(), c.origin.has_value());
    if (origin) {
      EXPECT_EQ(*origin, *c.origin)
          << origin->scheme << "://" << origin->host << ":" << origin->port;
    }
  }
}

TEST(WebPolicy, LoadsOnlyTheListedOriginsOverAllowedSchemes) {
  // The first argument allows http, the second lists the origins that may load.
  const EL_WebPolicy https_only(false, {kNews, kShop});
  const EL_WebPolicy with_http(true, {kNews, EL_WebOrigin{"http", "127.0.0.1", 8080}});
  struct Case {
    const char* url;
    bool https_only;
    bool with_http;
  };
  const Case cases[] = {
      {"https://news.example.com/a.html", true, true},
      {"https://NEWS.example.com:443/", true, true},
      {"https://shop.example.com:8443/cart", true, false},
      {"https://shop.example.com/cart", false, false},  // other port
      {"http://news.example.com/a.html", false, false}, // http is another origin
      {"http://127.0.0.1:8080/n.html", false, true},
      {"http://127.0.0.1:8081/n.html", false, false},
      {"https://127.0.0.1:8080/n.html", false, false},
      {"https://news.example.com.evil.test/", false, false},
      {"https://evil.test/news.example.com", false, false},
      {"https://evilnews.example.com/", false, false},
      {"https://example.com/", false, false},
      {"https://news.example.com@evil.test/", false, false},
      {"https://evil.test\\@news.example.com/", false, false},
      {"about:blank", true, true},
      {"about:srcdoc", false, false},
      {"ABOUT:BLANK", false, false},
      {"about:config", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,hi", false, false},
      {"javascript:location='https://evil.test'", false, false},
      {"blob:https://news.example.com/0d2c", false, false},
      {"view-source:https://news.example.com/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(https_only.MayLoad(c.url), c.https_only);
    EXPECT_EQ(with_http.MayLoad(c.url), c.with_http);
  }
}

// Neither policy lists an origin, so these answers hang only on the address and the http setting:
// leaving from a page takes https only, while leaving from the skin also takes http when the
// policy allows it. An address with userinfo, schemes such as mailto, steam or about, and the
// empty string leave from neither.
TEST(WebPolicy, OnlyHttpsLeavesFromAPageAndHttpFromTheSkinOnlyWhenAllowed) {
  const EL_WebPolicy https_only;
  const EL_WebPolicy with_http(true, {});
  struct Case {
    const char* url;
    bool from_page;
    bool skin_https_only;
    bool skin_with_http;
  };
  const Case cases[] = {
      {"https://forum.example.org/t/1", true, true, true},
      {"http://forum.example.org/t/1", false, false, true},
      {"https://forum.example.org@evil.test/", false, false, false},
      {"file:///etc/passwd", false, false, false},
      {"javascript:alert(1)", false, false, false},
      {"mailto:support@example.org", false, false, false},
      {"steam://run/10", false, false, false},
      {"about:blank", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(https_only.MayOpenFromPage(c.url), c.from_page);
    // One expected column for both policies shows that leaving from a page ignores allow_http.
    EXPECT_EQ(with_http.MayOpenFromPage(c.url), c.from_page);
    EXPECT_EQ(https_only.MayOpenFromSkin(c.url), c.skin_https_only);
    EXPECT_EQ(with_http.MayOpenFromSkin(c.url), c.skin_with_http);
  }
}

// ForConfiguration allows http only when the configuration's own address is an http address: an
// upper-case scheme counts, but https, a relative name, file and an address with userinfo do not.
// Whatever the scheme, the given origins load and others do not, and WithPage adds the page's
// origin only when the policy would load its scheme.
TEST(WebPolicy, HttpFollowsTheConfigurationsSchemeAndAPageAddsItsOwnOrigin) {
  struct Case {
    const char* config_url;
    bool allow_http;
  };
  const Case cases[] = {
      {"http://patch.example.com/config.xml", true},
      {"HTTP://patch.example.com/config.xml", true},
      {"https://patch.example.com/config.xml", false},
      {"config.xml", false},
      {"file:///srv/config.xml", false},
      {"http://user@patch.example.com/config.xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_url);
    const EL_WebPolicy policy = EL_WebPolicy::ForConfiguration(c.config_url, {kShop});
    EXPECT_EQ(policy.allow_http(), c.allow_http);
    EXPECT_TRUE(policy.MayLoad("https://shop.example.com:8443/"));
    EXPECT_FALSE(policy.MayLoad("https://news.example.com/"));
    // policy is const, so WithPage gives a widened copy, which keeps kShop from the original list.
    const EL_WebPolicy news = policy.WithPage("https://news.example.com/index.html");
    EXPECT_TRUE(news.MayLoad("https://news.example.com/other.html"));
    EXPECT_TRUE(news.MayLoad("https://shop.example.com:8443/"));
    // A page of a refused scheme adds nothing.
    EXPECT_EQ(policy.WithPage("http://plain.example.com/").MayLoad("http://plain.example.com/x"),
              c.allow_http);
    // Comparing origins() shows a file page leaves the list exactly as it was.
    EXPECT_EQ(policy.WithPage("file:///etc/passwd").origins(), policy.origins());
  }
}

// Bare origins, scheme and host with an optional port, separated by spaces or tabs; blank text is
// an empty list, not a refusal. An entry with a path, even a lone slash, a query, userinfo, a
// wildcard, a bad port or no scheme refuses the whole list rather than being dropped, and commas,
// semicolons and newlines are not separators.
TEST(WebOriginList, TakesOnlyBareOriginsSeparatedByBlanks) {
  struct Case {
    const char* text;
    std::optional<std::vector<EL_WebOrigin>> origins;
  };
  using List = std::vector<EL_WebOrigin>;
  const Case cases[] = {
      {"", List{}},
      {"  \t ", List{}},
      {"https://news.example.com", List{kNews}},
      {"https://news.example.com https://shop.example.com:8443", List{kNews, kShop}},
      {" https://news.example.com\thttps://shop.example.com:8443 ", List{kNews, kShop}},
      {"https://news.example.com/", std::nullopt},
      {"https://news.example.com/path", std::nullopt},
      {"https://news.example.com?x", std::nullopt},
      {"https://news.example.com,https://shop.example.com", std::nullopt},
      {"https://news.example.com;https://shop.example.com", std::nullopt},
      {"news.example.com", std::nullopt},
      {"*.example.com", std::nullopt},
      {"https://*.example.com", std::nullopt},
      {"https://user@news.example.com", std::nullopt},
      {"file:///", std::nullopt},
      {"https://news.example.com\nhttps://shop.example.com:8443", std::nullopt},
      {"https://news.example.com:99999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseWebOriginList(c.text), c.origins);
  }
}

} // namespace
