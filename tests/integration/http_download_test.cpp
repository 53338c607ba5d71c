// The resumable download against our fault server and a real nginx on 127.0.0.1.
#include "net/http_download.h"

#include "base/text.h"
#include "integration/served_folder.h"
#include "net/http_session.h"
#include "net/progress_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using namespace ostrel::test;

size_t CountStartingWith(const std::vector<std::u16string>& texts, std::u16string_view prefix) {
  size_t count = 0;
  for (const auto& text : texts)
    count += text.starts_with(prefix) ? 1 : 0;
  return count;
}

// A progress sink whose stop flag the test controls; it counts as the patcher does (starting
// from counters that are not zero) and records what it is told.
class TestPatcher : public EL_ProgressSink {
public:
  void CountBytes(int64_t bytes) override {
    file_bytes_done += uint64_t(bytes);
    total_bytes_done += uint64_t(bytes);
  }
  void OnProgress(uint64_t position, uint64_t total) override {
    progress.emplace_back(position, total);
    if (progress.size() == stop_after_progress)
      running = false;
  }
  bool IsRunning() override { return running; }

  uint64_t file_bytes_done = 7;
  uint64_t total_bytes_done = 100;
  std::atomic<bool> running{true};
  size_t stop_after_progress = 0; // 0: never
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

class HttpDownloadTest : public ServedFolderTest {
protected:
  static void SetUpTestSuite() {
    StartServers({{"f.bin", File()},
                  {"g.bin", Changed()},
                  {"zero.bin", ""},
                  {"dir a/\xC3\xA4 b.bin", File()}},
                 {u"INTERNET_READ_FILE_ERROR", u"INTERNET_CONNECT_ERROR",
                  u"HTTP_QUERY_STATUS_NOT_OK", u"HTTP_QUERY_STATUS_CODE_ERROR"});
    // The changed file must differ in its date too, for servers that only send Last-Modified.
    const std::filesystem::path& root = folder_->path();
    std::filesystem::last_write_time(
        root / "g.bin", std::filesystem::last_write_time(root / "f.bin") + std::chrono::hours(1));
  }
  void SetUp() override { ShortenTimeouts(500, 500); }

