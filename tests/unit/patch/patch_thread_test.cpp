// The patch thread's stages, run on a real thread against nginx on 127.0.0.1: the order of the
// stages, the configuration it hands on, confinement of configured paths and deletions, the
// notice, stop requests in the configuration stage and during a list, and failures.
#include "patch/patch_thread.h"

#include "base/text.h"
#include "integration/servers.h"
#include "launch/launch_flags.h"
#include "net/http_fetch.h"
#include "patch/event_queue.h"
#include "patch/patch_front_end.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wx/init.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// The panel: queues events like any receiver without an event loop, and lets a test act on an
// event on the patch thread at the moment it is posted (to stop the thread at an exact point).
// It takes each progress record as it is posted, so the tests see every record in order.
class Panel : public EL_EventQueue {
public:
  std::function<void(const wxEvent&)> on_post;
  void QueueEvent(wxEvent* event) override {
    if (auto* progress = dynamic_cast<wxOstrelProgressEvent*>(event))
      progress->TakeLatest();
    if (on_post)
      on_post(*event);
    EL_EventQueue::QueueEvent(event);
  }
};

class TestFrontEnd : public EL_PatchFrontEnd {
public:
  // The panel of the current run, closed when its thread ends.
  void SetPanel(Panel* panel) { panel_ = panel; }

  bool WaitNoticeAnswer(uint32_t timeout_ms, bool& accepted) override {
    notice_waits++;
    notice_timeout = timeout_ms;
    accepted = accept_notice;
    return answer_notice;
  }
  void ShowMessageBox(const std::u16string& text, const std::u16string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes.push_back(text);
  }
  void ShowWarning(const std::u16string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    warnings.push_back(text);
  }
  void OnPatchingDone(EL_PatchThread& thread) override {
    patching_done = true;
    Log("patching done");
    if (stop_word)
      stop_word->Store(1); // as another launcher would
    else
      thread.RequestStop();
  }
  void RunSelfUpdate(EL_PatchThread&) override { Log("self-update"); }
  bool IsRunningNewPatcher(EL_PatchThread&) override { return running_new_patcher; }
  bool StartNewPatcher(EL_PatchThread&) override {
    Log("start new patcher");
    return start_new_patcher;
  }
  void StartGame() override { Log("start game"); }

  // What happened on the patch thread, in order: front-end calls and posted notifications.
  void Log(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    log.push_back(what);
  }
  void OnThreadExit(EL_PatchThread&) override { panel_->Close(); }

  bool accept_notice = true;
  bool answer_notice = true;
  std::atomic<int> notice_waits{0};
  std::atomic<uint32_t> notice_timeout{0};
  std::atomic<bool> patching_done{false};
  bool running_new_patcher = false;
  bool start_new_patcher = false;
  // When set, the idle stage is ended through the shared stop-request word.
  ostrel::platform::SharedWord* stop_word = nullptr;
  // Read after the thread has ended.
  std::vector<std::string> log;
  std::vector<std::u16string> boxes;
  std::vector<std::u16string> warnings;

private:
  Panel* panel_ = nullptr;
  std::mutex mutex_;
};

struct Seen {
  wxEventType type = wxEVT_NULL;
  std::u16string text;
  int32_t width = 0;
  int32_t height = 0;
  EL_PatchProgress progress;
  EL_PatchConfig configuration;
};

// Copies what a test looks at out of an event.
Seen Record(const wxEvent& event) {
  Seen seen;
  seen.type = event.GetEventType();
  if (auto* progress = dynamic_cast<const wxOstrelProgressEvent*>(&event))
    seen.progress = progress->progress;
  if (auto* notify = dynamic_cast<const wxOstrelNotifyEvent*>(&event)) {
    seen.text = notify->text;
    seen.width = notify->width;
    seen.height = notify->height;
  }
  if (auto* config = dynamic_cast<const wxOstrelConfigEvent*>(&event))
    seen.configuration = config->configuration;
  return seen;
}

// The notifications in order, without the progress events.
std::vector<wxEventType> Notifications(const std::vector<Seen>& events) {
  std::vector<wxEventType> types;
  for (const Seen& seen : events)
    if (seen.type != wxEVT_OSTREL_PROGRESS)
      types.push_back(seen.type);
  return types;
}

const Seen* Find(const std::vector<Seen>& events, wxEventType type) {
  for (const Seen& seen : events)
    if (seen.type == type)
      return &seen;
  return nullptr;
}

