// The document fetch against our fault server and a real nginx on 127.0.0.1.
#include "net/http_fetch.h"

#include "base/text.h"
#include "integration/served_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

namespace {

using namespace ostrel::test;

class HttpFetchTest : public ServedFolderTest {
protected:
  static void SetUpTestSuite() {
    StartServers({{"doc.xml", Document()}, {"empty.xml", ""}, {"dir a/doc.xml", Document()}},
                 {u"HTTP_QUERY_STATUS_NOT_OK", u"HTTP_QUERY_CONTENT_LENGTH_ERROR",
                  u"INTERNET_READ_FILE_ERROR", u"INTERNET_CONNECT_ERROR",
                  u"HTTP_SEND_REQUEST_ERROR", u"HTTP_QUERY_STATUS_CODE_ERROR",
                  u"CHECK_PROTOCOL_ERROR"});
  }
  void SetUp() override { ShortenTimeouts(500, 1000); }

  static std::string Document() { return "<config>" + std::string(20000, 'x') + "</config>"; }
  // Requests for /x/<faults>/<name>, which the fetch sends as written.
  static size_t Asked(std::string_view faults, std::string_view name) {
    const std::string target = "/x/" + std::string(faults) + "/" + std::string(name);
    size_t count = 0;
    for (const LoggedRequest& request : server_->Requests())
      count += request.target == target ? 1 : 0;
    return count;
  }
};

struct FetchCase {
  const char* faults;
  const char* name;
  bool ok;
  const char16_t* message; // the start of the one expected message, or nullptr
  size_t requests = 1;     // made to the URL as given (a redirect's target is another)
};

void PrintTo(const FetchCase& c, std::ostream* out) {
  *out << c.faults << " " << c.name;
}

class HttpFetchFaultTest : public HttpFetchTest, public testing::WithParamInterface<FetchCase> {};

TEST_P(HttpFetchFaultTest, OneRequestAndTheRightMessage) {
  const FetchCase& c = GetParam();
  const size_t before = server_->Requests().size();
  std::string buffer = "old contents";
  EL_MessageList messages;
  EXPECT_EQ(HttpDownloadToMemory(buffer, server_->WideUrl(c.faults, c.name), &messages), c.ok);
  std::vector<std::u16string> errors = Errors(messages);
  if (c.ok) {
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(buffer, std::string(c.name) == "doc.xml" ? Document() : "");
  } else {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(c.message)) << WideToUtf8(errors[0]);
  }
  // Documents are fetched once: no retry after any failure (a busy server is another matter).
  size_t asked = 0;
  for (const LoggedRequest& request : server_->Requests())
    asked += request.target == "/x/" + std::string(c.faults) + "/" + c.name ? 1 : 0;
  if (*c.faults) {
    EXPECT_EQ(asked, c.requests);
  }
  EXPECT_GE(server_->Requests().size(), before + c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpFetchFaultTest,
    testing::Values(
        FetchCase{"", "doc.xml", true, nullptr}, FetchCase{"", "empty.xml", true, nullptr},
        FetchCase{"status=404", "doc.xml", false,
                  u"HTTP_QUERY_STATUS_NOT_OK /x/status=404/doc.xml 0 404"},
        FetchCase{"status=206", "doc.xml", false, u"HTTP_QUERY_STATUS_NOT_OK"},
        FetchCase{"status=500", "doc.xml", false, u"HTTP_QUERY_STATUS_NOT_OK"},
        FetchCase{"", "missing.xml", false, u"HTTP_QUERY_STATUS_NOT_OK /missing.xml 0 404"},
        FetchCase{"chunked", "doc.xml", false,
                  u"HTTP_QUERY_CONTENT_LENGTH_ERROR /x/chunked/doc.xml"},
        // Longer than any document may be: refused before anything is allocated.
        FetchCase{"length=268435457", "doc.xml", false, u"HTTP_QUERY_CONTENT_LENGTH_ERROR"},
        // A body cut short is a failure, never a shorter document.
        FetchCase{"short=100", "doc.xml", false, u"INTERNET_READ_FILE_ERROR /x/short=100/doc.xml"},
        FetchCase{"cut=5000", "doc.xml", false, u"INTERNET_READ_FILE_ERROR /x/cut=5000/doc.xml"},
        // Headers, then silence: ends after the stall bound with what had arrived.
        FetchCase{"stall=3000", "doc.xml", false,
                  u"INTERNET_READ_FILE_ERROR /x/stall=3000/doc.xml"},
        // No reply at all.
        FetchCase{"silent", "doc.xml", false, u"HTTP_SEND_REQUEST_ERROR /x/silent/doc.xml"},
        // Dripped: the body at 1 byte/s, or the header one line a second, would only end
        // after 20 s (and then succeed); the speed and header bounds end them first.
        FetchCase{"drip=20", "doc.xml", false, u"INTERNET_READ_FILE_ERROR /x/drip=20/doc.xml"},
        FetchCase{"driphead=20", "doc.xml", false,
                  u"HTTP_QUERY_STATUS_CODE_ERROR /x/driphead=20/doc.xml"},
        // Slow but above the floor (8 KiB/s against 1 KiB a second): it completes.
        FetchCase{"drip=60,rate=8192", "doc.xml", true, nullptr},
        // A reply header too large to take is the reply's fault, not the request's.
        FetchCase{"bighead=300000", "doc.xml", false,
                  u"HTTP_QUERY_STATUS_CODE_ERROR /x/bighead=300000/doc.xml"},
        // Redirects are followed; the final reply is the one judged.
        FetchCase{"redirect=1", "doc.xml", true, nullptr},
        FetchCase{"redirect=5", "doc.xml", true, nullptr},
        FetchCase{"redirect=2,status=404", "doc.xml", false,
                  u"HTTP_QUERY_STATUS_NOT_OK /x/redirect=2,status=404/doc.xml 0 404"},
        FetchCase{"redirect=1,silent", "doc.xml", false, u"HTTP_SEND_REQUEST_ERROR"},
        // A redirect to a scheme other than http(s) is not followed (nor, the same way, one
        // from https to http): the redirect is what the message names.
        FetchCase{"offsite=ftp", "doc.xml", false,
                  u"HTTP_QUERY_STATUS_NOT_OK /x/offsite=ftp/doc.xml 1 302"},
        FetchCase{"offsite=http", "doc.xml", true, nullptr},
        // A sixth redirect is not followed.
        FetchCase{"redirect=6", "doc.xml", false,
                  u"HTTP_QUERY_STATUS_NOT_OK /x/redirect=6/doc.xml 47 302"}));

TEST_F(HttpFetchTest, AnEndlessRunOfInterimRepliesEnds) {
  // The header bound is far away, so only the count of interim replies can end this early; a
  // few interim replies are taken.
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.header_ms = 600000;
  SetHttpTimeouts(timeouts);
  std::string buffer;
  EL_MessageList messages;
  EXPECT_FALSE(HttpDownloadToMemory(buffer, server_->WideUrl("interim=20", "doc.xml"), &messages));
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_TRUE(
      Errors(messages)[0].starts_with(u"HTTP_QUERY_STATUS_CODE_ERROR /x/interim=20/doc.xml"))
      << WideToUtf8(Errors(messages)[0]);
  // 102 replies at 0, 0.2 and 0.4 s: at most three before the reply.
  EXPECT_TRUE(HttpDownloadToMemory(buffer, server_->WideUrl("interim=0.5", "doc.xml"), &messages));
  EXPECT_EQ(buffer, Document());
}

TEST_F(HttpFetchTest, APathWithABlankIsEscaped) {
  std::string buffer;
  EL_MessageList messages;
  EXPECT_TRUE(HttpDownloadToMemory(buffer, nginx_->WideUrl("dir a/doc.xml"), &messages));
  EXPECT_EQ(buffer, Document());
  EXPECT_TRUE(Errors(messages).empty()) << WideToUtf8(messages.GetText());
  ASSERT_TRUE(HttpDownloadToMemory(buffer, server_->WideUrl("", "dir a/doc.xml?v=a b"), nullptr));
  EXPECT_EQ(server_->Requests().back().target, "/dir%20a/doc.xml?v=a%20b");
}

TEST_F(HttpFetchTest, ReadErrorNamesBytesReceivedAndLength) {
  std::string buffer;
  EL_MessageList messages;
  EXPECT_FALSE(HttpDownloadToMemory(buffer, server_->WideUrl("stall=3000", "doc.xml"), &messages));
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_TRUE(Errors(messages)[0].ends_with(u" 3000 " + Widen(std::to_string(Document().size()))))
      << WideToUtf8(Errors(messages)[0]);
}

TEST_F(HttpFetchTest, AStopEndsAFetchThatWaitsAndAddsNoMessage) {
  // Only the stop can end these requests soon: the header and speed bounds are a minute away
  // (after which the fetch would fail with a message).
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.header_ms = 60000;
  timeouts.low_speed_ms = 60000;
  SetHttpTimeouts(timeouts);
  for (const char* faults : {"silent", "stall=3000"}) {
    SCOPED_TRACE(faults);
    const std::string target = "/x/" + std::string(faults) + "/doc.xml";
    auto requests = [&] {
      size_t count = 0;
      for (const LoggedRequest& request : server_->Requests())
        count += request.target == target ? 1 : 0;
      return count;
    };
    const size_t before = requests();
    // Asked by the fetch on its own thread: stop once the server has the request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool asked_after_stop = false;
    auto keep_running = [&] {
      if (requests() > before || std::chrono::steady_clock::now() > deadline) {
        asked_after_stop = true;
        return false;
      }
      return true;
    };
    std::string buffer;
    EL_MessageList messages;
    EXPECT_FALSE(
        HttpDownloadToMemory(buffer, server_->WideUrl(faults, "doc.xml"), &messages, keep_running));
    EXPECT_TRUE(asked_after_stop);
    EXPECT_EQ(requests(), before + 1);
    EXPECT_TRUE(Errors(messages).empty()) << WideToUtf8(messages.GetText());
  }
}

// The documents are what a crowd of launchers asks for first: a 429 or 503 is asked again after
// what the server asked for, and the caller is told how long is left.
struct BusyFetchCase {
  const char* faults;
  size_t requests;
  std::chrono::milliseconds least_time; // the call took at least this long
};

void PrintTo(const BusyFetchCase& c, std::ostream* out) {
  *out << c.faults;
}

class HttpFetchBusyTest : public HttpFetchTest,
                          public testing::WithParamInterface<BusyFetchCase> {};

TEST_P(HttpFetchBusyTest, AsksAgainAfterTheWaitAndGetsTheDocument) {
  const BusyFetchCase& c = GetParam();
  std::vector<std::chrono::milliseconds> told;
  auto waiting = [&](std::chrono::milliseconds left) { told.push_back(left); };
  std::string buffer;
  EL_MessageList messages;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      HttpDownloadToMemory(buffer, server_->WideUrl(c.faults, "doc.xml"), &messages, {}, waiting));
  EXPECT_GE(std::chrono::steady_clock::now() - start, c.least_time);
  EXPECT_EQ(buffer, Document());
  EXPECT_TRUE(Errors(messages).empty()) << WideToUtf8(messages.GetText());
  EXPECT_EQ(Asked(c.faults, "doc.xml"), c.requests);
  // Counting down to the end of each wait.
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::chrono::milliseconds(0));
  EXPECT_EQ(std::count(told.begin(), told.end(), std::chrono::milliseconds(0)),
            std::ptrdiff_t(c.requests - 1));
}

