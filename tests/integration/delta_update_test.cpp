// Delta updates end to end: a signed release published with chunk indexes, an older copy
// installed, and ostrel-patch (carrying the publisher's key) fetching only the changed parts of a
// big file with range requests. Whatever goes wrong along the way, the run ends with the listed
// file (fetched whole after a warning) or with the old one untouched, never with a wrong one.
#include "config/signed_statement.h"
#include "integration/servers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>

namespace fs = std::filesystem;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

const std::string kProduct = "Skyward";
const std::string kPak = "data/world.pak";
constexpr size_t kPakSize = 3 << 20;

// The bytes of a new release: the old ones with changes.
std::string Overwritten(std::string bytes, std::initializer_list<size_t> offsets, size_t length,
                        uint32_t seed) {
  for (size_t offset : offsets)
    bytes.replace(offset, length, PatternBytes(length, seed++));
  return bytes;
}

class DeltaUpdateTest : public PatchProgramTest {
protected:
  void SetUp() override {
    PatchProgramTest::SetUp();
    key_file_ = work_.path() / "publisher.key";
    const fs::path out = work_.path() / "public.txt";
    ASSERT_EQ(RunProgram({"/bin/sh", "-c", "\"$0\" keygen \"$1\" > \"$2\"", kPublishProgram,
                          key_file_.string(), out.string()},
                         30s),
              0);
    public_key_ = ReadFile(out).substr(0, 64);
    UsePublisherKeys("product " + kProduct + "\nkey " + public_key_ + "\n");
  }

  // Publishes files (big ones get chunk indexes) as set version and signs the set and the
  // configuration, which names sets_url.
  void Release(const std::map<std::string, std::string>& files, int version,
               const std::string& sets_url) {
    for (const auto& [name, content] : files)
      WriteFile(game_.path() / name, content);
    const std::string v = std::to_string(version);
    ASSERT_EQ(RunProgram({kPublishProgram, "crclist", game_.path().string(),
                          (site_.path() / "sets").string(), v, "--chunk-threshold", "1M"},
                         300s),
              0);
    WriteRemoteConfig(sets_url, v);
    ASSERT_EQ(Sign({"sign-set", key_file_.string(), (site_.path() / "sets" / v).string(), kProduct,
                    v}),
              0);
    ASSERT_EQ(Sign({"sign-config", key_file_.string(), (site_.path() / "config.xml").string(),
                    kProduct, v}),
              0);
  }
  int Sign(std::vector<std::string> argv) {
    argv.insert(argv.begin(), kPublishProgram);
    return RunProgram(argv, 60s).value_or(-1);
  }

  // The set's index of a file's content.
  fs::path IndexOf(int version, const std::string& content) const {
    return site_.path() / "sets" / std::to_string(version) / "chunks" /
           Sha256Hex(Sha256Of(content));
  }

  // The fault server on the site, with the launcher pointed at it.
  void StartFaultServer() {
    ASSERT_TRUE(fault_server_.Start(site_.path())) << fault_server_.error();
    WriteSettings(fault_server_.Url("", "config.xml"));
  }

  // No temporary file is left beside the game's.
  void ExpectOnlyThePak() {
    for (const auto& entry : fs::directory_iterator(launcher_ / "data"))
      EXPECT_EQ(entry.path().filename(), "world.pak");
  }

  void StartNginx() {
    ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
    WriteSettings(nginx_.Url("config.xml"));
  }

  // What nginx served of the big file and of the chunk indexes since the last look.
  struct Served {
    size_t whole = 0;  // requests for the file without a range
    size_t ranged = 0; // requests with a range (file or index)
    uint64_t bytes = 0;
  };
  Served ServedSince(size_t at_least) {
    Served served;
    for (const AccessLogEntry& entry : NewLogEntries(at_least)) {
      const bool pak = entry.request.find("/" + kPak + " ") != std::string::npos;
      const bool index = entry.request.find("/chunks/") != std::string::npos &&
                         entry.request.find("/chunks/list ") == std::string::npos;
      if (!pak && !index)
        continue;
      served.bytes += entry.body_bytes;
      if (entry.range != "-")
        ++served.ranged;
      else if (pak)
        ++served.whole;
    }
    return served;
  }

