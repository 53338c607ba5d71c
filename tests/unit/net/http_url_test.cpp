/*
 * Checks how a URL text is split into scheme, host and path, the URL handed to libcurl that is
 * built from those parts, how a base and a name are joined, and how a path is escaped. The
 * parameterized cases go through SplitHttpUrl: a refused URL must leave an error entry, and an
 * accepted one must leave no errors and yield the expected parts. One separate test fills the
 * shared locale table to check the wording of the refusal.
 */
#include "net/http_url.h"

#include "base/locale_strings.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  std::u16string url;
  bool ok;
  std::u16string scheme, host, path;
  bool https;
  std::string curl_url; // with the path as given
};

// The URL in test listings, instead of the struct's bytes (the cases are ASCII).
void PrintTo(const SplitCase& c, std::ostream* out) {
  // Units at or above 0x80 print as '?', so even a non-ASCII case would still list as one readable
  // line.
  for (char16_t unit : c.url)
    *out << (unit < 0x80 ? char(unit) : '?');
}

class SplitHttpUrlTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitHttpUrlTest, SplitsSchemeHostAndPath) {
  const SplitCase& c = GetParam();
  EL_HttpUrl parts;
  EL_MessageList messages;
  // The case's ok flag picks the branch: a refused URL is checked only by its message, and an
  // accepted one part by part.
  ASSERT_EQ(SplitHttpUrl(c.url, parts, &messages), c.ok);
  if (!c.ok) {
    // The locale table is empty here, so the message is its key.
    ASSERT_FALSE(messages.Entries().empty());
    EXPECT_EQ(messages.Entries()[0].text, u"CHECK_PROTOCOL_ERROR");
    EXPECT_EQ(messages.Entries()[0].level, EL_MessageList::kError);
    return;
  }
  EXPECT_FALSE(messages.HasErrors());
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.path, c.path);
  EXPECT_EQ(parts.https, c.https);
  EXPECT_EQ(MakeCurlUrl(parts, std::string(parts.path.begin(), parts.path.end())), c.curl_url);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SplitHttpUrlTest,
    testing::Values(SplitCase{u"http://example.org/a/b.xml", true, u"http://", u"example.org",
                              u"/a/b.xml", false, "http://example.org/a/b.xml"},
                    // The port stays with the host, and libcurl gets it as the port.
                    SplitCase{u"http://127.0.0.1:8080/x", true, u"http://", u"127.0.0.1:8080",
                              u"/x", false, "http://127.0.0.1:8080/x"},
                    SplitCase{u"HTTP://Example.org/Q?a=1&b", true, u"HTTP://", u"Example.org",
                              u"/Q?a=1&b", false, "http://Example.org/Q?a=1&b"},
                    SplitCase{u"HtTpS://secure.example/f", true, u"HtTpS://", u"secure.example",
                              u"/f", true, "https://secure.example/f"},
                    SplitCase{u"http://host.only", true, u"http://", u"host.only", u"", false,
                              "http://host.only"},
                    // Without a scheme the whole text is host and path, fetched over plain HTTP.
                    SplitCase{u"plain.example/list", true, u"", u"plain.example", u"/list", false,
                              "http://plain.example/list"},
                    SplitCase{u"/rooted", true, u"", u"/rooted", u"", false, "http:///rooted"},
                    SplitCase{u"ftp://example.org/a", false, u"", u"", u"", false, ""},
                    SplitCase{u"httpx://example.org/a", false, u"", u"", u"", false, ""},
                    SplitCase{u"file:///etc/passwd", false, u"", u"", u"", false, ""}));

TEST(SplitHttpUrl, RefusedSchemeNamesTheSchemeFoundAndHttp) {
  EL_LocaleStrings::Get().Insert(u"CHECK_PROTOCOL_ERROR", u"scheme %s, expected %s");
  EL_HttpUrl parts;
  EL_MessageList messages;
  EXPECT_FALSE(SplitHttpUrl(u"gopher://example.org/a", parts, &messages));
  EXPECT_EQ(messages.GetText(), u"scheme gopher://, expected http://\r\n");
  EL_LocaleStrings::Release();
}

// A trailing '/' is not doubled, and a trailing backslash also counts as the separator, so nothing
// is added after it. An empty base yields the name alone.
TEST(JoinUrl, PutsOneSlashBetween) {
  EXPECT_EQ(JoinUrl(u"http://h/files", u"1.0"), u"http://h/files/1.0");
  EXPECT_EQ(JoinUrl(u"http://h/files/", u"1.0"), u"http://h/files/1.0");
  EXPECT_EQ(JoinUrl(u"http://h/files\\", u"1.0"), u"http://h/files\\1.0");
  EXPECT_EQ(JoinUrl(u"", u"crclist"), u"crclist");
}

// Per the cases, a blank, quote, angle brackets, backslash, caret, backtick, braces, bar and
// control characters become uppercase %XX. A non-ASCII unit is first encoded as UTF-8 (ä gives
// %C3%A4). '%' and the query characters stay, so a path that is already escaped is not escaped
// twice.
TEST(EscapeUrlPath, EscapesOnlyWhatCannotTravelRaw) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"/a b/config.xml", "/a%20b/config.xml"},
      // A query and an already escaped path keep their meaning.
      {u"/list?v=2&x=a+b,c;d:e@f!$'()*~", "/list?v=2&x=a+b,c;d:e@f!$'()*~"},
      {u"/a%20b", "/a%20b"},
      {u"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {u"/\t\r\n\x7f", "/%09%0D%0A%7F"},
      {u"/\u00e4", "/%C3%A4"},
      {u"", ""},
  };
  for (const auto& [path, escaped] : cases)
    EXPECT_EQ(EscapeUrlPath(path), escaped) << escaped;
}

} // namespace
