// The publisher's notice in the real launcher under X: accepted with the keyboard, refused with
// Escape and with the close box. Only an accepted notice is remembered in the local
// configuration file; a refused one ends the launcher without a word.
#include "gui/launcher_session.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

constexpr char kLauncherName[] = "ostrel-notice";

class NoticeDialog : public LauncherSession {
protected:
  void SetUp() override {
    LauncherSession::SetUp();
    if (HasFatalFailure())
      return;
    WriteFile(site_ / "notice.html", "<!DOCTYPE html><html><body><h1>Terms</h1></body></html>");
    WriteConfig("save_dir='./' notice_ver='3' notice_width='500' notice_height='360' "
                "notice_url='" +
                nginx_.Url("notice.html") + "'");
    StartLauncher(OSTREL_PROGRAM, kLauncherName);
    dialog_ = WaitForWindow("Notice");
    ASSERT_NE(dialog_, "") << "no notice appeared\n" << LauncherErrors();
    // Keys go to the window that has the focus.
    ToolOutput({"xdotool", "windowfocus", "--sync", dialog_});
  }
  void TearDown() override { launcher_process_.Stop(); }

  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers", "--delay", "100"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    ASSERT_TRUE(ToolOutput(argv));
  }

  // A refused notice: the launcher ends by itself, shows nothing else and writes nothing.
  void ExpectQuietEnd() {
    const std::optional<int> status = launcher_process_.Wait(60s);
    EXPECT_TRUE(status) << "the launcher kept running after the refusal\n" << LauncherErrors();
    EXPECT_FALSE(fs::exists(launcher_ / "torrent.config.xml"));
    EXPECT_EQ(ProgramWindows(), std::vector<std::string>{});
  }

  std::string dialog_;
};

TEST_F(NoticeDialog, AcceptedWithTheKeyboardIsRememberedAndPatchingGoesOn) {
  const std::optional<Rect> where = WindowGeometry(dialog_);
  ASSERT_TRUE(where);
  EXPECT_EQ(where->width, 500);
  EXPECT_EQ(where->height, 360);
  // The keyboard starts on Decline; one Tab reaches Accept.
  Keys({"Tab", "space"});
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(launcher_ / "torrent.config.xml"); }, 30s))
      << LauncherErrors();
  EXPECT_EQ(ReadFile(launcher_ / "torrent.config.xml"), "<torrent_config notice_ver='3'/>");
  EXPECT_TRUE(WindowsNamed("Notice").empty());
  EXPECT_FALSE(launcher_process_.Wait(0s)) << "the launcher goes on after an accepted notice";
}

TEST_F(NoticeDialog, EscapeRefuses) {
  Keys({"Escape"});
  ExpectQuietEnd();
}

TEST_F(NoticeDialog, TheCloseBoxRefuses) {
  ASSERT_TRUE(AskWindowToClose(dialog_));
  ExpectQuietEnd();
}

} // namespace
} // namespace ostrel::test
