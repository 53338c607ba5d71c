// The main panel's reactions to the patch thread's notifications, with a small skin and without one
// (the hidden default controls then serve every role), and the game start with real child
// processes.
#include "ui/ostrel_panel.h"

#include "base/locale_strings.h"
#include "launch/launch_flags.h"
#include "patch/patch_events.h"
#include "support/test_support.h"
#include "ui/skin.h"
#include "ui/skin_gauge.h"
#include "unit/ui/gui_environment.h"
#include "unit/ui/recording_host.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::test::PumpUntil;
using ostrel::test::ReadFile;
using ostrel::test::RecordingHost;
using ostrel::test::WriteFile;

namespace {

// Answers each modal dialog with OK at once, so no test blocks on a box, and keeps the message of
// every message box, without its title, in the order the boxes came.
class BoxRecorder : public wxModalDialogHook {
public:
  BoxRecorder() { Register(); }
  ~BoxRecorder() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
      boxes.push_back(box->GetMessage().ToStdString());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  std::vector<std::string> boxes;
};

class OstrelPanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Released first so no table of strings is loaded and the panel's texts come out as their
    // keys, which is why a box can read RUN_PATH_EMPTY below.
    EL_LocaleStrings::Release();
    std::string pattern = (fs::temp_directory_path() / "ostrel-panel-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place, giving each test a new folder, so Temp,
    // client scripts and their records never meet another test's.
    dir = mkdtemp(pattern.data());
    // The panel works in the launcher's folder (it removes "Temp" there after an error).
    saved_cwd = fs::current_path();
    // Every relative path the panel and the scripts use (Temp, tool.txt, end, started.tmp) lands
    // in dir until TearDown restores the saved folder.
    fs::current_path(dir);
    frame = new wxFrame(nullptr, wxID_ANY, "test");
    wxTheApp->SetTopWindow(frame);
    // host is null here unless a subclass set it before calling this SetUp, as HostedPanelTest and
    // SkinLinkTest do.
    panel = new EL_OstrelPanel(frame, host);
    frame->Show();
    // frame_gone notes the frame's destruction whether the panel ended the launcher itself or
    // TearDown did; the comparison keeps a child window's destruction from counting as the
    // frame's, and Skip lets the event go on.
    frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
      if (event.GetEventObject() == frame)
        frame_gone = true;
      event.Skip();
    });
  }
  void TearDown() override {
    // A frame the panel already ended is not destroyed again; the pump then lets the deferred
    // destruction finish before the folder and top window go.
    if (!frame_gone)
      frame->Destroy();
    PumpUntil([&] { return frame_gone; }, 5s);
    wxTheApp->SetTopWindow(nullptr);
    fs::current_path(saved_cwd);
    std::error_code ec;
    // The error_code overload never throws, so a file that cannot be removed does not fail the
    // teardown.
    fs::remove_all(dir, ec);
    EL_LocaleStrings::Release();
  }

  // Builds the notification the patch thread would send and processes it on the panel's own
  // handler at once, so its effects can be checked on the next line.
  void Notify(wxEventType type, std::u16string text = {}) {
    wxOstrelNotifyEvent event(type, kOstrelPanelId, std::move(text));
    panel->GetEventHandler()->ProcessEvent(event);
  }
  // Only run_path is filled in; LaunchGame starts the program it names, and without this call the
  // path stays empty.
  void Configure(const std::u16string& run_path) {
    EL_PatchConfig config;
    config.run_path = run_path;
    wxOstrelConfigEvent event(wxEVT_OSTREL_CONFIG, config);
    panel->GetEventHandler()->ProcessEvent(event);
  }

  fs::path dir;
  fs::path saved_cwd;
  wxFrame* frame = nullptr;
  EL_FrameHost* host = nullptr; // set before SetUp for a hosted panel
  EL_OstrelPanel* panel = nullptr;
  bool frame_gone = false;
  BoxRecorder recorder;
};

