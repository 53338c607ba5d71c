#include "net/http_transfers.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "net/busy_retries.h"
#include "net/content_range.h"
#include "net/http_download.h"
#include "net/http_errors.h"
#include "net/http_multi.h"
#include "net/http_session.h"
#include "net/http_transfer_state.h"
#include "net/http_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Resumes of a broken transfer within one attempt, and the first backoff ceiling between
// whole-file attempts.
constexpr int kMaxResumes = 5;
constexpr std::chrono::milliseconds kAttemptPause{200};

// Why a job's receiver ended a reply.
enum class Refusal { None, Status, Busy, Length, Write };

// One job: its target, its attempts, and the request it has in flight. Receives that request's
// reply as an EL_HttpReceiver.
class Job final : public EL_HttpReceiver {
public:
  Job(EL_TransferJob spec, EL_TransferObserver& observer)
      : spec_(std::move(spec)), observer_(observer), attempts_left_(std::max(spec_.attempts, 1)) {}

  bool OnHead(const Head& head) override {
    status_ = head.status;
    if (IsBusyStatus(head.status)) {
      retry_after_ = head.retry_after;
      return Refuse(Refusal::Busy);
    }
    if (head.status != 200 && head.status != 206)
      return Refuse(Refusal::Status);
    const uint64_t start = head.status == 206 ? resume_from_ : 0;
    if (!head.content_length || *head.content_length > kHttpMaxFileSize - start)
      return Refuse(Refusal::Length);
    // A 206 that is not the rest of the file from where we asked (another range, or none
    // stated) cannot be put together with what we have.
    if (head.status == 206 && !IsRestOfFile(head.content_range, start, *head.content_length))
      return Refuse(Refusal::Status);
    if (start == 0)
      // The whole file (again, when the server ignored the range or If-Range did not match):
      // whatever was held no longer counts.
      Count(-counted_);
    const bool strong_etag = !head.etag.empty() && !head.etag.starts_with("W/");
    std::string validator = strong_etag ? head.etag : head.last_modified;
    if (validator.empty() && start > 0)
      validator = spec_.target->HeldValidator();
    position_ = start;
    total_ = start + *head.content_length;
    if (!spec_.target->Begin(start, total_, validator))
      return Refuse(Refusal::Length);
    return true;
  }

  bool OnBody(const char* data, size_t size) override {
    const uint64_t room = total_ - position_;
    const size_t take = size < room ? size : size_t(room);
    if (take == 0)
      return true;
    if (!spec_.target->Write(data, take, &messages_))
      return Refuse(Refusal::Write);
    position_ += take;
    Count(int64_t(take));
    observer_.OnJobPosition(spec_.id, position_, total_);
    return true;
  }

  bool KeepRunning() override { return observer_.KeepRunning(); }

  // Bytes counted to the observer follow what the target holds (a target may hold bytes of an
  // earlier run, or may have dropped them).
  void CountHeld() { Count(int64_t(spec_.target->Held()) - counted_); }
  // A failed job leaves no trace in the byte count.
  void TakeBackAll() { Count(-counted_); }

  // The headers of the next request: from what the target holds, with the validator it holds;
  // the first request of a later whole-file attempt asks for the whole file.
  EL_HttpRequest& NextRequest() {
    resume_from_ = from_zero_ ? 0 : spec_.target->Held();
    asked_from_zero_ = from_zero_;
    from_zero_ = false;
    position_ = resume_from_;
    refusal_ = Refusal::None;
    request_.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    if (resume_from_ > 0) {
      request_.headers.push_back("Range: bytes=" + std::to_string(resume_from_) + "-");
      const std::string validator = spec_.target->HeldValidator();
      if (!validator.empty())
        request_.headers.push_back("If-Range: " + validator);
    }
    return request_;
  }

  EL_TransferJob spec_;
  EL_TransferObserver& observer_;
  EL_HttpUrl parts_;
  EL_HttpRequest request_;
  EL_MessageList messages_;
  int attempts_left_;
  int resumes_left_ = kMaxResumes;
  uint32_t failed_attempts_ = 0;
  bool from_zero_ = false;
  bool asked_from_zero_ = false;
  std::string retry_after_;
  uint64_t resume_from_ = 0;
  uint64_t position_ = 0;
  uint64_t total_ = 0;
  int64_t counted_ = 0;
  long status_ = 0;
  Refusal refusal_ = Refusal::None;

  // The request in flight (easy != null), or the time of the next one.
  CURL* easy_ = nullptr;
  std::optional<EL_HttpTransferState> transfer_;
  EL_HttpHeaderList headers_;
  std::optional<Clock::time_point> wake_;

private:
  bool Refuse(Refusal refusal) {
    refusal_ = refusal;
    return false;
  }
  void Count(int64_t bytes) {
    if (bytes == 0)
      return;
    counted_ += bytes;
    observer_.OnBytes(spec_.id, bytes);
  }
};

} // namespace

struct EL_TransferPool::State {
  State(size_t connections, EL_TransferObserver& observer)
      : connections(std::max<size_t>(connections, 1)), observer(observer),
        multi(this->connections) {}
  ~State() {
    for (auto& job : running)
      DropRequest(*job, false);
  }