class PatchThreadTest : public testing::Test {
protected:
  static void SetUpTestSuite() { initializer_ = new wxInitializer(); }
  static void TearDownTestSuite() {
    delete initializer_;
    initializer_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(initializer_->IsOk());
    ASSERT_TRUE(server_.Start(site_.path())) << server_.error();
    launcher_ = root_.path() / "launcher";
    fs::create_directories(launcher_);
    // The local configuration path is relative to the launcher's folder, the current folder.
    previous_folder_ = fs::current_path();
    fs::current_path(launcher_);
  }
  void TearDown() override {
    fs::current_path(previous_folder_);
    // The stop word outlives processes by design; this test's own one is removed (the OS layer
    // names it "/<name>-<uid>").
    shm_unlink(("/" + stop_word_name_ + "-" + std::to_string(getuid())).c_str());
  }

  // Publishes a file of a file set; WriteLists then writes each set's crclist.
  void Publish(const std::string& set, const std::string& name, const std::string& content) {
    WriteFile(site_.path() / "sets" / set / name, content);
    const uint32_t crc =
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    char line[96];
    snprintf(line, sizeof line, "%08x %zu 30000000 0 ", crc, content.size());
    lists_[set] += line + name + "\r\n";
  }
  void WriteLists() {
    for (const auto& [set, text] : lists_)
      WriteFile(site_.path() / "sets" / set / "crclist", text);
  }
  // A patch element of the remote document for a file set.
  std::string Entry(const std::string& kind, const std::string& set) const {
    return "<" + kind + " crcpatch_url='" + server_.Url("sets") + "' crcversion='" + set + "'/>";
  }
  // The remote document: root attributes and child elements.
  void PublishConfig(const std::string& attributes, const std::string& children) {
    WriteLists();
    WriteFile(site_.path() / "config.xml", "<config " + attributes + ">" + children + "</config>");
  }
  void WriteLocalConfig(const std::string& text) { WriteFile(launcher_ / kLocalConfig, text); }

  // Runs a thread to its end and returns what the panel received, in order.
  std::vector<Seen> Run(uint32_t flags = 0) {
    EL_PatchThreadSettings settings;
    settings.launcher_folder = FromPath(launcher_);
    settings.local_config_path = Utf8ToWide(kLocalConfig);
    settings.remote_config_path = server_.WideUrl("config.xml");
    settings.launch_flags = flags;
    settings.shared_stop_word = stop_word_name_;
    settings.connections = connections_;
    settings.verify_all = verify_all_;
    // A fresh panel per run: the previous one was closed by its thread's end.
    auto panel = std::make_unique<Panel>();
    panel->on_post = [this](const wxEvent& event) {
      if (event.GetEventType() == wxEVT_OSTREL_CONFIG)
        front_end_.Log("config");
      else if (event.GetEventType() == wxEVT_OSTREL_READY)
        front_end_.Log("ready");
      else if (event.GetEventType() == wxEVT_OSTREL_FINISHED)
        front_end_.Log("finished");
      else if (event.GetEventType() == wxEVT_OSTREL_ERROR)
        front_end_.Log("error");
      if (on_post_)
        on_post_(event);
    };
    front_end_.SetPanel(panel.get());
    panels_.push_back(std::move(panel));
    Panel& current = *panels_.back();
    // Joinable, so that each run has fully ended before the next one starts.
    thread_ = new EL_PatchThread(&current, &tray_, &front_end_, settings, wxTHREAD_JOINABLE);
    std::vector<Seen> events;
    if (thread_->Create() != wxTHREAD_NO_ERROR || thread_->Run() != wxTHREAD_NO_ERROR) {
      ADD_FAILURE() << "the thread did not start";
      delete thread_;
      return events;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      std::unique_ptr<wxEvent> event;
      const auto result = current.Take(event, 1000);
      if (result == EL_EventQueue::TakeResult::Closed)
        break;
      if (result == EL_EventQueue::TakeResult::Event)
        events.push_back(Record(*event));
      if (std::chrono::steady_clock::now() > deadline) {
        // Going on would free the receivers under the running thread.
        fprintf(stderr, "the patch thread did not end within its deadline\n");
        std::abort();
      }
    }
    thread_->Wait(); // its exit hook has run: the wait is short
    counts_ = thread_->FileCounts();
    delete thread_;
    thread_ = nullptr;
    return events;
  }

  std::vector<Seen> TrayEvents() {
    std::vector<Seen> events;
    std::unique_ptr<wxEvent> event;
    while (tray_.Take(event, 0) == EL_EventQueue::TakeResult::Event)
      events.push_back(Record(*event));
    return events;
  }