  static std::string File() { return PatternBytes(10000, 1); }
  static std::string Changed() { return PatternBytes(12000, 2); }
};

struct DownloadCase {
  const char* faults;
  const char* name;
  int result;
  const char* content;   // "f", "g" or "" (zero bytes) when result is 1
  size_t read_errors;    // "INTERNET_READ_FILE_ERROR" messages
  const char16_t* other; // the one other message expected, or nullptr
  size_t requests;
  const char* second_range; // Range of the second request, nullptr: not checked
  const char* if_range;     // "etag" (quoted), "date", or nullptr for no If-Range
};

void PrintTo(const DownloadCase& c, std::ostream* out) {
  *out << c.faults << " " << c.name;
}

class HttpDownloadFaultTest : public HttpDownloadTest,
                              public testing::WithParamInterface<DownloadCase> {};

TEST_P(HttpDownloadFaultTest, EndsWithTheRightFileMessagesAndRequests) {
  const DownloadCase& c = GetParam();
  TestPatcher patcher;
  std::string buffer = "old";
  EL_MessageList messages;
  const int result =
      HttpDownloadResumable(&patcher, buffer, server_->WideUrl(c.faults, c.name), &messages);
  EXPECT_EQ(result, c.result);

  const std::vector<std::u16string> errors = Errors(messages);
  EXPECT_EQ(CountStartingWith(errors, u"INTERNET_READ_FILE_ERROR"), c.read_errors);
  EXPECT_EQ(errors.size(), c.read_errors + (c.other ? 1 : 0));
  if (c.other) {
    EXPECT_EQ(CountStartingWith(errors, c.other), 1u);
  }

  const std::vector<LoggedRequest> requests = RequestsFor(c.faults, c.name);
  ASSERT_EQ(requests.size(), c.requests);
  EXPECT_EQ(requests[0].Header("Range"), std::nullopt);
  if (c.second_range) {
    EXPECT_EQ(requests[1].Header("Range"), c.second_range);
    std::optional<std::string> if_range = requests[1].Header("If-Range");
    if (!c.if_range)
      EXPECT_EQ(if_range, std::nullopt);
    else if (std::string(c.if_range) == "etag")
      EXPECT_TRUE(if_range && if_range->starts_with("\"")) << if_range.value_or("none");
    else
      EXPECT_TRUE(if_range && if_range->ends_with(" GMT")) << if_range.value_or("none");
  }

  if (result == 1) {
    const std::string expected = std::string(c.content) == "f"   ? File()
                                 : std::string(c.content) == "g" ? Changed()
                                                                 : "";
    EXPECT_TRUE(buffer == expected) << "got " << buffer.size() << " bytes";
    // Bytes of a reply that had to be thrown away are not counted.
    EXPECT_EQ(patcher.file_bytes_done, 7 + expected.size());
    EXPECT_EQ(patcher.total_bytes_done, 100 + expected.size());
    if (!expected.empty()) {
      ASSERT_FALSE(patcher.progress.empty());
      EXPECT_EQ(patcher.progress.back(),
                std::make_pair(uint64_t(expected.size()), uint64_t(expected.size())));
    }
  } else {
    EXPECT_EQ(patcher.file_bytes_done, 7u);
    EXPECT_EQ(patcher.total_bytes_done, 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpDownloadFaultTest,
    testing::Values(
        DownloadCase{"none", "zero.bin", 1, "", 0, nullptr, 1, nullptr, nullptr},
        DownloadCase{"none", "f.bin", 1, "f", 0, nullptr, 1, nullptr, nullptr},
        // Broken after a fifth, the rest comes as 206 and is put after the first fifth.
        DownloadCase{"cut=2000,times=1", "f.bin", 1, "f", 1, nullptr, 2, "bytes=2000-", "etag"},
        // The server ignores the range and sends the whole file: it is taken from byte 0.
        DownloadCase{"cut=2000,times=1,norange", "f.bin", 1, "f", 1, nullptr, 2, "bytes=2000-",
                     "etag"},
        // The file changed on the server in between: If-Range brings the whole new file.
        DownloadCase{"cut=2000,times=1,change=g.bin", "f.bin", 1, "g", 1, nullptr, 2, "bytes=2000-",
                     "etag"},
        DownloadCase{"cut=2000,times=1,change=g.bin,noetag", "f.bin", 1, "g", 1, nullptr, 2,
                     "bytes=2000-", "date"},
        DownloadCase{"short=500,times=1", "f.bin", 1, "f", 1, nullptr, 2, "bytes=9500-", "etag"},
        // Headers and some data, then silence until the stall bound.
        DownloadCase{"stall=3000,times=1", "f.bin", 1, "f", 1, nullptr, 2, "bytes=3000-", "etag"},
        // The first attempt and five retries, then it gives up.
        // (Each reply breaks after 1000 bytes, so six attempts reach only 6000 of 10000.)
        DownloadCase{"cut=1000", "f.bin", 0, "", 6, nullptr, 6, "bytes=1000-", "etag"},
        DownloadCase{"status=404", "f.bin", 0, "", 0, u"HTTP_QUERY_STATUS_NOT_OK", 1, nullptr,
                     nullptr},
        DownloadCase{"status=500,times=1", "f.bin", 0, "", 0, u"HTTP_QUERY_STATUS_NOT_OK", 1,
                     nullptr, nullptr},
        DownloadCase{"chunked", "f.bin", 0, "", 0, u"HTTP_QUERY_CONTENT_LENGTH_ERROR", 1, nullptr,
                     nullptr},
        // Over 4 GiB: refused before anything is allocated.
        DownloadCase{"length=4294967297", "f.bin", 0, "", 0, u"HTTP_QUERY_CONTENT_LENGTH_ERROR", 1,
                     nullptr, nullptr},
        // No reply at all is not a broken read: no retry.
        DownloadCase{"silent,times=1", "f.bin", 0, "", 0, u"HTTP_SEND_REQUEST_ERROR", 1, nullptr,
                     nullptr},
        // A 206 that is not the rest of the file from byte 2000 is never spliced in.
        DownloadCase{"cut=2000,times=1,badrange", "f.bin", 0, "", 1,
                     u"HTTP_QUERY_STATUS_NOT_OK /x/cut=2000,times=1,badrange/f.bin 0 206", 2,
                     "bytes=2000-", "etag"},
        DownloadCase{"cut=2000,times=1,badrange=end", "f.bin", 0, "", 1,
                     u"HTTP_QUERY_STATUS_NOT_OK /x/cut=2000,times=1,badrange=end/f.bin 0 206", 2,
                     "bytes=2000-", "etag"},
        DownloadCase{"cut=2000,times=1,badrange=missing", "f.bin", 0, "", 1,
                     u"HTTP_QUERY_STATUS_NOT_OK /x/cut=2000,times=1,badrange=missing/f.bin 0 206",
                     2, "bytes=2000-", "etag"},
        // Dripped at 1 byte/s it would complete after 20 s without a read error; the speed
        // bound breaks it off and the resume brings the rest.
        DownloadCase{"drip=20,times=1", "f.bin", 1, "f", 1, nullptr, 2, nullptr, nullptr},
        // A header dripped a line a second, or too large, is the reply's fault: no retry.
        DownloadCase{"driphead=20", "f.bin", 0, "", 0, u"HTTP_QUERY_STATUS_CODE_ERROR", 1, nullptr,
                     nullptr},
        DownloadCase{"bighead=300000", "f.bin", 0, "", 0, u"HTTP_QUERY_STATUS_CODE_ERROR", 1,
                     nullptr, nullptr},
        // Redirects are followed on every attempt; the resume asks the given URL again with
        // its Range and If-Range, and they reach the final one.
        DownloadCase{"redirect=2,cut=2000,times=1", "f.bin", 1, "f", 1, nullptr, 2, "bytes=2000-",
                     "etag"},
        DownloadCase{"redirect=1,status=404", "f.bin", 0, "", 0,
                     u"HTTP_QUERY_STATUS_NOT_OK /x/redirect=1,status=404/f.bin 0 404", 1, nullptr,
                     nullptr},
        DownloadCase{"redirect=6", "f.bin", 0, "", 0,
                     u"HTTP_QUERY_STATUS_NOT_OK /x/redirect=6/f.bin 47 302", 1, nullptr, nullptr}));

TEST_F(HttpDownloadTest, ResumeAfterARedirectAsksTheFinalUrlForTheRest) {
  TestPatcher patcher;
  std::string buffer;
  ASSERT_EQ(HttpDownloadResumable(&patcher, buffer,
                                  server_->WideUrl("redirect=1,cut=3000,times=1", "g.bin"),
                                  nullptr),
            1);
  EXPECT_TRUE(buffer == Changed());
  std::vector<LoggedRequest> final_requests;
  for (LoggedRequest& request : server_->Requests())
    if (request.target == "/x/cut=3000,times=1/g.bin")
      final_requests.push_back(std::move(request));
  ASSERT_EQ(final_requests.size(), 2u);
  EXPECT_EQ(final_requests[0].Header("Range"), std::nullopt);
  EXPECT_EQ(final_requests[1].Header("Range"), "bytes=3000-");
  const std::optional<std::string> if_range = final_requests[1].Header("If-Range");
  EXPECT_TRUE(if_range && if_range->starts_with("\"")) << if_range.value_or("none");
}

TEST_F(HttpDownloadTest, ResumeAfterBreakKeepsTheFirstBytesAndCountsEveryByteOnce) {
  TestPatcher patcher;
  std::string buffer;
  EL_MessageList messages;
  ASSERT_EQ(HttpDownloadResumable(&patcher, buffer, server_->WideUrl("cut=2000,times=1", "f.bin"),
                                  &messages),
            1);
  ASSERT_EQ(Errors(messages).size(), 1u);
  // The message names the path as written, the bytes reached and the length.
  EXPECT_TRUE(
      Errors(messages)[0].starts_with(u"INTERNET_READ_FILE_ERROR /x/cut=2000,times=1/f.bin "));
  EXPECT_TRUE(Errors(messages)[0].ends_with(u" 2000 10000"));
  // Progress rises to the break, then continues from there (the 206 did not restart it).
  uint64_t last = 0;
  for (const auto& [position, total] : patcher.progress) {
    EXPECT_GT(position, last);
    EXPECT_EQ(total, 10000u);
    last = position;
  }
  EXPECT_EQ(last, 10000u);
}

TEST_F(HttpDownloadTest, PathIsEscapedAndRequestCarriesAgentAndNoCache) {
  TestPatcher patcher;
  std::string buffer;
  const std::u16string url = server_->WideUrl("", "") + u"dir a/\u00e4 b.bin";
  ASSERT_EQ(HttpDownloadResumable(&patcher, buffer, url, nullptr), 1);
  EXPECT_TRUE(buffer == File());
  const LoggedRequest request = server_->Requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/dir%20a/%C3%A4%20b.bin");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.Header("User-Agent"), "Nimbrel Patcherv2.6.16");
  EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.Header("Pragma"), "no-cache");
}

TEST_F(HttpDownloadTest, SchemeInCapitalsIsAccepted) {
  std::string url = server_->Url("", "f.bin");
  url.replace(0, 4, "HTTP");
  TestPatcher patcher;
  std::string buffer;
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, Widen(url), nullptr), 1);
  EXPECT_TRUE(buffer == File());
}