INSTANTIATE_TEST_SUITE_P(Replies, HttpFetchBusyTest,
                         testing::Values(BusyFetchCase{"status=503,retryafter=1,times=1", 2,
                                                       std::chrono::seconds(1)},
                                         BusyFetchCase{"status=429,retryafter=past,times=2", 3, {}},
                                         BusyFetchCase{"status=503,times=3", 4, {}}));

TEST_F(HttpFetchTest, ABusyServerPastItsBudgetFailsTheDocument) {
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.busy_budget_ms = 200;
  SetHttpTimeouts(timeouts);
  std::string buffer;
  EL_MessageList messages;
  EXPECT_FALSE(HttpDownloadToMemory(buffer, server_->WideUrl("status=503,retryafter=0", "doc.xml"),
                                    &messages));
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_EQ(Errors(messages)[0],
            u"HTTP_QUERY_STATUS_NOT_OK /x/status=503,retryafter=0/doc.xml 0 503");
  EXPECT_GE(Asked("status=503,retryafter=0", "doc.xml"), 2u);
}

TEST_F(HttpFetchTest, AStopEndsTheWaitForABusyServer) {
  bool told = false;
  bool asked_after_told = false;
  auto keep_running = [&] {
    asked_after_told = told;
    return !told;
  };
  auto waiting = [&](std::chrono::milliseconds left) { told = told || left.count() > 0; };
  std::string buffer;
  EL_MessageList messages;
  EXPECT_FALSE(HttpDownloadToMemory(buffer,
                                    server_->WideUrl("status=503,retryafter=600", "doc.xml"),
                                    &messages, keep_running, waiting));
  EXPECT_TRUE(asked_after_told);
  EXPECT_TRUE(Errors(messages).empty()) << WideToUtf8(messages.GetText());
  EXPECT_EQ(Asked("status=503,retryafter=600", "doc.xml"), 1u);
}