  // Paths requested from nginx during the run. A last request of our own marks the end of the
  // log, so a request that the run made cannot be missed because nginx had not logged it yet.
  std::vector<std::string> RequestedPaths() {
    std::string ignored;
    HttpDownloadToMemory(ignored, server_.WideUrl("end-of-run"), nullptr);
    std::vector<std::string> paths;
    for (size_t count = log_seen_ + 1; count < log_seen_ + 1000; ++count) {
      if (!server_.WaitForAccessLog(count))
        break;
      std::vector<AccessLogEntry> log = server_.AccessLog();
      if (log.back().request.find("/end-of-run") == std::string::npos)
        continue;
      for (size_t i = log_seen_; i + 1 < log.size(); ++i) {
        std::istringstream request(log[i].request);
        std::string method, path;
        request >> method >> path;
        paths.push_back(path);
      }
      log_seen_ = log.size();
      return paths;
    }
    ADD_FAILURE() << "the end of the access log was not found";
    return paths;
  }

  static constexpr char kLocalConfig[] = "torrent.config.xml";
  static wxInitializer* initializer_;

  TempFolder site_, root_;
  NginxServer server_;
  fs::path launcher_;
  fs::path previous_folder_;
  std::map<std::string, std::string> lists_;
  size_t log_seen_ = 0; // access log lines of earlier runs
  const std::string stop_word_name_ = "ostrel-test-stop-" + std::to_string(getpid());
  // Called on the patch thread for every event posted to the panel.
  std::function<void(const wxEvent&)> on_post_;
  // Handed to the next Run.
  size_t connections_ = EL_PatchThreadSettings{}.connections;
  bool verify_all_ = false;
  // What the last Run's thread counted.
  EL_PatchFileCounts counts_;
  std::vector<std::unique_ptr<Panel>> panels_;
  EL_EventQueue tray_;
  TestFrontEnd front_end_;
  EL_PatchThread* thread_ = nullptr;
};
wxInitializer* PatchThreadTest::initializer_ = nullptr;

TEST_F(PatchThreadTest, StagesRunInOrderAndASuccessfulRunEndsWithoutAnErrorEvent) {
  Publish("fg", "data/a.txt", "foreground");
  Publish("bg", "extra/b.txt", "background");
  Publish("bg", "extra/c.txt", "removed after patching");
  // The local document's deletions come first, then the remote one's.
  WriteLocalConfig("<torrent_config><delete_info path='stale.txt'/></torrent_config>");
  PublishConfig("save_dir='./'", Entry("foreground_patch", "fg") + Entry("background_patch", "bg") +
                                     "<delete_info path='empty_folder'/>"
                                     "<delete_info path='full_folder'/>"
                                     "<delete_info path='extra/c.txt' after_patch='0'/>");
  WriteFile(launcher_ / "stale.txt", "old");
  fs::create_directory(launcher_ / "empty_folder");
  WriteFile(launcher_ / "full_folder" / "kept.txt", "kept");

  const std::vector<Seen> events = Run();

  EXPECT_EQ(
      Notifications(events),
      (std::vector<wxEventType>{wxEVT_OSTREL_CONFIG, wxEVT_OSTREL_READY, wxEVT_OSTREL_FINISHED}));
  EXPECT_EQ(Find(events, wxEVT_OSTREL_READY)->text, u"");
  EXPECT_TRUE(front_end_.patching_done);
  EXPECT_EQ(ReadFile(launcher_ / "data/a.txt"), "foreground");
  EXPECT_EQ(ReadFile(launcher_ / "extra/b.txt"), "background");
  EXPECT_FALSE(fs::exists(launcher_ / "extra/c.txt")) << "deleted after the background list";
  EXPECT_FALSE(fs::exists(launcher_ / "stale.txt"));
  EXPECT_FALSE(fs::exists(launcher_ / "empty_folder"));
  EXPECT_TRUE(fs::exists(launcher_ / "full_folder" / "kept.txt"));
  EXPECT_TRUE(front_end_.warnings.empty());

  // The configuration stage shows its steps; each list ends complete.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].progress.main_text, u"OSTREL_INIT");
  EXPECT_EQ(events[0].progress.main_percent, 1);
  EXPECT_EQ(events[1].progress.sub_text, u"CONFIG_LOADING");
  EXPECT_EQ(events[1].progress.sub_progress, 0.5f);
  const Seen& last = events.back();
  EXPECT_EQ(last.type, wxEVT_OSTREL_PROGRESS);
  EXPECT_EQ(last.progress.main_progress, 1.0f);
  EXPECT_EQ(last.progress.sub_progress, 1.0f);
  EXPECT_EQ(last.progress.steps_done, 1);
  EXPECT_EQ(last.progress.steps_total, 1);
}

