// The events through which the patch thread tells the GUI thread what it does: the progress
// record EL_PatchProgress, three event classes and seven event types. The thread posts with
// QueueEvent/AddPendingEvent, which queue a clone; every field is a value with its own storage
// (std::u16string, EL_PatchConfig), so a clone shares nothing with the poster's record and the
// poster may change its record right after posting.
//
// Progress travels as the latest snapshot rather than one event per change: the poster stores
// its record in an EL_ProgressMailbox and posts an event only when none is waiting; the receiver
// takes the latest record when it handles that event (wxOstrelProgressEvent::TakeLatest). A fast
// transfer thus wakes the receiver at most as often as it handles events, and the last record
// is never lost.
#pragma once

#include "config/patch_config.h"

#include <wx/event.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Window identifier of the main panel; every patch event except the configuration event carries
// it (the configuration event carries 0).
inline constexpr int kOstrelPanelId = 2;

// What the progress event shows. The patch thread owns one and publishes copies of it through
// an EL_ProgressMailbox.
struct EL_PatchProgress {
  std::u16string main_text;   // the stage, or the CRC patcher's phase
  std::u16string sub_text;    // the configuration step, or the current action
  std::u16string detail_text; // the file being worked on
  float main_progress = 0;    // current patch list, 0 to 1
  float sub_progress = 0;     // current step or file, 0 to 1
  int32_t steps_done = 0;
  int32_t steps_total = 0;
  int32_t download_rate = -1; // bytes per second; -1 when not measured
  int32_t upload_rate = -1;
  std::array<int32_t, 2> peer_counts{-1, -1};
  std::array<int32_t, 2> seed_counts{-1, -1};
  int32_t main_percent = 0; // 1: show the main line with its percentage
  int32_t sub_percent = 0;  // 1: show the second line with its percentage

  // Back to the initial state (start of a non-empty patch list).
  void Reset() { *this = EL_PatchProgress(); }

  bool operator==(const EL_PatchProgress&) const = default;
};

// The latest progress record between one poster thread and one receiver. Shared by the poster
// and every event it posts (the receiver may handle an event after the poster has gone).
class EL_ProgressMailbox {
public:
  // Poster: keeps progress as the latest record. True when the caller must post an event, that
  // is when no event posted earlier is still waiting to be taken; it then counts as waiting.
  bool Store(const EL_PatchProgress& progress);
  // Poster: a file has been fetched, named by the code that fetched it. From the first call on,
  // the detail text no longer stands for fetched files (with several transfers at once it
  // follows one of them). The result is Store's.
  bool AddFetched(const std::u16string& name);

  // Receiver: the latest record, and the files fetched since the last take, in order. Until
  // AddFetched is used, a fetched file is one that the detail text showed and then left; every
  // stored record counts, not only the taken ones, so a receiver that lists them misses none.
  // The next Store posts again.
  void Take(EL_PatchProgress& progress, std::vector<std::u16string>& fetched_files);

private:
  bool NeedsEvent();

  std::mutex mutex_;
  EL_PatchProgress latest_;
  std::vector<std::u16string> fetched_files_;
  bool named_ = false; // AddFetched was called
  bool event_waiting_ = false;
};

class wxOstrelProgressEvent : public wxEvent {
public:
  wxOstrelProgressEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxEvent(id, type) {}
  // An event that carries its own record (tests, a receiver's own use).
  wxOstrelProgressEvent(wxEventType type, int id, const EL_PatchProgress& progress)
      : wxEvent(id, type), progress(progress) {}
  // The patch thread's event: the record is taken from the mailbox when the event is handled.
  wxOstrelProgressEvent(wxEventType type, int id, std::shared_ptr<EL_ProgressMailbox> mailbox)
      : wxEvent(id, type), mailbox_(std::move(mailbox)) {}
  wxOstrelProgressEvent(const wxOstrelProgressEvent&) = default;
  ~wxOstrelProgressEvent() override = default;
  wxEvent* Clone() const override { return new wxOstrelProgressEvent(*this); }

  // Every receiver calls this when it handles the event: fills progress (and fetched_files) from
  // the mailbox, which lets the poster post again. An event without a mailbox keeps its record
  // and names no fetched files.
  const EL_PatchProgress& TakeLatest();

  EL_PatchProgress progress;
  std::vector<std::u16string> fetched_files; // see EL_ProgressMailbox::Take

private:
  std::shared_ptr<EL_ProgressMailbox> mailbox_;

  wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxOstrelProgressEvent);
};

