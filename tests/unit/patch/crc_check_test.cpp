// The local file check and update of a file set, against our fault server on 127.0.0.1.
#include "patch/crc_check.h"

#include "base/text.h"
#include "integration/servers.h"
#include "platform/platform.h"
#include "recording_owner.h"
#include "support/forged_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

constexpr platform::FileTime kListedTime = 132223104000000000ull; // 2020-01-01 UTC

uint32_t Crc(const std::string& bytes) {
  return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
}

EL_CrcEntry Entry(std::u16string name, const std::string& content,
                  platform::FileTime time = kListedTime) {
  EL_CrcEntry entry;
  entry.name = std::move(name);
  entry.crc = Crc(content);
  entry.size = uint32_t(content.size());
  entry.time_high = uint32_t(time >> 32);
  entry.time_low = uint32_t(time);
  return entry;
}

std::string ListLine(const EL_CrcEntry& e) {
  char line[128];
  snprintf(line, sizeof line, "%08x %u %u %u ", e.crc, e.size, e.time_high, e.time_low);
  return line + WideToUtf8(e.name) + "\r\n";
}

std::vector<std::string> RequestedPaths(const FaultServer& server) {
  std::vector<std::string> paths;
  for (const LoggedRequest& r : server.Requests())
    paths.push_back(r.target);
  return paths;
}

// A game folder and a server folder with the published files.
class CrcCheckTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(site_.path())) << server_.error();
    local_ = game_.path() / "game";
    fs::create_directory(local_);
    base_ = server_.WideUrl("", "files/");
  }

  // Publishes content under name and returns its list entry.
  EL_CrcEntry Publish(const std::string& name, const std::string& content) {
    WriteFile(site_.path() / "files" / name, content);
    return Entry(Utf8ToWide(name), content);
  }
  // A local copy with the given write time.
  void PutLocal(const std::string& name, const std::string& content, platform::FileTime time) {
    WriteFile(local_ / name, content);
    std::error_code ec;
    ASSERT_TRUE(platform::SetFileWriteTime(local_ / name, time, ec));
  }
  bool Check(const EL_CrcTable& table, EL_CrcPatcher& patcher) {
    return CheckAndUpdateFiles(patcher, table, base_, FromPath(local_) + u"/", &messages_);
  }

  TempFolder site_, game_;
  FaultServer server_;
  fs::path local_;
  std::u16string base_;
  EL_MessageList messages_;
};

// Proves that a file is not opened: inotify reports every open of the watched file, by this
// process or any other.
class OpenWatch {
public:
  explicit OpenWatch(const fs::path& file) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch_ = inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { close(fd_); }
  bool Valid() const { return fd_ >= 0 && watch_ >= 0; }
  // Events arrive before the system call that caused them returns, so no wait is needed.
  int Events() {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0)
        return count;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        ++count;
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

private:
  int fd_ = -1;
  int watch_ = -1;
};

TEST_F(CrcCheckTest, AFileOfTheListedSizeAndTimeIsNeitherOpenedNorFetched) {
  // The listed CRC is wrong on purpose: only a file that is never read can pass as up to date.
  EL_CrcEntry entry = Publish("data.bin", "new content 1");
  PutLocal("data.bin", "old content 1", kListedTime);
  ASSERT_EQ(ReadFile(local_ / "data.bin").size(), entry.size);
  entry.crc ^= 1;
  EL_CrcTable table;
  table.Insert(entry);
  OpenWatch watch(local_ / "data.bin");
  ASSERT_TRUE(watch.Valid());

  EL_CrcPatcher patcher;
  EXPECT_TRUE(Check(table, patcher));
  EXPECT_EQ(watch.Events(), 0);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(ReadFile(local_ / "data.bin"), "old content 1");

  // The same watch sees the read once the time differs: the check above was not blind. (The
  // right CRC again, or the fetched file would be refused.)
  entry.time_low += 1;
  entry.crc ^= 1;
  table.Insert(entry);
  EXPECT_TRUE(Check(table, patcher));
  EXPECT_GT(watch.Events(), 0);
  EXPECT_EQ(ReadFile(local_ / "data.bin"), "new content 1");
}

