// A launcher folder and its publisher for the launch tests under X: the real ostrel under a name
// of the test's own (programs are ended by name during an update, so the name must be unique to
// the test), nginx serving the site, and the windows the launcher opens.
#pragma once

#include "gui/gui_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {

class LauncherSession : public ::testing::Test {
protected:
  void SetUp() override {
    UseOwnDesktopSession(scratch_.path());
    ASSERT_TRUE(x_.Start()) << x_.error();

    site_ = scratch_.path() / "site";
    launcher_ = scratch_.path() / "launcher";
    std::filesystem::create_directories(site_);
    std::filesystem::create_directories(launcher_);
    WriteFile(site_ / "blank.html", "<!DOCTYPE html><html><body></body></html>");
    ASSERT_TRUE(nginx_.Start(site_)) << nginx_.error();
  }

  // ostrel-publish's standard output; the test fails when it does not succeed.
  std::string Publish(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OSTREL_PUBLISH_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    // Hashing and signing the launcher (tens of MiB with the sanitizers) takes long on a busy
    // machine.
    std::optional<std::string> out = ToolOutput(argv, 300s);
    EXPECT_TRUE(out) << "ostrel-publish " << args[0] << " failed";
    std::string text = out.value_or("");
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

  // The remote configuration: attributes of the root element and its child elements.
  void WriteConfig(const std::string& attributes, const std::string& children = "") {
    WriteFile(site_ / "config.xml", "<?xml version='1.0' encoding='UTF-8'?>\n<torrent_config " +
                                        attributes + ">" + children + "</torrent_config>\n");
  }

  // Installs program as launcher_/name with its settings file and starts it.
  void StartLauncher(const std::filesystem::path& program, const std::string& name,
                     const std::string& settings_attributes = "") {
    launcher_path_ = launcher_ / name;
    if (!std::filesystem::exists(launcher_path_)) {
      std::filesystem::copy_file(program, launcher_path_);
      std::filesystem::permissions(launcher_path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add);
    }
    WriteFile(launcher_ / "Ostrel.url.xml",
              "<?xml version='1.0' encoding='UTF-8'?>\n<url localConfigPath='torrent.config.xml' "
              "remoteConfigPath='" +
                  nginx_.Url("config.xml") + "' languagePath='Ostrel.locale.xml' " +
                  settings_attributes + "/>\n");
    WriteFile(launcher_ / "patch.cfg", "IFRAME_MAIN: " + nginx_.Url("blank.html") + "\n");
    stderr_file_ = scratch_.path() / ("ostrel" + std::to_string(++starts_) + ".stderr");
    ASSERT_TRUE(launcher_process_.Start({launcher_path_.string()}, stderr_file_, false));
  }

  std::string LauncherErrors() const { return "ostrel said:\n" + ReadFile(stderr_file_); }

  // The visible windows titled exactly title.
  static std::vector<std::string> WindowsNamed(const std::string& title) {
    std::vector<std::string> windows;
    std::optional<std::string> out =
        ToolOutput({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 5s);
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty())
        windows.push_back(line);
    return windows;
  }

  // Waits for one window titled title; its id, or "" when none came.
  std::string WaitForWindow(const std::string& title) {
    std::string window;
    WaitUntil(
        [&] {
          std::vector<std::string> found = WindowsNamed(title);
          if (!found.empty())
            window = found.front();
          return !found.empty();
        },
        60s);
    return window;
  }

  TempFolder scratch_;
  XServer x_;
  NginxServer nginx_;
  std::filesystem::path site_, launcher_, launcher_path_, stderr_file_;
  ChildProcess launcher_process_;
  int starts_ = 0;
};

} // namespace ostrel::test
