// The parallel transfer pool against our fault server and a real nginx on 127.0.0.1.
#include "net/http_transfers.h"

#include "base/text.h"
#include "integration/served_folder.h"
#include "net/download_limit.h"
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace ostrel::test;
using Clock = std::chrono::steady_clock;

// A file in memory as a job's target, with the faults a real target can have.
class MemoryFile : public EL_TransferTarget {
public:
  uint64_t Held() const override { return bytes.size(); }
  std::string HeldValidator() const override { return validator; }
  bool Begin(uint64_t start, uint64_t total, const std::string& reply_validator) override {
    begins.push_back(start);
    bytes.resize(size_t(start));
    validator = reply_validator;
    total_ = total;
    return true;
  }
  bool Write(const char* data, size_t size, EL_MessageList* messages) override {
    if (refuse_writes) {
      messages->Add(u"FAILED_WRITE_FILE", EL_MessageList::kError);
      return false;
    }
    bytes.append(data, size);
    return true;
  }
  bool Complete(EL_MessageList* messages) override {
    completes++;
    if (bytes.size() != total_ || refuse_completes > 0) {
      // As a file whose CRC differs: dropped, with the reason.
      refuse_completes--;
      bytes.clear();
      validator.clear();
      messages->Add(u"CRC_MISMATCH", EL_MessageList::kError);
      return false;
    }
    return true;
  }

  std::string bytes;
  std::string validator;
  bool refuse_writes = false;
  int refuse_completes = 0;
  int completes = 0;
  std::vector<uint64_t> begins; // start of every reply taken

private:
  uint64_t total_ = 0;
};

// Records what the pool reports; stops when stop_when says so.
class Recorder : public EL_TransferObserver {
public:
  struct End {
    bool ok = false;
    std::vector<std::u16string> errors;
  };

  void OnBytes(size_t job, int64_t bytes) override {
    arrivals.emplace_back(Clock::now(), bytes);
    if (bytes > 0)
      first_bytes.emplace(job, Clock::now());
    counted[job] += bytes;
    if (counted[job] < 0)
      went_negative = true;
  }
  void OnJobStarted(size_t job) override {
    started.push_back(job);
    in_flight++;
    max_in_flight = std::max(max_in_flight, in_flight);
  }
  void OnJobPosition(size_t job, uint64_t position, uint64_t) override {
    positions[job] = position;
  }
  void OnServerBusy(size_t job, std::chrono::milliseconds wait) override {
    busy.push_back({job, wait, Clock::now()});
  }
  void OnJobDone(size_t job, bool ok, const EL_MessageList& messages) override {
    if (ends.count(job))
      reported_twice = true;
    ends[job] = {ok, Errors(messages)};
    in_flight--;
  }
  bool KeepRunning() override {
    if (!stopped && stop_when && stop_when(*this)) {
      stopped = true;
      stopped_at = Clock::now();
    }
    return !stopped;
  }

  struct Busy {
    size_t job;
    std::chrono::milliseconds wait;
    Clock::time_point at;
  };
  std::map<size_t, int64_t> counted;
  std::vector<std::pair<Clock::time_point, int64_t>> arrivals;
  std::vector<Busy> busy;
  std::map<size_t, Clock::time_point> first_bytes;
  std::map<size_t, uint64_t> positions;
  std::map<size_t, End> ends;
  std::vector<size_t> started;
  size_t in_flight = 0;
  size_t max_in_flight = 0;
  bool went_negative = false;
  bool reported_twice = false;
  std::function<bool(const Recorder&)> stop_when;
  bool stopped = false;
  Clock::time_point stopped_at;
};

class HttpTransfersTest : public ServedFolderTest {
protected:
  static void SetUpTestSuite() {
    std::map<std::string, std::string> files = {{"big.bin", PatternBytes(3 << 20, 99)},
                                                {"zero.bin", ""}};
    for (int i = 0; i < kFiles; ++i)
      files[Name(i)] = Content(i);
    StartServers(files, {u"INTERNET_READ_FILE_ERROR", u"HTTP_QUERY_STATUS_NOT_OK",
                         u"HTTP_QUERY_CONTENT_LENGTH_ERROR"});
  }
  void SetUp() override {
    ShortenTimeouts(2000, 2000);
    // Every test counts the connections it opens itself.
    HttpCloseThreadSession();
  }