TEST_F(CrcCheckTest, BringsEveryDifferingFileUpToDateAndThenReadsNothing) {
  EL_CrcTable table;
  // Unchanged, by size and time.
  table.Insert(Publish("same.txt", "same"));
  PutLocal("same.txt", "same", kListedTime);
  // Right size, other time, right CRC: confirmed, then given the listed time.
  table.Insert(Publish("touched.txt", "touched"));
  PutLocal("touched.txt", "touched", kListedTime + 10000000);
  // An empty file with another time has the CRC 0 and is confirmed too.
  table.Insert(Publish("empty.log", ""));
  PutLocal("empty.log", "", kListedTime - 1);
  // Right size, other time, wrong CRC.
  table.Insert(Publish("damaged.bin", "new bytes"));
  PutLocal("damaged.bin", "old bytes", kListedTime + 1);
  // Other size, same time.
  table.Insert(Publish("grown.bin", "a longer content"));
  PutLocal("grown.bin", "short", kListedTime);
  // Missing, in a missing folder.
  table.Insert(Publish("maps/plains.map", "plains"));

  EL_CrcPatcher patcher;
  ASSERT_TRUE(Check(table, patcher)) << WideToUtf8(messages_.GetText());
  // Several transfers at once: the requests may come in any order.
  std::vector<std::string> requested = RequestedPaths(server_);
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, (std::vector<std::string>{"/files/damaged.bin", "/files/grown.bin",
                                                 "/files/maps/plains.map"}));
  EXPECT_EQ(patcher.files_to_download, 3u);
  EXPECT_EQ(patcher.total_bytes, 9u + 16u + 6u);
  EXPECT_EQ(patcher.total_bytes_done, patcher.total_bytes);
  for (const EL_CrcEntry& e : table.Entries())
    EXPECT_EQ(Crc(ReadFile(local_ / ToPath(e.name))), e.crc) << WideToUtf8(e.name);
  std::error_code ec;
  EXPECT_EQ(platform::GetFileWriteTime(local_ / "touched.txt", ec), kListedTime);
  EXPECT_EQ(platform::GetFileWriteTime(local_ / "empty.log", ec), kListedTime);

  // The second run fetches nothing and gives the downloaded files their listed time.
  ASSERT_TRUE(Check(table, patcher));
  EXPECT_EQ(server_.Requests().size(), 3u);
  for (const EL_CrcEntry& e : table.Entries())
    EXPECT_EQ(platform::GetFileWriteTime(local_ / ToPath(e.name), ec), kListedTime)
        << WideToUtf8(e.name);
  EXPECT_FALSE(messages_.HasErrors());
}

// 0xFFFFFFFF:FFFFFFFF lies tens of thousands of years ahead. The confirmed file is kept; it gets
// that time only where the file system can hold it exactly, never a clamped or overflowed one.
TEST_F(CrcCheckTest, AListedTimeTheFileSystemCannotHoldIsNotForcedOnTheFile) {
  const platform::FileTime kLargest = ~0ull;
  EL_CrcEntry entry = Entry(u"far.txt", "far", kLargest);
  WriteFile(site_.path() / "files/far.txt", "far");
  PutLocal("far.txt", "far", kListedTime);
  EL_CrcTable table;
  table.Insert(entry);

  EL_CrcPatcher patcher;
  EXPECT_TRUE(Check(table, patcher));
  EXPECT_TRUE(server_.Requests().empty());
  std::error_code ec;
  const std::optional<platform::FileTime> time = platform::GetFileWriteTime(local_ / "far.txt", ec);
  EXPECT_TRUE(time == kListedTime || time == kLargest) << time.value_or(0);
}