// A panel on a skin of the test's own, written to a folder of its own before the panel is made.
class SkinFolderPanelTest : public OstrelPanelTest {
protected:
  // Must run before OstrelPanelTest::SetUp, as the panel is made on the skin in effect. A failed
  // ASSERT here leaves only this helper, so callers check HasFatalFailure.
  void UseSkin(const std::string& skin_xml) {
    std::string pattern = (fs::temp_directory_path() / "ostrel-skin-XXXXXX").string();
    skin_dir = mkdtemp(pattern.data());
    WriteFile(skin_dir / "skin.xml", skin_xml);
    ASSERT_TRUE(EL_Skin::Create(skin_dir.u16string(), nullptr));
  }
  // The frame and its panel go first, and the skin they were built on after them.
  void TearDown() override {
    OstrelPanelTest::TearDown();
    EL_Skin::Destroy();
    std::error_code ec;
    fs::remove_all(skin_dir, ec);
  }
  // Skin controls get ids from kFirstSkinControlId in their order in skin.xml; in SkinnedPanelTest
  // index 3 is TEXT_MAIN, 5 is TOOL and 6 is GONE.
  wxWindow* Control(size_t index) const {
    return panel->FindWindow(kFirstSkinControlId + static_cast<int>(index));
  }

  fs::path skin_dir;
};

// With a skin: its START and enable-on-complete buttons wait for the ready notification, START is
// the start button, and progress reaches the skin's text and gauge.
class SkinnedPanelTest : public SkinFolderPanelTest {
protected:
  void SetUp() override {
    UseSkin("<skin background_image='main'>\n"
            "<control type='button' id='OPTION' x='10' y='10' width='40' height='20' "
            "enable_on_complete='true'/>\n"
            "<control type='button' id='START' x='60' y='10' width='40' height='20'/>\n"
            "<control type='button' id='MINIMIZE' x='110' y='10' width='20' height='20'/>\n"
            "<control type='text' id='TEXT_MAIN' x='10' y='40' text='Main'/>\n"
            "<control type='gauge' id='PROGRESS_MAIN' x='10' y='60' width='100' height='8'/>\n"
            "<control type='button' id='TOOL' x='140' y='10' width='20' height='20' "
            "exec_path='tool.sh' exec_args='--repair'/>\n"
            "<control type='button' id='GONE' x='170' y='10' width='20' height='20' "
            "exec_path='missing-tool'/>\n"
            "</skin>\n");
    // Without this check a failed skin would still get a panel, and the tests would run on the
    // default controls.
    if (HasFatalFailure())
      return;
    OstrelPanelTest::SetUp();
  }
};

TEST_F(SkinnedPanelTest, CompletionButtonsWaitForReadyAndStartIsTheStartButton) {
  wxWindow* option = Control(0);
  wxWindow* start = Control(1);
  ASSERT_TRUE(option && start);
  EXPECT_EQ(panel->StartButton(), start);
  EXPECT_FALSE(option->IsEnabled());
  EXPECT_FALSE(start->IsEnabled());
  // Index 2 is MINIMIZE, which has no enable_on_complete.
  EXPECT_TRUE(Control(2)->IsEnabled()) << "a plain button is usable while patching";
  EXPECT_EQ(Control(0)->GetPosition(), wxPoint(10, 10));
  EXPECT_EQ(Control(0)->GetSize(), wxSize(40, 20));

  Notify(wxEVT_OSTREL_READY);
  EXPECT_TRUE(option->IsEnabled());
  EXPECT_TRUE(start->IsEnabled());
  // Finished with the game startable: the launcher stays, to close once the game starts.
  Notify(wxEVT_OSTREL_FINISHED);
  EXPECT_TRUE(panel->CloseAfterLaunch());
  // Gives a deferred close the time to happen, so the next line can show there was none.
  PumpUntil([] { return false; }, 50ms);
  EXPECT_FALSE(frame_gone);
}

