// A stand-in pkexec for tests of the elevated relaunch: a shell script on PATH, in a folder of
// its own beside a link to the real env (which the relaunch looks up on PATH too), with DISPLAY
// set to ":77". PATH and DISPLAY are put back when it goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

class FakePkexec {
public:
  FakePkexec();
  ~FakePkexec();
  FakePkexec(const FakePkexec&) = delete;
  FakePkexec& operator=(const FakePkexec&) = delete;

  // A folder of the test's own, removed with the object.
  const std::filesystem::path& Folder() const { return folder_; }
  // Puts pkexec on PATH with the script body (after "#!/bin/sh").
  void Install(const std::string& body);
  // Puts on PATH a pkexec that writes its arguments to a file, one per line, and ends with 0.
  void InstallRecorder();
  // What the recorder was given; empty when it has not run.
  std::vector<std::string> Recorded() const;

private:
  std::filesystem::path folder_;
  std::filesystem::path bin_;
  std::string old_path_;
  std::optional<std::string> old_display_;
};

} // namespace ostrel::test
