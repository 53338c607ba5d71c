// The launcher's self-update against nginx, with the probe program standing in for the new
// launcher: what is downloaded, what is started with which command line, and that nothing
// unsigned or tampered is ever started.
#include "patch/self_update.h"

#include "base/text.h"
#include "integration/servers.h"
#include "launch/launch_flags.h"
#include "launch/update_signature.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <zlib.h>

namespace fs = std::filesystem;
using ostrel::test::NginxServer;
using ostrel::test::ReadFile;
using ostrel::test::TempFolder;
using ostrel::test::WriteFile;

namespace {

class TestOwner : public EL_SelfUpdateOwner {
public:
  bool KeepRunning() override { return true; }
  void SetMainText(const std::u16string&) override {}
  void SetSubText(const std::u16string&) override {}
  void SetDetailText(const std::u16string&) override {}
  void SetFractions(float, float) override {}
  void SetFileFraction(float) override {}
  void SetDownloadRate(int32_t, int32_t) override {}
  void PostProgress() override {}

  void ShowNoticeBox(const std::u16string& text) override { log.push_back(u"box: " + text); }
  void PostProgramStarted() override { log.push_back(u"program started"); }
  void PostError(const std::u16string& text) override { log.push_back(u"error: " + text); }
  void ReleaseInstanceLock() override { log.push_back(u"release lock"); }

  std::vector<std::u16string> log;
};

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::u16string Hex(const std::vector<uint8_t>& bytes) {
  return Utf8ToWide(ToHex(bytes.data(), bytes.size()));
}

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
  const uint32_t start = ostrel::platform::TickCount();
  while (!fs::exists(path)) {
    if (ostrel::platform::TickCount() - start > 20000)
      return "";
    usleep(2000);
  }
  return ReadFile(path);
}