TEST_F(PatchThreadTest, TheMergedConfigurationGoesToTrayAndPanelWithPathsInTheLauncherFolder) {
  Publish("fg", "start.sh", "#!/bin/sh\n");
  // A local value other than the default overrides the remote one; the default cannot.
  WriteLocalConfig("<torrent_config foreground_speed='77' port_range='6881~6891'/>");
  PublishConfig("save_dir='game/' run_path='start.sh' foreground_speed='5' "
                "background_speed='9' port_range='7000~7010' bandwidth_range='64:128' "
                "new_patcher_path='new/ostrel'",
                Entry("foreground_patch", "fg"));

  const std::vector<Seen> events = Run();

  const std::vector<Seen> tray = TrayEvents();
  ASSERT_EQ(tray.size(), 1u);
  ASSERT_EQ(tray[0].type, wxEVT_OSTREL_CONFIG);
  const Seen* panel_config = Find(events, wxEVT_OSTREL_CONFIG);
  ASSERT_NE(panel_config, nullptr);
  EXPECT_EQ(panel_config->configuration, tray[0].configuration);

  const EL_PatchConfig& config = tray[0].configuration;
  EXPECT_EQ(config.foreground_speed, 77);
  EXPECT_EQ(config.background_speed, 9);
  EXPECT_EQ(config.port_min, 7000);
  EXPECT_EQ(config.port_max, 7010);
  EXPECT_EQ(config.bandwidth_list, (std::vector<uint32_t>{64, 128}));
  EXPECT_EQ(ToPath(config.save_dir).lexically_normal(), (launcher_ / "game" / ""));
  EXPECT_EQ(ToPath(config.run_path), launcher_ / "game/start.sh");
  EXPECT_EQ(ToPath(config.new_patcher_path), launcher_ / "new/ostrel");
  // The file set is written into the save folder.
  EXPECT_EQ(ReadFile(launcher_ / "game/start.sh"), "#!/bin/sh\n");
  EXPECT_EQ(Find(events, wxEVT_OSTREL_ERROR), nullptr);
}

