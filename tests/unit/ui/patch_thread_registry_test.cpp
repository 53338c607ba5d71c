// The registry of running patch threads: it signals "all done" exactly when its last thread has
// gone, so the window's close waits for every thread and no longer than that. The entries are
// never dereferenced here, so plain addresses stand in for threads.
#include "ui/patch_thread_registry.h"

#include <gtest/gtest.h>

namespace {

TEST(PatchThreadRegistryTest, SignalsWhenTheLastThreadHasGone) {
  EL_PatchThreadRegistry registry;
  EL_PatchThread* first = reinterpret_cast<EL_PatchThread*>(0x1000);
  EL_PatchThread* second = reinterpret_cast<EL_PatchThread*>(0x2000);
  registry.AddPatchThread(first);
  registry.AddPatchThread(second);
  EXPECT_EQ(registry.PatchThreadCount(), 2u);

  registry.RemovePatchThread(first);
  EXPECT_FALSE(registry.WaitPatchThreadsDone(0)) << "signalled with a thread still registered";
  registry.RemovePatchThread(second);
  EXPECT_TRUE(registry.WaitPatchThreadsDone(0));
  EXPECT_FALSE(registry.WaitPatchThreadsDone(0)) << "signalled once per emptying";

  // A thread that is not registered (killed and removed already) still signals an empty list.
  registry.RemovePatchThread(first);
  EXPECT_TRUE(registry.WaitPatchThreadsDone(0));
}

TEST(PatchThreadRegistryTest, TakesThreadsLastFirst) {
  EL_PatchThreadRegistry registry;
  EL_PatchThread* first = reinterpret_cast<EL_PatchThread*>(0x1000);
  EL_PatchThread* second = reinterpret_cast<EL_PatchThread*>(0x2000);
  registry.AddPatchThread(first);
  registry.AddPatchThread(second);
  EXPECT_EQ(registry.TakeLastPatchThread(), second);
  EXPECT_EQ(registry.TakeLastPatchThread(), first);
  EXPECT_EQ(registry.TakeLastPatchThread(), nullptr);
}

} // namespace
