// Shared by the launch tests: a temporary folder holding a copy of the probe program under a
// name of the test's choosing, and the probe's environment.
#pragma once

#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace ostrel::test {

class ProbeFixture : public ::testing::Test {
protected:
  ProbeFixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ostrel-launch-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~ProbeFixture() override {
    unsetenv("OSTREL_PROBE_MODE");
    unsetenv("OSTREL_PROBE_OUT");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Copies the probe to folder/name (folder relative to the temporary folder).
  std::filesystem::path InstallProbe(const std::string& relative) {
    const std::filesystem::path target = dir_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(OSTREL_LAUNCH_PROBE, target);
    return target;
  }

  void SetProbe(const char* mode, const std::filesystem::path& out) {
    setenv("OSTREL_PROBE_MODE", mode, 1);
    setenv("OSTREL_PROBE_OUT", out.c_str(), 1);
  }

  // Waits up to 20 s for the probe's output file and returns it ("" when none came).
  static std::string WaitForFile(const std::filesystem::path& path) {
    const uint32_t start = ostrel::platform::TickCount();
    while (!std::filesystem::exists(path)) {
      if (ostrel::platform::TickCount() - start > 20000)
        return "";
      usleep(2000);
    }
    return ReadFile(path);
  }

  std::filesystem::path dir_;
};

} // namespace ostrel::test
