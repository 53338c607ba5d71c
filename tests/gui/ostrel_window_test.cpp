// The launcher window as a player meets it: the real ostrel under Xvfb with a tray host, against a
// game published with ostrel-publish and served by nginx (or by the fault server where a
// transfer must hang). The checks read the screen the way a person would see it: screenshots
// compared with the skin's own images at the places the skin gives.
#include "gui/gui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#ifndef OSTREL_PROGRAM
#error "OSTREL_PROGRAM must name the ostrel program"
#endif
#ifndef OSTREL_PUBLISH_PROGRAM
#error "OSTREL_PUBLISH_PROGRAM must name the ostrel-publish program"
#endif

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// The news page of the tests: one colour, so its pixels are easy to find on the screen.
constexpr Rgb kNewsColour{0x2e, 0x8b, 0x57};
constexpr int kBigFileSize = 4 << 20;
// Patching a small game under the sanitizers, with one broken transfer resumed.
constexpr auto kPatchDeadline = 120s;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The program with the named entries of its appended archive renamed (their last letter becomes
// '~'): the same build without those default files.
std::string WithoutArchiveEntries(std::string program, const std::vector<std::string>& names) {
  // The end record is the last 22 bytes (the archive has no comment); the archive begins where
  // its central directory's offset, counted from that beginning, says.
  const size_t end = program.size() - 22;
  EXPECT_EQ(program.compare(end, 4, "PK\x05\x06"), 0) << "no archive at the end of ostrel";
  auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(program[at])) | uint32_t(uint8_t(program[at + 1])) << 8 |
           uint32_t(uint8_t(program[at + 2])) << 16 | uint32_t(uint8_t(program[at + 3])) << 24;
  };
  const size_t start = end - le32(end + 12) - le32(end + 16);
  for (const std::string& name : names) {
    int renamed = 0;
    for (size_t at = program.find(name, start); at != std::string::npos;
         at = program.find(name, at + 1), ++renamed)
      program[at + name.size() - 1] = '~';
    EXPECT_EQ(renamed, 2) << name << ": one local header and one directory entry";
  }
  return program;
}

// The width of trayer's panel, which grows by each icon it holds; 0 when it cannot be read.
int TrayWidth() {
  std::optional<std::string> out = ToolOutput({"xdotool", "search", "--classname", "^panel$"}, 5s);
  std::istringstream lines(out.value_or(""));
  int width = 0;
  for (std::string line; std::getline(lines, line);)
    if (std::optional<Rect> r = line.empty() ? std::nullopt : WindowGeometry(line))
      width = std::max(width, r->width);
  return width;
}

// A control's rectangle in the window: its size from the skin, or from its image when the skin
// gives none.
struct Placed {
  Rect rect;
  std::optional<Image> image;
};

class OstrelWindow : public ::testing::Test {
protected:
  void SetUp() override {
    UseOwnDesktopSession(scratch_.path());
    // The demo client writes what it received and shows no window of its own.
    setenv("SKYWARD_NO_WINDOW", "1", 1);

    ASSERT_TRUE(x_.Start()) << x_.error();
    // The pointer away from the window, so no button shows its hover image.
    ToolOutput({"xdotool", "mousemove", "0", "0"});
    std::optional<Skin> skin = ReadSkin(fs::path(OSTREL_SOURCE_DIR) / "assets");
    ASSERT_TRUE(skin) << "assets/skin.xml cannot be read";
    skin_ = *skin;
    std::optional<Image> background = skin_.LoadPng(skin_.background_image);
    ASSERT_TRUE(background) << "the skin's background image cannot be read";
    background_ = *background;
    PublishGame();
  }

