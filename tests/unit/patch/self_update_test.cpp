// The launcher's self-update against nginx, with the probe program standing in for the new
// launcher: what is downloaded where, what is started with which command line, and that nothing
// unsigned, old, swapped or misplaced is ever started or written. Then the update step that the
// new launcher runs.
#include "patch/self_update.h"

#include "base/program_version.h"
#include "base/sha256.h"
#include "base/text.h"
#include "integration/servers.h"
#include "support/lz_payload.h"
#include "launch/launch_flags.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;
using ostrel::platform::ChildProcess;
using ostrel::test::LzPayload;
using ostrel::test::NginxServer;
using ostrel::test::ReadFile;
using ostrel::test::TempFolder;
using ostrel::test::WriteFile;

namespace {

// Records each notice, warning, start, error and lock release in log with a fixed prefix, and
// ignores progress calls, so tests can compare log against an exact list and any extra message
// makes them fail.
class TestOwner : public EL_SelfUpdateOwner {
public:
  // Always true, so a run is never cut short by the owner; each test's outcome comes from the
  // update's own checks.
  bool KeepRunning() override { return true; }
  void SetMainText(const std::u16string&) override {}
  void SetSubText(const std::u16string&) override {}
  void SetDetailText(const std::u16string&) override {}
  void SetFractions(float, float) override {}
  void SetFileFraction(float) override {}
  void SetDownloadRate(int32_t, int32_t) override {}
  void PostProgress() override {}

  // on_box runs after the notice is logged, while the update is waiting on the box, which lets a
  // test change files on disk between the notice and the start of the new launcher.
  void ShowNoticeBox(const std::u16string& text) override {
    log.push_back(u"box: " + text);
    if (on_box)
      on_box();
  }
  void ShowWarning(const std::u16string& text) override { log.push_back(u"warning: " + text); }
  void PostProgramStarted() override { log.push_back(u"program started"); }
  void PostError(const std::u16string& text) override { log.push_back(u"error: " + text); }
  void ReleaseInstanceLock() override { log.push_back(u"release lock"); }
  // Tests set signed_configuration to false to check that an unsigned configuration leads to no
  // download and no start.
  bool ConfigurationSigned() const override { return signed_configuration; }

  std::vector<std::u16string> log;
  bool signed_configuration = true;
  std::function<void()> on_box; // runs while the player looks at a box
};

// zlib crc32 seeded with 0 over the whole buffer; Publish stores this value as new_patcher_crc32,
// so a test can build a CRC that matches any bytes it serves.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The configuration holds the digest as UTF-16 text, so the hex digest is widened before it is
// compared against new_patcher_sha256.
std::u16string Sha256Text(const std::string& bytes) {
  return Utf8ToWide(Sha256Hex(Sha256Of(bytes)));
}

// Compares executable names exactly. If listing fails, the EXPECT records a failure and the empty
// list makes this return false.
bool IsRunning(const std::string& executable_name) {
  std::vector<ostrel::platform::ProcessEntry> processes;
  std::error_code ec;
  EXPECT_TRUE(ostrel::platform::ListUserProcesses(processes, ec));
  for (const auto& p : processes)
    if (p.executable_name == executable_name)
      return true;
  return false;
}

// Waits up to 20 s for a file the probe writes.
std::string WaitForFile(const fs::path& path) {
  // TickCount is read as milliseconds, so 20000 is the 20 s limit; the unsigned subtraction still
  // gives the right difference if the counter wraps. An empty result means the file never appeared
  // (or was empty), which tests read as "nothing was started".
  const uint32_t start = ostrel::platform::TickCount();
  while (!fs::exists(path)) {
    if (ostrel::platform::TickCount() - start > 20000)
      return "";
    usleep(2000);
  }
  return ReadFile(path);
}

// Each path is relative to folder, so an empty vector means nothing at all was created below it; a
// test relies on this to show that no download landed outside.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).string());
  return names;
}

