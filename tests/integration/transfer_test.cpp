// ostrel-patch's transfers end to end: the real program against nginx or our fault server on
// 127.0.0.1, with file sets made by the real ostrel-publish. What a player relies on: nothing is
// fetched when the game folder has no room for it, a damaged file is repaired and a damaged
// download never replaces a good file, memory stays flat for a big file, a killed run goes on
// where it stopped (only while the server's file is the same), files come over several
// connections at once, and a stop ends them all.
#include "integration/servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Our hidden files below folder (temporary and partial files and what is kept beside them), as
// paths relative to it.
std::vector<std::string> HiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".ostrel-"))
      names.push_back(it->path().lexically_relative(folder).string());
  return names;
}

// The size of the biggest of them (0: none), while a run may be creating and removing them.
uint64_t BiggestHiddenFile(const fs::path& folder) {
  uint64_t biggest = 0;
  for (const std::string& name : HiddenFiles(folder)) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(folder / name, ec);
    if (!ec)
      biggest = std::max<uint64_t>(biggest, size);
  }
  return biggest;
}

// The numbers written in a text, for figures in a message whose wording may change.
std::vector<uint64_t> NumbersIn(const std::string& text) {
  std::vector<uint64_t> numbers;
  for (size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const size_t end = text.find_first_not_of("0123456789", i);
    numbers.push_back(std::stoull(text.substr(i, end - i)));
    i = end == std::string::npos ? text.size() : end;
  }
  return numbers;
}

// The GET requests of the log, from entry from on, whose path ends in suffix.
std::vector<AccessLogEntry> GetsOf(const std::vector<AccessLogEntry>& log, size_t from,
                                   std::string_view suffix) {
  std::vector<AccessLogEntry> found;
  const std::vector<std::string> paths = RequestPaths(log, from);
  for (size_t i = 0; i < paths.size(); ++i)
    if (log[from + i].request.starts_with("GET ") && paths[i].ends_with(suffix))
      found.push_back(log[from + i]);
  return found;
}

using TransferTest = PatchProgramTest;

// The game folder "game/" is a tmpfs of 4 MiB.
class SmallDiskTest : public TransferTest {
protected:
  void SetUp() override {
    TransferTest::SetUp();
    game_folder_ = launcher_ / "game";
    fs::create_directories(game_folder_);
    const std::optional<int> status = RunProgram(
        {"/usr/bin/mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", game_folder_.string()});
    if (status != 0)
      GTEST_SKIP() << "mount -t tmpfs was refused (exit status " << status.value_or(-1)
                   << "): this test needs root to mount a small file system";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(RunProgram({"/usr/bin/umount", game_folder_.string()}), 0);
    }
  }

  fs::path game_folder_;
  bool mounted_ = false;
};

TEST_F(SmallDiskTest, ASetThatDoesNotFitFailsBeforeAnyFileIsFetched) {
  const std::map<std::string, std::string> big = {{"data/a.bin", PatternBytes(3 * kMiB, 1)},
                                                  {"data/b.bin", PatternBytes(3 * kMiB, 2)},
                                                  {"c.bin", PatternBytes(3 * kMiB, 3)}};
  PublishGame(big);
  ServeWithNginx("game/");
  const uint64_t free_bytes = fs::space(game_folder_).available;
  ASSERT_LT(free_bytes, 9 * kMiB);

  const Outcome run = Patch();

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("space"), std::string::npos) << run.output;
  // Both figures: what is free, and at least what the set needs.
  const std::vector<uint64_t> numbers = NumbersIn(run.output);
  EXPECT_NE(std::find(numbers.begin(), numbers.end(), free_bytes), numbers.end())
      << "free: " << free_bytes << " bytes\n"
      << run.output;
  EXPECT_TRUE(std::any_of(numbers.begin(), numbers.end(), [](uint64_t n) { return n >= 9 * kMiB; }))
      << run.output;
  EXPECT_EQ(RequestPaths(NewLogEntries(2)),
            (std::vector<std::string>{"/config.xml", "/sets/1/crclist"}));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(game_folder_), {}), 0)
      << "nothing is written to a game folder without room";

  // A set that fits the same file system goes through: the check does not refuse everything.
  fs::remove_all(game_.path() / "data");
  fs::remove(game_.path() / "c.bin");
  const std::map<std::string, std::string> small = {{"data/a.bin", PatternBytes(kMiB / 2, 4)},
                                                    {"d.bin", PatternBytes(kMiB / 2, 5)}};
  PublishGame(small, "2");
  WriteRemoteConfig(nginx_.Url("sets"), "2", "game/");

  const Outcome fits = Patch();

  ASSERT_EQ(fits.status, 0) << fits.output;
  for (const auto& [name, content] : small)
    EXPECT_TRUE(ReadFile(game_folder_ / name) == content) << name;
}