TEST_F(SkinnedPanelTest, ProgressReachesTheSkinsTextAndGauge) {
  EL_PatchProgress progress;
  progress.main_text = u"Downloading";
  progress.main_progress = 0.5f;
  progress.main_percent = 1;
  wxOstrelProgressEvent event(wxEVT_OSTREL_PROGRESS, kOstrelPanelId, progress);
  panel->GetEventHandler()->ProcessEvent(event);
  // A fraction of 0.5 with the percent flag gives one decimal, "50.0%", and 0.5 of the gauge's
  // 10000 steps gives 5000.
  EXPECT_EQ(Control(3)->GetLabel(), "Downloading 50.0%");
  auto* gauge = dynamic_cast<EL_SkinGauge*>(Control(4));
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->GetValue(), 5000);
}

TEST_F(SkinnedPanelTest, AButtonRunsItsProgramOrSaysWhyItCannot) {
  // The script writes its arguments to tool.txt in its working folder, so the record shows that
  // exec_args reached TOOL's program as "--repair".
  WriteFile(dir / "tool.sh", "#!/bin/sh\necho \"$@\" > tool.txt\n");
  fs::permissions(dir / "tool.sh", fs::perms::owner_all);
  struct Case {
    size_t index;
    const char* box; // a text the box must hold, or null for no box
  };
  // Index 5 is TOOL, which runs; index 6 is GONE, whose missing-tool must be named in a box.
  const Case cases[] = {{5, nullptr}, {6, "missing-tool"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    recorder.boxes.clear();
    wxCommandEvent click(wxEVT_BUTTON, Control(c.index)->GetId());
    Control(c.index)->GetEventHandler()->ProcessEvent(click);
    if (!c.box) {
      EXPECT_TRUE(recorder.boxes.empty());
      // The file can exist before the echo has written it, hence a second wait for its content.
      ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir / "tool.txt"); }, 10s));
      EXPECT_TRUE(PumpUntil([&] { return ReadFile(dir / "tool.txt") == "--repair\n"; }, 10s));
    } else {
      ASSERT_EQ(recorder.boxes.size(), 1u);
      EXPECT_NE(recorder.boxes[0].find(c.box), std::string::npos) << recorder.boxes[0];
    }
    EXPECT_FALSE(frame_gone) << "a skin button never ends the launcher";
  }
}

TEST_F(SkinnedPanelTest, StartComesBackWhenTheGameEndsWithoutHoldingTheEventLoop) {
  const fs::path client = dir / "client";
  // The client runs until the test lets it end.
  WriteFile(client, "#!/bin/sh\nwhile [ ! -e end ]; do sleep 0.05; done\n");
  fs::permissions(client, fs::perms::owner_all);
  // Configured and ready first, so START is enabled before the launch.
  Configure(client.u16string());
  Notify(wxEVT_OSTREL_READY);
  wxWindow* start = panel->StartButton();
  ASSERT_TRUE(start->IsEnabled());
  panel->LaunchGame();
  EXPECT_TRUE(recorder.boxes.empty());
  EXPECT_FALSE(start->IsEnabled()) << "the game could be started twice";
  // Watching the game must not turn the event loop into a busy one that waits in every turn.
  wxIdleEvent idle;
  // The idle event goes straight to the panel; MoreRequested reports whether a handler asked for
  // another idle turn.
  panel->ProcessWindowEvent(idle);
  EXPECT_FALSE(idle.MoreRequested()) << "the panel asks for idle time while the game runs";

  // The client's loop ends once end exists in dir; START must come back while events are pumped,
  // not by blocking.
  WriteFile(dir / "end", "");
  EXPECT_TRUE(PumpUntil([&] { return start->IsEnabled(); }, 10s))
      << "START stays disabled after the game ended";
  EXPECT_FALSE(frame_gone);
}

TEST_F(OstrelPanelTest, ReadyWithTerminateClosesAfterTheLaunch) {
  // The ready notification's text decides closing after the launch, and an empty text clears it
  // again.
  Notify(wxEVT_OSTREL_READY, Localized(u"terminate"));
  EXPECT_TRUE(panel->CloseAfterLaunch());
  Notify(wxEVT_OSTREL_READY, u"");
  EXPECT_FALSE(panel->CloseAfterLaunch());
}