TEST_F(PatchThreadTest, AConfiguredPathOutsideTheLauncherFolderFailsTheRunBeforeAnyFileWork) {
  struct Case {
    const char* attributes;
    const char16_t* field;
  };
  const Case cases[] = {
      {"save_dir='../elsewhere/'", u"save_dir"},
      {"run_path='../../bin/sh'", u"run_path"},
      {"new_patcher_path='../ostrel-new'", u"new_patcher_path"},
      {"cur_patcher_path='..\\..\\ostrel'", u"cur_patcher_path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    Publish("fg", "a.txt", "a");
    PublishConfig(c.attributes, Entry("foreground_patch", "fg"));

    const std::vector<Seen> events = Run();

    EXPECT_EQ(Notifications(events), (std::vector<wxEventType>{wxEVT_OSTREL_ERROR}));
    const Seen* error = Find(events, wxEVT_OSTREL_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->text.find(c.field), std::u16string::npos) << WideToUtf8(error->text);
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/config.xml"}));
    EXPECT_FALSE(fs::exists(launcher_ / "a.txt"));
    EXPECT_FALSE(fs::exists(root_.path() / "elsewhere"));
    TrayEvents();
  }
}

TEST_F(PatchThreadTest, DeletionsOutsideTheLauncherFolderAreRefusedAndTheRunGoesOn) {
  WriteFile(root_.path() / "outside.txt", "keep");
  WriteFile(root_.path() / "other" / "file.txt", "keep");
  WriteFile(launcher_ / "inside.txt", "delete me");
  const std::string absolute = (root_.path() / "other" / "file.txt").string();
  PublishConfig("", "<delete_info path='../outside.txt'/>"
                    "<delete_info path='sub/../../outside.txt' after_patch='1'/>"
                    "<delete_info path='" +
                        absolute +
                        "'/>"
                        "<delete_info path='..'/>"
                        "<delete_info path='inside.txt'/>");

  const std::vector<Seen> events = Run();

  EXPECT_EQ(Find(events, wxEVT_OSTREL_ERROR), nullptr);
  EXPECT_TRUE(front_end_.patching_done);
  EXPECT_EQ(ReadFile(root_.path() / "outside.txt"), "keep");
  EXPECT_EQ(ReadFile(root_.path() / "other" / "file.txt"), "keep");
  EXPECT_TRUE(fs::exists(launcher_));
  EXPECT_FALSE(fs::exists(launcher_ / "inside.txt"));
  ASSERT_EQ(front_end_.warnings.size(), 4u);
  for (const std::u16string& warning : front_end_.warnings)
    EXPECT_NE(warning.find(u"refused"), std::u16string::npos) << WideToUtf8(warning);
}

TEST_F(PatchThreadTest, ANewerNoticeIsAskedForAndItsAnswerDecidesTheRun) {
  struct Case {
    const char* name;
    const char* local; // nullptr: no local file
    const char* remote_version;
    bool answered;
    bool accepted;
    bool asked;
    bool succeeds;
    const char* local_after; // nullptr: no local file
  };
  const Case cases[] = {
      {"accepted", "<torrent_config notice_ver='3'/>", "5", true, true, true, true,
       "<torrent_config notice_ver='5'/>"},
      {"refused", "<torrent_config notice_ver='3'/>", "5", true, false, true, false,
       "<torrent_config notice_ver='3'/>"},
      {"no answer", "<torrent_config notice_ver='3'/>", "5", false, true, true, false,
       "<torrent_config notice_ver='3'/>"},
      {"same version", "<torrent_config notice_ver='5'/>", "5", true, true, false, true,
       "<torrent_config notice_ver='5'/>"},
      {"older version", "<torrent_config notice_ver='7'/>", "5", true, true, false, true,
       "<torrent_config notice_ver='7'/>"},
      // -1 compares as the highest version.
      {"first run, -1", nullptr, "-1", true, true, true, true, "<torrent_config notice_ver='-1'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(launcher_ / kLocalConfig);
    if (c.local)
      WriteLocalConfig(c.local);
    PublishConfig(std::string("notice_ver='") + c.remote_version +
                      "' notice_url='http://127.0.0.1/notice.html' notice_width='800' "
                      "notice_height='600'",
                  "");
    front_end_.notice_waits = 0;
    front_end_.answer_notice = c.answered;
    front_end_.accept_notice = c.accepted;

    const std::vector<Seen> events = Run();

    const Seen* notice = Find(events, wxEVT_OSTREL_NOTICE);
    EXPECT_EQ(notice != nullptr, c.asked);
    EXPECT_EQ(front_end_.notice_waits, c.asked ? 1 : 0);
    if (notice) {
      EXPECT_EQ(notice->text, u"http://127.0.0.1/notice.html");
      EXPECT_EQ(notice->width, 800);
      EXPECT_EQ(notice->height, 600);
      EXPECT_EQ(front_end_.notice_timeout, kNoticeTimeoutMs);
    }
    const Seen* error = Find(events, wxEVT_OSTREL_ERROR);
    EXPECT_EQ(error == nullptr, c.succeeds);
    if (error) {
      EXPECT_EQ(error->text, u"") << "a refused notice ends the launcher without a message";
      EXPECT_EQ(Find(events, wxEVT_OSTREL_CONFIG), nullptr);
    }
    if (c.local_after)
      EXPECT_EQ(ReadFile(launcher_ / kLocalConfig), c.local_after);
    else
      EXPECT_FALSE(fs::exists(launcher_ / kLocalConfig));
    EXPECT_FALSE(fs::exists(launcher_ / "torrent.config.xml.new"));
    TrayEvents();
  }
}

TEST_F(PatchThreadTest, AStopDuringTheForegroundListEndsItEarlyWithoutAFailure) {
  Publish("fg", "a.bin", PatternBytes(1000, 1));
  Publish("fg", "b.bin", PatternBytes(1000, 2));
  Publish("fg", "c.bin", PatternBytes(1000, 3));
  Publish("bg", "d.bin", PatternBytes(1000, 4));
  WriteFile(launcher_ / "old.txt", "deleted after patching");
  PublishConfig("", Entry("foreground_patch", "fg") + Entry("background_patch", "bg") +
                        "<delete_info path='old.txt' after_patch='1'/>");
  // One file after another, so that the files after the stop are not already in flight.
  connections_ = 1;
  // Stops at the moment the second file's transfer is announced.
  on_post_ = [this](const wxEvent& event) {
    auto* progress = dynamic_cast<const wxOstrelProgressEvent*>(&event);
    if (progress && progress->progress.detail_text == u"b.bin")
      thread_->RequestStop();
  };

  const std::vector<Seen> events = Run();

  EXPECT_EQ(
      Notifications(events),
      (std::vector<wxEventType>{wxEVT_OSTREL_CONFIG, wxEVT_OSTREL_READY, wxEVT_OSTREL_FINISHED}));
  EXPECT_TRUE(fs::exists(launcher_ / "a.bin"));
  EXPECT_FALSE(fs::exists(launcher_ / "b.bin"));
  EXPECT_FALSE(fs::exists(launcher_ / "c.bin"));
  EXPECT_FALSE(fs::exists(launcher_ / "d.bin"));
  EXPECT_FALSE(fs::exists(launcher_ / "old.txt")) << "deletions after patching still run";
  const std::vector<std::string> paths = RequestedPaths();
  EXPECT_EQ(paths, (std::vector<std::string>{"/config.xml", "/sets/fg/crclist", "/sets/fg/a.bin"}));
}

TEST_F(PatchThreadTest, AStopDuringTheConfigurationStageIsAFailureWithoutText) {
  PublishConfig("", "");
  on_post_ = [this](const wxEvent& event) {
    if (event.GetEventType() == wxEVT_OSTREL_PROGRESS)
      thread_->RequestStop();
  };

  const std::vector<Seen> events = Run();

  EXPECT_EQ(Notifications(events), (std::vector<wxEventType>{wxEVT_OSTREL_ERROR}));
  EXPECT_EQ(Find(events, wxEVT_OSTREL_ERROR)->text, u"");
  EXPECT_TRUE(RequestedPaths().empty());
  EXPECT_FALSE(front_end_.patching_done);
}

TEST_F(PatchThreadTest, WithoutDataPatchOnlyTheBackgroundListAndLateDeletionsRun) {
  Publish("fg", "fg.txt", "foreground");
  Publish("bg", "bg.txt", "background");
  WriteFile(launcher_ / "early.txt", "kept: deletions before patching are skipped");
  WriteFile(launcher_ / "late.txt", "deleted");
  PublishConfig("", Entry("foreground_patch", "fg") + Entry("background_patch", "bg") +
                        "<delete_info path='early.txt'/>"
                        "<delete_info path='late.txt' after_patch='1'/>");

  const std::vector<Seen> events = Run(LAUNCH_NO_DATA_PATCH);

  EXPECT_EQ(
      Notifications(events),
      (std::vector<wxEventType>{wxEVT_OSTREL_CONFIG, wxEVT_OSTREL_READY, wxEVT_OSTREL_FINISHED}));
  EXPECT_FALSE(fs::exists(launcher_ / "fg.txt"));
  EXPECT_EQ(ReadFile(launcher_ / "bg.txt"), "background");
  EXPECT_TRUE(fs::exists(launcher_ / "early.txt"));
  EXPECT_FALSE(fs::exists(launcher_ / "late.txt"));
}

TEST_F(PatchThreadTest, WithAutoStartTheGameStartsInsteadOfTheReadyNotification) {
  Publish("fg", "a.txt", "a");
  PublishConfig("", Entry("foreground_patch", "fg"));

  Run(LAUNCH_AUTO_START);

  EXPECT_EQ(front_end_.log, (std::vector<std::string>{"config", "self-update", "start new patcher",
                                                      "start game", "finished", "patching done"}));
  EXPECT_EQ(ReadFile(launcher_ / "a.txt"), "a");
}

TEST_F(PatchThreadTest, TheSelfUpdateSeamsDecideTheReadyPoint) {
  Publish("fg", "a.txt", "a");
  Publish("bg", "b.txt", "b");
  WriteFile(launcher_ / "late.txt", "kept when a new launcher takes over");
  PublishConfig("", Entry("foreground_patch", "fg") + Entry("background_patch", "bg") +
                        "<delete_info path='late.txt' after_patch='1'/>");

  // Running as the new launcher: the ready notification says so.
  front_end_.running_new_patcher = true;
  std::vector<Seen> events = Run();
  ASSERT_NE(Find(events, wxEVT_OSTREL_READY), nullptr);
  EXPECT_EQ(Find(events, wxEVT_OSTREL_READY)->text, u"terminate");
  fs::remove(launcher_ / "a.txt");
  fs::remove(launcher_ / "b.txt");
  WriteFile(launcher_ / "late.txt", "kept when a new launcher takes over");
  front_end_.log.clear();

  // A new launcher was started after the foreground list: this run ends there, silently.
  front_end_.running_new_patcher = false;
  front_end_.start_new_patcher = true;
  events = Run();
  EXPECT_EQ(front_end_.log,
            (std::vector<std::string>{"config", "self-update", "start new patcher"}));
  EXPECT_EQ(ReadFile(launcher_ / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(launcher_ / "b.txt"));
  EXPECT_TRUE(fs::exists(launcher_ / "late.txt"));
}

TEST_F(PatchThreadTest, AStopRequestFromAnotherLauncherEndsTheIdleStageAsAFailure) {
  ostrel::platform::SharedWord word;
  std::error_code ec;
  ASSERT_TRUE(word.Open(stop_word_name_, ec));
  word.Store(0);
  front_end_.stop_word = &word;
  PublishConfig("", "");

  const std::vector<Seen> events = Run();

  EXPECT_EQ(front_end_.log,
            (std::vector<std::string>{"config", "self-update", "start new patcher", "ready",
                                      "finished", "patching done", "error"}));
  EXPECT_EQ(Find(events, wxEVT_OSTREL_ERROR)->text, u"");
  EXPECT_EQ(word.Load(), 0u) << "the request is taken";
}

TEST_F(PatchThreadTest, FailuresEndTheRunWithTheirMessages) {
  struct Case {
    const char* name;
    const char* local;  // nullptr: none
    const char* remote; // nullptr: not on the server
    std::vector<std::u16string> texts;
    std::vector<std::string> requests;
  };
  const std::string fg_then_bg =
      "<c>" + Entry("foreground_patch", "missing") + Entry("background_patch", "bg") + "</c>";
  Publish("bg", "bg.txt", "background");
  WriteLists();
  const Case cases[] = {
      {"local document broken", "<torrent_config", "<c/>", {u"XML_PARSING_ERROR"}, {}},
      {"remote document missing", nullptr, nullptr, {u"REMOTE_CONFIG_OPEN_ERROR"}, {"/config.xml"}},
      {"remote document broken", nullptr, "<c", {u"XML_PARSING_ERROR: http://"}, {"/config.xml"}},
      // The first failing entry ends its list and everything after it.
      {"file set missing",
       nullptr,
       fg_then_bg.c_str(),
       {u"HTTP_QUERY_STATUS_NOT_OK"},
       {"/config.xml", "/sets/missing/crclist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(launcher_ / kLocalConfig);
    if (c.local)
      WriteLocalConfig(c.local);
    fs::remove(site_.path() / "config.xml");
    if (c.remote)
      WriteFile(site_.path() / "config.xml", c.remote);

    const std::vector<Seen> events = Run();

    const Seen* error = Find(events, wxEVT_OSTREL_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(Notifications(events).back(), wxEVT_OSTREL_ERROR);
    for (const std::u16string& text : c.texts)
      EXPECT_NE(error->text.find(text), std::u16string::npos) << WideToUtf8(error->text);
    EXPECT_EQ(Find(events, wxEVT_OSTREL_READY), nullptr);
    EXPECT_EQ(RequestedPaths(), c.requests);
    EXPECT_FALSE(fs::exists(launcher_ / "bg.txt"));
    TrayEvents();
  }
}

// The folder lock lives in a private folder; one that is open to others is refused, and the run
// ends before any request with a message that says where.
TEST_F(PatchThreadTest, ALockFolderOpenToOthersFailsTheRunNamingIt) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> old_runtime =
      runtime ? std::optional<std::string>(runtime) : std::nullopt;
  unsetenv("XDG_RUNTIME_DIR");
  const fs::path parent = root_.path() / "tmp";
  const fs::path lock_folder = parent / ("ostrel-" + std::to_string(geteuid()));
  fs::create_directories(lock_folder);
  fs::permissions(lock_folder, fs::perms(0755));
  ostrel::platform::SetLockFolderParentForTests(parent);

  const std::vector<Seen> events = Run();

  ostrel::platform::SetLockFolderParentForTests({});
  if (old_runtime)
    setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
  const Seen* error = Find(events, wxEVT_OSTREL_ERROR);
  ASSERT_NE(error, nullptr);
  const std::string text = WideToUtf8(error->text);
  EXPECT_NE(text.find("Cannot lock the launcher's folder " + launcher_.string()), std::string::npos)
      << text;
  EXPECT_NE(text.find(lock_folder.string()), std::string::npos) << text;
  EXPECT_TRUE(RequestedPaths().empty());
  EXPECT_TRUE(fs::is_empty(lock_folder));
  TrayEvents();
}

// A fast transfer calls PostProgress for every piece: the receiver is woken once until it takes
// the record, and then sees the latest one and every file the detail text has left.
TEST_F(PatchThreadTest, ProgressIsPostedAgainOnlyOnceTheReceiverHasTakenTheLatestRecord) {
  EL_EventQueue panel;
  EL_PatchThread thread(&panel, nullptr, &front_end_, EL_PatchThreadSettings{}, wxTHREAD_JOINABLE);
  for (const char16_t* name : {u"a.bin", u"b.bin", u"c.bin"}) {
    thread.SetDetailText(name);
    for (int piece = 1; piece <= 100; ++piece) {
      thread.SetFileFraction(piece / 100.0f);
      thread.PostProgress();
    }
  }
  thread.SetDetailText(u"");
  thread.SetMainText(u"done");
  thread.PostProgress();

  std::unique_ptr<wxEvent> event;
  ASSERT_EQ(panel.Take(event, 0), EL_EventQueue::TakeResult::Event);
  EXPECT_EQ(panel.Take(event, 0), EL_EventQueue::TakeResult::Timeout) << "one event for 301 posts";
  auto* progress = dynamic_cast<wxOstrelProgressEvent*>(event.get());
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetId(), kOstrelPanelId);
  EXPECT_EQ(progress->TakeLatest(), thread.Progress());
  EXPECT_EQ(progress->progress.main_text, u"done");
  EXPECT_EQ(progress->fetched_files, (std::vector<std::u16string>{u"a.bin", u"b.bin", u"c.bin"}));

  // Taken: the next post wakes the receiver again, with only what changed since.
  thread.SetDetailText(u"d.bin");
  thread.PostProgress();
  std::unique_ptr<wxEvent> next;
  ASSERT_EQ(panel.Take(next, 0), EL_EventQueue::TakeResult::Event);
  auto* later = dynamic_cast<wxOstrelProgressEvent*>(next.get());
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->TakeLatest().detail_text, u"d.bin");
  EXPECT_TRUE(later->fetched_files.empty());
  // The older event, handled late, takes the latest record too.
  EXPECT_EQ(progress->TakeLatest().detail_text, u"d.bin");

  // Once the patcher names the files it fetched, the detail text no longer stands for them.
  thread.OnFileFetched(u"e.bin");
  thread.SetDetailText(u"f.bin");
  thread.PostProgress();
  thread.SetDetailText(u"");
  thread.PostProgress();
  std::unique_ptr<wxEvent> named;
  ASSERT_EQ(panel.Take(named, 0), EL_EventQueue::TakeResult::Event);
  EXPECT_EQ(panel.Take(named, 0), EL_EventQueue::TakeResult::Timeout);
  auto* fetched = static_cast<wxOstrelProgressEvent*>(named.get());
  EXPECT_EQ(fetched->TakeLatest().detail_text, u"");
  EXPECT_EQ(fetched->fetched_files, (std::vector<std::u16string>{u"e.bin"}));
}

// A file damaged without a change of size or time passes the quick check; only verify_all reads
// every file. The counts cover all lists of the run.
TEST_F(PatchThreadTest, VerifyAllRepairsWhatTheQuickCheckMissesAndTheCountsSaySo) {
  Publish("fg", "x.bin", PatternBytes(3000, 1));
  Publish("fg", "y.bin", PatternBytes(3000, 2));
  Publish("bg", "z.bin", PatternBytes(3000, 3));
  PublishConfig("", Entry("foreground_patch", "fg") + Entry("background_patch", "bg"));
  Run();
  EXPECT_EQ(counts_, (EL_PatchFileCounts{.confirmed = 0, .repaired = 3, .failed = 0}));
  ASSERT_EQ(ReadFile(launcher_ / "y.bin"), PatternBytes(3000, 2));

  auto damage = [this] {
    const fs::path y = launcher_ / "y.bin";
    const fs::file_time_type time = fs::last_write_time(y);
    WriteFile(y, PatternBytes(3000, 9));
    fs::last_write_time(y, time);
    fs::remove(launcher_ / "z.bin");
  };
  damage();
  Run();
  EXPECT_EQ(counts_, (EL_PatchFileCounts{.confirmed = 0, .repaired = 1, .failed = 0}));
  EXPECT_EQ(ReadFile(launcher_ / "y.bin"), PatternBytes(3000, 9)) << "the quick check trusts it";

  damage();
  verify_all_ = true;
  Run();
  EXPECT_EQ(counts_, (EL_PatchFileCounts{.confirmed = 1, .repaired = 2, .failed = 0}));
  EXPECT_EQ(ReadFile(launcher_ / "y.bin"), PatternBytes(3000, 2));
  EXPECT_EQ(ReadFile(launcher_ / "z.bin"), PatternBytes(3000, 3));
}

} // namespace