TEST_F(TransferTest, VerifyRepairsAFileWhoseBytesChangedButNotItsSizeOrTime) {
  const std::map<std::string, std::string> game = {{"data/a.bin", PatternBytes(300000, 1)},
                                                   {"data/b.bin", PatternBytes(5000, 2)},
                                                   {"c.txt", "c"},
                                                   {"sounds/d.bin", PatternBytes(700, 3)}};
  PublishGame(game);
  ServeWithNginx();
  ASSERT_EQ(Patch().status, 0);
  NewLogEntries(2 + game.size());
  // One byte changed behind the launcher's back; size and time as the list says.
  const fs::path damaged = launcher_ / "data/a.bin";
  const fs::file_time_type listed_time = fs::last_write_time(damaged);
  std::string bytes = game.at("data/a.bin");
  bytes[150000] ^= 0x01;
  WriteFile(damaged, bytes);
  fs::last_write_time(damaged, listed_time);

  const Outcome normal = Patch();

  ASSERT_EQ(normal.status, 0) << normal.output;
  EXPECT_TRUE(ReadFile(damaged) == bytes) << "a normal run trusts size and time";
  EXPECT_EQ(RequestPaths(NewLogEntries(2)),
            (std::vector<std::string>{"/config.xml", "/sets/1/crclist"}));

  const Outcome verify = Patch({"--verify"});

  ASSERT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("Verified: 3 files confirmed, 1 repaired, 0 failed"),
            std::string::npos)
      << verify.output;
  ExpectInstalled(game);
  EXPECT_EQ(fs::last_write_time(damaged), listed_time);
  EXPECT_EQ(RequestPaths(NewLogEntries(3)),
            (std::vector<std::string>{"/config.xml", "/sets/1/crclist", "/sets/1/data/a.bin"}));

  // Everything whole now: every file is confirmed, nothing is fetched.
  const Outcome again = Patch({"--verify"});

  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("Verified: 4 files confirmed, 0 repaired, 0 failed"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(RequestPaths(NewLogEntries(2)),
            (std::vector<std::string>{"/config.xml", "/sets/1/crclist"}));

  // A damaged file that cannot be fetched is counted as failed, and the run fails.
  WriteFile(damaged, bytes);
  fs::last_write_time(damaged, listed_time);
  fs::remove(site_.path() / "sets/1/data/a.bin");

  const Outcome unrepaired = Patch({"--verify"});

  EXPECT_EQ(unrepaired.status, 1) << unrepaired.output;
  EXPECT_NE(unrepaired.output.find("Verified: 3 files confirmed, 0 repaired, 1 failed"),
            std::string::npos)
      << unrepaired.output;
  EXPECT_NE(unrepaired.output.find("data/a.bin"), std::string::npos) << unrepaired.output;
}

// A file four times the bound: a transfer that held the file, or a growing share of it, in
// memory would pass it. The baseline, the same program fetching a tiny set, takes out what the
// sanitizers and libraries add whatever the file's size. A streamed transfer adds some 3 MiB to
// the baseline, so a bound of 16 MiB leaves room and the file stays small enough to be fetched
// in seconds under the sanitizers. `make bench` takes the same figure for a 1 GiB file on a
// Release build.
TEST_F(TransferTest, PeakMemoryDoesNotGrowWithTheFileSize) {
  constexpr uint64_t kBound = 16 * kMiB;
  PublishGame({{"small.txt", "small"}}, "1");
  ServeWithNginx();
  const Outcome tiny = Patch();
  ASSERT_EQ(tiny.status, 0) << tiny.output;
  ASSERT_GT(tiny.peak_memory_kib, 0u);

  fs::remove(game_.path() / "small.txt");
  WritePatternFile(game_.path() / "big.bin", 4 * kBound, 11);
  PublishGame("2");
  fs::remove(game_.path() / "big.bin"); // the served copy is all that is needed from here on
  WriteRemoteConfig(nginx_.Url("sets"), "2");

  const Outcome big = Patch({}, 300s);

  ASSERT_EQ(big.status, 0) << big.output;
  RecordProperty("peak_memory_kib_tiny_set", std::to_string(tiny.peak_memory_kib));
  RecordProperty("peak_memory_kib_big_file", std::to_string(big.peak_memory_kib));
  EXPECT_TRUE(SameFileContent(launcher_ / "big.bin", site_.path() / "sets/2/big.bin"));
  EXPECT_LE(big.peak_memory_kib, tiny.peak_memory_kib + kBound / 1024)
      << "peak of a tiny set: " << tiny.peak_memory_kib << " KiB";
}

