/*
 * Tests the custom patch events and the queue that carries them between threads. A worker thread
 * posts progress, notice, error and configuration events to a wxEvtHandler, and Deliver then
 * handles them on the test thread, checking that order is kept and that no later change by the
 * poster reaches a queued copy. Further tests check that Clone copies deeply, that the events can
 * be created by class name, that the seven types are distinct, and that an event table matches by
 * identifier. The last test pairs EL_ProgressMailbox with EL_EventQueue, where many stores wake
 * the receiver only a few times.
 */
#include "patch/patch_events.h"

#include "patch/event_queue.h"

#include <gtest/gtest.h>
#include <wx/app.h> // wxAppConsole
#include <wx/init.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// wxBase without a GUI: the initializer provides the console application object that keeps the
// list of handlers with pending events; the test thread plays the GUI thread.
class PatchEventsTest : public ::testing::Test {
protected:
  // One initializer serves the whole suite and provides the console application object. SetUp
  // asserts IsOk, so every test stops early if initialization failed.
  static void SetUpTestSuite() { initializer_ = new wxInitializer(); }
  static void TearDownTestSuite() {
    delete initializer_;
    initializer_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(initializer_->IsOk()); }

  // Handles what the handlers have queued, on this thread, as the GUI thread's idle time does.
  static void Deliver() {
    ASSERT_NE(wxAppConsole::GetInstance(), nullptr);
    // Handlers may queue further events while pending ones are processed, so this loops. The
    // 1000-pass bound keeps a handler that keeps re-queuing from hanging the test, and the
    // expectation below then reports it.
    for (int pass = 0; pass < 1000 && wxAppConsole::GetInstance()->HasPendingEvents(); ++pass)
      wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_FALSE(wxAppConsole::GetInstance()->HasPendingEvents());
  }

  static wxInitializer* initializer_;
};
wxInitializer* PatchEventsTest::initializer_ = nullptr;

// Copies what a handler saw, because the event object itself is gone once handling ends.
struct Received {
  Received(const wxEvent& e) : type(e.GetEventType()), id(e.GetId()) {}
  wxEventType type;
  int id;
  // Evaluated when Received is constructed inside a handler, so it records the thread the handler
  // ran on.
  std::thread::id thread = std::this_thread::get_id();
  EL_PatchProgress progress;
  std::u16string text;
  int32_t width = 0, height = 0;
  EL_PatchConfig configuration;
};

