// The answer channel of the notice: the panel's manual-reset event "OSTREL_NOTICE_EVENT" and the
// accepted flag. The GUI thread records the player's answer and signals; the patch thread waits
// for the signal (bounded) and only then reads the answer. Cancel wakes the waiter with no
// answer, for a window that closes while the notice is pending.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

class EL_NoticeAnswer {
public:
  static constexpr std::string_view kName = "OSTREL_NOTICE_EVENT";

  // GUI thread: stores the answer, then signals. Stays signalled (manual reset).
  void Answer(bool accepted);
  // Signals without an answer (counts as refused).
  void Cancel();
  // Patch thread: waits at most timeout_ms for the signal; false when none came.
  bool Wait(uint32_t timeout_ms, bool& accepted);

private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool signalled_ = false;
  bool accepted_ = false;
};