TEST_F(OstrelPanelTest, FinishedWithStartDisabledEndsTheLauncher) {
  // Without a skin and without a ready notification, the default start button stays disabled, so
  // finishing ends the launcher.
  Notify(wxEVT_OSTREL_FINISHED);
  EXPECT_TRUE(PumpUntil([&] { return frame_gone; }, 5s));
}

TEST_F(OstrelPanelTest, ErrorShowsItsTextClearsTempAndEndsTheLauncher) {
  // Temp is relative to the working folder, which is dir.
  WriteFile(dir / "Temp" / "resume.dat", "left over");
  Notify(wxEVT_OSTREL_ERROR, u"Cannot reach the server");
  EXPECT_EQ(recorder.boxes, (std::vector<std::string>{"Cannot reach the server"}));
  EXPECT_FALSE(fs::exists(dir / "Temp")) << "the transfers' left-overs stay after an error";
  EXPECT_TRUE(PumpUntil([&] { return frame_gone; }, 5s));
}

TEST_F(OstrelPanelTest, EmptyErrorEndsTheLauncherWithoutABox) {
  Notify(wxEVT_OSTREL_ERROR, u"");
  EXPECT_TRUE(recorder.boxes.empty());
  EXPECT_TRUE(PumpUntil([&] { return frame_gone; }, 5s));
}

TEST_F(OstrelPanelTest, LaunchWithoutRunPathReportsAndEnds) {
  // No Configure call, so run_path is empty and the launch is refused with a box.
  panel->LaunchGame();
  EXPECT_EQ(recorder.boxes, (std::vector<std::string>{"RUN_PATH_EMPTY"}));
  EXPECT_TRUE(PumpUntil([&] { return frame_gone; }, 5s));
}

TEST_F(OstrelPanelTest, LaunchStartsTheClientInItsFolderAndHidesTheWindow) {
  const fs::path client = dir / "game" / "client";
  const fs::path record = dir / "game" / "started.txt";
  WriteFile(client,
            "#!/bin/sh\n{ pwd; echo \"$@\"; } > started.tmp && mv started.tmp started.txt\n");
  fs::permissions(client, fs::perms::owner_all);
  Configure(client.u16string());
  panel->LaunchGame();
  EXPECT_TRUE(recorder.boxes.empty());
  // With no host the panel hides the frame itself.
  EXPECT_FALSE(frame->IsShown()) << "the window stays up while the game runs";
  EXPECT_FALSE(frame_gone) << "closed although not asked to close after the launch";
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(record); }, 10s));
  EXPECT_EQ(ReadFile(record), (dir / "game").string() + "\n\n");
}

TEST_F(OstrelPanelTest, LaunchWithCloseAfterLaunchEndsTheLauncher) {
  const fs::path client = dir / "client";
  WriteFile(client, "#!/bin/sh\nexit 0\n");
  fs::permissions(client, fs::perms::owner_all);
  Configure(client.u16string());
  Notify(wxEVT_OSTREL_READY, Localized(u"terminate"));
  panel->LaunchGame();
  EXPECT_TRUE(PumpUntil([&] { return frame_gone; }, 5s));
}

TEST_F(OstrelPanelTest, ClientThatCannotStartIsReportedAndEndsTheLauncher) {
  // The path names no file, so starting it fails.
  Configure((dir / "missing-client").u16string());
  panel->LaunchGame();
  ASSERT_EQ(recorder.boxes.size(), 2u); // the runner's own box, then the launch error
  EXPECT_NE(recorder.boxes[1].find("missing-client"), std::string::npos) << recorder.boxes[1];
  EXPECT_TRUE(PumpUntil([&] { return frame_gone; }, 5s));
}

