/*
 * Implements the mailbox that coalesces progress records between the patch thread and the GUI
 * thread, registers the three event classes for wxWidgets' runtime type information, and defines
 * the seven event types. Store and AddFetched run on the poster's side under the mutex and tell
 * the poster whether to post. Take, reached through TakeLatest, empties the mailbox and opens it
 * for posting again.
 */
#include "patch/patch_events.h"

wxIMPLEMENT_DYNAMIC_CLASS(wxOstrelProgressEvent, wxEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxOstrelNotifyEvent, wxEvent);
wxIMPLEMENT_DYNAMIC_CLASS(wxOstrelConfigEvent, wxEvent);

// Defined in the order the types are handed out at program start.
wxDEFINE_EVENT(wxEVT_OSTREL_PROGRESS, wxOstrelProgressEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_PROGRAM_STARTED, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_FINISHED, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_READY, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_ERROR, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_NOTICE, wxOstrelNotifyEvent);
wxDEFINE_EVENT(wxEVT_OSTREL_CONFIG, wxOstrelConfigEvent);

bool EL_ProgressMailbox::Store(const EL_PatchProgress& progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The detail text names the file being worked on; when it changes, that file is done with.
  if (!named_ && !latest_.detail_text.empty() && progress.detail_text != latest_.detail_text)
    fetched_files_.push_back(latest_.detail_text);
  latest_ = progress;
  // With an event already waiting this returns false: the newer record has replaced latest_, and
  // that waiting event will deliver it.
  return NeedsEvent();
}

bool EL_ProgressMailbox::AddFetched(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  named_ = true;
  fetched_files_.push_back(name);
  return NeedsEvent();
}

bool EL_ProgressMailbox::NeedsEvent() {
  if (event_waiting_)
    return false;
  event_waiting_ = true;
  return true;
}

void EL_ProgressMailbox::Take(EL_PatchProgress& progress,
                              std::vector<std::u16string>& fetched_files) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress = latest_;
  fetched_files = std::move(fetched_files_);
  // A moved-from vector is only guaranteed valid, not empty, so clearing it keeps files from being
  // reported twice.
  fetched_files_.clear();
  event_waiting_ = false;
}

const EL_PatchProgress& wxOstrelProgressEvent::TakeLatest() {
  if (mailbox_)
    mailbox_->Take(progress, fetched_files);
  return progress;
}
