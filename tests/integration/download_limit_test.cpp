// The process-wide download limit against nginx: the bytes that all transfers of the process
// hand on together stay within the limit (a byte-count bound: by any moment t after the limit was
// set, at most burst + limit * t bytes), also for a transfer that was already running when the
// limit changed, and a transfer waiting on the limit still stops when asked.
#include "net/download_limit.h"

#include "integration/servers.h"
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace ostrel::test;
using Clock = std::chrono::steady_clock;

// Every piece handed on by any transfer: when, and how many bytes.
class ArrivalLog {
public:
  void Add(size_t bytes) {
    std::lock_guard lock(mutex_);
    arrivals_.push_back({Clock::now(), bytes});
  }
  struct Arrival {
    Clock::time_point time;
    size_t bytes;
  };
  std::vector<Arrival> Sorted() {
    std::lock_guard lock(mutex_);
    std::vector<Arrival> sorted = arrivals_;
    std::sort(sorted.begin(), sorted.end(),
              [](const Arrival& a, const Arrival& b) { return a.time < b.time; });
    return sorted;
  }

  // The first arrival that breaks "at most burst + limit * (t - start) bytes by t", counting
  // the arrivals from start on; -1 when none does.
  int FirstOverLimit(Clock::time_point start, uint64_t limit, uint64_t burst) {
    uint64_t total = 0;
    const std::vector<Arrival> sorted = Sorted();
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (sorted[i].time < start)
        continue;
      total += sorted[i].bytes;
      const double seconds = std::chrono::duration<double>(sorted[i].time - start).count();
      if (double(total) > double(burst) + double(limit) * seconds)
        return int(i);
    }
    return -1;
  }

private:
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
};

class Receiver : public EL_HttpReceiver {
public:
  Receiver(ArrivalLog& log) : log_(log) {}
  bool OnHead(const Head& head) override {
    if (on_head)
      on_head();
    return head.status == 200;
  }
  bool OnBody(const char* data, size_t size) override {
    body_.append(data, size);
    log_.Add(size);
    if (on_body)
      on_body(body_.size());
    return true;
  }
  bool KeepRunning() override { return keep_running ? keep_running() : true; }

  std::function<void()> on_head;
  std::function<void(size_t)> on_body;
  std::function<bool()> keep_running;
  const std::string& body() const { return body_; }

private:
  ArrivalLog& log_;
  std::string body_;
};

class DownloadLimitTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    WriteFile(folder_->path() / "a.bin", PatternBytes(kFileSize, 1));
    WriteFile(folder_->path() / "b.bin", PatternBytes(kFileSize, 2));
    nginx_ = new NginxServer;
    ASSERT_TRUE(nginx_->Start(folder_->path())) << nginx_->error();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete folder_;
  }
  void TearDown() override { SetDownloadLimit(0); }

  EL_HttpOutcome Get(const std::string& name, Receiver& receiver) {
    EL_HttpRequest request;
    request.url = nginx_->Url(name);
    return HttpPerform(request, receiver);
  }

  static constexpr size_t kFileSize = 300000;
  static inline TempFolder* folder_ = nullptr;
  static inline NginxServer* nginx_ = nullptr;
};

TEST_F(DownloadLimitTest, TwoTransfersTogetherStayWithinTheLimit) {
  constexpr uint64_t kLimit = 250000;
  ArrivalLog log;
  const Clock::time_point start = Clock::now();
  SetDownloadLimit(kLimit);
  EXPECT_EQ(GetDownloadLimit(), kLimit);
  Receiver first(log), second(log);
  EL_HttpOutcome first_outcome, second_outcome;
  std::thread other([&] {
    first_outcome = Get("a.bin", first);
    HttpCloseThreadSession();
  });
  second_outcome = Get("b.bin", second);
  other.join();

  EXPECT_EQ(first_outcome.stage, EL_HttpStage::Done);
  EXPECT_EQ(second_outcome.stage, EL_HttpStage::Done);
  EXPECT_EQ(first.body(), PatternBytes(kFileSize, 1));
  EXPECT_EQ(second.body(), PatternBytes(kFileSize, 2));
  EXPECT_EQ(log.FirstOverLimit(start, kLimit, DownloadLimitBurst(kLimit)), -1);
}

TEST_F(DownloadLimitTest, LoweredLimitSlowsATransferAlreadyRunning) {
  constexpr uint64_t kHigh = 4000000, kLow = 120000;
  ArrivalLog log;
  SetDownloadLimit(kHigh);
  Receiver receiver(log);
  Clock::time_point lowered{};
  receiver.on_body = [&](size_t) {
    if (lowered == Clock::time_point{}) {
      // From within the running transfer, after its first piece: as the tray menu does it.
      lowered = Clock::now();
      SetDownloadLimit(kLow);
    }
  };
  EXPECT_EQ(Get("a.bin", receiver).stage, EL_HttpStage::Done);
  EXPECT_EQ(receiver.body(), PatternBytes(kFileSize, 1));
  ASSERT_NE(lowered, Clock::time_point{});
  // The piece that was being handed on when the limit changed counts before `lowered`.
  EXPECT_EQ(
      log.FirstOverLimit(lowered + std::chrono::nanoseconds(1), kLow, DownloadLimitBurst(kLow)),
      -1);
}

TEST_F(DownloadLimitTest, TransferWaitingOnTheLimitStopsWhenAsked) {
  // A burst of 1000 bytes: the first piece of the body waits for seconds, so a stop asked for
  // after the reply header can only be seen from inside that wait. A wait that ignored it would
  // hand the piece on once paid for.
  SetDownloadLimit(4000);
  ArrivalLog log;
  Receiver receiver(log);
  std::atomic<bool> head_seen{false};
  std::atomic<int> asked_after_head{0};
  receiver.on_head = [&] { head_seen = true; };
  receiver.keep_running = [&] { return !head_seen || ++asked_after_head < 10; };
  const EL_HttpOutcome outcome = Get("a.bin", receiver);
  EXPECT_EQ(outcome.stage, EL_HttpStage::Stopped);
  EXPECT_TRUE(head_seen);
  EXPECT_TRUE(receiver.body().empty()) << receiver.body().size() << " bytes were handed on";
}

} // namespace
