// Byte ranges of a file against a real nginx and our fault server on 127.0.0.1: several ranges per
// request where the server can, one where it cannot, and hostile replies that must never put a
// wrong byte at a wrong offset.
#include "net/range_fetch.h"

#include "base/text.h"
#include "integration/served_folder.h"
#include "net/range_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace ostrel::test;

constexpr size_t kFileSize = 64 * 1024;
const std::string kFile = PatternBytes(kFileSize, 7);
const std::string kOther = PatternBytes(kFileSize, 8);

// Holds what was handed over, and every rule of the sink's contract it saw broken.
class FileImage : public EL_RangeSink {
public:
  explicit FileImage(size_t size) : bytes(size, '\0'), seen(size, false) {}

  bool OnRangeBytes(uint64_t offset, const char* data, size_t size) override {
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) {
      faults.push_back("bytes outside the file at " + std::to_string(offset));
      return false;
    }
    for (size_t i = 0; i < size; ++i) {
      if (seen[offset + i])
        faults.push_back("byte " + std::to_string(offset + i) + " handed over twice");
      seen[offset + i] = true;
      bytes[offset + i] = data[i];
    }
    handed += size;
    return !stop_at_first_bytes;
  }
  void OnFetched(uint64_t size) override { fetched += size; }
  bool KeepRunning() override { return !(stop_at_first_bytes && handed > 0); }

  // The bytes handed over are exactly those of the ranges, as in file.
  void ExpectExactly(const std::vector<EL_ByteRange>& ranges, const std::string& file) const {
    std::vector<bool> asked(bytes.size(), false);
    for (const EL_ByteRange& range : ranges)
      std::fill_n(asked.begin() + ptrdiff_t(range.offset), range.length, true);
    size_t wrong = 0, missing = 0, extra = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (asked[i] && !seen[i])
        ++missing;
      else if (!asked[i] && seen[i])
        ++extra;
      else if (seen[i] && bytes[i] != file[i])
        ++wrong;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(faults.empty()) << faults.front();
  }
  // Every byte handed over is the file's own byte at its offset (a reply refused midway may
  // have handed over some).
  size_t WrongBytes(const std::string& file) const {
    size_t wrong = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      wrong += seen[i] && bytes[i] != file[i];
    return wrong;
  }

  std::string bytes;
  std::vector<bool> seen;
  std::vector<std::string> faults;
  uint64_t handed = 0;
  uint64_t fetched = 0;
  bool stop_at_first_bytes = false;
};

// Unordered, overlapping and adjacent ranges, one up to the end of the file.
const std::vector<EL_ByteRange> kRanges = {{30000, 2000}, {100, 50}, {40000, 100},
                                           {120, 60},     {180, 20}, {60000, kFileSize - 60000}};

class RangeFetchTest : public ServedFolderTest {
protected:
  static void SetUpTestSuite() {
    StartServers(
        {{"file.bin", kFile}, {"other.bin", kOther}},
        {u"HTTP_QUERY_STATUS_NOT_OK", u"INTERNET_READ_FILE_ERROR", u"INTERNET_CONNECT_ERROR"});
  }
  void SetUp() override {
    ShortenTimeouts(5000, 5000);
    ForgetRangeSupport();
  }

  struct Fetched {
    EL_RangeFetchResult result;
    EL_RangeFetchStats stats;
    std::string messages;
  };
  static Fetched Fetch(const std::string& url, FileImage& image,
                       const std::vector<EL_ByteRange>& ranges = kRanges,
                       EL_RangeFetchOptions options = Options()) {
    Fetched fetched;
    EL_MessageList messages;
    fetched.result = FetchRanges(url, ranges, options, image, &fetched.stats, &messages);
    fetched.messages = WideToUtf8(messages.GetText());
    return fetched;
  }
  static EL_RangeFetchOptions Options() {
    EL_RangeFetchOptions options;
    options.file_size = kFileSize;
    options.merge_gap = 16;
    return options;
  }
  // The Range header of every request the fault server got for this URL's path, from its
  // request number `from` on.
  static std::vector<std::string> RangesAsked(const std::string& url, size_t from = 0) {
    const std::string target = url.substr(url.find('/', std::string("http://").size()));
    const std::vector<LoggedRequest> requests = server_->Requests();
    std::vector<std::string> ranges;
    for (size_t i = from; i < requests.size(); ++i)
      if (requests[i].target == target)
        ranges.push_back(requests[i].Header("Range").value_or(""));
    return ranges;
  }
};

