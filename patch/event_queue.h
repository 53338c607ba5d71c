// A receiver of the patch thread's events for a thread that runs no event loop (the terminal
// front end, tests): posted events wait here in posting order until the owner takes them.
// Posting works from any thread; taking is for one consumer thread.
#pragma once

#include <wx/event.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class EL_EventQueue : public wxEvtHandler {
public:
  enum class TakeResult { Event, Timeout, Closed };

  // Takes ownership of the event (AddPendingEvent hands a clone here). After Close the event is
  // dropped.
  void QueueEvent(wxEvent* event) override;

  // Waits at most timeout_ms for the next event. Closed once Close was called and every event
  // posted before it has been taken.
  TakeResult Take(std::unique_ptr<wxEvent>& event, uint32_t timeout_ms);

  // No more events will come; wakes a waiting Take.
  void Close();

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<wxEvent>> events_;
  bool closed_ = false;
};