TEST_F(CrcCheckTest, NamesOutsideTheGameFolderAreRefusedAndTheRestIsUpdated) {
  EL_CrcTable table;
  table.Insert(Publish("ok.txt", "ok"));
  EL_CrcEntry climbing = Entry(u"../outside.txt", "evil");
  EL_CrcEntry deep_climb = Entry(u"maps/../../outside.txt", "evil");
  EL_CrcEntry absolute = Entry(FromPath(game_.path() / "absolute.txt"), "evil");
  table.Insert(climbing);
  table.Insert(deep_climb);
  table.Insert(absolute);
  table.Insert(Publish("last.txt", "last"));

  EL_CrcPatcher patcher;
  EXPECT_FALSE(Check(table, patcher));
  EXPECT_EQ(ReadFile(local_ / "ok.txt"), "ok");
  EXPECT_EQ(ReadFile(local_ / "last.txt"), "last");
  EXPECT_FALSE(fs::exists(game_.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(game_.path() / "absolute.txt"));
  std::vector<std::string> requested = RequestedPaths(server_);
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, (std::vector<std::string>{"/files/last.txt", "/files/ok.txt"}));
  const std::string text = WideToUtf8(messages_.GetText());
  for (const EL_CrcEntry* e : {&climbing, &deep_climb, &absolute})
    EXPECT_NE(text.find("CRC_NAME_REFUSED"), std::string::npos) << WideToUtf8(e->name);
}

// A refused name first in the list must not keep the game folder from being opened for the
// names after it: an up-to-date file there would pass for missing and be fetched on every run.
TEST_F(CrcCheckTest, ARefusedFirstNameLeavesTheFilesAfterItToTheQuickCheck) {
  EL_CrcTable table;
  table.Insert(Entry(u"../outside.txt", "evil"));
  table.Insert(Publish("same.txt", "same"));
  PutLocal("same.txt", "same", kListedTime);

  EL_CrcPatcher patcher;
  EXPECT_FALSE(Check(table, patcher));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(patcher.files_to_download, 0u);
}

// A set large enough to be scanned on several threads: what each block of the list finds (a
// refused name, a folder that is a link, a missing file, one of another size, a stale temporary
// file in a folder named late in the list) is acted on and reported in the order of the list,
// whichever thread saw it.
TEST_F(CrcCheckTest, ALargeSetIsScannedCompletelyAndReportedInListOrder) {
  constexpr int kFolders = 50, kPerFolder = 100;
  fs::create_directory(game_.path() / "elsewhere");
  fs::create_directory_symlink(game_.path() / "elsewhere", local_ / "linked");
  EL_CrcTable table;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = "part" + std::to_string(f);
    fs::create_directories(local_ / folder);
    for (int i = 0; i < kPerFolder; ++i) {
      const std::string name = folder + "/file" + std::to_string(i);
      const std::string content = "content of " + name;
      if (f == 26 && i == 0)
        table.Insert(Entry(u"../outside.txt", "evil"));
      if (f == 49 && i == 0)
        table.Insert(Entry(u"linked/planted.txt", "evil"));
      if (name == "part30/file50") {
        table.Insert(Publish(name, content)); // missing locally
      } else if (name == "part49/file99") {
        table.Insert(Publish(name, content));
        PutLocal(name, "short", kListedTime);
      } else {
        table.Insert(Entry(Utf8ToWide(name), content));
        PutLocal(name, content, kListedTime);
      }
    }
  }
  const fs::path stale = local_ / "part47" / ".ostrel-0123456789abcdef.tmp";
  WriteFile(stale, "left by a killed run");

  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  EXPECT_FALSE(Check(table, patcher)); // the refused names fail the run
  std::vector<std::string> requested = RequestedPaths(server_);
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, (std::vector<std::string>{"/files/part30/file50", "/files/part49/file99"}));
  EXPECT_EQ(ReadFile(local_ / "part49/file99"), "content of part49/file99");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_empty(game_.path() / "elsewhere"));
  const std::string text = WideToUtf8(messages_.GetText());
  const size_t climbing = text.find("CRC_NAME_REFUSED");
  const size_t linked = text.find("planted.txt");
  ASSERT_NE(climbing, std::string::npos) << text;
  ASSERT_NE(linked, std::string::npos) << text;
  EXPECT_LT(climbing, linked) << text;
  // The share examined only grows, and ends complete.
  std::vector<float> checked;
  for (const auto& c : owner.calls)
    if (c.what == "file")
      checked.push_back(c.a);
  ASSERT_FALSE(checked.empty());
  EXPECT_TRUE(std::is_sorted(checked.begin(), checked.end()));
  EXPECT_EQ(checked.back(), 1.0f);
}

