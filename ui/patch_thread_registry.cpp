/*
 * Keeps the running patch threads in a vector guarded by a critical section. A semaphore is posted
 * whenever a removal leaves the vector empty, which is what WaitPatchThreadsDone waits on.
 */
#include "ui/patch_thread_registry.h"

#include "patch/patch_thread.h"

#include <algorithm>

void EL_PatchThreadRegistry::AddPatchThread(EL_PatchThread* thread) {
  wxCriticalSectionLocker lock(lock_);
  threads_.push_back(thread);
}

void EL_PatchThreadRegistry::RemovePatchThread(EL_PatchThread* thread) {
  bool empty;
  {
    wxCriticalSectionLocker lock(lock_);
    auto found = std::find(threads_.begin(), threads_.end(), thread);
    if (found != threads_.end())
      threads_.erase(found);
    empty = threads_.empty();
  }
  if (empty)
    all_done_.Post();
}

void EL_PatchThreadRegistry::StopPatchThreads() {
  // The lock is taken again and the size rechecked on each step, because threads may remove
  // themselves while stops are requested.
  for (size_t i = 0;; ++i) {
    EL_PatchThread* thread;
    {
      wxCriticalSectionLocker lock(lock_);
      if (i >= threads_.size())
        break;
      thread = threads_[i];
    }
    if (thread)
      thread->RequestStop();
  }
}

bool EL_PatchThreadRegistry::WaitPatchThreadsDone(uint32_t timeout_ms) {
  return all_done_.WaitTimeout(timeout_ms) == wxSEMA_NO_ERROR;
}

EL_PatchThread* EL_PatchThreadRegistry::TakeLastPatchThread() {
  wxCriticalSectionLocker lock(lock_);
  if (threads_.empty())
    return nullptr;
  EL_PatchThread* thread = threads_.back();
  threads_.pop_back();
  return thread;
}

size_t EL_PatchThreadRegistry::PatchThreadCount() {
  wxCriticalSectionLocker lock(lock_);
  return threads_.size();
}