TEST_F(PatchEventsTest, WorkerEventsArriveOnTheReceivingThreadAsTheyWerePosted) {
  wxEvtHandler panel;
  std::vector<Received> received;
  panel.Bind(wxEVT_OSTREL_PROGRESS, [&](wxOstrelProgressEvent& e) {
    Received r(e);
    r.progress = e.progress;
    received.push_back(r);
  });
  auto on_notify = [&](wxOstrelNotifyEvent& e) {
    Received r(e);
    r.text = e.text;
    r.width = e.width;
    r.height = e.height;
    received.push_back(r);
  };
  // Notice and error events share one handler, since both carry text and a size.
  panel.Bind(wxEVT_OSTREL_NOTICE, on_notify);
  panel.Bind(wxEVT_OSTREL_ERROR, on_notify);
  panel.Bind(wxEVT_OSTREL_CONFIG, [&](wxOstrelConfigEvent& e) {
    Received r(e);
    r.configuration = e.configuration;
    received.push_back(r);
  });

  const std::u16string long_name(300, u'f'); // beyond any small-string buffer
  std::thread worker([&] {
    EL_PatchProgress record;
    record.main_text = u"Checking files";
    for (int32_t i = 0; i < 50; ++i) {
      record.steps_done = i;
      record.detail_text = long_name + std::u16string(1, u'0' + i % 10);
      record.sub_progress = i / 50.0f;
      wxOstrelProgressEvent event(wxEVT_OSTREL_PROGRESS, kOstrelPanelId, record);
      // AddPendingEvent queues a clone. What arrives must match the record at this point, and the
      // edits below would show up in the received data if the clone shared their storage.
      panel.AddPendingEvent(event);
      // The poster goes on with its record at once.
      record.detail_text.assign(400, u'x');
      record.main_text += u"!";
    }
    EL_PatchConfig config;
    config.save_dir = u"/opt/game/" + long_name;
    config.bandwidth_list = {64, 128};
    panel.AddPendingEvent(wxOstrelConfigEvent(wxEVT_OSTREL_CONFIG, config));
    config.save_dir.clear();
    config.bandwidth_list.push_back(256);

    wxOstrelNotifyEvent notice(wxEVT_OSTREL_NOTICE, kOstrelPanelId, u"http://127.0.0.1/n.html", 800,
                               600);
    // wxQueueEvent takes ownership of the pointer it is given, so it is handed a clone, and
    // clearing notice.text afterwards must not change what is delivered.
    wxQueueEvent(&panel, notice.Clone());
    notice.text.clear();
    panel.AddPendingEvent(wxOstrelNotifyEvent(wxEVT_OSTREL_ERROR, kOstrelPanelId, u"failed"));
  });
  // Joining first means all 53 events are queued before any is handled, so the check below proves
  // the poster's side handled none.
  worker.join();
  ASSERT_TRUE(received.empty()); // nothing is handled on the poster's side
  Deliver();

  // 50 progress events plus the configuration, notice and error events, expected in posting order.
  ASSERT_EQ(received.size(), 53u);
  for (const Received& r : received)
    EXPECT_EQ(r.thread, std::this_thread::get_id());
  std::u16string main_text = u"Checking files";
  for (int32_t i = 0; i < 50; ++i) {
    const Received& r = received[i];
    EXPECT_EQ(r.type, wxEVT_OSTREL_PROGRESS);
    EXPECT_EQ(r.id, kOstrelPanelId);
    EXPECT_EQ(r.progress.steps_done, i);
    EXPECT_EQ(r.progress.detail_text, long_name + std::u16string(1, u'0' + i % 10));
    // main_text gains one "!" after each post, so event i carries i of them; for example, i = 2
    // gives "Checking files!!".
    EXPECT_EQ(r.progress.main_text, main_text);
    EXPECT_FLOAT_EQ(r.progress.sub_progress, i / 50.0f);
    // The worker never sets download_rate, so the record's default value of -1 is expected.
    EXPECT_EQ(r.progress.download_rate, -1);
    main_text += u"!";
  }
  EXPECT_EQ(received[50].type, wxEVT_OSTREL_CONFIG);
  // The configuration event is built without an identifier, so 0 is expected.
  EXPECT_EQ(received[50].id, 0);
  EXPECT_EQ(received[50].configuration.save_dir, u"/opt/game/" + long_name);
  EXPECT_EQ(received[50].configuration.bandwidth_list, (std::vector<uint32_t>{64, 128}));
  EXPECT_EQ(received[51].type, wxEVT_OSTREL_NOTICE);
  EXPECT_EQ(received[51].text, u"http://127.0.0.1/n.html");
  EXPECT_EQ(received[51].width, 800);
  EXPECT_EQ(received[51].height, 600);
  EXPECT_EQ(received[52].type, wxEVT_OSTREL_ERROR);
  EXPECT_EQ(received[52].text, u"failed");
}

TEST_F(PatchEventsTest, CloneSharesNoStorageWithTheOriginal) {
  const std::u16string long_text(500, u'p');
  EL_PatchProgress progress;
  progress.main_text = long_text;
  progress.sub_text = long_text + u"s";
  progress.detail_text = long_text + u"d";
  progress.peer_counts = {3, 4};
  wxOstrelProgressEvent original(wxEVT_OSTREL_PROGRESS, kOstrelPanelId, progress);
  // Clone returns a raw pointer, owned here by a unique_ptr. The dynamic_cast checks that the
  // clone keeps the derived type.
  std::unique_ptr<wxEvent> clone(original.Clone());
  auto* copy = dynamic_cast<wxOstrelProgressEvent*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetEventType(), wxEVT_OSTREL_PROGRESS);
  EXPECT_EQ(copy->GetId(), kOstrelPanelId);
  EXPECT_EQ(copy->progress, progress);
  // The 500-character strings live on the heap, so different buffer addresses show the text was
  // copied rather than shared.
  EXPECT_NE(copy->progress.main_text.data(), original.progress.main_text.data());
  original.progress.main_text[0] = u'X';
  // Editing and then resetting the original must leave the copy still equal to the record it was
  // built from.
  original.progress.Reset();
  EXPECT_EQ(copy->progress, progress);

  wxOstrelNotifyEvent notify(wxEVT_OSTREL_READY, kOstrelPanelId, long_text, 1, 2);
  std::unique_ptr<wxEvent> notify_clone(notify.Clone());
  auto* notify_copy = dynamic_cast<wxOstrelNotifyEvent*>(notify_clone.get());
  ASSERT_NE(notify_copy, nullptr);
  EXPECT_NE(notify_copy->text.data(), notify.text.data());
  notify.text[0] = u'X';
  EXPECT_EQ(notify_copy->text, long_text);
  EXPECT_EQ(notify_copy->width, 1);
  EXPECT_EQ(notify_copy->height, 2);
  EXPECT_EQ(notify_copy->GetEventType(), wxEVT_OSTREL_READY);

  EL_PatchConfig config;
  config.run_path = long_text;
  config.bandwidth_list = {1, 2, 3};
  wxOstrelConfigEvent config_event(wxEVT_OSTREL_CONFIG, config);
  std::unique_ptr<wxEvent> config_clone(config_event.Clone());
  auto* config_copy = dynamic_cast<wxOstrelConfigEvent*>(config_clone.get());
  ASSERT_NE(config_copy, nullptr);
  EXPECT_NE(config_copy->configuration.bandwidth_list.data(),
            config_event.configuration.bandwidth_list.data());
  config_event.configuration.run_path[0] = u'X';
  config_event.configuration.bandwidth_list[0] = 99;
  EXPECT_EQ(config_copy->configuration, config);
  EXPECT_EQ(config_copy->GetId(), 0);
}

