// The launcher replacing itself, end to end: two builds of the real launcher that differ in
// content, the new one published on nginx (packed) and described by the configuration (SHA-256,
// size, a version above the running one). The old launcher downloads the new one into its private
// staging folder and starts it; that one ends the old launcher, copies itself over it and
// restarts from there; the restarted copy removes the download. A file other than the described
// one, or any file named by a configuration that is not signed, is never started.
#include "gui/launcher_session.h"

#include "base/sha256.h"
#include "platform/platform.h"
#include "support/lz_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// The same program with another comment in its appended archive: a second build, as far as its
// bytes, CRC-32 and signature go, that still reads its own resources.
std::string RebuildWithComment(const std::string& program, const std::string& comment) {
  // The archive's end record is the last 22 bytes while the archive has no comment.
  EXPECT_GE(program.size(), 22u);
  const size_t end = program.size() - 22;
  EXPECT_EQ(program.compare(end, 4, "PK\x05\x06"), 0) << "no archive at the end of ostrel";
  EXPECT_EQ(program.compare(end + 20, 2, std::string(2, '\0')), 0) << "it has a comment";
  std::string rebuilt = program;
  rebuilt[end + 20] = static_cast<char>(comment.size() & 0xFF);
  rebuilt[end + 21] = static_cast<char>(comment.size() >> 8);
  return rebuilt + comment;
}

bool Running(const std::string& name) {
  std::vector<platform::ProcessEntry> processes;
  std::error_code ec;
  platform::ListUserProcesses(processes, ec);
  for (const auto& p : processes)
    if (p.executable_name == name)
      return true;
  return false;
}

class SelfUpdateRoundTrip : public LauncherSession {
protected:
  void SetUp() override {
    // Names unique to each test (they may run at the same time): an update ends every process
    // of the launcher's name.
    std::string test;
    for (const char c : std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))
      if (std::isalnum(static_cast<unsigned char>(c)))
        test += c;
    // Short, as process names go, and apart for the cases of one test.
    launcher_name_ = "ostrel-rt-" + test.substr(0, 6) + test.substr(test.size() - 6);
    LauncherSession::SetUp();
    if (HasFatalFailure())
      return;
    // The launcher as a publisher builds it: with the publisher's key, whose signature the
    // configuration carries.
    key_ = scratch_.path() / "publisher.key";
    const std::string public_key = Publish({"keygen", key_.string()});
    keyed_program_ = ProgramWithPublisherKeys(OSTREL_PROGRAM, scratch_.path() / "keyed",
                                              "product Round Trip\nkey " + public_key + "\n");
    old_build_ = ReadFile(keyed_program_);
    new_build_ = RebuildWithComment(old_build_, "build 2");
    // A small game, so that the launcher has a background list to finish: once its file is in
    // place, both chances to start a new launcher have passed.
    WriteFile(scratch_.path() / "game" / "late.txt", "late");
    Publish({"crclist", (scratch_.path() / "game").string(), (site_ / "files").string(), "1"});
  }
  void TearDown() override {
    // Whatever launcher of ours still runs (the restarted one).
    KillProcessesByName(launcher_name_);
  }
  static void KillProcessesByName(const std::string& name) {
    std::vector<platform::ProcessEntry> processes;
    std::error_code ec;
    platform::ListUserProcesses(processes, ec);
    for (const auto& p : processes)
      if (p.executable_name == name)
        platform::EndProcess(p.id, 2000, ec);
  }

  // Publishes served (packed) as the new launcher, with the CRC-32 of served and the SHA-256 and
  // size of described. The payload is packed with LZO1X-1 rather than by `ostrel-publish lz`: the
  // launcher unpacks any LZO1X stream alike, the publisher's output is checked against the
  // standard decoder by its own tests, and its thorough packer spends seconds of CPU on a
  // sanitizer build of the launcher for each case here.
  void PublishNewLauncher(const std::string& served, const std::string& described) {
    WriteFile(scratch_.path() / "served", served);
    WriteFile(site_ / "ostrel.lz", LzPayload(served));
    const std::string crc = Publish({"crc32", (scratch_.path() / "served").string()});
    WriteConfig("save_dir='game/' new_patcher_crc32='" + crc + "' new_patcher_sha256='" +
                    Sha256Hex(Sha256Of(described)) + "' new_patcher_size='" +
                    std::to_string(described.size()) + "' new_patcher_version='99.0'" +
                    " new_patcher_url='" + nginx_.Url("ostrel.lz") + "'",
                "<background_patch crcpatch_url='" + nginx_.Url("files") + "' crcversion='1'/>");
  }
  void SignRelease() {
    Publish({"sign-set", key_.string(), (site_ / "files" / "1").string(), "Round Trip", "1"});
    Publish({"sign-config", key_.string(), (site_ / "config.xml").string(), "Round Trip", "1"});
  }
  fs::path Staged() const { return launcher_ / ".ostrel" / "update" / launcher_name_; }

  fs::path key_, keyed_program_;
  std::string old_build_, new_build_;
  std::string launcher_name_;
};

