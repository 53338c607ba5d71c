// Many file downloads at once over up to N kept-alive connections, on one libcurl multi handle
// driven by the thread that calls Run. Each download is a job: its bytes go to the job's target
// as they arrive, a broken transfer resumes with a range request, and a file that the target
// refuses once complete (it failed verification) is fetched again from zero.
//
// Threads: Add and CloseQueue may be called from any thread while Run runs; everything else,
// every target call and every observer call happens on the thread that runs Run. Connections
// stay alive in that thread's cache after Run, for the next pool run there (closed with
// HttpCloseThreadSession).
//
// Per transfer the bounds of EL_HttpTimeouts (read when Run starts) and the process-wide
// download limit apply as for HttpPerform; the limit holds the sum of all connections.
#pragma once

#include "base/message_list.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Where the bytes of one job go. Every call comes from the thread running the pool.
class EL_TransferTarget {
public:
  virtual ~EL_TransferTarget() = default;
  // Before each request: the bytes of the file already held from an earlier request or an
  // earlier run (0: none) and the validator they came with (strong ETag, else Last-Modified;
  // empty: unknown). With held bytes the request asks "Range: bytes=<held>-" with If-Range
  // naming the validator.
  virtual uint64_t Held() const = 0;
  virtual std::string HeldValidator() const = 0;
  // A reply was accepted: its body is the file from start (0: the whole file; whatever was held
  // is dropped) up to total, the whole file's length. validator as above, of this reply. False
  // refuses a length the target cannot take: the attempt fails with
  // "HTTP_QUERY_CONTENT_LENGTH_ERROR".
  virtual bool Begin(uint64_t start, uint64_t total, const std::string& validator) = 0;
  // The next piece of the body. False when it cannot be stored (the target adds the reason,
  // e.g. "FAILED_WRITE_FILE" with the file and the system's reason): the job fails at once,
  // without retries.
  virtual bool Write(const char* data, size_t size, EL_MessageList* messages) = 0;
  // Every byte of the file has arrived. True: the file is in place and the job is done. False:
  // the file was refused (wrong size or CRC, or it could not be put in place); the target has
  // dropped everything it held and added the reason naming the file; the job's next attempt
  // starts from zero, and after the last attempt the job fails.
  virtual bool Complete(EL_MessageList* messages) = 0;
};

// What the pool tells the one who runs it. Every call comes from the thread running the pool.
class EL_TransferObserver {
public:
  virtual ~EL_TransferObserver() = default;
  // Bytes of a job counted as fetched (bytes > 0: received, or held from an earlier run when
  // the job starts) or taken back (bytes < 0: a reply that starts the file over, a refused
  // file, or a failed job takes back all it counted). Summed over all jobs this is the number of
  // bytes of the file set in hand, each byte counted once.
  virtual void OnBytes(size_t job, int64_t bytes) = 0;
  // A job's first request is about to be sent (it is now "in flight").
  virtual void OnJobStarted(size_t /*job*/) {}
  // The position reached in a job's file and the file's length (0 while unknown).
  virtual void OnJobPosition(size_t job, uint64_t position, uint64_t total) = 0;
  // The server answered a job with 429 or 503: its next request goes after wait (the server's
  // Retry-After, when it gave one, is the least of it, a backoff pause comes on top). Nothing is
  // counted as failed for that.
  virtual void OnServerBusy(size_t /*job*/, std::chrono::milliseconds /*wait*/) {}
  // A job ended: ok, or failed with the reasons in messages (nothing when it was stopped).
  virtual void OnJobDone(size_t job, bool ok, const EL_MessageList& messages) = 0;
  // False once everything is to stop: every transfer then ends within stop_poll_ms (see
  // EL_HttpTimeouts) and Run returns false.
  virtual bool KeepRunning() = 0;
  // Called on every turn of the loop, at least every stop_poll_ms: the place to publish
  // progress. No job is added or ended during the call.
  virtual void OnTurn() {}
};

struct EL_TransferJob {
  size_t id = 0;                       // the caller's; passed back to the observer
  std::u16string url;                  // http or https; the path is sent percent-encoded
  EL_TransferTarget* target = nullptr; // outlives the job
  // Whole-file attempts (the first included). Within one attempt a broken transfer is resumed up
  // to five times. Every retry waits a backoff pause with jitter (net/busy_retries.h): from
  // 200 ms between attempts, from EL_HttpTimeouts::retry_pause_ms between resumes. The first
  // attempt starts from what the target holds; a later one asks for the whole file.
  // A 429 or 503 reply uses up neither: the request is made again after the server's
  // Retry-After and the backoff, until the pool's busy_budget_ms of waiting is spent; from then
  // on such a reply fails its attempt like any other refused status. Until that wait is over no
  // other job of the pool sends a request either (those in flight go on), and the backoff grows
  // with the busy replies of all the pool's jobs.
  int attempts = 3;
};

class EL_TransferPool {
public:
  // connections: at most this many transfers at once (at least 1; 1 fetches the jobs one after
  // another in the order they were added).
  EL_TransferPool(size_t connections, EL_TransferObserver& observer);
  ~EL_TransferPool();
  EL_TransferPool(const EL_TransferPool&) = delete;
  EL_TransferPool& operator=(const EL_TransferPool&) = delete;

  // Any thread: queues a job. Jobs start in the order they were added.
  void Add(EL_TransferJob job);
  // Any thread: no job will be added any more; Run returns once every queued job has ended.
  void CloseQueue();
  // Runs every job to its end. True when the queue was closed and every job ended (each one
  // reported through OnJobDone, failed ones included); false on a stop request (jobs still
  // queued are not started and not reported).
  bool Run();

private:
  struct State;
  std::unique_ptr<State> state_;
};
