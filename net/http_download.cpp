/*
 * Downloads one file into the caller's string by running it as the single job of a one-connection
 * transfer pool. MemoryTarget stores the job's bytes in the buffer, and SinkObserver passes byte
 * counts, the position and the job's end to the sink and the message list. The call adds the job,
 * closes the queue and runs the pool, and on failure takes back every byte it reported.
 */
#include "net/http_download.h"

#include "net/http_transfers.h"
#include "net/http_url.h"

namespace {

// The caller's buffer as the one job's target: the file is appended as it arrives.
class MemoryTarget : public EL_TransferTarget {
public:
  explicit MemoryTarget(std::string& buffer) : buffer_(buffer) {}

  uint64_t Held() const override { return buffer_.size(); }
  std::string HeldValidator() const override { return validator_; }

  // Resizing to start keeps the bytes already held on a resume and drops them when start is 0; a
  // reserve that throws for a huge total becomes false instead of escaping.
  bool Begin(uint64_t start, uint64_t total, const std::string& validator) override {
    buffer_.resize(size_t(start));
    validator_ = validator;
    try {
      buffer_.reserve(size_t(total));
    } catch (...) {
      return false;
    }
    return true;
  }

  bool Write(const char* data, size_t size, EL_MessageList*) override {
    buffer_.append(data, size);
    return true;
  }

  bool Complete(EL_MessageList*) override { return true; }

private:
  std::string& buffer_;
  std::string validator_;
};

// Passes the job's progress to the sink and keeps the job's end.
class SinkObserver : public EL_TransferObserver {
public:
  explicit SinkObserver(EL_ProgressSink* sink, EL_MessageList* messages)
      : sink_(sink), messages_(messages) {}

  void OnBytes(size_t, int64_t bytes) override {
    // The signed running sum lets TakeBackAll subtract exactly what the sink was told.
    counted_ += bytes;
    if (sink_)
      sink_->CountBytes(bytes);
  }
  void OnJobPosition(size_t, uint64_t position, uint64_t total) override {
    if (sink_)
      sink_->OnProgress(position, total);
  }
  void OnJobDone(size_t, bool ok, const EL_MessageList& messages) override {
    ok_ = ok;
    if (messages_)
      messages_->Append(messages);
  }
  bool KeepRunning() override { return !sink_ || sink_->IsRunning(); }

  bool ok() const { return ok_; }
  // A download that did not end well takes back every byte it counted.
  void TakeBackAll() {
    if (sink_ && counted_ != 0)
      sink_->CountBytes(-counted_);
    counted_ = 0;
  }

private:
  EL_ProgressSink* sink_;
  EL_MessageList* messages_;
  int64_t counted_ = 0;
  bool ok_ = false;
};

} // namespace

int HttpDownloadResumable(EL_ProgressSink* sink, std::string& buffer, std::u16string_view url,
                          EL_MessageList* messages) {
  buffer.clear();
  EL_HttpUrl parts;
  if (!SplitHttpUrl(url, parts, messages))
    return -1;
  MemoryTarget target(buffer);
  SinkObserver observer(sink, messages);
  EL_TransferPool pool(1, observer);
  EL_TransferJob job;
  job.url = std::u16string(url);
  job.target = &target;
  job.attempts = 1;
  pool.Add(std::move(job));
  pool.CloseQueue();
  // ok_ starts false and is set only by OnJobDone, so a job that never reports its end counts as
  // failed even if Run returns true.
  if (pool.Run() && observer.ok())
    return 1;
  observer.TakeBackAll();
  return 0;
}