TEST_F(HttpDownloadTest, OtherSchemeIsRefusedWithoutARequest) {
  const size_t before = server_->Requests().size();
  TestPatcher patcher;
  std::string buffer;
  EL_MessageList messages;
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, u"ftp://127.0.0.1/f.bin", &messages), -1);
  EXPECT_EQ(Errors(messages), std::vector<std::u16string>{u"CHECK_PROTOCOL_ERROR"});
  EXPECT_EQ(server_->Requests().size(), before);
  EXPECT_EQ(patcher.total_bytes_done, 100u);
}

TEST_F(HttpDownloadTest, StopDuringTransferEndsItWithoutMessage) {
  // Only the stop can end this transfer early: the server holds it after 3000 bytes and the
  // speed bound is far away.
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.header_ms = 600000;
  timeouts.low_speed_ms = 600000;
  SetHttpTimeouts(timeouts);
  TestPatcher patcher;
  patcher.stop_after_progress = 1;
  std::string buffer;
  EL_MessageList messages;
  EXPECT_EQ(
      HttpDownloadResumable(&patcher, buffer, server_->WideUrl("stall=3000", "f.bin"), &messages),
      0);
  EXPECT_TRUE(Errors(messages).empty());
  EXPECT_EQ(patcher.progress.size(), 1u);
  EXPECT_EQ(RequestsFor("stall=3000", "f.bin").size(), 1u);
  EXPECT_EQ(patcher.file_bytes_done, 7u);
  EXPECT_EQ(patcher.total_bytes_done, 100u);
}

