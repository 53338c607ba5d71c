// ostrel-publish crclist, run as the publisher runs it (a child process), and the launcher's
// check against what it published.
#include "tools/publish_crclist.h"

#include "base/sha256.h"
#include "base/text.h"
#include "delta/chunk_index.h"
#include "integration/servers.h"
#include "patch/crc_check.h"
#include "platform/platform.h"
#include "tools/publish_copy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <zlib.h>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

// OSTREL_BINARY_DIR comes from the build, so the test runs the tool just built rather than one
// found on PATH.
const std::string kProgram = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-publish";

// zlib's CRC-32 with a zero start value, the value the list and the copy description both carry.
uint32_t Crc(const std::string& bytes) {
  return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
}

struct PublishRun {
  // Stays -1 when the child cannot be started or does not exit within the wait.
  int status = -1;
  std::string out, err;
};

PublishRun Publish(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path err_file = scratch / "stderr.txt";
  // Removed first so that a run whose standard error is not written cannot report the errors of an
  // earlier run.
  fs::remove(err_file);
  ChildProcess child;
  PublishRun run;
  if (!child.Start(argv, err_file, true))
    return run;
  // Standard output is gathered line by line until ReadLine returns nothing, either at the end of
  // output or after 30 s without a line; each line gets its newline back.
  while (auto line = child.ReadLine(std::chrono::seconds(30)))
    run.out += *line + "\n";
  // A child that is still running after 30 s is reported with status -1.
  run.status = child.Wait(std::chrono::seconds(30)).value_or(-1);
  run.err = ReadFile(err_file);
  return run;
}

// A game folder as a publisher has it, with write times of its own.
class PublishTest : public testing::Test {
protected:
  // Four files with different write times, an empty file, a name with a two-byte UTF-8 letter and
  // a file of 70000 bytes, so time copying, sorting and sizes can all be checked.
  void SetUp() override {
    game_ = scratch_.path() / "game";
    site_ = scratch_.path() / "site";
    Put("skyward.sh", "#!/bin/sh\necho skyward\n", 132223104001234567ull);
    Put("data/empty.log", "", 132223104000000000ull);
    Put("data/maps/carte_premi\xC3\xA8re.txt", "carte", 132500000000000001ull);
    Put("data/settings.ini", PatternBytes(70000, 3), 131000000000000000ull);
  }
  // Records each file in files_ with its content and time, so later checks compare against what
  // was written.
  void Put(const std::string& name, const std::string& content, platform::FileTime time) {
    WriteFile(game_ / name, content);
    std::error_code ec;
    ASSERT_TRUE(platform::SetFileWriteTime(game_ / name, time, ec));
    files_.push_back({name, content, time});
  }

  struct File {
    std::string name, content;
    platform::FileTime time;
  };
  TempFolder scratch_;
  fs::path game_, site_;
  std::vector<File> files_;
};

TEST_F(PublishTest, CopiesEveryFileWithItsTimeAndListsItAsTheLauncherReadsIt) {
  PublishRun run = Publish({"crclist", game_.string(), site_.string(), "1.0.0"}, scratch_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  size_t bytes = 0;
  // The summary totals every file's content size: with these four files, 0 + 5 + 70000 + the
  // script's length.
  for (const File& f : files_)
    bytes += f.content.size();
  EXPECT_NE(run.out.find("4 files, " + std::to_string(bytes) + " bytes"), std::string::npos)
      << run.out;

  const std::string list = ReadFile(site_ / "1.0.0/crclist");
  // The list begins with the UTF-8 byte order mark.
  ASSERT_EQ(list.substr(0, 3), "\xEF\xBB\xBF");
  EL_CrcTable table;
  ParseCrcList(list, table);
  std::vector<std::u16string> names;
  for (const EL_CrcEntry& e : table.Entries())
    names.push_back(e.name);
  // The expected names are in ascending byte order, so the two top-level entries follow the data/
  // entries.
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"data/empty.log", u"data/maps/carte_premi\u00E8re.txt",
                                         u"data/settings.ini", u"skyward.sh"}));
  std::error_code ec;
  for (const File& f : files_) {
    const EL_CrcEntry* e = table.Find(Utf8ToWide(f.name));
    ASSERT_NE(e, nullptr) << f.name;
    EXPECT_EQ(e->crc, Crc(f.content)) << f.name;
    EXPECT_EQ(e->size, f.content.size()) << f.name;
    // A list line carries the 64-bit write time as two 32-bit halves, which are joined again here
    // as high shifted by 32 OR low.
    EXPECT_EQ((uint64_t(e->time_high) << 32) | e->time_low, f.time) << f.name;
    EXPECT_EQ(ReadFile(site_ / "1.0.0" / f.name), f.content) << f.name;
    // The published copy also keeps the source's write time on disk.
    EXPECT_EQ(platform::GetFileWriteTime(site_ / "1.0.0" / f.name, ec), f.time) << f.name;
  }
}

