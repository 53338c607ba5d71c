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
  // No temporary file is left beside the game's.
  for (const auto& entry : fs::recursive_directory_iterator(launcher_ / "data"))
    EXPECT_EQ(entry.path().filename(), "world.pak");
}

} // namespace