TEST_F(RangeFetchTest, NginxSendsSeveralRangesInOneReply) {
  const size_t logged = nginx_->AccessLog().size();
  FileImage image(kFileSize);
  const Fetched fetched = Fetch(nginx_->Url("file.bin"), image);
  ASSERT_EQ(fetched.result, EL_RangeFetchResult::Done) << fetched.messages;
  image.ExpectExactly(kRanges, kFile);
  EXPECT_EQ(fetched.stats.requests, 1u);
  EXPECT_EQ(fetched.stats.fetched_bytes, image.fetched);
  // More crossed the network than was handed over: the multipart framing.
  EXPECT_GT(image.fetched, image.handed);
  EXPECT_FALSE(fetched.stats.validator.empty());
  ASSERT_TRUE(nginx_->WaitForAccessLog(logged + 1));
  const AccessLogEntry entry = nginx_->AccessLog().back();
  EXPECT_EQ(entry.status, 206);
  EXPECT_EQ(entry.range, "bytes=100-199,30000-31999,40000-40099,60000-65535");

  // The validator of this fetch keeps the next one on the same file.
  EL_RangeFetchOptions same = Options();
  same.validator = fetched.stats.validator;
  FileImage again(kFileSize);
  EXPECT_EQ(Fetch(nginx_->Url("file.bin"), again, kRanges, same).result, EL_RangeFetchResult::Done);
  again.ExpectExactly(kRanges, kFile);
}

TEST_F(RangeFetchTest, SplitsManyRangesIntoRequestsNginxTakesOnOneConnection) {
  // 700 ranges make a Range header of some 8 KB, which nginx refuses whole.
  std::vector<EL_ByteRange> ranges;
  for (uint64_t offset = 10; offset + 10 < kFileSize && ranges.size() < 700; offset += 90)
    ranges.push_back({offset, 10});
  ASSERT_EQ(ranges.size(), 700u);
  EL_RangeFetchOptions options = Options();
  options.max_ranges_per_request = 1000;
  const size_t logged = nginx_->AccessLog().size();
  FileImage image(kFileSize);
  const Fetched fetched = Fetch(nginx_->Url("file.bin"), image, ranges, options);
  ASSERT_EQ(fetched.result, EL_RangeFetchResult::Done) << fetched.messages;
  image.ExpectExactly(ranges, kFile);
  ASSERT_GE(fetched.stats.requests, 2u);
  ASSERT_TRUE(nginx_->WaitForAccessLog(logged + fetched.stats.requests));
  const std::vector<AccessLogEntry> log = nginx_->AccessLog();
  for (size_t i = logged; i < log.size(); ++i) {
    EXPECT_EQ(log[i].status, 206);
    EXPECT_LE(log[i].range.size(), 4096u);
    // Kept alive from one request to the next.
    EXPECT_EQ(log[i].connection, log[logged].connection);
  }
}

