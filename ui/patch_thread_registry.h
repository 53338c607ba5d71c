// EL_PatchThreadRegistry: the patch threads that are running, so the window's close can stop
// them all and wait (bounded) until the last one has gone. The frame adds its thread before the
// thread runs; the thread removes itself from its exit hook, on its own thread. Every call may
// come from any thread; the entries are only compared and handed back, never dereferenced here
// except to ask a thread to stop.
#pragma once

#include <wx/thread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class EL_PatchThread;

class EL_PatchThreadRegistry {
public:
  void AddPatchThread(EL_PatchThread* thread);
  // Removes the thread when it is there. When the registry is empty afterwards (also when the
  // thread was not there), the all-done signal is posted once.
  void RemovePatchThread(EL_PatchThread* thread);
  // Asks every registered thread to stop; the lock is not held while a stop flag is set.
  void StopPatchThreads();
  // Waits at most timeout_ms for the all-done signal; true when it came.
  bool WaitPatchThreadsDone(uint32_t timeout_ms);
  // The last registered thread, removed from the registry; null when it is empty.
  EL_PatchThread* TakeLastPatchThread();
  size_t PatchThreadCount();

private:
  std::vector<EL_PatchThread*> threads_;
  wxCriticalSection lock_;
  wxSemaphore all_done_{0, 0};
};