// A launcher folder: the running launcher "ostrel-su-cur" (not really running: its file stands
// for this process's executable), the published new launcher on nginx (the probe program), and
// the publisher's key.
class SelfUpdateTest : public testing::Test {
protected:
  void SetUp() override {
    folder_ = site_.path().parent_path() / (site_.path().filename().string() + "-launcher");
    fs::create_directories(folder_);
    current_ = folder_ / "ostrel-su-cur";
    WriteFile(current_, "the old launcher");
    published_ = ReadFile(OSTREL_LAUNCH_PROBE);
    WriteFile(site_.path() / "ostrel-new", published_);
    ASSERT_TRUE(server_.Start(site_.path())) << server_.error();
    ASSERT_TRUE(GenerateUpdateKey(secret_, public_key_));

    config_.new_patcher_crc32 = Crc(published_);
    config_.new_patcher_url = server_.WideUrl("ostrel-new");
    config_.new_patcher_path = FromPath(folder_ / NewName());
    config_.cur_patcher_path = FromPath(current_);
    config_.new_patcher_sig = Hex(*SignUpdate(published_, secret_));
    settings_.executable = current_;
    settings_.update_public_key = Hex(public_key_);
    settings_.prefix = u"http://example/pre";
    record_ = folder_ / "record.txt";
    setenv("OSTREL_PROBE_MODE", "record", 1);
    setenv("OSTREL_PROBE_OUT", record_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OSTREL_PROBE_MODE");
    unsetenv("OSTREL_PROBE_OUT");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Each test its own name, so that ending instances by name touches no other test.
  static std::string NewName() {
    return std::string("ostrel-su-") +
           testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  fs::path NewPath() const { return ToPath(config_.new_patcher_path); }
  void Run() {
    EL_SelfUpdate update(owner_, config_, settings_);
    update.RunSequence();
  }

  TempFolder site_;
  NginxServer server_;
  fs::path folder_, current_, record_;
  std::string published_;
  std::vector<uint8_t> secret_, public_key_;
  EL_PatchConfig config_;
  EL_SelfUpdateSettings settings_;
  TestOwner owner_;
};

} // namespace

TEST_F(SelfUpdateTest, DownloadsTheSignedLauncherAndStartsItToReplaceThisOne) {
  Run();
  EXPECT_EQ(ReadFile(NewPath()), published_);
  EXPECT_EQ(WaitForFile(record_),
            folder_.string() + "\n-u\n" + current_.string() + "\n-p\nhttp://example/pre\n");
  EXPECT_EQ(owner_.log, (std::vector<std::u16string>{
                            u"box: A new version of the launcher is ready and will start now.",
                            u"release lock", u"program started", u"program started"}));
  EXPECT_EQ(ReadFile(current_), "the old launcher") << "the new launcher replaces it, not we";
}

TEST_F(SelfUpdateTest, NothingHappensWithoutAPublishedLauncherOrWhenThisIsIt) {
  struct Case {
    const char* what;
    uint32_t crc; // 1: the old launcher's own CRC
    uint32_t flags;
  };
  const Case cases[] = {
      {"no CRC configured", 0, 0},
      {"this launcher is the published one", 1, 0},
      {"no data patch", Crc(published_), LAUNCH_NO_DATA_PATCH},
  };
  for (const Case& c : cases) {
    config_.new_patcher_crc32 = c.crc == 1 ? Crc("the old launcher") : c.crc;
    settings_.launch_flags = c.flags;
    owner_.log.clear();
    Run();
    EXPECT_FALSE(fs::exists(NewPath())) << c.what;
    EXPECT_EQ(owner_.log, std::vector<std::u16string>{}) << c.what;
  }
  EXPECT_TRUE(server_.AccessLog().empty()) << "nothing was downloaded";
}

TEST_F(SelfUpdateTest, AnUnverifiedLauncherIsNeverStarted) {
  std::vector<uint8_t> other_secret, other_public;
  ASSERT_TRUE(GenerateUpdateKey(other_secret, other_public));
  std::string tampered = published_;
  tampered[tampered.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    std::string served;       // what the server hands out
    std::u16string key;       // update_public_key of the settings file
    std::u16string signature; // new_patcher_sig of the remote configuration
    std::u16string box;       // the one explanation
  };
  const std::u16string good_signature = config_.new_patcher_sig;
  const Case cases[] = {
      {"no key in the settings", published_, u"", good_signature, u"update_public_key"},
      {"signed by another key", published_, Hex(public_key_),
       Hex(*SignUpdate(published_, other_secret)), u"signature"},
      {"file changed after signing", tampered, Hex(public_key_), good_signature, u"signature"},
      {"no signature published", published_, Hex(public_key_), u"", u"signature"},
  };
  // The probe waits when started, so a start would leave it running under this name.
  setenv("OSTREL_PROBE_MODE", "wait", 1);
  for (const Case& c : cases) {
    WriteFile(site_.path() / "ostrel-new", c.served);
    fs::remove(NewPath());
    config_.new_patcher_crc32 = Crc(c.served); // the CRC matches: only the signature can tell
    config_.new_patcher_sig = c.signature;
    settings_.update_public_key = c.key;
    owner_.log.clear();

    EL_SelfUpdate update(owner_, config_, settings_);
    update.RunSequence();
    EXPECT_FALSE(update.StartNewPatcher()) << c.what;
    EXPECT_EQ(ReadFile(NewPath()), c.served) << c.what << ": downloaded, but not started";
    EXPECT_FALSE(IsRunning(NewName())) << c.what;
    ASSERT_EQ(owner_.log.size(), 1u) << c.what << ": told once, nothing else";
    EXPECT_NE(owner_.log[0].find(c.box), std::u16string::npos) << c.what;
  }
}

TEST_F(SelfUpdateTest, AFileAlreadyInPlaceWithTheRightCrcIsNotDownloadedAgain) {
  WriteFile(NewPath(), published_);
  Run();
  EXPECT_NE(WaitForFile(record_), "");
  EXPECT_TRUE(server_.AccessLog().empty());
}

TEST_F(SelfUpdateTest, RunningAsTheNewLauncherCopiesItselfOverTheCurrentOneAndRestartsIt) {
  WriteFile(NewPath(), published_);
  settings_.executable = NewPath();
  settings_.prefix.clear();
  Run();
  EXPECT_EQ(ReadFile(current_), published_);
  EXPECT_EQ(WaitForFile(record_), folder_.string() + "\n-s\n");
  EXPECT_EQ(owner_.log,
            (std::vector<std::u16string>{u"release lock", u"program started", u"program started"}));
  EXPECT_TRUE(server_.AccessLog().empty()) << "nothing downloaded over the current launcher";
}

TEST_F(SelfUpdateTest, RunningAsTheNewLauncherWithoutAValidSignatureKeepsTheCurrentOne) {
  WriteFile(NewPath(), published_);
  settings_.executable = NewPath();
  config_.new_patcher_sig = Hex(std::vector<uint8_t>(64, 0));
  Run();
  EXPECT_EQ(ReadFile(current_), "the old launcher");
  ASSERT_EQ(owner_.log.size(), 2u);
  EXPECT_EQ(owner_.log[1],
            u"error: The launcher could not finish its update. Please start it again.");
}

TEST_F(SelfUpdateTest, TheRestartedLauncherRemovesTheDownloadedFile) {
  WriteFile(NewPath(), published_);
  config_.new_patcher_crc32 = Crc("the old launcher"); // the copy is the published launcher
  settings_.spawned = true;
  Run();
  EXPECT_FALSE(fs::exists(NewPath()));
  EXPECT_EQ(owner_.log, std::vector<std::u16string>{});
}

TEST(SelfUpdateArguments, CarryThePrefixInQuotes) {
  EXPECT_EQ(NewPatcherArguments(u"/g/ostrel", u""), u"-u \"/g/ostrel\"");
  EXPECT_EQ(NewPatcherArguments(u"/g/ostrel", u"eu-"), u"-u \"/g/ostrel\" -p \"eu-\"");
  EXPECT_EQ(RestartArguments(u""), u"-s");
  EXPECT_EQ(RestartArguments(u"eu-"), u"-s -p \"eu-\"");
}