TEST_F(HttpDownloadTest, StopWhileServerIsSilentEndsIt) {
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.header_ms = 600000;
  timeouts.low_speed_ms = 600000;
  SetHttpTimeouts(timeouts);
  TestPatcher patcher;
  // Stop once the server has the request and sits on it.
  std::thread stopper([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RequestsFor("silent", "f.bin").empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling the server's log
    patcher.running = false;
  });
  std::string buffer;
  EL_MessageList messages;
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, server_->WideUrl("silent", "f.bin"), &messages),
            0);
  stopper.join();
  EXPECT_TRUE(Errors(messages).empty());
  EXPECT_EQ(RequestsFor("silent", "f.bin").size(), 1u);
}

TEST_F(HttpDownloadTest, ConsecutiveDownloadsShareOneConnection) {
  TestPatcher patcher;
  std::string buffer;
  ASSERT_EQ(HttpDownloadResumable(&patcher, buffer, server_->WideUrl("", "f.bin"), nullptr), 1);
  ASSERT_EQ(HttpDownloadResumable(&patcher, buffer, server_->WideUrl("", "zero.bin"), nullptr), 1);
  const std::vector<LoggedRequest> requests = server_->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].target, "/f.bin");
  EXPECT_EQ(requests[requests.size() - 1].target, "/zero.bin");
  EXPECT_EQ(requests[requests.size() - 2].connection, requests[requests.size() - 1].connection);
}