// The launcher installs from what was published, then finds the folder up to date without
// fetching or reading a file again.
TEST_F(PublishTest, ALauncherInstallsThePublishedSetAndThenFetchesNothing) {
  ASSERT_EQ(Publish({"crclist", game_.string(), site_.string(), "2"}, scratch_.path()).status, 0);
  FaultServer server;
  ASSERT_TRUE(server.Start(site_)) << server.error();
  EL_PatchEntry entry;
  // The server serves the site folder, so the entry points the launcher at what was just
  // published.
  entry.crcpatch_url = server.WideUrl("", "");
  entry.crcversion = u"2";
  const fs::path install = scratch_.path() / "install";
  fs::create_directory(install);
  EL_MessageList messages;
  EL_CrcPatcher patcher;

  ASSERT_TRUE(ProcessCrcEntry(entry, patcher, FromPath(install), &messages))
      << WideToUtf8(messages.GetText());
  for (const File& f : files_)
    EXPECT_EQ(ReadFile(install / f.name), f.content) << f.name;
  const size_t first_run = server.Requests().size();
  // One request for the list plus one for each of the four files.
  EXPECT_EQ(first_run, 1 + files_.size());

  ASSERT_TRUE(ProcessCrcEntry(entry, patcher, FromPath(install), &messages));
  EXPECT_EQ(server.Requests().size(), first_run + 1); // the list only
  std::error_code ec;
  // The install carries the published write times, so the second pass could match the files
  // without fetching them.
  for (const File& f : files_)
    EXPECT_EQ(platform::GetFileWriteTime(install / f.name, ec), f.time) << f.name;
}

// A readable test name from a case's description.
std::string CaseName(const char* what) {
  // gtest accepts only letters, digits and underscores in parameter names, so everything else
  // becomes '_'; for example "blank in a name" becomes blank_in_a_name.
  std::string name;
  for (const char* p = what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// A case adds at most one bad file, runs the tool with args, and expects the exit status and a
// piece of the message on standard error.
struct RefusalCase {
  const char* what;
  std::string bad_name; // a file to add to the game folder, or empty
  // "GAME" and "SITE" are placeholders, replaced at run time because the folders exist only after
  // SetUp.
  std::vector<std::string> args;
  // 1 for a problem with the folders or names, 2 for a problem with the command line, as the cases
  // below use them.
  int status;
  std::string message;
};

// The case's description in test listings, instead of the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.what;
}

class PublishRefusalTest : public PublishTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PublishRefusalTest, RefusesWithAMessageAndPublishesNothing) {
  const RefusalCase& c = GetParam();
  // The bad file is added alongside the four good files from SetUp, so the refusal comes from that
  // one name.
  if (!c.bad_name.empty())
    WriteFile(game_ / c.bad_name, "x");
  std::vector<std::string> args;
  for (const std::string& a : c.args)
    args.push_back(a == "GAME" ? game_.string() : a == "SITE" ? site_.string() : a);
  PublishRun run = Publish(args, scratch_.path());
  EXPECT_EQ(run.status, c.status) << c.what;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
  // Every case that publishes uses version 1, so the absence of that folder shows nothing was
  // written.
  EXPECT_FALSE(fs::exists(site_ / "1")) << c.what;
  EXPECT_TRUE(run.out.empty()) << c.what << ": " << run.out;
}