  bool Run();
  void TakeQueued();
  void StartJobs();
  void StartRequest(Job& job);
  void EndRequest(Job& job, CURLcode code);
  void NextAttempt(Job& job);
  bool WaitForBusyServer(Job& job);
  void Finish(Job& job, bool ok);
  void DropRequest(Job& job, bool reuse);

  const size_t connections;
  // The pool's jobs ask one server, so they meet its busyness as one client: one backoff that
  // grows with every busy reply whichever job got it, one budget of waiting, and no request of
  // the pool before hold_until, the end of the last wait a busy reply started (a crowd of
  // launchers each sending all their connections, each file backing off on its own from the
  // smallest pause, would keep the server busy).
  std::optional<EL_BusyRetries> busy;
  Clock::time_point hold_until{};
  EL_TransferObserver& observer;
  EL_HttpTimeouts timeouts;
  EL_HttpMulti multi;

  // Filled by Add from any thread; taken by the loop.
  std::mutex mutex;
  std::vector<EL_TransferJob> added;
  bool closed = false;
  std::atomic<bool> news{false};

  // The loop's own: jobs not started yet, in order, and jobs holding a slot (a request in
  // flight, or waiting for the next one).
  std::deque<EL_TransferJob> waiting;
  std::vector<std::unique_ptr<Job>> running;
  bool queue_closed = false;
  bool stopping = false;
};

EL_TransferPool::EL_TransferPool(size_t connections, EL_TransferObserver& observer)
    : state_(std::make_unique<State>(connections, observer)) {}

EL_TransferPool::~EL_TransferPool() = default;

void EL_TransferPool::Add(EL_TransferJob job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->added.push_back(std::move(job));
    state_->news = true;
  }
  state_->multi.Wakeup();
}

void EL_TransferPool::CloseQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->news = true;
  }
  state_->multi.Wakeup();
}

bool EL_TransferPool::Run() {
  return state_->Run();
}

void EL_TransferPool::State::TakeQueued() {
  if (!news.exchange(false))
    return;
  std::lock_guard lock(mutex);
  for (EL_TransferJob& job : added)
    waiting.push_back(std::move(job));
  added.clear();
  queue_closed = closed;
}

void EL_TransferPool::State::DropRequest(Job& job, bool reuse) {
  if (!job.easy_)
    return;
  multi.Remove(job.easy_, reuse);
  job.easy_ = nullptr;
}

void EL_TransferPool::State::StartJobs() {
  while (!stopping && running.size() < connections && !waiting.empty()) {
    auto job = std::make_unique<Job>(std::move(waiting.front()), observer);
    waiting.pop_front();
    if (!job->spec_.target || !SplitHttpUrl(job->spec_.url, job->parts_, &job->messages_)) {
      // A refused scheme is refused on every attempt: the job fails at once, nothing is sent.
      observer.OnJobDone(job->spec_.id, false, job->messages_);
      continue;
    }
    job->request_.url =
        MakeCurlUrl(job->parts_, WideToUtf8(UrlEncode(WideToUtf8(job->parts_.path))));
    Job& started = *job;
    running.push_back(std::move(job));
    observer.OnJobStarted(started.spec_.id);
    started.CountHeld();
    if (started.counted_ > 0)
      observer.OnJobPosition(started.spec_.id, uint64_t(started.counted_), 0);
    StartRequest(started);
  }
}

void EL_TransferPool::State::StartRequest(Job& job) {
  if (Clock::now() < hold_until) {
    job.wake_ = hold_until;
    return;
  }
  job.wake_.reset();
  job.CountHeld();
  EL_HttpRequest& request = job.NextRequest();
  job.transfer_.emplace(job, timeouts);
  CURLcode failure = CURLE_OK;
  job.easy_ = multi.Start(request, *job.transfer_, job.headers_, timeouts, &failure);
  if (job.easy_)
    return;
  if (failure == CURLE_FAILED_INIT) {
    ReportHttpFailure(&job.messages_, {EL_HttpStage::Open, kHttpNoHandle}, job.parts_, 0, 0);
    NextAttempt(job);
    return;
  }
  EndRequest(job, failure);
}