// With one connection the check comes first and the files follow in the order of the list, a
// file that failed its CRC check included.
TEST_F(CrcCheckTest, OneConnectionFetchesInTheOrderOfTheList) {
  EL_CrcTable table;
  table.Insert(Publish("a.bin", "first"));
  table.Insert(Publish("b.bin", "new b"));
  PutLocal("b.bin", "old b", kListedTime + 1);
  table.Insert(Publish("c.bin", "third"));
  EL_CrcPatcher patcher;
  patcher.connections = 1;
  ASSERT_TRUE(Check(table, patcher)) << WideToUtf8(messages_.GetText());
  EXPECT_EQ(RequestedPaths(server_),
            (std::vector<std::string>{"/files/a.bin", "/files/b.bin", "/files/c.bin"}));
  EXPECT_EQ(ReadFile(local_ / "b.bin"), "new b");
  EXPECT_EQ(patcher.total_bytes_done, patcher.total_bytes);
  EXPECT_EQ(patcher.total_bytes, 15u);
}

// Every file of the listed size is read whatever its time says; only those that differ are
// fetched, and the counts say what happened.
TEST_F(CrcCheckTest, VerifyingConfirmsEveryFileByItsCrcAndRepairsTheDamagedOne) {
  EL_CrcTable table;
  table.Insert(Publish("good.bin", "good bytes"));
  PutLocal("good.bin", "good bytes", kListedTime);
  table.Insert(Publish("bad.bin", "true bytes"));
  PutLocal("bad.bin", "evil bytes", kListedTime); // same size and time: the quick check trusts it
  table.Insert(Publish("gone.bin", "gone"));

  EL_CrcPatcher quick;
  ASSERT_TRUE(Check(table, quick));
  EXPECT_EQ(ReadFile(local_ / "bad.bin"), "evil bytes");

  EL_CrcPatcher patcher;
  patcher.verify_all = true;
  ASSERT_TRUE(Check(table, patcher)) << WideToUtf8(messages_.GetText());
  EXPECT_EQ(ReadFile(local_ / "bad.bin"), "true bytes");
  std::error_code ec;
  EXPECT_EQ(platform::GetFileWriteTime(local_ / "bad.bin", ec), kListedTime);
  EXPECT_EQ(patcher.files_confirmed, 2u); // gone.bin came with the quick run
  EXPECT_EQ(patcher.files_repaired, 1u);
  EXPECT_EQ(patcher.files_failed, 0u);
  EXPECT_EQ(RequestedPaths(server_),
            (std::vector<std::string>{"/files/gone.bin", "/files/bad.bin"}));
}