TEST_F(HttpFetchTest, SendsOneHttp10GetWithTheLaunchersAgent) {
  std::string buffer;
  ASSERT_TRUE(HttpDownloadToMemory(buffer, server_->WideUrl("", "doc.xml?v=2"), nullptr));
  const LoggedRequest request = server_->Requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/doc.xml?v=2");
  EXPECT_EQ(request.version, "HTTP/1.0");
  EXPECT_EQ(request.Header("User-Agent"), "Nimbrel Patcherv2.6.16");
  EXPECT_EQ(request.Header("Range"), std::nullopt);
}

TEST_F(HttpFetchTest, SchemeInCapitalsIsAccepted) {
  std::string url = server_->Url("", "doc.xml");
  url.replace(0, 4, "HTTP");
  std::string buffer;
  EXPECT_TRUE(HttpDownloadToMemory(buffer, Widen(url), nullptr));
  EXPECT_EQ(buffer, Document());
}

TEST_F(HttpFetchTest, OtherSchemesAreRefusedWithoutARequest) {
  const size_t before = server_->Requests().size();
  std::string buffer;
  EL_MessageList messages;
  EXPECT_FALSE(HttpDownloadToMemory(buffer, u"ftp://127.0.0.1/doc.xml", &messages));
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_EQ(Errors(messages)[0], u"CHECK_PROTOCOL_ERROR ftp:// http://");
  EXPECT_EQ(server_->Requests().size(), before);
}