  fs::path key_file_;
  std::string public_key_;
  FaultServer fault_server_;
};

// Changes of every kind, one release after the other: each new file is put together from the
// installed one and a small part of the file fetched by range, and the closing line says so.
TEST_F(DeltaUpdateTest, OnlyTheChangedPartsOfABigFileAreFetched) {
  StartNginx();
  std::string pak = PatternBytes(kPakSize, 1);
  Release({{kPak, pak}, {"readme.txt", "one"}}, 1, nginx_.Url("sets"));
  Outcome run = Patch();
  ASSERT_EQ(run.status, 0) << run.output;
  ServedSince(3);

  struct Case {
    const char* what;
    std::string next;
  } cases[] = {
      {"scattered overwrites", Overwritten(pak, {1000, 700000, 1500000, 2900000}, 1024, 10)},
      {"an insertion", ""},
      {"a deletion", ""},
  };
  int version = 1;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.next.empty())
      c.next = version == 2 ? pak.substr(0, 1234567) + PatternBytes(4096, 20) + pak.substr(1234567)
                            : pak.substr(0, 200000) + pak.substr(210240);
    pak = c.next;
    Release({{kPak, pak}, {"readme.txt", "v" + std::to_string(++version)}}, version,
            nginx_.Url("sets"));
    run = Patch();
    ASSERT_EQ(run.status, 0) << run.output;
    ExpectInstalled({{kPak, pak}, {"readme.txt", "v" + std::to_string(version)}});
    EXPECT_NE(run.output.find("(2 files fetched, 1 updated by delta: "), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    const Served served = ServedSince(3);
    EXPECT_EQ(served.whole, 0u);
    EXPECT_GT(served.ranged, 0u);
    EXPECT_LT(served.bytes, kPakSize / 32) << "fetched " << served.bytes;
  }
  ExpectOnlyThePak();
}

// Every way a delta can go wrong ends with a warning naming the file and the listed file fetched
// whole (or, where the server keeps serving wrong bytes, with the old copy kept and the run
// failed): never a wrong file, never a broken old one. One connection, so that the faults'
// request counts are those of one request after the other.
TEST_F(DeltaUpdateTest, WhatGoesWrongFallsBackToTheWholeFile) {
  StartFaultServer();
  FaultServer& server = fault_server_;
  const std::string base = PatternBytes(kPakSize, 1);
  // One changed stretch: its range travels alone, so the fault server's corrupt= reaches it.
  const std::string next = Overwritten(base, {700000}, 1024, 10);
  const std::string next_hex = Sha256Hex(Sha256Of(next));

  struct Case {
    const char* what;
    std::string faults;              // on the set's URL
    std::string old;                 // the installed copy
    std::function<void(int)> setup;  // after the release (its version): what the server holds
    std::string waits_on;            // a request the fault server holds ...
    std::function<void()> meanwhile; // ... while this is done
    const char* reason;              // part of the warning; null: no warning
    bool by_delta = false;
  } cases[] = {
      {"no chunks list", "", base,
       [&](int v) { fs::remove(site_.path() / "sets" / std::to_string(v) / "chunks" / "list"); },
       "", {}, nullptr},
      {"a range served with wrong bytes once: its chunk is fetched again",
       "corrupt=700100,times=1,only=world.pak", base, {}, "", {}, nullptr, true},
      {"an index whose head is not the signed one", "", base,
       [&](int v) {
         std::string index = ReadFile(IndexOf(v, next));
         index[100] ^= 1;
         WriteFile(IndexOf(v, next), index);
       },
       "", {}, "not the one the publisher signed"},
      {"a server that ignores ranges", "norange,only=world.pak", base, {}, "", {}, "world.pak"},
      {"a range served with wrong bytes, twice", "corrupt=700100,times=2,only=world.pak", base,
       {}, "", {}, "arrived damaged twice"},
      {"the file replaced on the server after the first range",
       "change=right.pak,only=world.pak", base,
       [&](int v) {
         WriteFile(site_.path() / "right.pak", next);
         WriteFile(site_.path() / "sets" / std::to_string(v) / kPak,
                   Overwritten(next, {700000}, 1024, 99));
       },
       "", {}, "world.pak"},
      {"the installed copy changed while it was read", "hold=0,times=1,only=" + next_hex, base,
       {}, "/" + next_hex, [&] { WriteFile(launcher_ / kPak, Overwritten(base, {10}, 10, 77)); },
       "changed while it was read"},
      {"an installed copy of zeros", "", std::string(kPakSize, '\0'), {}, "", {},
       "most of it changed"},
  };
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++version;
    WriteFile(launcher_ / kPak, c.old);
    // The same new content in every release: each case installs it from the same old copy.
    Release({{kPak, next}}, version, server.Url(c.faults, "sets"));
    if (c.setup)
      c.setup(version);
    Outcome run;
    if (c.waits_on.empty()) {
      run = Patch({"-j", "1"});
    } else {
      const size_t before = server.RequestsEndingWith(c.waits_on).size();
      const fs::path err = NextErrorFile();
      ChildProcess child;
      ASSERT_TRUE(StartPatch(child, err, {"-j", "1"}));
      ASSERT_TRUE(WaitWhileRunning(child, 60s, [&] {
        return server.RequestsEndingWith(c.waits_on).size() > before;
      })) << ReadFile(err);
      c.meanwhile();
      server.ReleaseHolds();
      const std::optional<int> status = child.Wait(120s);
      ASSERT_TRUE(status);
      run.status = *status;
      run.output = ReadFile(err);
    }
    ASSERT_EQ(run.status, 0) << run.output;
    ExpectInstalled({{kPak, next}});
    const size_t warning = run.output.find("warning: " + kPak + " is fetched whole: ");
    if (c.reason) {
      ASSERT_NE(warning, std::string::npos) << run.output;
      EXPECT_NE(run.output.find(c.reason, warning), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(warning, std::string::npos) << run.output;
    }
    EXPECT_EQ(run.output.find("1 updated by delta") != std::string::npos, c.by_delta)
        << run.output;
    ExpectOnlyThePak();
  }
}