TEST_F(RangeFetchTest, BringsEveryAskedByteWhateverTheServerManages) {
  struct Case {
    const char* what;
    std::string faults;
    size_t connections;
    uint64_t merge_gap;
  };
  const Case cases[] = {
      {"several ranges in one reply", "", 1, 16},
      {"several connections", "", 3, 16},
      {"ranges merged over small gaps, the bytes between dropped", "", 1, 4096},
      {"parts in another order than asked", "mp=reorder", 1, 16},
      {"one range per request", "onerange", 1, 16},
      {"one range per request, on several connections", "onerange", 3, 16},
      {"a connection broken in the middle of a part", "cut=3000,times=1", 1, 16},
      {"a connection broken twice", "cut=100,times=2", 2, 16},
      {"one part at a time for several ranges", "firstonly", 1, 16},
      {"a busy server", "status=503,retryafter=0,times=1", 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetRangeSupport();
    const std::string url = server_->Url(c.faults, "file.bin");
    const size_t logged = server_->Requests().size();
    FileImage image(kFileSize);
    EL_RangeFetchOptions options = Options();
    options.connections = c.connections;
    options.merge_gap = c.merge_gap;
    const Fetched fetched = Fetch(url, image, kRanges, options);
    ASSERT_EQ(fetched.result, EL_RangeFetchResult::Done) << fetched.messages;
    image.ExpectExactly(kRanges, kFile);
    EXPECT_EQ(fetched.stats.requests, RangesAsked(url, logged).size());
    EXPECT_EQ(fetched.stats.fetched_bytes, image.fetched);
  }
}

TEST_F(RangeFetchTest, AsksAServerOfOneRangeForOneRangeFromThenOn) {
  const std::string url = server_->Url("onerange", "file.bin");
  const size_t logged = server_->Requests().size();
  FileImage image(kFileSize);
  const Fetched first = Fetch(url, image);
  ASSERT_EQ(first.result, EL_RangeFetchResult::Done) << first.messages;
  image.ExpectExactly(kRanges, kFile);
  // One request for all four spans got the whole file, then one request per span; the whole
  // file's body was not taken.
  const std::vector<std::string> asked = RangesAsked(url, logged);
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_NE(asked[0].find(','), std::string::npos);
  for (size_t i = 1; i < asked.size(); ++i)
    EXPECT_EQ(asked[i].find(','), std::string::npos) << asked[i];
  EXPECT_LT(image.fetched, kFileSize / 2);

  // The next fetch from that server does not ask it for several ranges again.
  FileImage next(kFileSize);
  ASSERT_EQ(Fetch(url, next).result, EL_RangeFetchResult::Done);
  next.ExpectExactly(kRanges, kFile);
  const std::vector<std::string> later = RangesAsked(url, logged);
  ASSERT_EQ(later.size(), 9u);
  for (size_t i = 5; i < later.size(); ++i)
    EXPECT_EQ(later[i].find(','), std::string::npos) << later[i];
}

TEST_F(RangeFetchTest, RefusesRepliesThatBreakTheRules) {
  using enum EL_RangeFetchResult;
  struct Case {
    const char* what;
    std::string faults;
    EL_RangeFetchResult result;
    bool one_range = false; // ask for one range instead of kRanges
    std::string validator = {};
    std::string file = "file.bin";
    // The byte that took the boundary's place in a part cut short: handed over before the
    // boundary showed the part short (at its own offset: the chunk's hash refuses it).
    size_t wrong_bytes = 0;
  };
  const Case cases[] = {
      {.what = "a part outside what was asked", .faults = "mp=outside", .result = Malformed},
      {.what = "overlapping parts", .faults = "mp=overlap", .result = Malformed},
      {.what = "a part shorter than its Content-Range",
       .faults = "mp=short",
       .result = Malformed,
       .wrong_bytes = 1},
      {.what = "an invalid boundary", .faults = "mp=badboundary", .result = Malformed},
      {.what = "a part missing", .faults = "mp=missing", .result = Malformed},
      {.what = "one range, another one sent",
       .faults = "badrange",
       .result = Malformed,
       .one_range = true},
      {.what = "one range, cut short at its end",
       .faults = "badrange=end",
       .result = Malformed,
       .one_range = true},
      {.what = "one range, more bytes than it holds",
       .faults = "chunked,extra=10",
       .result = Malformed,
       .one_range = true},
      {.what = "one range, a length other than its Content-Range",
       .faults = "extra=10",
       .result = Malformed,
       .one_range = true},
      {.what = "one part for several ranges, with more bytes than it holds",
       .faults = "firstonly,chunked,extra=30000",
       .result = Malformed},
      {.what = "one range, without Content-Range",
       .faults = "badrange=missing",
       .result = Malformed,
       .one_range = true},
      {.what = "one range, a validator of another file",
       .faults = "",
       .result = Changed,
       .one_range = true,
       .validator = "\"another\""},
      {.what = "several ranges, a validator of another file",
       .faults = "",
       .result = Changed,
       .validator = "\"another\""},
      {.what = "412", .faults = "status=412", .result = Changed},
      {.what = "416", .faults = "status=416", .result = Refused},
      {.what = "404", .faults = "", .result = Refused, .file = "absent.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetRangeSupport();
    const std::string url = server_->Url(c.faults, c.file);
    FileImage image(kFileSize);
    EL_RangeFetchOptions options = Options();
    options.validator = c.validator;
    const std::vector<EL_ByteRange> one = {{1000, 2000}};
    const Fetched fetched = Fetch(url, image, c.one_range ? one : kRanges, options);
    EXPECT_EQ(fetched.result, c.result) << fetched.messages;
    EXPECT_EQ(image.WrongBytes(kFile), c.wrong_bytes);
    EXPECT_NE(fetched.messages.find(url), std::string::npos) << fetched.messages;
  }
}

TEST_F(RangeFetchTest, KnowsAFileOfAnotherLength) {
  // The server's Content-Range names the file's real length.
  EL_RangeFetchOptions options = Options();
  options.file_size = kFileSize + 1;
  FileImage image(kFileSize + 1);
  for (const std::string& faults : {std::string(), std::string("onerange")}) {
    ForgetRangeSupport();
    EXPECT_EQ(Fetch(server_->Url(faults, "file.bin"), image, kRanges, options).result,
              EL_RangeFetchResult::Changed)
        << faults;
  }
  EXPECT_EQ(image.handed, 0u);
}

TEST_F(RangeFetchTest, NoticesTheFileChangingBetweenRequests) {
  // From its second request for the URL on, the server serves another file of the same length.
  struct Case {
    const char* what;
    bool one_range_known; // the server is known to take one range per request
    size_t connections;
    // Whether only the first file's bytes can reach the sink. Requests sent together before any
    // reply carry no validator, and either file's reply may come back first: its bytes are handed
    // over before the other reply shows the disagreement, and the caller drops them on Changed.
    bool only_first_file;
  };
  const Case cases[] = {
      {"requests sent together before any validator is known", true, 3, false},
      {"requests after the first reply, carrying its validator", true, 1, true},
      {"ranges asked again after a whole-file reply to several", false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetRangeSupport();
    if (c.one_range_known) {
      FileImage warm(kFileSize);
      ASSERT_EQ(Fetch(server_->Url("onerange", "file.bin"), warm).result,
                EL_RangeFetchResult::Done);
    }
    // A fresh URL for each case, so the server's count of its requests starts at zero.
    const std::string url =
        server_->Url("onerange,change=other.bin,case=" + std::to_string(&c - cases), "file.bin");
    EL_RangeFetchOptions options = Options();
    options.connections = c.connections;
    FileImage image(kFileSize);
    const Fetched fetched = Fetch(url, image, kRanges, options);
    EXPECT_EQ(fetched.result, EL_RangeFetchResult::Changed) << fetched.messages;
    if (c.only_first_file) {
      EXPECT_EQ(image.WrongBytes(kFile), 0u);
    }
  }
}

TEST_F(RangeFetchTest, SendsNoHeaderLineOfAValidatorsMaking) {
  // A validator that would end the If-Range line and add one of its own.
  const std::string url = server_->Url("", "file.bin?injected");
  EL_RangeFetchOptions options = Options();
  options.validator = "\"v\"\r\nX-Injected: 1";
  FileImage image(kFileSize);
  EXPECT_EQ(Fetch(url, image, kRanges, options).result, EL_RangeFetchResult::Done);
  image.ExpectExactly(kRanges, kFile);
  size_t requests = 0;
  for (const LoggedRequest& request : server_->Requests()) {
    if (request.target != "/file.bin?injected")
      continue;
    ++requests;
    EXPECT_FALSE(request.Header("X-Injected"));
  }
  EXPECT_EQ(requests, 1u);
}

TEST_F(RangeFetchTest, EndsAWholeFileReplyAfterItsHead) {
  // The server sends the head of a whole-file reply, then holds its body back: only a fetch
  // that ends the request at its head returns before the hold or the speed bound ends it.
  const std::string url = server_->Url("norange,hold=0", "file.bin");
  FileImage image(kFileSize);
  const Fetched fetched = Fetch(url, image, {{1000, 2000}});
  EXPECT_EQ(fetched.result, EL_RangeFetchResult::Ignored) << fetched.messages;
  EXPECT_EQ(fetched.stats.fetched_bytes, 0u);
  EXPECT_EQ(fetched.stats.requests, 1u);
  EXPECT_NE(fetched.messages.find(url), std::string::npos) << fetched.messages;
}

TEST_F(RangeFetchTest, StopsWhenTheSinkSaysSo) {
  // The server sends the first bytes, then holds the rest back.
  FileImage image(kFileSize);
  image.stop_at_first_bytes = true;
  const Fetched fetched = Fetch(server_->Url("hold=2000", "file.bin"), image, {{0, 30000}});
  EXPECT_EQ(fetched.result, EL_RangeFetchResult::Stopped);
  EXPECT_GT(image.handed, 0u);
  EXPECT_EQ(image.WrongBytes(kFile), 0u);
}

TEST_F(RangeFetchTest, GivesUpOnAConnectionThatKeepsBreaking) {
  struct Case {
    const char* what;
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      {"a body that breaks off", server_->Url("cut=0", "file.bin"), "INTERNET_READ_FILE_ERROR"},
      {"a port nobody listens on", "http://127.0.0.1:1/file.bin", "INTERNET_CONNECT_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileImage image(kFileSize);
    const Fetched fetched = Fetch(c.url, image, {{1000, 2000}});
    EXPECT_EQ(fetched.result, EL_RangeFetchResult::Failed);
    // Asked again a few times, every break reported with the URL.
    EXPECT_EQ(fetched.stats.requests, 6u);
    EXPECT_NE(fetched.messages.find(c.message + " " + c.url), std::string::npos)
        << fetched.messages;
  }
}

TEST_F(RangeFetchTest, AsksAgainWhenABodyStallsBeyondTheSpeedBound) {
  // The server sends the first bytes of the part, then nothing for far longer than the bound.
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.low_speed_ms = 300;
  SetHttpTimeouts(timeouts);
  const std::string url = server_->Url("stall=500,times=1", "file.bin");
  FileImage image(kFileSize);
  const std::vector<EL_ByteRange> ranges = {{1000, 20000}};
  const Fetched fetched = Fetch(url, image, ranges);
  EXPECT_EQ(fetched.result, EL_RangeFetchResult::Done) << fetched.messages;
  image.ExpectExactly(ranges, kFile);
  // The second request asks only for what the first did not bring.
  const std::vector<std::string> asked = RangesAsked(url);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "bytes=1500-20999");
}

TEST_F(RangeFetchTest, RefusesRangesPastTheEndWithoutAsking) {
  FileImage image(kFileSize);
  const std::string url = server_->Url("", "never.bin");
  const Fetched fetched = Fetch(url, image, {{kFileSize - 10, 11}});
  EXPECT_EQ(fetched.result, EL_RangeFetchResult::Refused);
  EXPECT_EQ(fetched.stats.requests, 0u);
  EXPECT_TRUE(RangesAsked(url).empty());
}

} // namespace