  static constexpr int kFiles = 8;
  static std::string Name(int i) { return "f" + std::to_string(i) + ".bin"; }
  static std::string Content(int i) { return PatternBytes(20000 + size_t(i) * 7777, uint32_t(i)); }
};

TEST_F(HttpTransfersTest, ServerErrorInTheMiddleFailsThatFileAndTheRestComplete) {
  Recorder recorder;
  std::vector<MemoryFile> files(kFiles);
  EL_TransferPool pool(3, recorder);
  // Jobs come in from another thread while the pool runs, as the checker feeds it.
  std::thread feeder([&] {
    for (int i = 0; i < kFiles; ++i) {
      EL_TransferJob job;
      job.id = size_t(i);
      job.url = server_->WideUrl(i == 3 ? "status=500" : "delay=100,case=mid", Name(i));
      job.target = &files[size_t(i)];
      pool.Add(std::move(job));
    }
    pool.CloseQueue();
  });
  const bool ran = pool.Run();
  feeder.join();
  ASSERT_TRUE(ran);

  ASSERT_EQ(recorder.ends.size(), size_t(kFiles));
  EXPECT_FALSE(recorder.reported_twice);
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const Recorder::End& end = recorder.ends[size_t(i)];
    if (i == 3) {
      EXPECT_FALSE(end.ok);
      // One message per whole-file attempt, each naming the file.
      EXPECT_EQ(end.errors, std::vector<std::u16string>(
                                3, u"HTTP_QUERY_STATUS_NOT_OK /x/status=500/f3.bin 0 500"));
      EXPECT_EQ(RequestsFor("status=500", Name(3)).size(), 3u);
      EXPECT_EQ(recorder.counted[3], 0);
    } else {
      EXPECT_TRUE(end.ok);
      EXPECT_TRUE(end.errors.empty());
      EXPECT_TRUE(files[size_t(i)].bytes == Content(i));
      EXPECT_EQ(recorder.counted[size_t(i)], int64_t(Content(i).size()));
    }
  }
  EXPECT_EQ(recorder.max_in_flight, 3u);
  EXPECT_FALSE(recorder.went_negative);
}

// With N connections the jobs share exactly N kept-alive connections; with one they run one
// after another in the order they were added.
class HttpTransfersConnectionsTest : public HttpTransfersTest,
                                     public testing::WithParamInterface<size_t> {};

