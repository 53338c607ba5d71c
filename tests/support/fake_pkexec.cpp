/*
 * Sets up a private temporary folder whose "bin" subfolder holds a link to /usr/bin/env and, once
 * Install or InstallRecorder runs, a pkexec shell script. The constructor makes that folder the
 * whole of PATH and sets DISPLAY; the destructor restores both and removes the folder. The
 * recorder script writes its arguments to record.txt, which Recorded reads back.
 */
#include "support/fake_pkexec.h"

#include "support/test_support.h"

#include <cstdlib>
#include <sstream>
#include <stdlib.h>

namespace ostrel::test {

namespace fs = std::filesystem;

FakePkexec::FakePkexec() {
  std::string pattern = (fs::temp_directory_path() / "ostrel-pkexec-XXXXXX").string();
  folder_ = mkdtemp(pattern.data());
  bin_ = folder_ / "bin";
  fs::create_directories(bin_);
  fs::create_symlink("/usr/bin/env", bin_ / "env");
  const char* path = std::getenv("PATH");
  old_path_ = path ? path : "";
  // PATH is replaced, not extended, so only pkexec and env can be found by name while the object
  // lives.
  setenv("PATH", bin_.c_str(), 1);
  const char* display = std::getenv("DISPLAY");
  // Keeping "unset" apart from an empty value lets the destructor unset DISPLAY rather than leave
  // it empty.
  old_display_ = display ? std::optional<std::string>(display) : std::nullopt;
  setenv("DISPLAY", ":77", 1);
}

FakePkexec::~FakePkexec() {
  setenv("PATH", old_path_.c_str(), 1);
  if (old_display_)
    setenv("DISPLAY", old_display_->c_str(), 1);
  else
    unsetenv("DISPLAY");
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void FakePkexec::Install(const std::string& body) {
  WriteFile(bin_ / "pkexec", "#!/bin/sh\n" + body + "\n");
  // Owner read, write and execute, so the script can be run.
  fs::permissions(bin_ / "pkexec", fs::perms::owner_all);
}

void FakePkexec::InstallRecorder() {
  // Written under another name and renamed, so a reader never sees half a record.
  const fs::path record = folder_ / "record.txt";
  Install("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
          ".part' && /bin/mv '" + record.string() + ".part' '" + record.string() + "'");
}

std::vector<std::string> FakePkexec::Recorded() const {
  // A missing record reads as empty text, giving no lines.
  std::istringstream text(ReadFile(folder_ / "record.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

} // namespace ostrel::test