  // The game: the demo client, a few files in folders and one larger file.
  void PublishGame() {
    const fs::path game = scratch_.path() / "game";
    fs::create_directories(game / "data" / "maps");
    fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "demo" / "game" / "skyward", game / "skyward");
    WriteFile(game / "data" / "settings.ini", "[display]\nwidth=1280\n");
    WriteFile(game / "data" / "maps" / "plains.map", PatternBytes(70000, 1));
    WriteFile(game / "data" / "big.bin", PatternBytes(kBigFileSize, 2));
    site_ = scratch_.path() / "site";
    fs::create_directories(site_);
    ASSERT_EQ(RunProgram({OSTREL_PUBLISH_PROGRAM, "crclist", game.string(),
                          (site_ / "files").string(), "1"}),
              0);
    WriteFile(site_ / "news.html", "<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
                                   "<body style='margin:0;background:" +
                                       ToString(kNewsColour) + "'></body></html>");
  }

  // Writes the configuration naming files_url as the file set's address.
  void WriteConfig(const std::string& files_url) {
    WriteFile(site_ / "config.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                                    "<torrent_config save_dir='game/' run_path='skyward'>"
                                    "<foreground_patch crcpatch_url='" +
                                        files_url + "' crcversion='1'/></torrent_config>\n");
  }

  void ServeWithNginx() {
    ASSERT_TRUE(nginx_.Start(site_)) << nginx_.error();
    WriteConfig(nginx_.Url("files"));
    config_url_ = nginx_.Url("config.xml");
    news_url_ = nginx_.Url("news.html");
  }

  // The fault server holds every transfer of big.bin after its first 64 KiB: for a minute, or
  // with only_first the first transfer only, until the test releases it (the connection then
  // breaks off and the launcher resumes the file).
  void ServeWithHeldTransfer(bool only_first) {
    ASSERT_TRUE(faults_.Start(site_)) << faults_.error();
    WriteConfig(faults_.Url(
        only_first ? "hold=65536,times=1,only=big.bin" : "stall=65536,only=big.bin", "files"));
    config_url_ = faults_.Url("", "config.xml");
    news_url_ = faults_.Url("", "news.html");
  }

  // Installs the launcher into its folder, pointed at the server, and starts it.
  void StartLauncher(const std::vector<std::string>& arguments = {},
                     const fs::path& program = OSTREL_PROGRAM) {
    launcher_ = scratch_.path() / "launcher";
    fs::create_directories(launcher_);
    fs::copy_file(program, launcher_ / "ostrel");
    fs::permissions(launcher_ / "ostrel", fs::perms::owner_all, fs::perm_options::add);
    WriteFile(launcher_ / "Ostrel.url.xml",
              "<?xml version='1.0' encoding='UTF-8'?>\n<url localConfigPath='torrent.config.xml' "
              "remoteConfigPath='" +
                  config_url_ + "' languagePath='Ostrel.locale.xml'/>\n");
    WriteFile(launcher_ / "patch.cfg", "IFRAME_MAIN: " + news_url_ + "\n");
    std::vector<std::string> argv{(launcher_ / "ostrel").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    stderr_file_ = scratch_.path() / "ostrel.stderr";
    ASSERT_TRUE(launcher_process_.Start(argv, stderr_file_, false));
  }

  std::string LauncherErrors() const { return "ostrel said:\n" + ReadText(stderr_file_); }

  // The main window: the largest visible window of the launcher (the tray icon is another).
  std::optional<std::string> MainWindow() {
    std::optional<std::string> best;
    long best_area = 0;
    for (const std::string& window : ProgramWindows()) {
      std::optional<Rect> r = WindowGeometry(window);
      if (r && long(r->width) * r->height > best_area) {
        best_area = long(r->width) * r->height;
        best = window;
      }
    }
    return best_area > 64 * 64 ? best : std::nullopt;
  }

  // Waits for the main window and returns where it is on the screen.
  Rect WaitForMainWindow() {
    Rect where;
    EXPECT_TRUE(WaitUntil(
        [&] {
          std::optional<std::string> window = MainWindow();
          std::optional<Rect> r = window ? WindowGeometry(*window) : std::nullopt;
          if (r)
            where = *r;
          return r.has_value();
        },
        60s))
        << "no launcher window appeared\n"
        << LauncherErrors();
    return where;
  }

  // A skin control's image and rectangle on the screen, for a window at origin.
  Placed Place(const std::string& id, const std::string& suffix, const Rect& window) {
    const SkinControl* control = skin_.Find(id);
    EXPECT_NE(control, nullptr) << "the skin has no " << id;
    Placed placed;
    if (!control)
      return placed;
    if (!control->image.empty())
      placed.image = skin_.LoadPng(control->image + suffix);
    placed.rect = {window.x + control->x, window.y + control->y, control->width, control->height};
    if ((placed.rect.width == 0 || placed.rect.height == 0) && placed.image) {
      placed.rect.width = placed.image->width;
      placed.rect.height = placed.image->height;
    }
    return placed;
  }

  // How much of a control's place on the screen looks like its image of that state.
  double StateMatch(const Image& shot, const std::string& id, const std::string& suffix,
                    const Rect& window) {
    Placed placed = Place(id, suffix, window);
    EXPECT_TRUE(placed.image) << id << suffix << ".png cannot be read";
    return placed.image ? MatchShare(shot, placed.rect.x, placed.rect.y, *placed.image) : 0.0;
  }

  bool StartLooks(const std::string& suffix, const std::string& other, const Rect& window,
                  std::optional<Image>* shot_out = nullptr) {
    std::optional<Image> shot = Screenshot();
    if (!shot)
      return false;
    if (shot_out)
      *shot_out = shot;
    const double match = StateMatch(*shot, "START", suffix, window);
    return match >= 0.9 && match > StateMatch(*shot, "START", other, window);
  }

  // Screenshots kept for people to look at, in the build folder.
  static fs::path Artifacts() {
    const fs::path folder = fs::path(OSTREL_BINARY_DIR) / "tests" / "gui" / "artifacts";
    fs::create_directories(folder);
    return folder;
  }

  bool BigFileRequested() {
    for (const LoggedRequest& request : faults_.Requests())
      if (request.target.ends_with("big.bin"))
        return true;
    return false;
  }

  TempFolder scratch_;
  XServer x_;
  Skin skin_;
  Image background_;
  fs::path site_, launcher_, stderr_file_;
  NginxServer nginx_;
  FaultServer faults_;
  std::string config_url_, news_url_;
  ChildProcess launcher_process_;
};