TEST_F(HttpFetchTest, RefusedConnectionNamesHostWithPort) {
  FaultServer gone;
  ASSERT_TRUE(gone.Start(folder_->path())) << gone.error();
  const std::u16string url = gone.WideUrl("", "doc.xml");
  const std::string host = "127.0.0.1:" + std::to_string(gone.port());
  gone.Stop();
  std::string buffer;
  EL_MessageList messages;
  EXPECT_FALSE(HttpDownloadToMemory(buffer, url, &messages));
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_TRUE(Errors(messages)[0].starts_with(u"INTERNET_CONNECT_ERROR " + Widen(host) + u" "))
      << WideToUtf8(Errors(messages)[0]);
}

TEST_F(HttpFetchTest, FromNginx) {
  const size_t logged = nginx_->AccessLog().size();
  std::string buffer;
  EL_MessageList messages;
  EXPECT_TRUE(HttpDownloadToMemory(buffer, nginx_->WideUrl("doc.xml"), &messages));
  EXPECT_EQ(buffer, Document());
  EXPECT_TRUE(HttpDownloadToMemory(buffer, nginx_->WideUrl("empty.xml"), &messages));
  EXPECT_EQ(buffer, "");
  EXPECT_TRUE(Errors(messages).empty());
  EXPECT_FALSE(HttpDownloadToMemory(buffer, nginx_->WideUrl("nothing.xml"), &messages));
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_EQ(Errors(messages)[0], u"HTTP_QUERY_STATUS_NOT_OK /nothing.xml 0 404");
  ASSERT_TRUE(nginx_->WaitForAccessLog(logged + 3));
  for (const AccessLogEntry& entry : nginx_->AccessLog())
    EXPECT_EQ(entry.user_agent, "Nimbrel Patcherv2.6.16");
}

TEST_F(HttpFetchTest, UntrustedCertificateIsRefused) {
  TempFolder keys;
  NginxServer::Tls tls;
  ASSERT_TRUE(MakeSelfSignedCertificate(keys.path(), tls));
  NginxServer secure;
  ASSERT_TRUE(secure.Start(folder_->path(), tls)) << secure.error();
  std::string buffer;
  EL_MessageList messages;
  EXPECT_FALSE(HttpDownloadToMemory(buffer, secure.WideUrl("doc.xml"), &messages));
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_TRUE(Errors(messages)[0].starts_with(u"INTERNET_CONNECT_ERROR 127.0.0.1:"));
  EXPECT_TRUE(buffer.empty());
  // The handshake failed, so nginx never saw a request.
  EXPECT_TRUE(secure.AccessLog().empty());
}

} // namespace