// In the launcher the panel reaches its program only through the host: the game gets the
// command line's switches and the client's key from startup's settings, and hiding the window is
// the host's to do (it may minimize instead).
class HostedPanelTest : public OstrelPanelTest {
protected:
  void SetUp() override {
    // These settings give the arguments "--pause-before-create-window --openid-authkey KEY-1" seen
    // below; host is set before the base SetUp makes the panel.
    recording.settings.launch_flags = LAUNCH_CLIENT_PAUSE;
    recording.settings.param = u"KEY-1";
    host = &recording;
    OstrelPanelTest::SetUp();
  }
  RecordingHost recording;
};

TEST_F(HostedPanelTest, LaunchTakesItsSwitchesFromTheHostAndLetsTheHostHide) {
  const fs::path client = dir / "client";
  const fs::path record = dir / "started.txt";
  WriteFile(client, "#!/bin/sh\necho \"$@\" > started.tmp && mv started.tmp started.txt\n");
  fs::permissions(client, fs::perms::owner_all);
  Configure(client.u16string());
  panel->LaunchGame();
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(record); }, 10s));
  EXPECT_EQ(ReadFile(record), "--pause-before-create-window --openid-authkey KEY-1\n");
  // The panel asked the host to hide once and left the frame shown.
  EXPECT_EQ(recording.shows, std::vector<bool>{false});
  EXPECT_TRUE(frame->IsShown()) << "hidden behind the host's back";
}

// A skin button's link goes to the (recording) system browser only when it is a web address:
// https, and http too when the configuration itself comes over http. Anything else opens nothing.
class SkinLinkTest : public SkinFolderPanelTest {
protected:
  void SetUp() override {
    std::string skin = "<skin background_image='main'>\n";
    // One button per link, LINKi at x = 10 + 30i, so Control(i) clicks kLinks[i].
    for (size_t i = 0; i < std::size(kLinks); ++i)
      skin += "<control type='button' id='LINK" + std::to_string(i) + "' x='" +
              std::to_string(10 + 30 * i) + "' y='10' width='20' height='20' link_url='" +
              kLinks[i] + "'/>\n";
    UseSkin(skin + "</skin>\n");
    if (HasFatalFailure())
      return;
    host = &recording;
    OstrelPanelTest::SetUp();
  }
  void Click(size_t index) {
    wxWindow* button = Control(index);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    button->GetEventHandler()->ProcessEvent(click);
  }

  // Index 5's host is evil.invalid, with the forum name only as user info.
  static constexpr const char* kLinks[] = {
      "https://forum.example.invalid/",
      "http://forum.example.invalid/plain",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://files.example.invalid/",
      "https://forum.example.invalid@evil.invalid/",
      "/etc/passwd",
  };
  RecordingHost recording;
};

TEST_F(SkinLinkTest, OnlyWebAddressesReachTheBrowser) {
  struct Case {
    const char* config_url;
    std::vector<size_t> refused; // clicked first
    size_t opened;               // clicked last: once it is open, the refused ones are settled
  };
  const Case cases[] = {
      {"https://patch.example.invalid/config.xml", {1, 2, 3, 4, 5, 6}, 0},
      {"http://patch.example.invalid/config.xml", {2, 3, 4, 5, 6}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_url);
    // The same panel and host serve both cases, so the setting is changed on the host before the
    // clicks.
    recording.settings.remote_config_path = ostrel::test::Widen(c.config_url);
    // BrowserLaunches keeps every address of the whole program, so since() drops those from before
    // this case.
    const size_t before = ostrel::test::BrowserLaunches().size();
    auto since = [&] {
      std::vector<std::string> launches = ostrel::test::BrowserLaunches();
      launches.erase(launches.begin(), launches.begin() + before);
      return launches;
    };
    for (size_t index : c.refused)
      Click(index);
    Click(c.opened);
    EXPECT_TRUE(PumpUntil([&] { return !since().empty(); }, 20s));
    // Exactly one launch: index 0 under https, index 1 under http, with none of the refused links.
    EXPECT_EQ(since(), std::vector<std::string>{kLinks[c.opened]});
    EXPECT_FALSE(frame_gone);
  }
}

} // namespace