// 200 + 1 + 200 + 1 + 120 = 522 bytes, over the 511 limit, while each path part stays short enough
// for the file to be created.
const std::string kLongName =
    std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(120, 'c');

INSTANTIATE_TEST_SUITE_P(
    Refusals, PublishRefusalTest,
    testing::Values(
        RefusalCase{"blank in a name",
                    "data/my map.txt",
                    {"crclist", "GAME", "SITE", "1"},
                    1,
                    "white space"},
        RefusalCase{"name over 511 bytes",
                    kLongName,
                    {"crclist", "GAME", "SITE", "1"},
                    1,
                    "longer than 511"},
        RefusalCase{
            "backslash in a name", "a\\b", {"crclist", "GAME", "SITE", "1"}, 1, "backslash"},
        // The launcher reads "a:" at the start as a drive and refuses the whole set.
        RefusalCase{"a name the launcher reads as a drive",
                    "c:map.txt",
                    {"crclist", "GAME", "SITE", "1"},
                    1,
                    "the launcher would refuse"},
        RefusalCase{"a game file named like the list",
                    "crclist",
                    {"crclist", "GAME", "SITE", "1"},
                    1,
                    "crclist"},
        RefusalCase{"a game file named like the signed statement",
                    "manifest",
                    {"crclist", "GAME", "SITE", "1"},
                    1,
                    "manifest"},
        RefusalCase{"a game file in the folder of chunk indexes",
                    "chunks/notes.txt",
                    {"crclist", "GAME", "SITE", "1"},
                    1,
                    "the folder chunks at the top"},
        RefusalCase{"a game file named like the folder of chunk indexes",
                    "chunks",
                    {"crclist", "GAME", "SITE", "1"},
                    1,
                    "the folder chunks at the top"},
        RefusalCase{"a threshold that is not a byte count",
                    "",
                    {"crclist", "GAME", "SITE", "1", "--chunk-threshold", "16MB"},
                    2,
                    "--chunk-threshold"},
        RefusalCase{"a threshold without its value",
                    "",
                    {"crclist", "GAME", "SITE", "1", "--chunk-threshold"},
                    2,
                    "--chunk-threshold"},
        RefusalCase{"missing game folder",
                    "",
                    {"crclist", "/nonexistent/game", "SITE", "1"},
                    1,
                    "does not exist"},
        RefusalCase{"output inside the game folder",
                    "",
                    {"crclist", "GAME", "GAME", "1"},
                    1,
                    "inside the game folder"},
        RefusalCase{"too few arguments", "", {"crclist", "GAME", "SITE"}, 2, "usage:"},
        RefusalCase{"no command", "", {}, 2, "usage:"},
        RefusalCase{"unknown command", "", {"sign", "GAME"}, 2, "usage:"},
        RefusalCase{"version that climbs", "", {"crclist", "GAME", "SITE", ".."}, 2, "VERSION"}),
    [](const auto& info) { return CaseName(info.param.what); });