// A local file of the listed size whose CRC-32 was forged to match (four chosen bytes) is taken
// as it stands only without a signed manifest: with the manifest's SHA-256 it is fetched again,
// whether the check was doubtful (other write time) or asked for (verify).
TEST_F(CrcCheckTest, AForgedCrcDoesNotConfirmAFileTheManifestDescribes) {
  const std::string genuine = PatternBytes(5000, 7);
  EL_CrcEntry entry = Publish("game.bin", genuine);
  const std::string forged = WithForgedCrc32(std::string(5000, 'e'), 100, entry.crc);
  ASSERT_EQ(Crc(forged), entry.crc);
  for (const bool verify_all : {false, true}) {
    SCOPED_TRACE(verify_all ? "verify" : "doubtful");
    EL_CrcTable unsigned_table;
    unsigned_table.Insert(entry);
    PutLocal("game.bin", forged, kListedTime + (verify_all ? 0 : 1));
    EL_CrcPatcher without_manifest;
    without_manifest.verify_all = verify_all;
    ASSERT_TRUE(Check(unsigned_table, without_manifest));
    EXPECT_EQ(ReadFile(local_ / "game.bin"), forged) << "a CRC-32 alone cannot tell";

    EL_CrcTable table;
    table.Insert(entry);
    table.SetSha256(0, Sha256Of(genuine));
    PutLocal("game.bin", forged, kListedTime + (verify_all ? 0 : 1));
    EL_CrcPatcher patcher;
    patcher.verify_all = verify_all;
    ASSERT_TRUE(Check(table, patcher)) << WideToUtf8(messages_.GetText());
    EXPECT_EQ(ReadFile(local_ / "game.bin"), genuine);
    EXPECT_EQ(patcher.files_repaired, 1u);
  }
}

// A server that sends other bytes than the list names (here 44 bytes for a listed 7) never gets
// them written: every attempt is refused, the run fails naming the file, the old copy stays.
TEST_F(CrcCheckTest, BytesThatDifferFromTheListNeverReplaceTheFile) {
  WriteFile(site_.path() / "files/liar.bin", std::string(44, 'x'));
  EL_CrcTable table;
  table.Insert(Entry(u"liar.bin", "7 bytes"));
  PutLocal("liar.bin", "old", kListedTime);
  EL_CrcPatcher patcher;
  EXPECT_FALSE(Check(table, patcher));
  EXPECT_EQ(ReadFile(local_ / "liar.bin"), "old");
  EXPECT_EQ(patcher.files_failed, 1u);
  const std::string text = WideToUtf8(messages_.GetText());
  EXPECT_NE(text.find("liar.bin"), std::string::npos) << text;
  EXPECT_EQ(server_.Requests().size(), 3u); // one per attempt
  for (const fs::directory_entry& e : fs::directory_iterator(local_))
    EXPECT_EQ(e.path().filename(), "liar.bin") << "left behind";
}

// One file that cannot be fetched does not keep the others from coming; the run fails and names it.
TEST_F(CrcCheckTest, AFileThatCannotBeFetchedIsNamedAndTheOthersStillCome) {
  EL_CrcTable table;
  table.Insert(Entry(u"missing.bin", "not on the server"));
  table.Insert(Publish("after.bin", "after"));
  EL_CrcPatcher patcher;
  EXPECT_FALSE(Check(table, patcher));
  EXPECT_EQ(ReadFile(local_ / "after.bin"), "after");
  EXPECT_EQ(patcher.files_failed, 1u);
  const std::string text = WideToUtf8(messages_.GetText());
  EXPECT_NE(text.find("FAILED_DOWNLOAD_FILE - " + server_.Url("", "files/missing.bin")),
            std::string::npos)
      << text;
}

TEST_F(CrcCheckTest, AStopDuringTheDownloadsLeavesTheRemainingFilesUntouched) {
  EL_CrcTable table;
  table.Insert(Publish("one.bin", "one new"));
  table.Insert(Publish("two.bin", "two new"));
  table.Insert(Publish("three.bin", "three new"));
  PutLocal("two.bin", "two old", kListedTime + 1);
  PutLocal("three.bin", "three old", kListedTime + 1);
  RecordingOwner owner;
  owner.stop_at_detail = u"two.bin";
  EL_CrcPatcher patcher(&owner);
  patcher.connections = 1;

  EXPECT_FALSE(Check(table, patcher));
  EXPECT_EQ(ReadFile(local_ / "one.bin"), "one new");
  EXPECT_EQ(ReadFile(local_ / "two.bin"), "two old");
  EXPECT_EQ(ReadFile(local_ / "three.bin"), "three old");
  EXPECT_EQ(RequestedPaths(server_), (std::vector<std::string>{"/files/one.bin"}));
  EXPECT_FALSE(messages_.HasErrors()) << WideToUtf8(messages_.GetText());
}

