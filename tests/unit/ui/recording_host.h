// A host for the window classes that records what they ask of it, with startup's settings as
// the test sets them.
#pragma once

#include "patch/patch_thread.h"
#include "ui/frame_host.h"
#include "ui/patch_thread_registry.h"

#include <atomic>
#include <vector>

namespace ostrel::test {

class RecordingHost : public EL_FrameHost {
public:
  const EL_PatchThreadSettings& PatchSettings() const override { return settings; }
  EL_PatchThreadRegistry& PatchThreads() override { return threads; }
  void ShowMainFrame(bool show) override { shows.push_back(show); }
  void ReleaseInstanceMutex() override { ++releases; }

  EL_PatchThreadSettings settings;
  EL_PatchThreadRegistry threads;
  std::vector<bool> shows; // GUI thread only
  std::atomic<int> releases{0};
};

} // namespace ostrel::test