// A file at the threshold gets a chunk index named by its SHA-256; one a byte below does not, and
// files of one content share one index. Publishing again gives the very same bytes.
TEST_F(PublishTest, WritesAChunkIndexForEachFileAtTheThreshold) {
  // settings-copy.ini repeats settings.ini's content, so the two share one index; below.bin is one
  // byte under the threshold; chunks.txt shows that only the exact top-level name chunks is
  // reserved.
  const std::string at = PatternBytes(70000, 3); // data/settings.ini has this content already
  Put("data/settings-copy.ini", at, 131000000000000000ull);
  Put("data/below.bin", PatternBytes(69999, 5), 131000000000000000ull);
  Put("chunks.txt", "not the folder", 131000000000000000ull);
  // Published twice under different versions, so the outputs can be compared byte for byte
  // afterwards.
  for (const char* version : {"1", "2"}) {
    PublishRun run =
        Publish({"crclist", game_.string(), site_.string(), version, "--chunk-threshold", "70000"},
                scratch_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::error_code ec;
    const fs::path chunks = site_ / version / "chunks";
    // Exactly one index exists, named by the hex SHA-256 of the shared content.
    EXPECT_EQ(NamesIn(chunks), std::set<std::string>{Sha256Hex(Sha256Of(at))});
    const std::string index = ReadFile(chunks / Sha256Hex(Sha256Of(at)));
    EXPECT_NE(run.out.find("Wrote 1 chunk indexes, " + std::to_string(index.size()) + " bytes"),
              std::string::npos)
        << run.out;
    EL_ChunkIndex read;
    ASSERT_EQ(ReadChunkIndex({reinterpret_cast<const uint8_t*>(index.data()), index.size()}, read),
              EL_ChunkIndexError::None);
    EXPECT_EQ(read.header.file_size, at.size());
  }
  // Publishing the same folder twice must give identical index and list bytes.
  EXPECT_EQ(ReadFile(site_ / "1/chunks" / Sha256Hex(Sha256Of(at))),
            ReadFile(site_ / "2/chunks" / Sha256Hex(Sha256Of(at))));
  EXPECT_EQ(ReadFile(site_ / "1/crclist"), ReadFile(site_ / "2/crclist"));
}

// Another program still writing a game file: the set is not published with a copy that mixes
// its old and new bytes, and nothing of the version stays behind.
TEST_F(PublishTest, AFileChangedWhileItIsReadPublishesNothing) {
  // Here PublishCrcList runs inside the test process, so the hook can reach it directly; it
  // appends to settings.ini right as that file is read.
  SetPublishReadHookForTesting([](const fs::path& source) {
    if (source.filename() == "settings.ini")
      WriteFile(source, ReadFile(source) + "appended");
  });
  PublishSummary summary;
  std::ostringstream errors;
  EXPECT_FALSE(PublishCrcList(game_, site_, "1", PublishOptions(), summary, errors));
  // Reset before the checks, so a failing expectation cannot leave the hook in place for other
  // tests.
  SetPublishReadHookForTesting(nullptr);
  EXPECT_NE(errors.str().find("settings.ini: changed while it was read"), std::string::npos)
      << errors.str();
  EXPECT_FALSE(fs::exists(site_ / "1"));
}

// Accepted: decimal digits with an optional upper-case K, M or G that multiplies by 2^10, 2^20 or
// 2^30. 17179869183 is 2^34 - 1, so with G it stays below 2^64, while 17179869184G is exactly 2^64
// and is refused, like one more than the largest 64-bit value.
TEST(CrcListOptions, ByteCounts) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"70000", 70000},
      {"1K", 1024},
      {"16M", 16u << 20},
      {"3G", uint64_t(3) << 30},
      {"18446744073709551615", ~uint64_t(0)},
      {"17179869183G", uint64_t(17179869183) << 30},
      {"17179869184G", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"16MB", std::nullopt},
      {"16m", std::nullopt},
      {"-1", std::nullopt},
      {"1.5M", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, count] : cases)
    EXPECT_EQ(ParseByteCount(text), count) << text;
}

// Allowed: 511 bytes, and crclist, chunks or a colon below the top level; refused: 512 bytes, tab,
// CR, a byte that cannot occur in UTF-8, backslash, an empty name, a letter and a colon at the
// start, and the reserved top-level names.
TEST(CrcListNames, WhatAListCanCarry) {
  EXPECT_EQ(CrcListNameProblem("data/maps/x.map"), std::nullopt);
  EXPECT_EQ(CrcListNameProblem(std::string(511, 'x')), std::nullopt);
  EXPECT_EQ(CrcListNameProblem("sub/crclist"), std::nullopt);
  EXPECT_EQ(CrcListNameProblem("sub/chunks/x"), std::nullopt);
  EXPECT_EQ(CrcListNameProblem("chunksx/y"), std::nullopt);
  EXPECT_EQ(CrcListNameProblem("maps/c:x"), std::nullopt); // a drive only at the start
  for (std::string bad : {std::string(512, 'x'), std::string("tab\there"), std::string("cr\r"),
                          std::string("bad\xFF"), std::string("a\\b"), std::string("crclist"),
                          std::string(), std::string("Z:x"), std::string("a:b"),
                          std::string("manifest"), std::string("chunks"), std::string("chunks/x")})
    EXPECT_NE(CrcListNameProblem(bad), std::nullopt) << bad;
}