// Program started, finished, ready, error and notice. Only the notice sets width and height.
class wxOstrelNotifyEvent : public wxEvent {
public:
  wxOstrelNotifyEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxEvent(id, type) {}
  wxOstrelNotifyEvent(wxEventType type, int id, std::u16string text, int32_t width = 0,
                      int32_t height = 0)
      : wxEvent(id, type), text(std::move(text)), width(width), height(height) {}
  wxOstrelNotifyEvent(const wxOstrelNotifyEvent&) = default;
  ~wxOstrelNotifyEvent() override = default;
  wxEvent* Clone() const override { return new wxOstrelNotifyEvent(*this); }

  std::u16string text;
  int32_t width = 0;
  int32_t height = 0;

private:
  wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxOstrelNotifyEvent);
};

class wxOstrelConfigEvent : public wxEvent {
public:
  explicit wxOstrelConfigEvent(wxEventType type = wxEVT_NULL) : wxEvent(0, type) {}
  wxOstrelConfigEvent(wxEventType type, const EL_PatchConfig& configuration)
      : wxEvent(0, type), configuration(configuration) {}
  wxOstrelConfigEvent(const wxOstrelConfigEvent&) = default;
  ~wxOstrelConfigEvent() override = default;
  wxEvent* Clone() const override { return new wxOstrelConfigEvent(*this); }

  EL_PatchConfig configuration;

private:
  wxDECLARE_DYNAMIC_CLASS_NO_ASSIGN(wxOstrelConfigEvent);
};

wxDECLARE_EVENT(wxEVT_OSTREL_PROGRESS, wxOstrelProgressEvent);
wxDECLARE_EVENT(wxEVT_OSTREL_PROGRAM_STARTED, wxOstrelNotifyEvent);
wxDECLARE_EVENT(wxEVT_OSTREL_FINISHED, wxOstrelNotifyEvent);
wxDECLARE_EVENT(wxEVT_OSTREL_READY, wxOstrelNotifyEvent);
wxDECLARE_EVENT(wxEVT_OSTREL_ERROR, wxOstrelNotifyEvent);
wxDECLARE_EVENT(wxEVT_OSTREL_NOTICE, wxOstrelNotifyEvent);
wxDECLARE_EVENT(wxEVT_OSTREL_CONFIG, wxOstrelConfigEvent);

// Event-table entries for handlers written as members taking the event class by reference.
typedef void (wxEvtHandler::*wxOstrelProgressEventFunction)(wxOstrelProgressEvent&);
typedef void (wxEvtHandler::*wxOstrelNotifyEventFunction)(wxOstrelNotifyEvent&);
typedef void (wxEvtHandler::*wxOstrelConfigEventFunction)(wxOstrelConfigEvent&);
#define wxOstrelProgressEventHandler(func) wxEVENT_HANDLER_CAST(wxOstrelProgressEventFunction, func)
#define wxOstrelNotifyEventHandler(func) wxEVENT_HANDLER_CAST(wxOstrelNotifyEventFunction, func)
#define wxOstrelConfigEventHandler(func) wxEVENT_HANDLER_CAST(wxOstrelConfigEventFunction, func)

#define EVT_OSTREL_PROGRESS(id, func)                                                              \
  wx__DECLARE_EVT1(wxEVT_OSTREL_PROGRESS, id, wxOstrelProgressEventHandler(func))
#define EVT_OSTREL_PROGRAM_STARTED(id, func)                                                       \
  wx__DECLARE_EVT1(wxEVT_OSTREL_PROGRAM_STARTED, id, wxOstrelNotifyEventHandler(func))
#define EVT_OSTREL_FINISHED(id, func)                                                              \
  wx__DECLARE_EVT1(wxEVT_OSTREL_FINISHED, id, wxOstrelNotifyEventHandler(func))
#define EVT_OSTREL_READY(id, func)                                                                 \
  wx__DECLARE_EVT1(wxEVT_OSTREL_READY, id, wxOstrelNotifyEventHandler(func))
#define EVT_OSTREL_ERROR(id, func)                                                                 \
  wx__DECLARE_EVT1(wxEVT_OSTREL_ERROR, id, wxOstrelNotifyEventHandler(func))
#define EVT_OSTREL_NOTICE(id, func)                                                                \
  wx__DECLARE_EVT1(wxEVT_OSTREL_NOTICE, id, wxOstrelNotifyEventHandler(func))
// The configuration event carries identifier 0; match it with any identifier.
#define EVT_OSTREL_CONFIG(func)                                                                    \
  wx__DECLARE_EVT1(wxEVT_OSTREL_CONFIG, wxID_ANY, wxOstrelConfigEventHandler(func))