// A server that serves wrong bytes for every request of the file: the delta gives up, the whole
// file fails its check too, and the installed copy stays as it was.
TEST_F(DeltaUpdateTest, WrongBytesEveryTimeLeaveTheOldCopy) {
  StartFaultServer();
  FaultServer& server = fault_server_;
  const std::string base = PatternBytes(kPakSize, 1);
  WriteFile(launcher_ / kPak, base);
  Release({{kPak, Overwritten(base, {700000}, 1024, 10)}}, 1,
          server.Url("corrupt=700100,only=world.pak", "sets"));
  const Outcome run = Patch({"-j", "1"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("is fetched whole"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(ShippedText("FILE_CHECK_FAILED")), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFile(launcher_ / kPak) == base);
}

// A stop request while the ranges are on their way ends the run at once; the installed copy is
// as it was and nothing of the new one is left.
TEST_F(DeltaUpdateTest, AStopDuringADeltaLeavesTheOldCopy) {
  StartFaultServer();
  FaultServer& server = fault_server_;
  const std::string base = PatternBytes(kPakSize, 1);
  WriteFile(launcher_ / kPak, base);
  Release({{kPak, Overwritten(base, {700000}, 1024, 10)}}, 1,
          server.Url("hold=0,only=world.pak", "sets"));
  const fs::path err = NextErrorFile();
  ChildProcess child;
  ASSERT_TRUE(StartPatch(child, err));
  ASSERT_TRUE(WaitWhileRunning(child, 60s, [&] {
    for (const LoggedRequest& request : server.RequestsEndingWith("/world.pak"))
      if (request.Header("Range"))
        return true;
    return false;
  })) << ReadFile(err);
  ASSERT_TRUE(child.Signal(SIGINT));
  const std::optional<int> status = child.Wait(20s);
  ASSERT_TRUE(status) << "ostrel-patch did not end";
  const std::string output = ReadFile(err);
  EXPECT_EQ(*status, 1) << output;
  EXPECT_NE(output.find("Interrupted"), std::string::npos) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
  EXPECT_TRUE(ReadFile(launcher_ / kPak) == base);
  ExpectOnlyThePak();
}

} // namespace