TEST_F(OstrelWindow, TakesTheOutlineOfTheSkinAndShowsTheNewsPage) {
  ServeWithNginx();
  StartLauncher();
  const Rect window = WaitForMainWindow();
  const Rect outline = NonBlackBounds(background_);
  EXPECT_EQ(window.width, outline.width) << "window " << ToString(window);
  EXPECT_EQ(window.height, outline.height) << "window " << ToString(window);

  // The web view fills the place the skin gives IFRAME_MAIN with the served page.
  const SkinControl* frame = skin_.Find("IFRAME_MAIN");
  ASSERT_NE(frame, nullptr);
  ASSERT_GT(frame->width, 8);
  ASSERT_GT(frame->height, 8);
  double share = 0;
  const bool shown = WaitUntil(
      [&] {
        std::optional<Image> shot = Screenshot();
        if (!shot)
          return false;
        long inside = 0, coloured = 0;
        for (int y = 4; y < frame->height - 4; ++y)
          for (int x = 4; x < frame->width - 4; ++x, ++inside)
            coloured += shot->At(window.x + frame->x + x, window.y + frame->y + y) == kNewsColour;
        share = double(coloured) / double(inside);
        return share >= 0.95;
      },
      60s);
  EXPECT_TRUE(shown) << "news page colour on " << share * 100 << "% of the frame\n"
                     << LauncherErrors();
}

// The window opens before the web engine has loaded. A news page that cannot be reached leaves
// the news area as the skin draws it, with one line saying so: never the engine's white page
// about the failure.
TEST_F(OstrelWindow, ANewsPageThatCannotBeReachedLeavesTheSkinWithOneLine) {
  ServeWithNginx();
  TempFolder gone_folder;
  NginxServer gone;
  ASSERT_TRUE(gone.Start(gone_folder.path())) << gone.error();
  news_url_ = gone.Url("news.html");
  gone.Stop(); // its port now refuses connections
  StartLauncher();
  const Rect window = WaitForMainWindow();
  const SkinControl* frame = skin_.Find("IFRAME_MAIN");
  ASSERT_NE(frame, nullptr);
  // The line sits at the top of the area; below it the skin shows as it is.
  const int line_height = 24;
  ASSERT_GT(frame->height, 4 * line_height);
  long line_pixels = 0, compared = 0, same = 0;
  const bool said = WaitUntil(
      [&] {
        std::optional<Image> shot = Screenshot();
        if (!shot)
          return false;
        line_pixels = compared = same = 0;
        for (int y = 4; y < frame->height - 4; ++y)
          for (int x = 4; x < frame->width - 4; ++x) {
            const Rgb a = shot->At(window.x + frame->x + x, window.y + frame->y + y);
            const Rgb b = background_.At(frame->x + x, frame->y + y);
            const bool skin = std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 &&
                              std::abs(a.b - b.b) <= 8;
            if (y < line_height) {
              line_pixels += !skin;
              continue;
            }
            ++compared;
            same += skin;
          }
        return line_pixels > 20 && compared > 0 && double(same) / double(compared) >= 0.99;
      },
      60s);
  EXPECT_TRUE(said) << line_pixels << " pixels of a line over the news area, "
                    << (compared ? 100.0 * double(same) / double(compared) : 0.0)
                    << "% of the area below it as the skin draws it\n"
                    << LauncherErrors();
}

