#include "patch/event_queue.h"

#include <chrono>

void EL_EventQueue::QueueEvent(wxEvent* event) {
  std::unique_ptr<wxEvent> owned(event);
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_)
    return;
  events_.push_back(std::move(owned));
  ready_.notify_one();
}

EL_EventQueue::TakeResult EL_EventQueue::Take(std::unique_ptr<wxEvent>& event,
                                              uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                  [this] { return !events_.empty() || closed_; });
  if (!events_.empty()) {
    event = std::move(events_.front());
    events_.pop_front();
    return TakeResult::Event;
  }
  return closed_ ? TakeResult::Closed : TakeResult::Timeout;
}

void EL_EventQueue::Close() {
  // Notified under the lock: the consumer may destroy the queue as soon as it sees closed_, so
  // nothing of it may be touched after the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}