TEST_F(SelfUpdateRoundTrip, TheSignedNewLauncherReplacesTheOldOneAndTheDownloadIsRemoved) {
  PublishNewLauncher(new_build_, new_build_);
  SignRelease();
  StartLauncher(keyed_program_, launcher_name_);

  // "A new version of the launcher is ready and will start now."
  const std::string box = WaitForWindow("Notice");
  ASSERT_NE(box, "") << LauncherErrors();
  EXPECT_EQ(ReadFile(Staged()), new_build_) << "downloaded and unpacked";
  ASSERT_TRUE(AskWindowToClose(box));

  // The new launcher ends the old one, takes its place and restarts from there.
  EXPECT_TRUE(launcher_process_.Wait(60s)) << "the old launcher did not end\n" << LauncherErrors();
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(launcher_ / launcher_name_) == new_build_; }, 60s))
      << "the old launcher's file was not replaced";
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Staged()); }, 60s))
      << "the restarted launcher did not remove the download";
  EXPECT_TRUE(WaitUntil([&] { return Running(launcher_name_); }, 60s))
      << "the replaced launcher is not running";
  // The restarted launcher is the published one: it patches and asks for nothing more.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(launcher_ / "game" / "late.txt"); }, 60s));
  EXPECT_TRUE(WindowsNamed("Notice").empty());
}

// What a refused launcher is: a file other than the described one, or any file that a
// configuration without the publisher's signature names. Each case is a test of its own, so that
// test shards run them side by side.
enum class Refused { kTamperedFile, kUnsignedConfiguration };

class RefusedUpdate : public SelfUpdateRoundTrip, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedUpdate, IsNeverStarted) {
  std::string served = new_build_;
  if (GetParam() == Refused::kTamperedFile)
    served = RebuildWithComment(old_build_, "build 3");
  PublishNewLauncher(served, new_build_);
  if (GetParam() == Refused::kTamperedFile) {
    SignRelease();
    StartLauncher(keyed_program_, launcher_name_);
  } else {
    // A launcher made without the publisher's key never trusts a configuration.
    StartLauncher(OSTREL_PROGRAM, launcher_name_);
    old_build_ = ReadFile(OSTREL_PROGRAM);
  }

  // The player is told why it is not started.
  const std::string box = WaitForWindow("Notice");
  ASSERT_NE(box, "") << LauncherErrors();
  ASSERT_TRUE(AskWindowToClose(box));
  // Patching goes on to its end; by then both chances to start a launcher have passed.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(launcher_ / "game" / "late.txt"); }, 60s))
      << LauncherErrors();
  if (GetParam() == Refused::kTamperedFile)
    EXPECT_EQ(ReadFile(Staged()), served) << "downloaded, but never started";
  else
    EXPECT_FALSE(fs::exists(Staged())) << "nothing is fetched for an unsigned configuration";
  EXPECT_EQ(ReadFile(launcher_ / launcher_name_), old_build_);
  EXPECT_TRUE(WindowsNamed("Notice").empty()) << "told once";
  EXPECT_FALSE(launcher_process_.Wait(0s)) << "the old launcher keeps running";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedUpdate,
                         testing::Values(Refused::kTamperedFile, Refused::kUnsignedConfiguration),
                         [](const auto& info) {
                           return info.param == Refused::kTamperedFile ? "TamperedFile"
                                                                       : "UnsignedConfiguration";
                         });

// The update step alone (what the new launcher runs as "-u old-launcher"): it ends the old
// launcher, copies itself over it and starts the copy. When that start fails the old launcher is
// gone already, so the player must be told why. The old launcher lives on a file system that runs
// no programs: a noexec mount in a mount namespace of the launcher's own, with the staging folder
// (where the new launcher runs from) mounted inside it without that restriction.
class UpdateStep : public LauncherSession {};

TEST_F(UpdateStep, AReplacedLauncherThatCannotStartIsReported) {
  if (RunProgram({"/usr/bin/unshare", "-rm", "true"}) != 0)
    GTEST_SKIP() << "no user and mount namespaces here";
  const std::string name = "ostrel-step-old";
  const fs::path mounted = scratch_.path() / "noexec";
  fs::create_directories(mounted);
  const fs::path program = OSTREL_PROGRAM;
  stderr_file_ = scratch_.path() / "step.stderr";
  const std::string script = "mount -t tmpfs -o noexec tmpfs \"$1\" && printf old > \"$1/$2\" && "
                             "mkdir \"$1/.ostrel\" && mount -t tmpfs tmpfs \"$1/.ostrel\" && "
                             "mkdir \"$1/.ostrel/update\" && cp \"$3\" \"$1/.ostrel/update/$2\" && "
                             "exec \"$1/.ostrel/update/$2\" -u \"$1/$2\"";
  ASSERT_TRUE(launcher_process_.Start({"/usr/bin/unshare", "-rm", "sh", "-c", script, "sh",
                                       mounted.string(), name, program.string()},
                                      stderr_file_, false));

  // The box comes before the language file is read, so its caption is the fixed one.
  const std::string box = WaitForWindow("Nimbrel Patcher");
  ASSERT_NE(box, "") << "the update step ended without a word\n" << LauncherErrors();
  // The copy itself took place: the box is about the start, not the copy. The file is seen
  // through the launcher's own view of the mounts.
  std::vector<platform::ProcessEntry> processes;
  std::error_code ec;
  ASSERT_TRUE(platform::ListUserProcesses(processes, ec)) << ec.message();
  const auto step = std::find_if(processes.begin(), processes.end(),
                                 [&](const auto& p) { return p.executable_name == name; });
  ASSERT_NE(step, processes.end());
  const fs::path seen =
      fs::path("/proc") / std::to_string(step->id) / "root" / mounted.relative_path() / name;
  EXPECT_EQ(ReadFile(seen), ReadFile(program));

  ASSERT_TRUE(AskWindowToClose(box));
  EXPECT_TRUE(launcher_process_.Wait(30s)) << "the update step goes on after its box";
}

} // namespace
} // namespace ostrel::test
