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

// A notice address from the configuration that names no web page of the publisher (a local
// file here): the player is still asked, but the dialog holds a warning where the page would be
// and nothing of the file reaches the screen.
class RefusedNotice : public LauncherSession {};

TEST_F(RefusedNotice, ALocalFileIsNeverShown) {
  // A page of a colour nothing else on the screen has, so any trace of it would show.
  const Rgb secret_colour{0xff, 0x00, 0xff};
  WriteFile(site_ / "secret.html",
            "<html><body style='background:" + ToString(secret_colour) + "'></body></html>");
  const std::string urls[] = {"file:///etc/passwd", "file://" + (site_ / "secret.html").string()};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    WriteConfig("save_dir='./' notice_ver='3' notice_width='500' notice_height='360' "
                "notice_url='" +
                url + "'");
    StartLauncher(OSTREL_PROGRAM, kLauncherName);
    const std::string dialog = WaitForWindow("Notice");
    ASSERT_NE(dialog, "") << "no notice appeared\n" << LauncherErrors();
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::string said = LauncherErrors();
          return said.find("page refused") != std::string::npos &&
                 said.find(url) != std::string::npos;
        },
        30s))
        << LauncherErrors();
    const std::optional<Rect> where = WindowGeometry(dialog);
    const std::optional<Image> shot = Screenshot();
    ASSERT_TRUE(where && shot);
    long secret_points = 0;
    for (int y = where->y; y < where->y + where->height; ++y)
      for (int x = where->x; x < where->x + where->width; ++x)
        secret_points += shot->Inside(x, y) && shot->At(x, y) == secret_colour;
    EXPECT_EQ(secret_points, 0);
    ToolOutput({"xdotool", "windowfocus", "--sync", dialog});
    ASSERT_TRUE(ToolOutput({"xdotool", "key", "--clearmodifiers", "Escape"}));
    EXPECT_TRUE(launcher_process_.Wait(60s)) << LauncherErrors();
    EXPECT_FALSE(std::filesystem::exists(launcher_ / "torrent.config.xml"));
  }
}

} // namespace
} // namespace ostrel::test