// Where one request of a job ended decides the job's next step, with the rules and messages of
// a single download: a broken body resumes after a pause (five times per attempt), a refused or
// failed reply ends the attempt, a refused write ends the job.
void EL_TransferPool::State::EndRequest(Job& job, CURLcode code) {
  EL_HttpOutcome outcome = job.transfer_->Outcome(code);
  DropRequest(job, code == CURLE_OK);
  if (outcome.stage == EL_HttpStage::Stopped) {
    stopping = true;
    return;
  }
  if (outcome.stage == EL_HttpStage::Done && job.position_ == job.total_) {
    if (job.spec_.target->Complete(&job.messages_)) {
      Finish(job, true);
      return;
    }
    // The target refused the file and dropped it: the next attempt starts from zero.
    job.TakeBackAll();
    NextAttempt(job);
    return;
  }
  if (outcome.stage == EL_HttpStage::Refused) {
    switch (job.refusal_) {
    case Refusal::Write:
      Finish(job, false);
      return;
    case Refusal::Busy:
      if (WaitForBusyServer(job))
        return;
      AddLocalizedError(&job.messages_, u"HTTP_QUERY_STATUS_NOT_OK", job.parts_.path, 0,
                        int(job.status_));
      break;
    case Refusal::Length:
      AddLocalizedError(&job.messages_, u"HTTP_QUERY_CONTENT_LENGTH_ERROR", job.parts_.path, 0);
      break;
    default:
      AddLocalizedError(&job.messages_, u"HTTP_QUERY_STATUS_NOT_OK", job.parts_.path, 0,
                        int(job.status_));
      break;
    }
    NextAttempt(job);
    return;
  }
  if (outcome.stage != EL_HttpStage::Done && outcome.stage != EL_HttpStage::Receive) {
    ReportHttpFailure(&job.messages_, outcome, job.parts_, job.position_, job.total_);
    NextAttempt(job);
    return;
  }
  // The body broke off or came short: resume from what the target holds.
  outcome.stage = EL_HttpStage::Receive;
  ReportHttpFailure(&job.messages_, outcome, job.parts_, job.position_, job.total_);
  if (job.resumes_left_-- == 0) {
    NextAttempt(job);
    return;
  }
  job.wake_ = Clock::now() + BackoffPause(std::chrono::milliseconds(timeouts.retry_pause_ms),
                                          uint32_t(kMaxResumes - 1 - job.resumes_left_),
                                          std::chrono::milliseconds(timeouts.backoff_cap_ms));
}

void EL_TransferPool::State::NextAttempt(Job& job) {
  if (--job.attempts_left_ <= 0) {
    Finish(job, false);
    return;
  }
  job.resumes_left_ = kMaxResumes;
  job.from_zero_ = true;
  job.wake_ = Clock::now() + BackoffPause(kAttemptPause, job.failed_attempts_++,
                                          std::chrono::milliseconds(timeouts.backoff_cap_ms));
}

// The same request again once the wait is over, as the attempt it belongs to: a request for the
// whole file stays one. False once the job's patience with the server is spent.
bool EL_TransferPool::State::WaitForBusyServer(Job& job) {
  const std::optional<std::chrono::milliseconds> wait =
      busy->Next(job.retry_after_, std::time(nullptr));
  if (!wait)
    return false;
  job.from_zero_ = job.asked_from_zero_;
  job.wake_ = Clock::now() + *wait;
  hold_until = std::max(hold_until, *job.wake_);
  observer.OnServerBusy(job.spec_.id, *wait);
  return true;
}

void EL_TransferPool::State::Finish(Job& job, bool ok) {
  if (!ok)
    job.TakeBackAll();
  job.wake_.reset();
  observer.OnJobDone(job.spec_.id, ok, job.messages_);
  // Marked for removal by the loop: a job ended with neither a request nor a wake time.
  job.transfer_.reset();
}

bool EL_TransferPool::State::Run() {
  timeouts = HttpTimeouts();
  busy.emplace(timeouts);
  const auto poll = std::chrono::milliseconds(std::max<uint32_t>(timeouts.stop_poll_ms, 1));
  for (;;) {
    if (stopping || !observer.KeepRunning()) {
      stopping = true;
      // Nothing is reported for a stop: the jobs simply end here, their targets keep what they
      // hold.
      for (auto& job : running)
        DropRequest(*job, false);
      running.clear();
      return false;
    }
    TakeQueued();
    StartJobs();

    Clock::time_point now = Clock::now();
    for (size_t i = 0; i < running.size() && !stopping; ++i) {
      Job& job = *running[i];
      if (!job.easy_ && job.wake_ && *job.wake_ <= now)
        StartRequest(job);
    }

    if (multi.ok() && !stopping) {
      const bool performed = multi.Perform([&](CURL* easy, CURLcode result) {
        for (auto& job : running)
          if (job->easy_ == easy) {
            EndRequest(*job, result);
            break;
          }
      });
      now = Clock::now();
      for (auto& job : running) {
        if (!job->easy_ || stopping)
          continue;
        if (!performed)
          EndRequest(*job, CURLE_FAILED_INIT);
        else if (job->transfer_->TooSlow(now))
          EndRequest(*job, CURLE_OPERATION_TIMEDOUT);
      }
    }
    if (stopping)
      continue;

    // Ended jobs free their slots; the next ones start on the next turn.
    std::erase_if(running,
                  [](const std::unique_ptr<Job>& job) { return !job->easy_ && !job->wake_; });
    observer.OnTurn();

    TakeQueued();
    if (queue_closed && waiting.empty() && running.empty())
      return true;
    if (!waiting.empty() && running.size() < connections)
      continue;

    // Sleep until a socket is ready, a pause ends, a job is added, or the next stop check.
    now = Clock::now();
    auto wait = poll;
    for (auto& job : running)
      if (!job->easy_ && job->wake_)
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                  std::max(*job->wake_ - now, Clock::duration::zero())));
    multi.Wait(wait);
  }
}