// lstat reports a link itself rather than what it points to, and the 07777 mask drops the
// file-type bits, so a private folder compares equal to 0700u.
uint32_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A launcher folder: the running launcher (not really running: its file stands for this
// process's executable; each test its own name), the published new launcher on nginx (the probe
// program) with a version above this program's, and a signed configuration naming it.
class SelfUpdateTest : public testing::Test {
protected:
  // folder_ and outside_ are siblings of the site folder, not inside it, so nginx never serves
  // them, and TearDown has to remove them itself. The current launcher's file name is unique to
  // each test, so IsRunning(Name()) cannot see a probe started by another test.
  void SetUp() override {
    folder_ = site_.path().parent_path() / (site_.path().filename().string() + "-launcher");
    outside_ = site_.path().parent_path() / (site_.path().filename().string() + "-outside");
    fs::create_directories(folder_);
    fs::create_directories(outside_);
    current_ = folder_ / Name();
    WriteFile(current_, "the old launcher");
    published_ = ReadFile(OSTREL_LAUNCH_PROBE);
    Publish(published_, u"99.0");
    ASSERT_TRUE(server_.Start(site_.path())) << server_.error();

    config_.new_patcher_url = server_.WideUrl("ostrel-new");
    config_.new_patcher_path = FromPath(folder_ / "ostrel-new");
    config_.cur_patcher_path = FromPath(current_);
    settings_.executable = current_;
    settings_.prefix = u"http://example/pre";
    record_ = folder_ / "record.txt";
    // In record mode the probe writes its working folder and then each argument on its own line
    // into OSTREL_PROBE_OUT, which is what the tests compare after a start.
    setenv("OSTREL_PROBE_MODE", "record", 1);
    setenv("OSTREL_PROBE_OUT", record_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OSTREL_PROBE_MODE");
    unsetenv("OSTREL_PROBE_OUT");
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::remove_all(outside_, ec);
  }
  // Serves bytes as the published launcher, and names them in the signed configuration.
  void Publish(const std::string& bytes, const char16_t* version) {
    // Sets CRC-32, SHA-256, size and version from the same bytes, so the configuration stays
    // consistent; tests that need a mismatch overwrite single fields afterwards.
    WriteFile(site_.path() / "ostrel-new", bytes);
    config_.new_patcher_crc32 = Crc(bytes);
    config_.new_patcher_sha256 = Sha256Text(bytes);
    config_.new_patcher_size = bytes.size();
    config_.new_patcher_version = version;
  }
  static std::string Name() {
    return std::string("ostrel-su-") +
           testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // The download is staged under the private folder .ostrel/update and named after the running
  // launcher's file, not after new_patcher_path.
  fs::path Staged() const { return folder_ / ".ostrel" / "update" / Name(); }
  // A new EL_SelfUpdate for each call, so one run can affect the next only through what it leaves
  // on disk.
  void Run() {
    EL_SelfUpdate update(owner_, config_, settings_);
    update.RunSequence();
  }

  TempFolder site_;
  NginxServer server_;
  fs::path folder_, outside_, current_, record_;
  std::string published_;
  EL_PatchConfig config_;
  EL_SelfUpdateSettings settings_;
  TestOwner owner_;
};

} // namespace

TEST_F(SelfUpdateTest, DownloadsTheSignedLauncherPrivatelyAndStartsItToReplaceThisOne) {
  // Served as it is, and packed (CRC-32, size and SHA-256 are always the program's).
  WriteFile(site_.path() / "ostrel-new.lz", LzPayload(published_));
  // The .ostrel folder, record and log are cleared on each pass so the packed variant is
  // downloaded again instead of reusing the file left by the first pass. The configured CRC, size
  // and SHA-256 describe the unpacked bytes in both cases.
  for (const char* served : {"ostrel-new", "ostrel-new.lz"}) {
    SCOPED_TRACE(served);
    fs::remove_all(folder_ / ".ostrel");
    fs::remove(record_);
    owner_.log.clear();
    config_.new_patcher_url = server_.WideUrl(served);
    Run();
    EXPECT_EQ(ReadFile(Staged()), published_);
    EXPECT_EQ(ModeOf(folder_ / ".ostrel"), 0700u);
    EXPECT_EQ(ModeOf(folder_ / ".ostrel" / "update"), 0700u);
    // The probe starts in the launcher's folder with -u naming the current launcher and -p
    // carrying settings_.prefix, the arguments that NewPatcherArguments builds.
    EXPECT_EQ(WaitForFile(record_),
              folder_.string() + "\n-u\n" + current_.string() + "\n-p\nhttp://example/pre\n");
    // The instance lock is expected to be released before the new launcher is started.
    EXPECT_EQ(owner_.log, (std::vector<std::u16string>{
                              u"box: A new version of the launcher is ready and will start now.",
                              u"release lock", u"program started", u"program started"}));
    EXPECT_EQ(ReadFile(current_), "the old launcher") << "the new launcher replaces it, not we";
  }
}

TEST_F(SelfUpdateTest, NothingHappensWithoutANewerPublishedLauncher) {
  struct Case {
    const char* what;
    uint32_t crc; // 1: the published launcher's
    std::u16string version;
    uint32_t flags;
  };
  const std::u16string running = Utf8ToWide(std::string(ProgramVersion()));
  const Case cases[] = {
      {"no CRC configured", 0, u"99.0", 0},
      {"this version is the published one", 1, running, 0},
      {"an older signed launcher served again", 1, u"1.0", 0},
      {"a version that is no dotted decimal", 1, u"99.0-beta", 0},
      {"no version", 1, u"", 0},
      {"no data patch", 1, u"99.0", LAUNCH_NO_DATA_PATCH},
  };
  for (const Case& c : cases) {
    // A crc of 1 in the cases stands for the CRC of the published launcher; 0 means no CRC is
    // configured.
    config_.new_patcher_crc32 = c.crc == 1 ? Crc(published_) : c.crc;
    config_.new_patcher_version = c.version;
    settings_.launch_flags = c.flags;
    owner_.log.clear();
    Run();
    EXPECT_FALSE(fs::exists(Staged())) << c.what;
    EXPECT_EQ(owner_.log, std::vector<std::u16string>{}) << c.what;
  }
  // Checked once after all cases: none of the six configurations caused even one request to nginx.
  EXPECT_TRUE(server_.AccessLog().empty()) << "nothing was downloaded";
}

TEST_F(SelfUpdateTest, AnUnverifiedLauncherIsNeverStarted) {
  std::string tampered = published_;
  // Flipping bit 0x40 of the middle byte changes the content but keeps the length; since the CRC
  // is recomputed from the served bytes below, only the SHA-256 can tell the difference.
  tampered[tampered.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    bool signed_configuration;
    std::string served;    // what the server hands out (its CRC and size are configured)
    std::u16string sha256; // new_patcher_sha256
    int64_t size_change;   // to new_patcher_size
    bool downloaded;       // the file reaches the staging folder
    std::u16string told;   // the one explanation
  };
  const std::u16string good = Sha256Text(published_);
  const Case cases[] = {
      {"configuration not signed", false, published_, good, 0, false, u"box: A new launcher"},
      {"file changed after signing", true, tampered, good, 0, true, u"box: The downloaded"},
      {"size not the signed one", true, published_, good, 1, false, u"warning: "},
      {"no SHA-256 published", true, published_, u"", 0, true, u"box: The downloaded"},
  };
  // The probe waits when started, so a start would leave it running under this name.
  setenv("OSTREL_PROBE_MODE", "wait", 1);
  // The probe is in wait mode here, so a launcher that had been started would still be alive when
  // IsRunning is checked.
  for (const Case& c : cases) {
    WriteFile(site_.path() / "ostrel-new", c.served);
    fs::remove(Staged());
    config_.new_patcher_crc32 = Crc(c.served); // the CRC matches: only the SHA-256 can tell
    config_.new_patcher_sha256 = c.sha256;
    config_.new_patcher_size = c.served.size() + c.size_change;
    owner_.signed_configuration = c.signed_configuration;
    owner_.log.clear();

    EL_SelfUpdate update(owner_, config_, settings_);
    update.RunSequence();
    EXPECT_FALSE(update.StartNewPatcher()) << c.what;
    EXPECT_EQ(fs::exists(Staged()), c.downloaded) << c.what;
    EXPECT_FALSE(IsRunning(Name())) << c.what;
    ASSERT_EQ(owner_.log.size(), 1u) << c.what << ": told once, nothing else";
    // rfind with position 0 only matches at the start, so this checks that the single message
    // begins with the expected prefix.
    EXPECT_EQ(owner_.log[0].rfind(c.told, 0), 0u) << c.what << ": " << WideToUtf8(owner_.log[0]);
  }
}

TEST_F(SelfUpdateTest, AFileSwappedWhileThePlayerReadsTheBoxIsNotStarted) {
  // The staged file is replaced by a shell script after it has been downloaded and checked, but
  // before anything is started. Had the script run, it would have written to record_.
  owner_.on_box = [this] {
    WriteFile(folder_ / "swap", "#!/bin/sh\necho swapped > \"$OSTREL_PROBE_OUT\"\n");
    fs::permissions(folder_ / "swap", fs::perms::owner_all);
    fs::rename(folder_ / "swap", Staged());
  };
  Run();
  // Two entries: the notice box, then the message explaining why the swapped file was not started.
  ASSERT_EQ(owner_.log.size(), 2u);
  EXPECT_NE(owner_.log[1].find(u"not the one the publisher signed"), std::u16string::npos);
  EXPECT_FALSE(fs::exists(record_)) << "nothing ran";
}

TEST_F(SelfUpdateTest, AStagedFileThatIsTheSignedOneIsNotDownloadedAgain) {
  // As an earlier run left it: the private folders as the launcher makes them.
  fs::create_directories(Staged().parent_path());
  // Both private levels are given mode 0700, as the launcher creates them, because a folder others
  // could enter would be refused (see the next test).
  for (const fs::path& level : {Staged().parent_path(), Staged().parent_path().parent_path()})
    fs::permissions(level, fs::perms::owner_all);
  WriteFile(Staged(), published_);
  Run();
  EXPECT_NE(WaitForFile(record_), "");
  // The start went ahead with the file already staged, without a single request to the server.
  EXPECT_TRUE(server_.AccessLog().empty());
}

// What others may enter, others may have filled: such a folder is not used, nor repaired.
TEST_F(SelfUpdateTest, APrivateFolderOthersCanEnterIsRefused) {
  fs::create_directories(folder_ / ".ostrel");
  fs::permissions(folder_ / ".ostrel", fs::perms(0755));
  Run();
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_TRUE(server_.AccessLog().empty()) << "nothing was downloaded";
  // The folder keeps its 0755 mode: the update reports the problem once and leaves the folder as
  // it found it.
  EXPECT_EQ(ModeOf(folder_ / ".ostrel"), 0755u);
  ASSERT_EQ(owner_.log.size(), 1u);
  EXPECT_NE(owner_.log[0].find(u"private folder .ostrel cannot be used"), std::u16string::npos)
      << WideToUtf8(owner_.log[0]);
}

TEST_F(SelfUpdateTest, LinksNeverSendTheDownloadOutside) {
  struct Case {
    const char* what;
    fs::path link; // made to point at the outside folder
    bool started;  // the update still goes ahead
  };
  // Only the first case goes ahead, because staging ignores new_patcher_path's folder; in every
  // case nothing may appear in outside_.
  const Case cases[] = {
      {"new_patcher_path through a linked folder", folder_ / "lnk", true},
      {"the private folder is a link", folder_ / ".ostrel", false},
      {"the staging folder is a link", folder_ / ".ostrel" / "update", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_ / ".ostrel");
    fs::remove_all(folder_ / "lnk");
    fs::remove(record_);
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(outside_, c.link);
    config_.new_patcher_path = FromPath(folder_ / "lnk" / "x");
    owner_.log.clear();
    Run();
    EXPECT_EQ(FilesBelow(outside_), std::vector<std::string>{}) << c.what;
    if (c.started)
      EXPECT_NE(WaitForFile(record_), "") << c.what;
    else
      EXPECT_FALSE(fs::exists(record_)) << c.what << ": nothing was started";
    // fs::remove on a symlink deletes the link itself, so outside_ stays in place for the next
    // case.
    fs::remove(c.link);
  }
}

TEST_F(SelfUpdateTest, TheConfigurationNamesNoProcessToEnd) {
  // A program of this user's that carries the name the configuration gives.
  const fs::path victim = outside_ / "firefox";
  // A copy of sleep named firefox, running from a folder the configuration never mentions, stands
  // for an unrelated program of this user.
  fs::copy_file("/bin/sleep", victim);
  ChildProcess child;
  std::error_code ec;
  ASSERT_TRUE(child.Start({victim.string(), "1000"}, {}, ec));
  config_.new_patcher_path = u"firefox";
  config_.cur_patcher_path = u"firefox";
  owner_.signed_configuration = false;
  // Runs once unsigned and once signed; in both, naming firefox as the current and new launcher
  // must not end the unrelated process.
  Run();
  owner_.signed_configuration = true;
  Run();
  EXPECT_NE(WaitForFile(record_), "") << "the update itself went ahead";
  EXPECT_TRUE(child.IsRunning());
  ostrel::platform::EndProcess(child.Id(), 1000, ec);
}

TEST_F(SelfUpdateTest, TheRestartedLauncherRemovesTheStagedFileButNothingThroughALink) {
  fs::create_directories(Staged().parent_path());
  WriteFile(Staged(), published_);
  config_.new_patcher_crc32 = 0;
  // With spawned set and no CRC configured, the run acts as the restarted launcher: it removes the
  // staged file and says nothing.
  settings_.spawned = true;
  Run();
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_EQ(owner_.log, std::vector<std::u16string>{});

  fs::remove_all(folder_ / ".ostrel");
  fs::create_directories(outside_ / "update");
  WriteFile(outside_ / "update" / Name(), "not the launcher's");
  // Links .ostrel to outside_, which holds a file at the same relative path; the second run must
  // leave that file as it is.
  fs::create_directory_symlink(outside_, folder_ / ".ostrel");
  Run();
  EXPECT_EQ(ReadFile(outside_ / "update" / Name()), "not the launcher's");
}

TEST(SelfUpdateArguments, CarryThePrefixInQuotes) {
  // The path and the prefix are each wrapped in double quotes; an empty prefix drops -p
  // completely, and the restart form uses -s in place of -u.
  EXPECT_EQ(NewPatcherArguments(u"/g/ostrel", u""), u"-u \"/g/ostrel\"");
  EXPECT_EQ(NewPatcherArguments(u"/g/ostrel", u"eu-"), u"-u \"/g/ostrel\" -p \"eu-\"");
  EXPECT_EQ(RestartArguments(u""), u"-s");
  EXPECT_EQ(RestartArguments(u"eu-"), u"-s -p \"eu-\"");
}

// The update step of the new launcher, running (as far as the step can tell) from the staging
// folder of folder_, with the probe program as its running image.
class UpdateStepTest : public testing::Test {
protected:
  void SetUp() override {
    folder_ = dir_.path() / "game";
    fs::create_directories(folder_ / ".ostrel" / "update");
    target_ = folder_ / "ostrel";
    // A copy of sleep stands in for the old launcher, so the step has a real process to end and a
    // file to overwrite.
    fs::copy_file("/bin/sleep", target_); // the old launcher, running below
    // running places the step in the staging folder, image is the probe whose bytes get copied
    // onto target, and before_start counts how many times a start is attempted.
    step_.running = folder_ / ".ostrel" / "update" / "ostrel";
    step_.image = OSTREL_LAUNCH_PROBE;
    step_.target = FromPath(target_);
    step_.prefix = u"eu-";
    step_.before_start = [this] { ++starts_; };
    record_ = dir_.path() / "record.txt";
    setenv("OSTREL_PROBE_MODE", "record", 1);
    setenv("OSTREL_PROBE_OUT", record_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OSTREL_PROBE_MODE");
    unsetenv("OSTREL_PROBE_OUT");
  }

  TempFolder dir_;
  fs::path folder_, target_, record_;
  EL_UpdateStep step_;
  int starts_ = 0;
};

TEST_F(UpdateStepTest, EndsTheOldLauncherOnlyCopiesTheRunningImageAndRestartsIt) {
  std::error_code ec;
  // same_name runs a file with the same name from another folder; only the process whose file is
  // target_ may be ended.
  ChildProcess old_launcher, same_name;
  ASSERT_TRUE(old_launcher.Start({target_.string(), "1000"}, {}, ec));
  fs::create_directories(dir_.path() / "other");
  fs::copy_file("/bin/sleep", dir_.path() / "other" / "ostrel");
  ASSERT_TRUE(same_name.Start({(dir_.path() / "other" / "ostrel").string(), "1000"}, {}, ec));

  EL_MessageList messages;
  ASSERT_TRUE(RunUpdateStep(step_, &messages)) << WideToUtf8(messages.GetText());
  EXPECT_TRUE(old_launcher.WaitExit(5000));
  EXPECT_TRUE(same_name.IsRunning()) << "a program of the same name is another file";
  EXPECT_EQ(ReadFile(target_), ReadFile(OSTREL_LAUNCH_PROBE));
  // The restarted launcher gets -s and the prefix, as RestartArguments builds, and runs in the
  // game folder.
  EXPECT_EQ(WaitForFile(record_), folder_.string() + "\n-s\n-p\neu-\n");
  EXPECT_EQ(starts_, 1);
  ostrel::platform::EndProcess(same_name.Id(), 1000, ec);
}

TEST_F(UpdateStepTest, ATargetOtherThanTheLauncherThatStartedItIsRefused) {
  WriteFile(folder_ / "game.bin", "game data");
  struct Case {
    const char* what;
    fs::path running;
    fs::path target;
  };
  const fs::path update = folder_ / ".ostrel" / "update";
  // In every case the step must refuse: either target is not the launcher in the folder above
  // .ostrel/update, or running is not inside such a staging folder.
  const Case cases[] = {
      {"another file of the folder", update / "ostrel", folder_ / "game.bin"},
      {"a file elsewhere", update / "ostrel", dir_.path() / "ostrel"},
      {"a path that climbs", update / "ostrel", folder_ / "sub" / ".." / "ostrel"},
      {"a relative path", update / "ostrel", "ostrel"},
      {"the staged file itself", update / "ostrel", update / "ostrel"},
      {"not running from a staging folder", folder_ / "new" / "ostrel", folder_ / "ostrel"},
      {"running beside the target", folder_ / "ostrel-new", folder_ / "ostrel"},
  };
  const std::string old_launcher = ReadFile(target_);
  for (const Case& c : cases) {
    step_.running = c.running;
    step_.target = FromPath(c.target);
    EL_MessageList messages;
    EXPECT_FALSE(RunUpdateStep(step_, &messages)) << c.what;
    EXPECT_NE(messages.GetText().find(u"refused"), std::u16string::npos) << c.what;
  }
  // Checked after all cases: nothing was overwritten, before_start never ran, and the probe never
  // wrote its record.
  EXPECT_EQ(ReadFile(target_), old_launcher);
  EXPECT_EQ(ReadFile(folder_ / "game.bin"), "game data");
  EXPECT_EQ(starts_, 0);
  EXPECT_FALSE(fs::exists(record_));
}