TEST_F(OstrelWindow, StartIsDisabledWhilePatchingAndEnabledWithAFullGaugeAfter) {
  ServeWithHeldTransfer(/*only_first=*/true);
  StartLauncher();
  const Rect window = WaitForMainWindow();
  ASSERT_TRUE(WaitUntil([&] { return BigFileRequested(); }, 60s)) << LauncherErrors();
  std::optional<Image> during;
  EXPECT_TRUE(WaitUntil([&] { return StartLooks("_ds", "_up", window, &during); }, 20s))
      << "START does not look disabled while a transfer hangs";
  ASSERT_TRUE(during);
  const Placed gauge = Place("PROGRESS_MAIN", "", window);
  ASSERT_TRUE(gauge.image) << "the gauge image cannot be read";
  EXPECT_LT(MatchShare(*during, gauge.rect.x, gauge.rect.y, *gauge.image), 0.9)
      << "the gauge is full before the files are";

  // The held transfer breaks off, resumes, and patching completes.
  faults_.ReleaseHolds();
  std::optional<Image> after;
  EXPECT_TRUE(WaitUntil([&] { return StartLooks("_up", "_ds", window, &after); }, kPatchDeadline))
      << "START is not enabled after patching\n"
      << LauncherErrors();
  EXPECT_TRUE(WaitUntil(
      [&] {
        after = Screenshot();
        return after && MatchShare(*after, gauge.rect.x, gauge.rect.y, *gauge.image) >= 0.95;
      },
      30s))
      << "the gauge does not reach full";

  // The window after patching, kept for people to look at, checked against the skin: every
  // button in its normal state, and the background wherever no control sits.
  const fs::path kept = Artifacts() / "window-after-patching.png";
  std::optional<Image> shot = Screenshot(kept);
  ASSERT_TRUE(shot);
  std::vector<Rect> controls;
  for (const SkinControl& control : skin_.controls) {
    const bool button = control.type == "button";
    Placed placed = Place(control.id, button ? "_up" : "", window);
    if (button && placed.image) {
      EXPECT_GE(MatchShare(*shot, placed.rect.x, placed.rect.y, *placed.image), 0.9)
          << control.id << " does not show its normal image; see " << kept;
    }
    // A text without a size in the skin takes the size of its label: keep a margin around it.
    if (placed.rect.width == 0 || placed.rect.height == 0)
      placed.rect = {placed.rect.x - 4, placed.rect.y - 4, 400, 40};
    controls.push_back(placed.rect);
  }
  long compared = 0, same = 0;
  for (int y = 0; y < background_.height && y < window.height; ++y)
    for (int x = 0; x < background_.width && x < window.width; ++x) {
      const int sx = window.x + x, sy = window.y + y;
      const bool covered = std::any_of(controls.begin(), controls.end(), [&](const Rect& r) {
        return sx >= r.x && sy >= r.y && sx < r.x + r.width && sy < r.y + r.height;
      });
      if (covered || !shot->Inside(sx, sy))
        continue;
      ++compared;
      const Rgb a = shot->At(sx, sy), b = background_.At(x, y);
      same += std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
    }
  ASSERT_GT(compared, 0);
  EXPECT_GE(double(same) / double(compared), 0.97)
      << "the window's background differs from the skin's; see " << kept;
}