TEST_F(PatchEventsTest, ClassInformationBuildsEmptyEvents) {
  for (const char* name : {"wxOstrelProgressEvent", "wxOstrelNotifyEvent", "wxOstrelConfigEvent"}) {
    // Builds each event from its registered class name with the default constructor, which gives
    // type wxEVT_NULL and id 0.
    std::unique_ptr<wxObject> object(wxCreateDynamicObject(name));
    auto* event = dynamic_cast<wxEvent*>(object.get());
    ASSERT_NE(event, nullptr) << name;
    EXPECT_EQ(event->GetEventType(), wxEVT_NULL) << name;
    EXPECT_EQ(event->GetId(), 0) << name;
    EXPECT_TRUE(event->GetClassInfo()->IsKindOf(wxCLASSINFO(wxEvent))) << name;
    // GetClassName returns a wide string, so the name is converted with wc_str before comparing.
    EXPECT_STREQ(event->GetClassInfo()->GetClassName(), wxString(name).wc_str()) << name;
  }
  std::unique_ptr<wxObject> object(wxCreateDynamicObject("wxOstrelNotifyEvent"));
  auto* notify = dynamic_cast<wxOstrelNotifyEvent*>(object.get());
  ASSERT_NE(notify, nullptr);
  EXPECT_TRUE(notify->text.empty());
  EXPECT_EQ(notify->width, 0);
  EXPECT_EQ(notify->height, 0);

  // A progress event built without a record holds a default EL_PatchProgress, whose seed counts
  // and upload rate are expected to be -1.
  wxOstrelProgressEvent progress(wxEVT_OSTREL_PROGRESS, kOstrelPanelId);
  EXPECT_EQ(progress.progress, EL_PatchProgress());
  EXPECT_EQ(progress.progress.seed_counts, (std::array<int32_t, 2>{-1, -1}));
  EXPECT_EQ(progress.progress.upload_rate, -1);
}

TEST_F(PatchEventsTest, SevenDistinctTypes) {
  // The set removes duplicates, so a size of 7 proves the types are all different. Checking for
  // wxEVT_NULL ensures none is unset.
  const std::set<wxEventType> types{wxEVT_OSTREL_PROGRESS, wxEVT_OSTREL_PROGRAM_STARTED,
                                    wxEVT_OSTREL_FINISHED, wxEVT_OSTREL_READY,
                                    wxEVT_OSTREL_ERROR,    wxEVT_OSTREL_NOTICE,
                                    wxEVT_OSTREL_CONFIG};
  EXPECT_EQ(types.size(), 7u);
  EXPECT_EQ(types.count(wxEVT_NULL), 0u);
}

// A receiver written with an event table, as the panel and the tray icon are.
class TableReceiver : public wxEvtHandler {
public:
  // Each handler appends the type and identifier it handled, so the order of calls can be
  // compared.
  std::vector<std::pair<wxEventType, int>> handled;

private:
  void OnNotify(wxOstrelNotifyEvent& e) { handled.emplace_back(e.GetEventType(), e.GetId()); }
  void OnProgress(wxOstrelProgressEvent& e) { handled.emplace_back(e.GetEventType(), e.GetId()); }
  void OnConfig(wxOstrelConfigEvent& e) { handled.emplace_back(e.GetEventType(), e.GetId()); }
  wxDECLARE_EVENT_TABLE();
};