// The fault server flips the byte at offset 100000 of the file in the first K replies.
TEST_F(TransferTest, ACorruptedByteIsRetriedAndNeverReplacesTheOldFile) {
  const std::string old_content = PatternBytes(300000, 1);
  const std::string new_content = PatternBytes(300000, 2);
  PublishGame({{"data/big.bin", old_content}, {"other.txt", "other"}}, "1");
  FaultServer server;
  ASSERT_TRUE(server.Start(site_.path())) << server.error();
  WriteRemoteConfig(server.Url("", "sets"), "1");
  WriteSettings(server.Url("", "config.xml"));
  ASSERT_EQ(Patch().status, 0);
  ASSERT_TRUE(ReadFile(launcher_ / "data/big.bin") == old_content);
  PublishGame({{"data/big.bin", new_content}}, "2");

  struct Case {
    const char* what;
    int corrupted_replies;
    int status;
    size_t requests;           // for the file, each one from its first byte
    const std::string& result; // the file on disk afterwards
  };
  const Case cases[] = {
      // Three attempts: every one damaged fails the file, the old one stays.
      {"every attempt damaged", 3, 1, 3, old_content},
      {"one damaged reply", 1, 0, 2, new_content},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string faults =
        "corrupt=100000,times=" + std::to_string(c.corrupted_replies) + ",only=big.bin";
    WriteRemoteConfig(server.Url(faults, "sets"), "2");
    const size_t before = server.RequestsEndingWith("/sets/2/data/big.bin").size();

    const Outcome run = Patch();

    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(ReadFile(launcher_ / "data/big.bin") == c.result) << "wrong content";
    EXPECT_EQ(HiddenFiles(launcher_), std::vector<std::string>{});
    if (c.status != 0) {
      EXPECT_NE(run.output.find("data/big.bin"), std::string::npos) << run.output;
    }
    const std::vector<LoggedRequest> requests = server.RequestsEndingWith("/sets/2/data/big.bin");
    ASSERT_EQ(requests.size() - before, c.requests);
    for (size_t i = before; i < requests.size(); ++i)
      EXPECT_FALSE(requests[i].Header("Range")) << "a refused file is fetched again from zero";
  }
  EXPECT_EQ(ReadFile(launcher_ / "other.txt"), "other");
}

// The first run is killed once its partial file holds 2 MiB. nginx sends the first 4 MiB of a
// reply at full speed and the rest at 1 MiB/s, so the kill comes mid-transfer on any machine.
TEST_F(TransferTest, AKilledTransferGoesOnWhereItStoppedUnlessTheServersFileChanged) {
  constexpr uint64_t kSize = 8 * kMiB;
  nginx_.LimitRate(4 * kMiB, kMiB);
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  struct Case {
    const char* what;
    bool replaced; // the file on the server is replaced by another of the same size
    std::string version;
  };
  const Case cases[] = {{"same file", false, "1"}, {"file replaced", true, "2"}};
  uint32_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_ = install_.path() / (c.replaced ? "replaced" : "same");
    fs::create_directories(launcher_);
    WriteSettings(nginx_.Url("config.xml"));
    WriteRemoteConfig(nginx_.Url("sets"), c.version);
    const std::string first = PatternBytes(kSize, ++seed);
    PublishGame({{"big.bin", first}}, c.version);
    const std::string path = "/sets/" + c.version + "/big.bin";
    const fs::path served = site_.path() / path.substr(1);

    ChildProcess killed;
    const fs::path err = NextErrorFile();
    ASSERT_TRUE(StartPatch(killed, err));
    ASSERT_TRUE(WaitWhileRunning(killed, 60s, [&] {
      return BiggestHiddenFile(launcher_) >= 2 * kMiB;
    })) << ReadFile(err);
    ASSERT_TRUE(killed.Signal(SIGKILL));
    ASSERT_TRUE(killed.Wait(10s));
    ASSERT_FALSE(HiddenFiles(launcher_).empty());
    // nginx logs the cut reply once it sees the connection closed.
    NewLogEntries(3);

    std::string second = first;
    if (c.replaced) {
      second = PatternBytes(kSize, ++seed);
      const fs::file_time_type old_time = fs::last_write_time(served);
      RepublishGame({{"big.bin", second}}, c.version);
      // nginx's validators are made of the time in seconds and the size: make sure they change.
      fs::last_write_time(served, old_time - 1h);
    }

    const Outcome run = Patch();

    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadFile(launcher_ / "big.bin") == second) << "wrong content";
    EXPECT_EQ(HiddenFiles(launcher_), std::vector<std::string>{});
    const std::vector<AccessLogEntry> gets = GetsOf(NewLogEntries(3), 0, path);
    ASSERT_EQ(gets.size(), 1u);
    if (c.replaced) {
      EXPECT_EQ(gets[0].status, 200) << gets[0].range;
      EXPECT_EQ(gets[0].body_bytes, kSize) << "the whole new file";
    } else {
      ASSERT_TRUE(gets[0].range.starts_with("bytes=")) << gets[0].range;
      const uint64_t start = std::stoull(gets[0].range.substr(6));
      EXPECT_GT(start, 0u);
      EXPECT_LT(start, kSize);
      EXPECT_NE(gets[0].if_range, "-") << "the range is asked only for the same file";
      EXPECT_EQ(gets[0].status, 206);
      EXPECT_EQ(gets[0].body_bytes, kSize - start) << "only the missing bytes";
    }
  }
}