TEST_F(OstrelWindow, ClickOnStartStartsTheGameClientWithItsKeyAndArguments) {
  ServeWithNginx();
  StartLauncher({"-param", "player-session-7"});
  const Rect window = WaitForMainWindow();
  ASSERT_TRUE(WaitUntil([&] { return StartLooks("_up", "_ds", window); }, kPatchDeadline))
      << "START is not enabled after patching\n"
      << LauncherErrors();
  const Placed start = Place("START", "_up", window);
  ASSERT_TRUE(ClickAt(start.rect.x + start.rect.width / 2, start.rect.y + start.rect.height / 2));

  const fs::path received = launcher_ / "game" / "received.txt";
  if (!WaitUntil([&] { return fs::exists(received); }, 60s)) {
    const fs::path kept = Artifacts() / "window-after-start-click.png";
    Screenshot(kept);
    FAIL() << "the game client did not start; the screen is in " << kept << "\n"
           << LauncherErrors();
  }
  std::string text;
  // The client writes the file in one go; wait until its last line is there.
  WaitUntil(
      [&] {
        text = ReadText(received);
        return !text.empty() && text.back() == '\n';
      },
      10s);
  EXPECT_NE(text.find("\narg: --openid-authkey\narg: player-session-7\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("folder: " + (launcher_ / "game").string() + "\n"), std::string::npos)
      << text;
  const SkinControl* control = skin_.Find("START");
  ASSERT_NE(control, nullptr);
  if (!control->sec_key.empty()) {
    EXPECT_NE(text.find("\nkey: SEC_KEY=" + control->sec_key + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nkey: SEC_TIME="), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find("\nkey: "), std::string::npos) << "a key without a sec_key: " << text;
  }
  // The launcher hides its window once the game runs.
  EXPECT_TRUE(WaitUntil([&] { return !MainWindow().has_value(); }, 20s));
}

TEST_F(OstrelWindow, ALauncherStartedWhileTheKeyWaitsOnTheClipboardOpensItsWindow) {
  ServeWithNginx();
  StartLauncher();
  const Rect window = WaitForMainWindow();
  ASSERT_TRUE(WaitUntil([&] { return StartLooks("_up", "_ds", window); }, kPatchDeadline))
      << "START is not enabled after patching\n"
      << LauncherErrors();
  // A client that never reads its key: the launcher goes on answering for it on the clipboard
  // after its window has closed.
  const fs::path client = launcher_ / "game" / "skyward";
  WriteFile(client, "#!/bin/sh\necho started > started.txt\n");
  fs::permissions(client, fs::perms::owner_all, fs::perm_options::add);
  const Placed start = Place("START", "_up", window);
  ASSERT_TRUE(ClickAt(start.rect.x + start.rect.width / 2, start.rect.y + start.rect.height / 2));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(launcher_ / "game" / "started.txt"); }, 60s))
      << LauncherErrors();
  ASSERT_TRUE(WaitUntil([&] { return !MainWindow().has_value(); }, 20s));
  ASSERT_TRUE(launcher_process_.Running()) << "the first launcher does not wait for its key";

  ChildProcess second;
  ASSERT_TRUE(
      second.Start({(launcher_ / "ostrel").string()}, scratch_.path() / "second.stderr", false));
  WaitUntil([&] { return MainWindow().has_value() || !second.Running(); }, 60s);
  EXPECT_TRUE(MainWindow().has_value())
      << "the second launcher opened no window (exit status " << second.exit_status() << ")\n"
      << ReadText(scratch_.path() / "second.stderr");
}

// Without its icon file and without a usable background (the stand-in a skin used to get) the
// launcher still puts an icon in the tray: the one built into the program. Without it the window
// could be hidden with no way back.
TEST_F(OstrelWindow, WithoutItsIconFileTheLauncherShowsTheBuiltInIconInTheTray) {
  ServeWithNginx();
  const int empty_tray = TrayWidth();
  const fs::path bare = scratch_.path() / "ostrel-bare";
  WriteFile(bare, WithoutArchiveEntries(ReadText(OSTREL_PROGRAM), {"Ostrel.ico", "main.png"}));
  StartLauncher({}, bare);
  WaitForMainWindow();
  EXPECT_TRUE(WaitUntil([&] { return TrayWidth() >= empty_tray + 16; }, 30s))
      << "no icon in the tray (its panel is " << TrayWidth() << " wide)\n"
      << LauncherErrors();
  Screenshot(Artifacts() / "tray-with-built-in-icon.png");
}

TEST_F(OstrelWindow, ClosingTheWindowDuringATransferEndsTheProgramWithinTenSeconds) {
  ServeWithHeldTransfer(/*only_first=*/false);
  StartLauncher();
  WaitForMainWindow();
  ASSERT_TRUE(WaitUntil([&] { return BigFileRequested(); }, 60s)) << LauncherErrors();
  std::optional<std::string> window = MainWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(AskWindowToClose(*window));
  const std::optional<int> status = launcher_process_.Wait(10s);
  ASSERT_TRUE(status) << "ostrel still runs 10 s after its window was closed\n" << LauncherErrors();
  EXPECT_LT(*status, 128) << "ostrel ended by a signal\n" << LauncherErrors();
}

} // namespace
} // namespace ostrel::test