TEST_F(CrcCheckTest, AStopBeforeTheCheckTouchesNothing) {
  EL_CrcTable table;
  table.Insert(Publish("one.bin", "one"));
  RecordingOwner owner;
  owner.stopped = true;
  EL_CrcPatcher patcher(&owner);
  EXPECT_FALSE(Check(table, patcher));
  EXPECT_FALSE(fs::exists(local_ / "one.bin"));
  EXPECT_TRUE(owner.calls.empty());
}

TEST_F(CrcCheckTest, AnEmptyTableIsAnInvalidList) {
  EL_CrcTable table;
  EL_CrcPatcher patcher;
  EXPECT_FALSE(Check(table, patcher));
  EXPECT_EQ(WideToUtf8(messages_.GetText()), "INVALID_CRC_TABLE\r\n");
}

// Two CRC entries of one patch list, as the patch thread runs them: list fetch, check, download.
TEST_F(CrcCheckTest, ProgressOfTwoEntriesStartsEachTotalAtZero) {
  const std::string first = "first file";
  const std::string second(10000, 'x');
  WriteFile(site_.path() / "sets/1.0/crclist",
            "\xEF\xBB\xBF" + ListLine(Entry(u"a.bin", first)) + ListLine(Entry(u"b.bin", "b")));
  WriteFile(site_.path() / "sets/1.0/a.bin", first);
  WriteFile(site_.path() / "sets/1.0/b.bin", "b");
  WriteFile(site_.path() / "sets/2/crclist", ListLine(Entry(u"c.bin", second)));
  WriteFile(site_.path() / "sets/2/c.bin", second);
  PutLocal("b.bin", "b", kListedTime);

  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  EL_PatchEntry one, two;
  one.crcpatch_url = server_.WideUrl("", "sets");
  one.crcversion = u"1.0";
  two.crcpatch_url = server_.WideUrl("", "sets/"); // a trailing separator is not doubled
  two.crcversion = u"2";
  const std::u16string save = FromPath(local_);

  ASSERT_TRUE(ProcessCrcEntry(one, patcher, save, &messages_)) << WideToUtf8(messages_.GetText());
  const size_t first_calls = owner.calls.size();
  ASSERT_TRUE(ProcessCrcEntry(two, patcher, save, &messages_)) << WideToUtf8(messages_.GetText());
  EXPECT_EQ(ReadFile(local_ / "a.bin"), first);
  EXPECT_EQ(ReadFile(local_ / "c.bin"), second);
  EXPECT_EQ(RequestedPaths(server_),
            (std::vector<std::string>{"/sets/1.0/crclist", "/sets/1.0/a.bin", "/sets/2/crclist",
                                      "/sets/2/c.bin"}));

  const std::vector<std::u16string> stages = {u"TORRENT_STATE_DOWNLOADING_METADATA",
                                              u"TORRENT_STATE_CHECKING", u"TORRENT_TOTAL_PROGRESS"};
  std::vector<std::u16string> expected_main = stages;
  expected_main.insert(expected_main.end(), stages.begin(), stages.end());
  EXPECT_EQ(owner.Texts("main"), expected_main);
  EXPECT_EQ(owner.Texts("sub"), (std::vector<std::u16string>{u"", u"TORRENT_STATE_DOWNLOADING", u"",
                                                             u"TORRENT_STATE_DOWNLOADING"}));
  // The check counts examined entries: 1/2, 2/2 for the first list, 1/1 for the second.
  std::vector<float> checked;
  for (const auto& c : owner.calls)
    if (c.what == "file")
      checked.push_back(c.a);
  EXPECT_EQ(checked, (std::vector<float>{0.5f, 1.0f, 1.0f}));

  // Each entry's total fraction rises from 0 to 1; the detail names the file while it comes.
  for (auto [begin, end] : {std::pair<size_t, size_t>{0, first_calls},
                            std::pair<size_t, size_t>{first_calls, owner.calls.size()}}) {
    std::vector<float> totals;
    bool named = false;
    for (size_t i = begin; i < end; ++i) {
      if (owner.calls[i].what == "fractions")
        totals.push_back(owner.calls[i].b);
      if (owner.calls[i].what == "detail" &&
          (owner.calls[i].text == u"a.bin" || owner.calls[i].text == u"c.bin"))
        named = true;
    }
    ASSERT_GE(totals.size(), 2u);
    EXPECT_EQ(totals.front(), 0.0f);
    EXPECT_EQ(totals.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    EXPECT_TRUE(named);
  }
  EXPECT_EQ(owner.calls.back().what, "post");
}

// A crowd of launchers meets a busy server: the list and the file are each answered 503 once,
// and the progress line says why nothing moves until the server's second is over.
TEST_F(CrcCheckTest, ABusyServerIsWaitedForAndTheProgressSaysSo) {
  const std::string content = "busy file";
  WriteFile(site_.path() / "sets/1/crclist", ListLine(Entry(u"a.bin", content)));
  WriteFile(site_.path() / "sets/1/a.bin", content);
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  EL_PatchEntry entry;
  entry.crcpatch_url = server_.WideUrl("status=503,retryafter=1,times=1", "sets");
  entry.crcversion = u"1";
  ASSERT_TRUE(ProcessCrcEntry(entry, patcher, FromPath(local_), &messages_))
      << WideToUtf8(messages_.GetText());
  EXPECT_EQ(ReadFile(local_ / "a.bin"), content);
  EXPECT_EQ(server_.Requests().size(), 4u);

  // The busy line while the list waits (before the check starts) and while the file waits
  // (before the file is named), each time followed by what comes next.
  const std::u16string busy = u"The server is busy; trying again in 1 s";
  std::vector<std::u16string> seen;
  for (const auto& c : owner.calls) {
    const std::u16string text = c.what == "main" ? c.text : c.what == "detail" ? c.text : u"-";
    if (text != u"-" && (seen.empty() || seen.back() != text))
      seen.push_back(text);
  }
  auto at = [&](const std::u16string& text, size_t from) {
    return size_t(std::find(seen.begin() + std::ptrdiff_t(from), seen.end(), text) - seen.begin());
  };
  const size_t metadata = at(u"TORRENT_STATE_DOWNLOADING_METADATA", 0);
  const size_t list_busy = at(busy, metadata);
  const size_t checking = at(u"TORRENT_STATE_CHECKING", list_busy);
  const size_t file_busy = at(busy, checking);
  const size_t named = at(u"a.bin", file_busy);
  EXPECT_LT(named, seen.size()) << "busy during the list: " << list_busy << ", check: " << checking
                                << ", busy during the file: " << file_busy;
}

TEST_F(CrcCheckTest, AListThatCannotBeFetchedFailsTheEntry) {
  EL_PatchEntry entry;
  entry.crcpatch_url = server_.WideUrl("", "nowhere");
  entry.crcversion = u"1";
  RecordingOwner owner;
  EL_CrcPatcher patcher(&owner);
  EXPECT_FALSE(ProcessCrcEntry(entry, patcher, FromPath(local_), &messages_));
  EXPECT_TRUE(messages_.HasErrors());
  EXPECT_EQ(RequestedPaths(server_), (std::vector<std::string>{"/nowhere/1/crclist"}));
}

} // namespace
