// The window launcher's side of the patch thread's calls: a message box asked for on the patch
// thread is shown on the GUI thread and the thread waits for it to close; a closing window wakes
// the waiting thread instead. Message boxes are answered by a dialog hook.
#include "ui/gui_front_end.h"

#include "ui/ostrel_panel.h"
#include "unit/ui/gui_environment.h"
#include "unit/ui/recording_host.h"

#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using ostrel::test::PumpUntil;
using ostrel::test::RecordingHost;

namespace {

// Answers every modal dialog with OK at once and records what message boxes said.
class BoxRecorder : public wxModalDialogHook {
public:
  BoxRecorder() { Register(); }
  ~BoxRecorder() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
      boxes.push_back((box->GetTitle() + "|" + box->GetMessage()).ToStdString());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  std::vector<std::string> boxes;
};

class GuiFrontEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "test");
    panel = new EL_OstrelPanel(frame);
  }
  void TearDown() override {
    frame->Destroy();
    PumpUntil([] { return false; }, 50ms);
  }

  wxFrame* frame = nullptr;
  EL_OstrelPanel* panel = nullptr;
  BoxRecorder recorder;
};

TEST_F(GuiFrontEndTest, MessageBoxShowsOnTheGuiThreadWhileThePatchThreadWaits) {
  EL_GuiFrontEnd front_end(panel);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    front_end.ShowMessageBox(u"Disk full", u"Notice");
    returned = true;
  });
  // Without the GUI thread running its events the box cannot show, so the thread waits.
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, 10s));
  worker.join();
  EXPECT_EQ(recorder.boxes, (std::vector<std::string>{"Notice|Disk full"}));
}

TEST_F(GuiFrontEndTest, ClosingWindowWakesTheWaitingThreadWithoutABox) {
  EL_GuiFrontEnd front_end(panel);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    front_end.ShowMessageBox(u"Disk full", u"Notice");
    returned = true;
  });
  // The GUI thread is busy closing the window (it runs no events): Cancel alone must free the
  // thread, or the close would wait for a box that can never be shown.
  front_end.Cancel();
  worker.join();
  EXPECT_TRUE(returned);
  PumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(recorder.boxes.empty()) << "a box was shown after the window closed";
  // Later boxes are not shown either, and do not block.
  front_end.ShowMessageBox(u"late", u"Notice");
}

TEST_F(GuiFrontEndTest, NoticeAnswerReachesTheWaitingThread) {
  EL_GuiFrontEnd front_end(panel);
  bool accepted = false;
  std::atomic<bool> answered{false};
  std::thread worker([&] { answered = front_end.WaitNoticeAnswer(10000, accepted); });
  panel->NoticeAnswer().Answer(true);
  worker.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(accepted);
  // No answer at all: the wait ends at its bound with none.
  EL_NoticeAnswer unanswered;
  bool any = true;
  EXPECT_FALSE(unanswered.Wait(0, any));
  unanswered.Cancel();
  EXPECT_TRUE(unanswered.Wait(0, any));
  EXPECT_FALSE(any) << "a cancelled notice counts as refused";
}

// What the patch thread asks of the program goes to the frame's host: the lock is released on the
// thread's own call, and the window is shown from the GUI thread, never from the patch thread.
TEST_F(GuiFrontEndTest, ThreadRequestsReachTheHost) {
  RecordingHost host;
  EL_GuiFrontEnd front_end(panel, &host);
  std::thread worker([&] {
    front_end.ShowMainFrame();
    front_end.ReleaseInstanceLock();
  });
  worker.join();
  EXPECT_EQ(host.releases, 1);
  EXPECT_TRUE(host.shows.empty()) << "shown on the patch thread";
  EXPECT_TRUE(PumpUntil([&] { return !host.shows.empty(); }, 5s));
  EXPECT_EQ(host.shows, std::vector<bool>{true});
}

} // namespace