TEST_P(HttpTransfersConnectionsTest, UsesAtMostNConnectionsAndKeepsTheOrderWithOne) {
  const size_t connections = GetParam();
  const std::string faults = "delay=20,case=n" + std::to_string(connections);
  Recorder recorder;
  std::vector<MemoryFile> files(kFiles);
  EL_TransferPool pool(connections, recorder);
  for (int i = 0; i < kFiles; ++i)
    pool.Add({size_t(i), server_->WideUrl(faults, Name(i)), &files[size_t(i)], 3});
  pool.CloseQueue();
  ASSERT_TRUE(pool.Run());

  std::set<int> used;
  std::vector<std::string> order;
  for (const LoggedRequest& request : server_->Requests())
    if (request.target.find("case%3Dn" + std::to_string(connections) + "/") != std::string::npos) {
      used.insert(request.connection);
      order.push_back(request.target.substr(request.target.rfind('/') + 1));
    }
  ASSERT_EQ(order.size(), size_t(kFiles));
  EXPECT_EQ(used.size(), connections);
  EXPECT_EQ(recorder.max_in_flight, connections);
  for (int i = 0; i < kFiles; ++i)
    EXPECT_TRUE(recorder.ends[size_t(i)].ok && files[size_t(i)].bytes == Content(i)) << i;
  std::vector<size_t> added(kFiles);
  for (int i = 0; i < kFiles; ++i)
    added[size_t(i)] = size_t(i);
  EXPECT_EQ(recorder.started, added); // jobs start in the order added
  if (connections == 1) {
    for (int i = 0; i < kFiles; ++i)
      EXPECT_EQ(order[size_t(i)], Name(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, HttpTransfersConnectionsTest, testing::Values(1, 2, 4));

struct ResumeCase {
  const char* label;
  const char* faults;
  size_t held;                        // bytes already there from an earlier run
  const char* held_validator;         // "real": the server's ETag, else as given
  int refuse_completes;               // times the target refuses the complete file
  std::vector<std::string> ranges;    // Range of each request ("" none)
  std::vector<std::string> if_ranges; // If-Range of each request ("real": the ETag, "" none)
  std::vector<uint64_t> begins;       // start of each reply the target took
};

void PrintTo(const ResumeCase& c, std::ostream* out) {
  *out << c.label;
}

class HttpTransfersResumeTest : public HttpTransfersTest,
                                public testing::WithParamInterface<ResumeCase> {};

TEST_P(HttpTransfersResumeTest, AsksForWhatIsMissingAndCountsEveryByteOnce) {
  const ResumeCase& c = GetParam();
  const std::string content = Content(0);

  // The server's validator, as a first run would have kept it.
  std::string etag;
  {
    Recorder first;
    MemoryFile file;
    EL_TransferPool pool(1, first);
    pool.Add({0, server_->WideUrl("case=etag", Name(0)), &file, 1});
    pool.CloseQueue();
    ASSERT_TRUE(pool.Run());
    etag = file.validator;
    ASSERT_TRUE(etag.starts_with("\"")) << etag;
  }

  Recorder recorder;
  MemoryFile file;
  file.bytes = content.substr(0, c.held);
  file.validator = std::string(c.held_validator) == "real" ? etag : c.held_validator;
  file.refuse_completes = c.refuse_completes;
  EL_TransferPool pool(1, recorder);
  pool.Add({7, server_->WideUrl(c.faults, Name(0)), &file, 3});
  pool.CloseQueue();
  ASSERT_TRUE(pool.Run());

  ASSERT_TRUE(recorder.ends[7].ok);
  EXPECT_TRUE(file.bytes == content) << file.bytes.size();
  EXPECT_EQ(recorder.counted[7], int64_t(content.size()));
  EXPECT_FALSE(recorder.went_negative);
  EXPECT_EQ(file.begins, c.begins);

  const std::vector<LoggedRequest> requests = RequestsFor(c.faults, Name(0));
  ASSERT_EQ(requests.size(), c.ranges.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].Header("Range").value_or(""), c.ranges[i]);
    const std::string if_range = c.if_ranges[i] == "real" ? etag : c.if_ranges[i];
    EXPECT_EQ(requests[i].Header("If-Range").value_or(""), if_range);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpTransfersResumeTest,
    testing::Values(
        ResumeCase{
            "cut", "cut=2000,times=1", 0, "", 0, {"", "bytes=2000-"}, {"", "real"}, {0, 2000}},
        // The server answers the range with the whole file: it starts over from byte 0.
        ResumeCase{"norange",
                   "cut=2000,times=1,norange",
                   0,
                   "",
                   0,
                   {"", "bytes=2000-"},
                   {"", "real"},
                   {0, 0}},
        // Bytes left by an earlier run are asked for with their validator.
        ResumeCase{"held", "case=held", 3000, "real", 0, {"bytes=3000-"}, {"real"}, {3000}},
        // Held bytes of another version of the file: If-Range brings the whole file.
        ResumeCase{
            "stale", "case=stale", 3000, "\"stale\"", 0, {"bytes=3000-"}, {"\"stale\""}, {0}},
        // A file refused once complete is fetched again from zero.
        ResumeCase{"refused", "case=refused", 0, "", 1, {"", ""}, {"", ""}, {0, 0}},
        ResumeCase{"held_refused",
                   "case=heldrefused",
                   3000,
                   "real",
                   1,
                   {"bytes=3000-", ""},
                   {"real", ""},
                   {3000, 0}}));

struct FailCase {
  const char* label;
  const char* url; // faults, or "ftp" for a refused scheme
  bool refuse_writes;
  size_t requests;
  std::vector<std::u16string> errors;
};

void PrintTo(const FailCase& c, std::ostream* out) {
  *out << c.label;
}

class HttpTransfersFailTest : public HttpTransfersTest,
                              public testing::WithParamInterface<FailCase> {};

TEST_P(HttpTransfersFailTest, FailsWithItsMessagesAndTakesBackItsBytes) {
  const FailCase& c = GetParam();
  Recorder recorder;
  MemoryFile file, other;
  file.refuse_writes = c.refuse_writes;
  EL_TransferPool pool(2, recorder);
  const std::u16string url =
      std::string(c.url) == "ftp" ? u"ftp://127.0.0.1/f1.bin" : server_->WideUrl(c.url, Name(1));
  pool.Add({1, url, &file, 3});
  pool.Add({2, server_->WideUrl("", Name(2)), &other, 3});
  pool.CloseQueue();
  ASSERT_TRUE(pool.Run());
  ASSERT_EQ(recorder.ends.size(), 2u);
  EXPECT_FALSE(recorder.ends[1].ok);
  EXPECT_EQ(recorder.ends[1].errors, c.errors);
  EXPECT_EQ(recorder.counted[1], 0);
  EXPECT_TRUE(recorder.ends[2].ok); // the other job is not affected
  if (std::string(c.url) != "ftp") {
    EXPECT_EQ(RequestsFor(c.url, Name(1)).size(), c.requests);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpTransfersFailTest,
    testing::Values(FailCase{"scheme", "ftp", false, 0, {u"CHECK_PROTOCOL_ERROR"}},
                    // A file that cannot be stored is not fetched again.
                    FailCase{"write", "case=write", true, 1, {u"FAILED_WRITE_FILE"}},
                    // Refused lengths fail each whole-file attempt.
                    FailCase{
                        "length", "length=4294967297", false, 3,
                        std::vector<std::u16string>(
                            3, u"HTTP_QUERY_CONTENT_LENGTH_ERROR /x/length=4294967297/f1.bin 0")},
                    // A 206 that is not the rest of the file is never spliced in.
                    FailCase{"badrange",
                             "cut=2000,badrange",
                             false,
                             6,
                             {u"INTERNET_READ_FILE_ERROR /x/cut=2000,badrange/f1.bin 18 2000 27777",
                              u"HTTP_QUERY_STATUS_NOT_OK /x/cut=2000,badrange/f1.bin 0 206",
                              u"INTERNET_READ_FILE_ERROR /x/cut=2000,badrange/f1.bin 18 2000 27777",
                              u"HTTP_QUERY_STATUS_NOT_OK /x/cut=2000,badrange/f1.bin 0 206",
                              u"INTERNET_READ_FILE_ERROR /x/cut=2000,badrange/f1.bin 18 2000 27777",
                              u"HTTP_QUERY_STATUS_NOT_OK /x/cut=2000,badrange/f1.bin 0 206"}}));

struct StopCase {
  const char* label;
  const char* faults;
  uint32_t retry_pause_ms;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.label;
}

class HttpTransfersStopTest : public HttpTransfersTest,
                              public testing::WithParamInterface<StopCase> {};

TEST_P(HttpTransfersStopTest, StopEndsEveryTransferAndReportsNothing) {
  const StopCase& c = GetParam();
  // Only the stop can end these jobs early: the server holds them for a minute (stall), or
  // they wait a random pause of up to ten minutes before resuming (cut), and the speed bounds
  // are far away.
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.header_ms = 600000;
  timeouts.low_speed_ms = 600000;
  timeouts.retry_pause_ms = c.retry_pause_ms;
  timeouts.backoff_cap_ms = c.retry_pause_ms;
  SetHttpTimeouts(timeouts);

  Recorder recorder;
  recorder.stop_when = [](const Recorder& r) {
    return r.positions.size() == 3 && std::all_of(r.positions.begin(), r.positions.end(),
                                                  [](const auto& p) { return p.second >= 1000; });
  };
  std::vector<MemoryFile> files(4);
  EL_TransferPool pool(3, recorder);
  for (size_t i = 0; i < 4; ++i)
    pool.Add({i, server_->WideUrl(c.faults, Name(int(i))), &files[i], 3});
  pool.CloseQueue();
  EXPECT_FALSE(pool.Run());
  const auto returned = Clock::now();

  ASSERT_TRUE(recorder.stopped);
  EXPECT_TRUE(recorder.ends.empty());
  EXPECT_EQ(recorder.started.size(), 3u); // the fourth was never started
  // Far below the server's hold and the pause: the stop ended them, not the server.
  EXPECT_LT(returned - recorder.stopped_at, std::chrono::seconds(20));
  EXPECT_TRUE(RequestsFor(c.faults, Name(3)).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpTransfersStopTest,
                         testing::Values(StopCase{"stalled", "stall=3000,case=stop", 10},
                                         StopCase{"pausing", "cut=1000,case=pause", 600000}));

// A server that answers 429 or 503 is asked again after what it asked for (Retry-After, capped)
// or after the backoff alone, without using up an attempt.
struct BusyCase {
  const char* label;
  const char* faults;
  int busy_replies;
  // Bounds of the wait the pool took.
  std::chrono::milliseconds at_least, at_most;
};

void PrintTo(const BusyCase& c, std::ostream* out) {
  *out << c.label;
}

class HttpTransfersBusyTest : public HttpTransfersTest,
                              public testing::WithParamInterface<BusyCase> {};

TEST_P(HttpTransfersBusyTest, WaitsWhatTheServerAsksThenCompletes) {
  const BusyCase& c = GetParam();
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.retry_after_cap_ms = 1500;
  SetHttpTimeouts(timeouts);

  Recorder recorder;
  MemoryFile file;
  EL_TransferPool pool(1, recorder);
  // One attempt only: a busy reply must not be what uses it up.
  pool.Add({4, server_->WideUrl(c.faults, Name(4)), &file, 1});
  pool.CloseQueue();
  ASSERT_TRUE(pool.Run());

  ASSERT_TRUE(recorder.ends[4].ok);
  EXPECT_TRUE(recorder.ends[4].errors.empty());
  EXPECT_TRUE(file.bytes == Content(4));
  EXPECT_EQ(RequestsFor(c.faults, Name(4)).size(), size_t(c.busy_replies + 1));
  ASSERT_EQ(recorder.busy.size(), size_t(c.busy_replies));
  const Recorder::Busy& last = recorder.busy.back();
  EXPECT_EQ(last.job, 4u);
  EXPECT_GE(last.wait, c.at_least);
  EXPECT_LE(last.wait, c.at_most);
  // The file came only after the wait the pool announced.
  ASSERT_FALSE(recorder.arrivals.empty());
  EXPECT_GE(recorder.arrivals.front().first - last.at, last.wait);
}

using std::chrono::milliseconds;

// The test's backoff ceiling is 40 ms at most (ShortenTimeouts), and its cap of Retry-After 1.5 s.
constexpr milliseconds kBackoffCap{40};
constexpr milliseconds kTestCap{1500};

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpTransfersBusyTest,
    testing::Values(BusyCase{"seconds", "status=503,retryafter=1,times=1", 1, milliseconds(1000),
                             milliseconds(1000) + kBackoffCap},
                    BusyCase{"date_ahead", "status=503,retryafter=date3,times=1", 1,
                             milliseconds(1000), kTestCap + kBackoffCap},
                    // Far too long: capped.
                    BusyCase{"absurd", "status=429,retryafter=99999999999,times=1", 1, kTestCap,
                             kTestCap + kBackoffCap},
                    BusyCase{"absurd_date", "status=503,retryafter=date99999999,times=1", 1,
                             kTestCap, kTestCap + kBackoffCap},
                    // A date already past, a value that means nothing, or none: the backoff alone.
                    BusyCase{"past", "status=503,retryafter=past,times=1", 1, milliseconds(0),
                             kBackoffCap},
                    BusyCase{"malformed", "status=503,retryafter=soon,times=1", 1, milliseconds(0),
                             kBackoffCap},
                    // More busy replies than the job has attempts, each without Retry-After.
                    BusyCase{"many", "status=429,times=5", 5, milliseconds(0), kBackoffCap}));

TEST_F(HttpTransfersTest, ABusyServerGetsItsBudgetOfWaitingThenTheAttemptsFail) {
  EL_HttpTimeouts timeouts = HttpTimeouts();
  timeouts.busy_budget_ms = 300;
  SetHttpTimeouts(timeouts);

  // Two files of one pool share one budget: the server is one, and so is the player's time.
  Recorder recorder;
  std::vector<MemoryFile> files(2);
  EL_TransferPool pool(2, recorder);
  for (size_t i = 0; i < 2; ++i)
    pool.Add({5 + i, server_->WideUrl("status=503,retryafter=0", Name(5 + int(i))), &files[i], 3});
  pool.CloseQueue();
  ASSERT_TRUE(pool.Run());

  for (size_t job = 5; job < 7; ++job) {
    SCOPED_TRACE(job);
    ASSERT_FALSE(recorder.ends[job].ok);
    // Once the patience is spent each busy reply fails its attempt like any refused status.
    EXPECT_EQ(
        recorder.ends[job].errors,
        std::vector<std::u16string>(3, u"HTTP_QUERY_STATUS_NOT_OK /x/status=503,retryafter=0/" +
                                           Utf8ToWide(Name(int(job))) + u" 0 503"));
  }
  ASSERT_FALSE(recorder.busy.empty());
  milliseconds waited{0};
  for (const Recorder::Busy& busy : recorder.busy)
    waited += busy.wait;
  EXPECT_LE(waited, milliseconds(300));
  EXPECT_EQ(RequestsFor("status=503,retryafter=0", Name(5)).size() +
                RequestsFor("status=503,retryafter=0", Name(6)).size(),
            recorder.busy.size() + 6);
}

TEST_F(HttpTransfersTest, WhileABusyServerIsWaitedForNoOtherJobAsksIt) {
  Recorder recorder;
  std::vector<MemoryFile> files(3);
  EL_TransferPool pool(2, recorder);
  // Job 1 is in flight when job 0 is sent away, and frees its slot long before the second is
  // over: job 2 must still wait for it.
  pool.Add(
      {0, server_->WideUrl("status=503,retryafter=1,times=1,case=hold", Name(0)), &files[0], 3});
  pool.Add({1, server_->WideUrl("delay=300,case=hold", Name(1)), &files[1], 3});
  pool.Add({2, server_->WideUrl("case=hold", Name(2)), &files[2], 3});
  pool.CloseQueue();
  ASSERT_TRUE(pool.Run());

  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(recorder.ends[i].ok) << i;
  ASSERT_EQ(recorder.busy.size(), 1u);
  const Recorder::Busy& busy = recorder.busy[0];
  EXPECT_EQ(busy.job, 0u);
  ASSERT_TRUE(recorder.first_bytes.count(2));
  EXPECT_GE(recorder.first_bytes[2] - busy.at, busy.wait);
  EXPECT_EQ(RequestsFor("case=hold", Name(2)).size(), 1u);
}

TEST_F(HttpTransfersTest, StopEndsALongWaitForABusyServer) {
  Recorder recorder;
  recorder.stop_when = [](const Recorder& r) { return !r.busy.empty(); };
  MemoryFile file;
  EL_TransferPool pool(1, recorder);
  pool.Add({6, server_->WideUrl("status=503,retryafter=600", Name(6)), &file, 3});
  pool.CloseQueue();
  EXPECT_FALSE(pool.Run());
  const auto returned = Clock::now();

  ASSERT_TRUE(recorder.stopped);
  ASSERT_EQ(recorder.busy.size(), 1u);
  EXPECT_GE(recorder.busy[0].wait, milliseconds(600000));
  EXPECT_TRUE(recorder.ends.empty());
  // Far below the ten minutes asked: the stop ended the wait.
  EXPECT_LT(returned - recorder.stopped_at, std::chrono::seconds(60));
  EXPECT_EQ(RequestsFor("status=503,retryafter=600", Name(6)).size(), 1u);
}

TEST_F(HttpTransfersTest, DownloadLimitHoldsTheSumOfAllConnections) {
  // By any moment t after the limit is set, all transfers together have handed on at most
  // burst + limit * t bytes, however many connections share it.
  constexpr uint64_t kLimit = 150 * 1024;
  Recorder recorder;
  std::vector<MemoryFile> files(3);
  EL_TransferPool pool(3, recorder);
  for (size_t i = 0; i < 3; ++i)
    pool.Add({i, nginx_->WideUrl(Name(int(i) + 5)), &files[i], 3});
  pool.CloseQueue();
  const Clock::time_point limited = Clock::now();
  SetDownloadLimit(kLimit);
  const bool ran = pool.Run();
  SetDownloadLimit(0);
  ASSERT_TRUE(ran);

  int64_t total = 0;
  for (const auto& [time, bytes] : recorder.arrivals) {
    total += bytes;
    const double seconds = std::chrono::duration<double>(time - limited).count();
    ASSERT_LE(double(total), double(DownloadLimitBurst(kLimit)) + double(kLimit) * seconds)
        << "after " << seconds << " s";
  }
  EXPECT_EQ(recorder.max_in_flight, 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(recorder.ends[i].ok && files[i].bytes == Content(int(i) + 5)) << i;
}

TEST_F(HttpTransfersTest, FromNginxInParallelAndResumedAcrossRuns) {
  const std::string big = ReadFile(folder_->path() / "big.bin");
  const size_t logged = nginx_->AccessLog().size();
  Recorder recorder;
  MemoryFile files[3];
  {
    EL_TransferPool pool(4, recorder);
    pool.Add({0, nginx_->WideUrl("big.bin"), &files[0], 3});
    pool.Add({1, nginx_->WideUrl("zero.bin"), &files[1], 3});
    pool.Add({2, nginx_->WideUrl(Name(5)), &files[2], 3});
    pool.CloseQueue();
    ASSERT_TRUE(pool.Run());
  }
  EXPECT_TRUE(recorder.ends[0].ok && files[0].bytes == big);
  EXPECT_TRUE(recorder.ends[1].ok && files[1].bytes.empty());
  EXPECT_TRUE(recorder.ends[2].ok && files[2].bytes == Content(5));
  EXPECT_EQ(recorder.counted[0], int64_t(big.size()));

  // A later run holding the first half asks nginx for the rest only.
  Recorder later;
  MemoryFile half;
  half.bytes = big.substr(0, big.size() / 2);
  half.validator = files[0].validator;
  ASSERT_FALSE(half.validator.empty());
  {
    EL_TransferPool pool(4, later);
    pool.Add({0, nginx_->WideUrl("big.bin"), &half, 3});
    pool.CloseQueue();
    ASSERT_TRUE(pool.Run());
  }
  EXPECT_TRUE(later.ends[0].ok && half.bytes == big);
  EXPECT_EQ(later.counted[0], int64_t(big.size()));

  ASSERT_TRUE(nginx_->WaitForAccessLog(logged + 4));
  const std::vector<AccessLogEntry> log = nginx_->AccessLog();
  ASSERT_EQ(log.size(), logged + 4);
  const AccessLogEntry& resumed = log.back();
  EXPECT_EQ(resumed.status, 206);
  EXPECT_EQ(resumed.range, "bytes=" + std::to_string(big.size() / 2) + "-");
  std::string logged_validator; // nginx writes a quote as \x22
  for (char c : half.validator)
    logged_validator += c == '"' ? std::string("\\x22") : std::string(1, c);
  EXPECT_EQ(resumed.if_range, logged_validator);
  EXPECT_EQ(resumed.body_bytes, big.size() - big.size() / 2);
}

} // namespace
