/*
 * Keeps the answer and its signal under one mutex: the GUI side sets them, and the patch thread's
 * bounded wait reads the answer only after the signal.
 */
#include "ui/notice_answer.h"

#include <chrono>

void EL_NoticeAnswer::Answer(bool accepted) {
  {
    std::lock_guard lock(mutex_);
    accepted_ = accepted;
    signalled_ = true;
  }
  signal_.notify_all();
}

void EL_NoticeAnswer::Cancel() {
  {
    std::lock_guard lock(mutex_);
    // An answer already given is kept rather than turned into a refusal.
    if (signalled_)
      return;
    accepted_ = false;
    signalled_ = true;
  }
  signal_.notify_all();
}

bool EL_NoticeAnswer::Wait(uint32_t timeout_ms, bool& accepted) {
  std::unique_lock lock(mutex_);
  if (!signal_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled_; }))
    return false;
  accepted = accepted_;
  return true;
}