// The entries with kOstrelPanelId match only events carrying that identifier. The configuration
// entry names no identifier, so it matches events with any identifier.
wxBEGIN_EVENT_TABLE(TableReceiver, wxEvtHandler) EVT_OSTREL_PROGRESS(kOstrelPanelId,
                                                                     TableReceiver::OnProgress)
    EVT_OSTREL_PROGRAM_STARTED(kOstrelPanelId, TableReceiver::OnNotify)
        EVT_OSTREL_FINISHED(kOstrelPanelId, TableReceiver::OnNotify)
            EVT_OSTREL_READY(kOstrelPanelId, TableReceiver::OnNotify)
                EVT_OSTREL_ERROR(kOstrelPanelId, TableReceiver::OnNotify)
                    EVT_OSTREL_NOTICE(kOstrelPanelId, TableReceiver::OnNotify)
                        EVT_OSTREL_CONFIG(TableReceiver::OnConfig) wxEND_EVENT_TABLE()

                            TEST_F(PatchEventsTest,
                                   EventTableMatchesThePanelIdentifierAndAnyForTheConfiguration) {
  TableReceiver receiver;
  std::thread worker([&] {
    // Posted from another thread and handled by Deliver on this one, in the order they were
    // posted.
    receiver.AddPendingEvent(wxOstrelConfigEvent(wxEVT_OSTREL_CONFIG));
    receiver.AddPendingEvent(wxOstrelProgressEvent(wxEVT_OSTREL_PROGRESS, kOstrelPanelId));
    for (wxEventType type : {wxEVT_OSTREL_PROGRAM_STARTED, wxEVT_OSTREL_FINISHED,
                             wxEVT_OSTREL_READY, wxEVT_OSTREL_ERROR, wxEVT_OSTREL_NOTICE})
      receiver.AddPendingEvent(wxOstrelNotifyEvent(type, kOstrelPanelId));
    // Another window's identifier does not reach the panel's entries.
    receiver.AddPendingEvent(wxOstrelNotifyEvent(wxEVT_OSTREL_ERROR, kOstrelPanelId + 1));
  });
  worker.join();
  Deliver();
  // The error event sent to kOstrelPanelId + 1 matched no entry, so it is absent from the expected
  // list.
  const std::vector<std::pair<wxEventType, int>> expected{
      {wxEVT_OSTREL_CONFIG, 0},
      {wxEVT_OSTREL_PROGRESS, kOstrelPanelId},
      {wxEVT_OSTREL_PROGRAM_STARTED, kOstrelPanelId},
      {wxEVT_OSTREL_FINISHED, kOstrelPanelId},
      {wxEVT_OSTREL_READY, kOstrelPanelId},
      {wxEVT_OSTREL_ERROR, kOstrelPanelId},
      {wxEVT_OSTREL_NOTICE, kOstrelPanelId}};
  EXPECT_EQ(receiver.handled, expected);
}

// One poster and one receiver on different threads, as the patch thread and the window: the
// receiver ends with the last record whatever it skipped, never sees an older record after a
// newer one, and learns of every file the detail text left.
TEST_F(PatchEventsTest, TheReceiverEndsWithTheLastRecordAndEveryLeftFile) {
  // The detail text changes every 1000 posts, so 20000 posts give 20 different file names.
  constexpr int kPosts = 20000;
  EL_EventQueue receiver;
  // Shared by the poster and each event. A queued event reads the newest record from it when it is
  // taken, not the record from when it was posted.
  auto mailbox = std::make_shared<EL_ProgressMailbox>();
  std::thread poster([&] {
    EL_PatchProgress record;
    for (int i = 0; i < kPosts; ++i) {
      record.steps_done = i;
      record.detail_text = u"file" + std::u16string(1, static_cast<char16_t>(u'0' + i / 1000));
      // Store's result decides whether a new event is queued, so far fewer events than records
      // reach the receiver.
      if (mailbox->Store(record))
        receiver.AddPendingEvent(wxOstrelProgressEvent(wxEVT_OSTREL_PROGRESS, 2, mailbox));
    }
    // After Close, Take reports Closed, which ends the receiving loop below.
    receiver.Close();
  });

  int32_t last_step = -1;
  std::vector<std::u16string> left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::unique_ptr<wxEvent> event;
    // Waits up to 1000 ms. A result that is neither Closed nor Event loops again until the
    // 60-second deadline is reached.
    const EL_EventQueue::TakeResult result = receiver.Take(event, 1000);
    if (result == EL_EventQueue::TakeResult::Closed)
      break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the receiver stopped being woken";
      break;
    }
    if (result != EL_EventQueue::TakeResult::Event)
      continue;
    auto& progress = static_cast<wxOstrelProgressEvent&>(*event);
    // TakeLatest gives the newest stored record, so steps may be skipped but must never go
    // backwards.
    const int32_t step = progress.TakeLatest().steps_done;
    EXPECT_GE(step, last_step);
    last_step = step;
    // fetched_files holds the names the detail text moved past since the previous take, so joined
    // up they must list each such name once, in order.
    left.insert(left.end(), progress.fetched_files.begin(), progress.fetched_files.end());
  }
  poster.join();

  EXPECT_EQ(last_step, kPosts - 1) << "the last record was lost";
  std::vector<std::u16string> expected;
  // k runs from 0 to 18: every name except the last, because the detail text never moves past the
  // final name.
  for (int k = 0; k < kPosts / 1000 - 1; ++k)
    expected.push_back(u"file" + std::u16string(1, static_cast<char16_t>(u'0' + k)));
  EXPECT_EQ(left, expected);
}

} // namespace