TEST_F(TransferTest, ParallelTransfersNameTheFileThatFailedAndCompleteTheRest) {
  std::map<std::string, std::string> game;
  for (int i = 0; i < 40; ++i)
    game["data/file" + std::to_string(10 + i) + ".bin"] = PatternBytes(20000 + 997 * i, i);
  PublishGame(game);
  FaultServer server;
  ASSERT_TRUE(server.Start(site_.path())) << server.error();
  WriteRemoteConfig(server.Url("status=500,only=file27.bin", "sets"));
  WriteSettings(server.Url("", "config.xml"));

  const Outcome run = Patch({"-j", "4"});

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("data/file27.bin"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(launcher_ / "data/file27.bin"));
  game.erase("data/file27.bin");
  ExpectInstalled(game);
  EXPECT_EQ(HiddenFiles(launcher_), std::vector<std::string>{});
  std::set<int> connections;
  size_t refused = 0;
  for (const LoggedRequest& request : server.Requests())
    if (request.target.find("/data/file") != std::string::npos) {
      connections.insert(request.connection);
      refused += request.target.find("file27.bin") != std::string::npos;
    }
  EXPECT_GE(connections.size(), 2u) << "more than one connection";
  // Four at once, each kept alive from file to file. A refused reply may cost its connection
  // (whether libcurl had read its short body before the refusal closed the transfer depends on
  // timing), and a fresh one takes its place.
  EXPECT_LE(connections.size(), 4u + refused) << "at most four connections, each kept alive";
}

TEST_F(TransferTest, AStopEndsEveryTransferInFlight) {
  std::map<std::string, std::string> game = {{"a.txt", "a"}};
  uint32_t seed = 0;
  for (const char* name : {"one", "two", "three", "four"})
    game[std::string("data/") + name + ".slow"] = PatternBytes(300000, ++seed);
  PublishGame(game);
  FaultServer server;
  ASSERT_TRUE(server.Start(site_.path())) << server.error();
  // Each slow file sends its first bytes, then holds its transfer far longer than the test runs.
  WriteRemoteConfig(server.Url("stall=1000,only=.slow", "sets"));
  WriteSettings(server.Url("", "config.xml"));
  struct Case {
    const char* what;
    int signal;
  };
  const Case cases[] = {{"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = server.RequestsEndingWith(".slow").size();
    ChildProcess child;
    const fs::path err = NextErrorFile();
    ASSERT_TRUE(StartPatch(child, err, {"-j", "4"}));
    // All four are held at once.
    ASSERT_TRUE(WaitWhileRunning(child, 30s, [&] {
      return server.RequestsEndingWith(".slow").size() >= before + 4;
    })) << ReadFile(err);

    ASSERT_TRUE(child.Signal(c.signal));
    // The bound of the single-transfer stop test, well within the stall.
    const std::optional<int> status = child.Wait(20s);

    ASSERT_TRUE(status) << "ostrel-patch did not end";
    const std::string output = ReadFile(err);
    EXPECT_EQ(*status, 1) << output;
    EXPECT_NE(output.find("Interrupted"), std::string::npos) << output;
    EXPECT_EQ(output.find("fetched data/"), std::string::npos) << output;
    for (const char* name : {"one", "two", "three", "four"})
      EXPECT_FALSE(fs::exists(launcher_ / "data" / (std::string(name) + ".slow"))) << name;
  }
}

} // namespace