TEST(CrcListNames, LinesSplitTheTimeIntoItsHalves) {
  // A line is the CRC as eight lower-case hex digits, the size, the high and low halves of the
  // time (5 and 7 here) and the name, ending in CR LF.
  EXPECT_EQ(CrcListLine(0xCBF43926, 9, 0x0000000500000007ull, "a/b"), "cbf43926 9 5 7 a/b\r\n");
}

// What a new release costs a player of the previous one, as crclist --previous prints it.
class ReleaseCostTest : public testing::Test {
protected:
  // 1048576 bytes.
  static constexpr size_t kMiB = 1 << 20;

  // Publishes game_ as version, with a small threshold so files of a few MiB get indexes.
  PublishRun PublishVersion(const std::string& version, const std::string& previous = "") {
    // A 64K threshold is 65536 bytes, so files of a MiB or more get indexes.
    std::vector<std::string> args = {"crclist", game_.string(),      site_.string(),
                                     version,   "--chunk-threshold", "64K"};
    if (!previous.empty())
      args.insert(args.end(), {"--previous", previous});
    return Publish(args, scratch_.path());
  }

  struct Cost {
    uint64_t fetched = 0, changed = 0;
    std::map<std::string, std::pair<uint64_t, uint64_t>> files; // name: size, fetched
  };
  // Reads the totals line and every per-file line from the tool's output; when the totals line is
  // missing the expectation fails and both totals stay 0.
  static Cost CostIn(const std::string& out) {
    Cost cost;
    std::smatch match;
    const std::regex total("A player of \\S+ fetches (\\d+) bytes of the (\\d+) bytes");
    EXPECT_TRUE(std::regex_search(out, match, total)) << out;
    if (!match.empty()) {
      cost.fetched = std::stoull(match[1]);
      cost.changed = std::stoull(match[2]);
    }
    // Per-file lines start on a new line with two spaces and give the name, the new size and the
    // bytes fetched.
    const std::regex file("\n  (\\S+): (\\d+) bytes, fetches (\\d+) bytes");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), file); it != std::sregex_iterator();
         ++it)
      cost.files[(*it)[1]] = {std::stoull((*it)[2]), std::stoull((*it)[3])};
    return cost;
  }

  TempFolder scratch_;
  fs::path game_ = scratch_.path() / "game";
  fs::path site_ = scratch_.path() / "site";
};

// Inverts each byte in [offset, offset + length) for every offset; the caller must keep each range
// inside the string, as 4000000 + 1000 stays below 4 MiB (4194304).
std::string Overwritten(std::string bytes, const std::vector<size_t>& offsets, size_t length) {
  for (size_t offset : offsets)
    for (size_t i = 0; i < length; ++i)
      bytes[offset + i] = char(~bytes[offset + i]);
  return bytes;
}