TEST_F(HttpDownloadTest, FromNginx) {
  TestPatcher patcher;
  std::string buffer;
  EL_MessageList messages;
  const size_t logged = nginx_->AccessLog().size();
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, nginx_->WideUrl("f.bin"), &messages), 1);
  EXPECT_TRUE(buffer == File());
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, nginx_->WideUrl("zero.bin"), &messages), 1);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, nginx_->WideUrl("") + u"dir a/\u00e4 b.bin",
                                  &messages),
            1);
  EXPECT_TRUE(buffer == File());
  EXPECT_TRUE(Errors(messages).empty());
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, nginx_->WideUrl("missing.bin"), &messages), 0);
  EXPECT_EQ(Errors(messages),
            std::vector<std::u16string>{u"HTTP_QUERY_STATUS_NOT_OK /missing.bin 0 404"});

  ASSERT_TRUE(nginx_->WaitForAccessLog(logged + 4));
  const std::vector<AccessLogEntry> log = nginx_->AccessLog();
  ASSERT_EQ(log.size(), logged + 4); // the 404 was not retried
  const AccessLogEntry* entries = &log[logged];
  EXPECT_EQ(entries[0].request, "GET /f.bin HTTP/1.1");
  EXPECT_EQ(entries[2].request, "GET /dir%20a/%C3%A4%20b.bin HTTP/1.1");
  EXPECT_EQ(entries[3].status, 404);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].user_agent, "Nimbrel Patcherv2.6.16");
    EXPECT_EQ(entries[i].range, "-");
  }
  // All on one kept-alive connection.
  EXPECT_EQ(entries[1].connection, entries[0].connection);
  EXPECT_EQ(entries[1].connection_requests, entries[0].connection_requests + 1);
  EXPECT_EQ(entries[3].connection, entries[0].connection);
}

TEST_F(HttpDownloadTest, UntrustedCertificateIsRefusedAndNothingDownloaded) {
  TempFolder keys;
  NginxServer::Tls tls;
  ASSERT_TRUE(MakeSelfSignedCertificate(keys.path(), tls));
  NginxServer secure;
  ASSERT_TRUE(secure.Start(folder_->path(), tls)) << secure.error();
  TestPatcher patcher;
  std::string buffer;
  EL_MessageList messages;
  EXPECT_EQ(HttpDownloadResumable(&patcher, buffer, secure.WideUrl("f.bin"), &messages), 0);
  ASSERT_EQ(Errors(messages).size(), 1u);
  EXPECT_TRUE(Errors(messages)[0].starts_with(u"INTERNET_CONNECT_ERROR 127.0.0.1:"))
      << WideToUtf8(Errors(messages)[0]);
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(patcher.progress.empty());
  EXPECT_EQ(patcher.total_bytes_done, 100u);
  EXPECT_TRUE(secure.AccessLog().empty());
}

} // namespace