// A player fetches the chunks an edit touched and the index's table, and nothing else; a file
// that did not change costs nothing.
TEST_F(ReleaseCostTest, AChangedBigFileCostsTheChunksAroundItsChanges) {
  const std::string old = PatternBytes(4 * kMiB, 11);
  const struct {
    const char* what;
    std::string now;
    // 4000 for four overwrites of 1000 bytes each, 5000 for the inserted front, and 0 for a cut
    // that adds no new bytes but still disturbs the chunks around it.
    uint64_t changed; // bytes of the new file a player cannot have
  } cases[] = {
      {"scattered overwrites", Overwritten(old, {100000, 1500000, 2900000, 4000000}, 1000), 4000},
      {"data inserted at the front", PatternBytes(5000, 12) + old, 5000},
      {"data cut from the middle", old.substr(0, 2 * kMiB) + old.substr(2 * kMiB + 30000), 0},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty game and site, so versions 1 and 2 can be published again.
    fs::remove_all(game_);
    fs::remove_all(site_);
    WriteFile(game_ / "data/world.pak", old);
    WriteFile(game_ / "readme.txt", "same in both");
    ASSERT_EQ(PublishVersion("1").status, 0) << c.what;
    WriteFile(game_ / "data/world.pak", c.now);
    const PublishRun run = PublishVersion("2", "1");
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_NE(run.out.find("Against 1: 1 files unchanged, 0 new or changed files fetched whole "
                           "(0 bytes), 1 changed big files fetched in part"),
              std::string::npos)
        << c.what << ": " << run.out;
    const Cost cost = CostIn(run.out);
    EXPECT_EQ(cost.changed, c.now.size()) << c.what;
    ASSERT_EQ(cost.files.count("data/world.pak"), 1u) << c.what << ": " << run.out;
    EXPECT_EQ(cost.files.at("data/world.pak").first, c.now.size()) << c.what;
    EXPECT_EQ(cost.files.at("data/world.pak").second, cost.fetched) << c.what;
    // A player fetches at least the changed bytes plus the index header.
    EXPECT_GE(cost.fetched, c.changed + kChunkIndexHeaderSize) << c.what;
    // For a file of about 4 MiB the cost must stay under about 1 MiB.
    EXPECT_LT(cost.fetched, c.now.size() / 4) << c.what << ": " << run.out;
  }

  // Version 3 republishes the last case's folder unchanged, so both files count as unchanged.
  const PublishRun again = PublishVersion("3", "2");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Against 2: 2 files unchanged, 0 new or changed files fetched whole "
                           "(0 bytes), 0 changed big files"),
            std::string::npos)
      << again.out;
  const Cost nothing = CostIn(again.out);
  EXPECT_EQ(nothing.fetched, 0u);
  EXPECT_EQ(nothing.changed, 0u);
  EXPECT_TRUE(nothing.files.empty()) << again.out;
}

// A player has every chunk of the previous release, whichever file held it. New files, files
// below the threshold and files that had no index before come whole.
TEST_F(ReleaseCostTest, DataMovedBetweenFilesIsReusedAndTheRestComesWhole) {
  const std::string maps = PatternBytes(2 * kMiB, 21), sounds = PatternBytes(2 * kMiB, 22);
  WriteFile(game_ / "maps.pak", maps);
  WriteFile(game_ / "sounds.pak", sounds);
  WriteFile(game_ / "small.cfg", "volume=3\n");
  WriteFile(game_ / "grows.bin", "was small");
  ASSERT_EQ(PublishVersion("1").status, 0);

  // Half of the maps move to the end of the sounds.
  WriteFile(game_ / "maps.pak", maps.substr(0, kMiB));
  WriteFile(game_ / "sounds.pak", sounds + maps.substr(kMiB));
  WriteFile(game_ / "small.cfg", "volume=4\n");
  const std::string grows = PatternBytes(kMiB, 23), added = PatternBytes(kMiB, 24);
  WriteFile(game_ / "grows.bin", grows);
  WriteFile(game_ / "added.bin", added);
  const PublishRun run = PublishVersion("2", "1");
  ASSERT_EQ(run.status, 0) << run.err;

  // small.cfg (9 bytes, below the threshold), grows.bin (9 bytes before, with no index) and the
  // new added.bin all come whole.
  const uint64_t whole = 9 + grows.size() + added.size();
  EXPECT_NE(run.out.find("Against 1: 0 files unchanged, 3 new or changed files fetched whole (" +
                         std::to_string(whole) + " bytes), 2 changed big files fetched in part"),
            std::string::npos)
      << run.out;
  const Cost cost = CostIn(run.out);
  ASSERT_EQ(cost.files.size(), 2u) << run.out;
  const uint64_t sounds_size = sounds.size() + kMiB;
  EXPECT_EQ(cost.files.at("sounds.pak").first, sounds_size);
  EXPECT_LT(cost.files.at("sounds.pak").second, kMiB / 2) << run.out;
  EXPECT_LT(cost.files.at("maps.pak").second, kMiB / 4) << run.out;
  // The changed total is the three whole files plus the new maps.pak (1 MiB) and sounds.pak (3
  // MiB).
  EXPECT_EQ(cost.changed, whole + kMiB + sounds_size);
  EXPECT_EQ(cost.fetched,
            whole + cost.files.at("maps.pak").second + cost.files.at("sounds.pak").second);
}

// Random bytes defeat chunking whatever the update; text and structured data do not. The warning
// does not need a previous release.
TEST_F(ReleaseCostTest, WarnsOfABigFileThatLooksCompressedAsAWhole) {
  std::string text;
  for (int line = 0; text.size() < kMiB; ++line)
    text += "npc " + std::to_string(line) + " says: the bridge is out, take the ferry\n";
  std::string records;
  // Each record is a 4-byte counter, "tile" and one byte of n % 5, so 9 bytes with a repeating
  // layout.
  for (uint32_t n = 0; records.size() < kMiB; ++n)
    records += std::string(reinterpret_cast<const char*>(&n), 4) + "tile" + char(n % 5);
  WriteFile(game_ / "data/pack.bin", PatternBytes(kMiB, 31));
  WriteFile(game_ / "data/dialog.txt", text);
  WriteFile(game_ / "data/tiles.dat", records);
  // 60000 bytes is below the 64K threshold, so no warning is expected for it.
  WriteFile(game_ / "data/small.bin", PatternBytes(60000, 32)); // below the threshold

  const PublishRun run = PublishVersion("1");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: data/pack.bin looks compressed or encrypted as a whole: a "
                         "small change to its content changes most of its bytes, and players "
                         "fetch it whole."),
            std::string::npos)
      << run.err;
  for (const char* quiet : {"dialog.txt", "tiles.dat", "small.bin"})
    EXPECT_EQ(run.err.find(quiet), std::string::npos) << quiet << ": " << run.err;
  // Without --previous no comparison is printed.
  EXPECT_EQ(run.out.find("Against"), std::string::npos) << run.out;
}

// A previous release that cannot be read is refused before the new one is written.
TEST_F(ReleaseCostTest, AWrongPreviousReleasePublishesNothing) {
  WriteFile(game_ / "data/world.pak", PatternBytes(kMiB, 41));
  ASSERT_EQ(PublishVersion("1").status, 0);
  // Version 1 has one file above the threshold, so the chunks folder holds exactly one index.
  const fs::path first_index = *fs::directory_iterator(site_ / "1/chunks");

  const struct {
    const char* what;
    std::string previous;
    std::function<void()> damage;
    int status;
    std::string message;
  } cases[] = {
      {"never published", "0", [] {}, 1, "site/0: no such release"},
      {"a folder without a list", "empty", [&] { fs::create_directories(site_ / "empty"); }, 1,
       "site/empty/crclist"},
      {"a damaged index", "1",
       [&] {
         // The flipped byte stays for the cases after this one; those name other previous
         // versions, so they never read this index.
         std::string bytes = ReadFile(first_index);
         bytes[100] ^= 1;
         WriteFile(first_index, bytes);
       },
       1, first_index.filename().string() + ": "},
      {"a name that climbs", "..", [] {}, 2, "--previous"},
      {"the new version itself", "2", [] {}, 2, "--previous"},
  };
  for (const auto& c : cases) {
    // Each case damages the site before publishing, so the refusal comes from what is already on
    // disk.
    c.damage();
    const PublishRun run = PublishVersion("2", c.previous);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    // Version 2 must not exist after any of the refusals.
    EXPECT_FALSE(fs::exists(site_ / "2")) << c.what;
    EXPECT_TRUE(run.out.empty()) << c.what << ": " << run.out;
  }
}

} // namespace
