// ostrel-patch end to end: the real program against nginx (or our fault server) on 127.0.0.1,
// serving a file set made by the real ostrel-publish, with the program's own appended resources
// (shipped locale) and a loose settings file in the launcher's folder.
#include "integration/servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

using OstrelPatchTest = PatchProgramTest;

const std::map<std::string, std::string> kGame = {
    {"data/a.bin", PatternBytes(200000, 1)},
    {"data/b.bin", PatternBytes(3000, 2)},
    {"maps/carte-\xc3\xa9t\xc3\xa9-\xe5\x9c\xb0\xe5\x9b\xbe.txt", "non-ASCII name"},
    // Two folders that a fresh install has to make for one file.
    {"sounds/voice/hello.bin", PatternBytes(500, 3)},
    {"empty.dat", ""},
    {"readme.txt", "top level"},
};

TEST_F(OstrelPatchTest, AFreshInstallFetchesEveryFileAndASecondRunFetchesNothing) {
  PublishGame(kGame);
  ServeWithNginx();

  const Outcome first = Patch();

  ASSERT_EQ(first.status, 0) << first.output;
  ExpectInstalled(kGame);
  // Not a terminal: one line per fetched file, then the localized end state.
  for (const auto& [name, content] : kGame)
    EXPECT_NE(first.output.find("fetched " + name + "\n"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find(ShippedText("TORRENT_STATE_FINISHED")), std::string::npos);
  std::vector<std::string> requests = NewRequests(2 + kGame.size());
  EXPECT_EQ(requests.size(), 2 + kGame.size());

  const Outcome second = Patch({"--quiet"});

  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, "") << "--quiet prints errors only";
  EXPECT_EQ(NewRequests(2), (std::vector<std::string>{"/config.xml", "/sets/1/crclist"}));
  ExpectInstalled(kGame);
}

TEST_F(OstrelPatchTest, OnATerminalProgressIsOneLineRewrittenInPlace) {
  PublishGame({{"data/a.bin", PatternBytes(100000, 5)}, {"b.txt", "b"}});
  ServeWithNginx();
  // script(1) runs the program on a pseudo terminal and copies what it shows into a file.
  const fs::path typescript = work_.path() / "typescript";
  const std::string command = "'" + kPatchProgram + "' --dir '" + launcher_.string() + "'";
  ASSERT_EQ(RunProgram({"/usr/bin/script", "-q", "-e", "-c", command, typescript.string()}), 0);

  const std::string shown = ReadFile(typescript);
  // The status line is ended before the summary, so the summary starts a line of its own.
  const size_t summary = shown.find("\n" + ShippedText("TORRENT_STATE_FINISHED"));
  ASSERT_NE(summary, std::string::npos) << shown;
  std::string before = shown.substr(0, summary);
  if (before.ends_with('\r'))
    before.pop_back(); // the terminal's own CR before a LF
  const std::string status_line = before.substr(before.rfind('\n') + 1);
  // Every status went to that one line, written over the one before it. The screen takes the
  // latest progress whenever it is free to draw, so which states in between it shows depends on
  // the pace of the parallel transfers; the last one is always shown: the whole set, no file.
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_GE(count(status_line, "\x1b[K"), 1u) << shown;
  EXPECT_EQ(count(status_line, "\x1b[K"), count(shown, "\x1b[K")) << shown;
  EXPECT_TRUE(status_line.ends_with("\r" + ShippedText("TORRENT_TOTAL_PROGRESS") + " 100%\x1b[K"))
      << status_line;
  EXPECT_EQ(shown.find("fetched "), std::string::npos) << "no line per file on a terminal";
}

TEST_F(OstrelPatchTest, AFileChangedWithoutChangingItsSizeIsFetchedAgain) {
  PublishGame(kGame);
  ServeWithNginx();
  ASSERT_EQ(Patch().status, 0);
  NewRequests(2 + kGame.size());

  std::map<std::string, std::string> changed = kGame;
  changed["data/b.bin"] = PatternBytes(3000, 99);
  ASSERT_EQ(changed["data/b.bin"].size(), kGame.at("data/b.bin").size());
  PublishGame(changed, "2");
  WriteRemoteConfig(nginx_.Url("sets"), "2");

  const Outcome run = Patch();

  ASSERT_EQ(run.status, 0) << run.output;
  ExpectInstalled(changed);
  EXPECT_EQ(NewRequests(3),
            (std::vector<std::string>{"/config.xml", "/sets/2/crclist", "/sets/2/data/b.bin"}));
}

TEST_F(OstrelPatchTest, ABrokenTransferIsResumedWhereItBroke) {
  const std::map<std::string, std::string> game = {{"data/big.bin", PatternBytes(300000, 7)}};
  PublishGame(game);
  FaultServer server;
  ASSERT_TRUE(server.Start(site_.path())) << server.error();
  // Every URL below the fault prefix breaks after 100000 bytes of its first reply.
  WriteRemoteConfig(server.Url("cut=100000,times=1", "sets"));
  WriteSettings(server.Url("", "config.xml"));

  const Outcome run = Patch();

  ASSERT_EQ(run.status, 0) << run.output;
  ExpectInstalled(game);
  std::vector<LoggedRequest> file_requests;
  for (const LoggedRequest& request : server.Requests())
    if (request.target.find("big.bin") != std::string::npos)
      file_requests.push_back(request);
  ASSERT_EQ(file_requests.size(), 2u);
  EXPECT_FALSE(file_requests[0].Header("Range"));
  EXPECT_EQ(file_requests[1].Header("Range").value_or(""), "bytes=100000-");
}

TEST_F(OstrelPatchTest, ACrcListNameThatClimbsOutIsRefusedAndNothingIsWrittenOutside) {
  ServeWithNginx();
  WriteFile(site_.path() / "sets/1/good.txt", "good");
  WriteFile(site_.path() / "sets/evil.txt", "evil");
  WriteFile(site_.path() / "evil.txt", "evil");
  const std::string outside = (install_.path() / "absolute.txt").string();
  WriteFile(site_.path() / ("sets/1/" + outside), "absolute");
  // CRC-32 and size of each content, any time; names as a hostile list would write them.
  WriteFile(site_.path() / "sets/1/crclist", "6c844e92 4 30000000 0 good.txt\r\n"
                                             "8dfb3152 4 30000000 0 ../evil.txt\r\n"
                                             "8dfb3152 4 30000000 0 ..\\..\\evil.txt\r\n"
                                             "a6df7656 8 30000000 0 " +
                                                 outside + "\r\n");

  const Outcome run = Patch();

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(FixedPart(ShippedText("CRC_NAME_REFUSED"))), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(install_.path() / "home" / "evil.txt"));
  EXPECT_FALSE(fs::exists(install_.path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(ReadFile(launcher_ / "good.txt"), "good");
}

// Links that a local user planted inside the launcher's folder, with the game in "game/": the
// run must not write, time, read or delete anything outside through them.
class PlantedLinkTest : public OstrelPatchTest {
protected:
  void SetUp() override {
    OstrelPatchTest::SetUp();
    outside_ = install_.path() / "outside";
    fs::create_directories(outside_);
    WriteFile(outside_ / "victim.txt", "victim");
  }
  void ServeGame(const std::map<std::string, std::string>& files, const std::string& deletions) {
    PublishGame(files);
    ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
    WriteFile(site_.path() / "config.xml",
              "<config save_dir='game/'>\n  <foreground_patch crcpatch_url='" + nginx_.Url("sets") +
                  "' crcversion='1'/>\n" + deletions + "</config>\n");
    WriteSettings(nginx_.Url("config.xml"));
  }
  std::vector<std::string> OutsideNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(outside_))
      names.push_back(entry.path().lexically_relative(outside_).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path outside_;
};

TEST_F(PlantedLinkTest, AFolderLinkInsideTheGameIsRefusedForWritesAndDeletions) {
  fs::create_directories(launcher_ / "game");
  fs::create_directory_symlink(outside_, launcher_ / "game" / "sub");
  ServeGame({{"a.txt", "a"}, {"sub/pwned.txt", "pwned"}},
            "  <delete_info path='game/sub/victim.txt'/>\n"
            "  <delete_info path='game/sub/victim.txt' after_patch='1'/>\n");

  const Outcome run = Patch();

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("link"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find((launcher_ / "game/sub/pwned.txt").string()), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find((launcher_ / "game/sub/victim.txt").string()), std::string::npos)
      << run.output;
  EXPECT_EQ(OutsideNames(), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(ReadFile(launcher_ / "game/a.txt"), "a");
}

TEST_F(PlantedLinkTest, AGameFolderThatIsALinkIsRefused) {
  fs::create_directory_symlink(outside_, launcher_ / "game");
  ServeGame({{"a.txt", "a"}, {"data/b.txt", "b"}}, "  <delete_info path='game/victim.txt'/>\n");

  const Outcome run = Patch();

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("link"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find((launcher_ / "game").string()), std::string::npos) << run.output;
  EXPECT_EQ(OutsideNames(), std::vector<std::string>{"victim.txt"});
  EXPECT_TRUE(fs::is_symlink(launcher_ / "game"));
}

// The outside file has the listed size and content but another time: followed, it would be read
// for its CRC and given the listed time.
TEST_F(PlantedLinkTest, AListedFileThatIsALinkIsReplacedAndItsTargetLeftAlone) {
  fs::create_directories(launcher_ / "game");
  WriteFile(outside_ / "secret.txt", "same");
  const auto secret_time = fs::file_time_type::clock::now() - 100h;
  fs::last_write_time(outside_ / "secret.txt", secret_time);
  fs::create_symlink(outside_ / "secret.txt", launcher_ / "game" / "a.txt");
  ServeGame({{"a.txt", "same"}}, "");

  const Outcome run = Patch();

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(fs::is_symlink(launcher_ / "game/a.txt"));
  EXPECT_EQ(ReadFile(launcher_ / "game/a.txt"), "same");
  EXPECT_EQ(fs::last_write_time(outside_ / "secret.txt"), secret_time);
  EXPECT_EQ(NewRequests(3),
            (std::vector<std::string>{"/config.xml", "/sets/1/crclist", "/sets/1/a.txt"}));
}

// Folder names that are not UTF-8 (a Latin-1 "é") reach the system byte for byte, whether they
// come from --dir or from the program's own path; cut or replaced, the game would land elsewhere.
TEST_F(OstrelPatchTest, ALauncherFolderWhoseNameIsNotUtf8IsUsedAsItIs) {
  PublishGame({{"a.txt", "a"}});
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  WriteFile(site_.path() / "config.xml",
            "<config save_dir='game/'><foreground_patch crcpatch_url='" + nginx_.Url("sets") +
                "' crcversion='1'/></config>");
  struct Case {
    const char* what;
    std::string folder;
    bool own_folder; // run a copy of the program in the folder, without --dir
  };
  const Case cases[] = {
      {"--dir", "top/\xE9L", false},
      {"the program's folder", "caf\xE9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_ = install_.path() / c.folder;
    fs::create_directories(launcher_);
    WriteSettings(nginx_.Url("config.xml"));
    Outcome run;
    if (c.own_folder) {
      fs::copy_file(kPatchProgram, launcher_ / "ostrel-patch");
      run = Run({(launcher_ / "ostrel-patch").string()});
    } else {
      run = Patch();
    }

    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(launcher_ / "game/a.txt"), "a");
  }
  // Nothing went to the folder above or to a sibling with U+FFFD in its name.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(install_.path()))
    top.push_back(entry.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"caf\xE9", "home", "top"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(install_.path() / "top"), {}), 1);
}

TEST_F(OstrelPatchTest, ADeletionNameThatIsNotUtf8IsRefusedNotCut) {
  PublishGame({{"a.txt", "a"}});
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  WriteSettings(nginx_.Url("config.xml"));
  WriteFile(site_.path() / "config.xml",
            "<config save_dir='game/'><foreground_patch crcpatch_url='" + nginx_.Url("sets") +
                "' crcversion='1'/><delete_info path='game/save.dat\xFF.bak'/></config>");
  WriteFile(launcher_ / "game/save.dat", "precious");
  WriteFile(launcher_ / "game/save.dat\xFF.bak", "backup");

  const Outcome run = Patch();

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(FixedPart(ShippedText("DELETE_PATH_REFUSED"))), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("game/save.dat\\xFF.bak"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(launcher_ / "game/save.dat"), "precious");
  EXPECT_EQ(ReadFile(launcher_ / "game/save.dat\xFF.bak"), "backup");
}

// A run that was killed leaves its temporary file behind; the next run that writes in that folder
// removes it. Files that only look alike are not ours and stay.
TEST_F(OstrelPatchTest, TemporaryFilesOfAKilledRunAreRemovedByTheNextRun) {
  PublishGame({{"data/a.bin", PatternBytes(1000, 4)}, {"b.txt", "b"}});
  ServeWithNginx();
  const std::vector<std::string> stale = {"data/.ostrel-0123456789abcdef.tmp",
                                          ".ostrel-fedcba9876543210.tmp"};
  const std::vector<std::string> kept = {"data/.ostrel-notours.tmp",
                                         "data/ostrel-0123456789abcdef.tmp",
                                         "data/.ostrel-0123456789ABCDEF.tmp"};
  for (const auto& name : stale)
    WriteFile(launcher_ / name, "half a file");
  for (const auto& name : kept)
    WriteFile(launcher_ / name, "someone else's");

  const Outcome run = Patch();

  ASSERT_EQ(run.status, 0) << run.output;
  for (const auto& name : stale)
    EXPECT_FALSE(fs::exists(launcher_ / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(launcher_ / name)) << name;
}

// A skipped line leaves a file unchecked: the run still succeeds, but says which lines it skipped.
TEST_F(OstrelPatchTest, AListLineThatCannotBeReadIsNamedInAWarning) {
  ServeWithNginx();
  WriteFile(site_.path() / "sets/1/good.txt", "good");
  WriteFile(site_.path() / "sets/1/crclist", "# list\r\n"
                                             "6c844e92 4 30000000 0 good.txt\r\n"
                                             "6c844e92 4 30000000 0 caf\xE9.txt\r\n"
                                             "6c844e92 4 30000000\r\n");

  const Outcome run = Patch();

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(launcher_ / "good.txt"), "good");
  EXPECT_NE(run.output.find("warning: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("/sets/1/crclist"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(": 3, 4"), std::string::npos) << run.output;
}

// Names in a list come from the server: control sequences in them must not reach the terminal
// (colours, a new window title, or text that hides what was written).
TEST_F(OstrelPatchTest, ControlCharactersFromTheServerArePrintedAsQuestionMarks) {
  ServeWithNginx();
  const std::string coloured = "\x1b[31mred.txt";
  // A window-title sequence ended by BEL, then CSI as one C1 character (U+009B).
  const std::string title = "../\x1b]0;owned\x07\xc2\x9b"
                            "2Jtitle.txt";
  WriteFile(site_.path() / "sets/1" / coloured, "red");
  // CRC-32 and size of "red". The two names that climb out are refused, each on its own line of
  // the error text.
  WriteFile(site_.path() / "sets/1/crclist", "fa615f8f 3 30000000 0 " + coloured + "\r\n" +
                                                 "fa615f8f 3 30000000 0 " + title + "\r\n" +
                                                 "fa615f8f 3 30000000 0 ../second.txt\r\n");

  const Outcome run = Patch();

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(ReadFile(launcher_ / coloured), "red");
  EXPECT_NE(run.output.find("fetched ?[31mred.txt\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("../?]0;owned??2Jtitle.txt\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("../second.txt\n"), std::string::npos) << run.output;
  for (const char control : {'\x1b', '\x07', '\r'})
    EXPECT_EQ(run.output.find(control), std::string::npos) << int(control) << ": " << run.output;
  EXPECT_EQ(run.output.find("\xc2\x9b"), std::string::npos) << run.output;
}

TEST_F(OstrelPatchTest, ANoticeIsAcceptedOnlyWithAcceptNotice) {
  PublishGame({{"a.txt", "a"}});
  ServeWithNginx();
  WriteRemoteConfig(nginx_.Url("sets"), "1", "./",
                    "notice_ver='3' notice_url='http://127.0.0.1/notice-3.html'");

  const Outcome refused = Patch();

  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("refused"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("http://127.0.0.1/notice-3.html"), std::string::npos);
  EXPECT_FALSE(fs::exists(launcher_ / "torrent.config.xml"));
  EXPECT_FALSE(fs::exists(launcher_ / "a.txt"));
  EXPECT_EQ(NewRequests(1), (std::vector<std::string>{"/config.xml"}));

  const Outcome accepted = Patch({"--accept-notice"});

  ASSERT_EQ(accepted.status, 0) << accepted.output;
  EXPECT_EQ(ReadFile(launcher_ / "torrent.config.xml"), "<torrent_config notice_ver='3'/>");
  EXPECT_EQ(ReadFile(launcher_ / "a.txt"), "a");

  // Once accepted, the same notice is not asked for again.
  const Outcome again = Patch();
  EXPECT_EQ(again.status, 0) << again.output;

  // A newer notice, refused while the local file exists: named just as on the first run, and
  // nothing else is reported.
  WriteRemoteConfig(nginx_.Url("sets"), "1", "./",
                    "notice_ver='4' notice_url='http://127.0.0.1/notice-4.html'");
  const Outcome refused_later = Patch();
  EXPECT_EQ(refused_later.status, 1);
  EXPECT_NE(refused_later.output.find("refused: http://127.0.0.1/notice-4.html"), std::string::npos)
      << refused_later.output;
  EXPECT_EQ(refused_later.output.find(ShippedText("LOAD_FILE_FROM_SFX_ZIP_FAILED")),
            std::string::npos)
      << refused_later.output;
  EXPECT_EQ(ReadFile(launcher_ / "torrent.config.xml"), "<torrent_config notice_ver='3'/>");
}

TEST_F(OstrelPatchTest, FailuresExitWithOneAndTheShippedLocaleText) {
  struct Case {
    const char* name;
    std::string remote_document; // empty: none on the server
    std::vector<std::string> texts;
  };
  ServeWithNginx();
  const std::string config_url = nginx_.Url("config.xml");
  const Case cases[] = {
      {"remote document missing",
       "",
       {FixedPart(ShippedText("HTTP_QUERY_STATUS_NOT_OK")) + "/config.xml",
        ShippedText("REMOTE_CONFIG_OPEN_ERROR")}},
      {"remote document broken", "<config", {ShippedText("XML_PARSING_ERROR") + ": " + config_url}},
      {"file set missing",
       "<config><foreground_patch crcpatch_url='" + nginx_.Url("nowhere") +
           "' crcversion='1'/></config>",
       {FixedPart(ShippedText("HTTP_QUERY_STATUS_NOT_OK")) + "/nowhere/1/crclist"}},
  };
  for (const Case& c : cases) {
    for (const bool first_run : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (first_run ? ", first run" : ", local file exists"));
      fs::remove(launcher_ / "torrent.config.xml");
      if (!first_run)
        WriteFile(launcher_ / "torrent.config.xml", "<torrent_config notice_ver='1'/>");
      fs::remove(site_.path() / "config.xml");
      if (!c.remote_document.empty())
        WriteFile(site_.path() / "config.xml", c.remote_document);

      const Outcome run = Patch({"--quiet"});

      EXPECT_EQ(run.status, 1);
      for (const std::string& text : c.texts)
        EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
      // Only the failure's own messages.
      EXPECT_EQ(run.output.find(ShippedText("LOAD_FILE_FROM_SFX_ZIP_FAILED")), std::string::npos)
          << run.output;
    }
  }
}

// A file damaged without a change of size or time passes the quick check; --verify reads every
// file, fetches only what differs and says what it found, after a failure too.
TEST_F(OstrelPatchTest, VerifyRepairsADamagedFileAndCountsWhatItFound) {
  PublishGame(kGame);
  ServeWithNginx();
  ASSERT_EQ(Patch().status, 0);
  NewRequests(2 + kGame.size());
  auto damage = [this] {
    const fs::path b = launcher_ / "data/b.bin";
    const fs::file_time_type time = fs::last_write_time(b);
    WriteFile(b, PatternBytes(3000, 99));
    fs::last_write_time(b, time);
  };
  damage();
  const Outcome quick = Patch();
  ASSERT_EQ(quick.status, 0) << quick.output;
  EXPECT_EQ(quick.output.find("Verified:"), std::string::npos) << quick.output;
  EXPECT_EQ(ReadFile(launcher_ / "data/b.bin"), PatternBytes(3000, 99))
      << "the quick check trusts it";
  NewRequests(2);

  const Outcome verified = Patch({"--verify", "-j", "1"});

  ASSERT_EQ(verified.status, 0) << verified.output;
  ExpectInstalled(kGame);
  EXPECT_EQ(NewRequests(3),
            (std::vector<std::string>{"/config.xml", "/sets/1/crclist", "/sets/1/data/b.bin"}));
  EXPECT_NE(verified.output.find("\nVerified: 5 files confirmed, 1 repaired, 0 failed\n"),
            std::string::npos)
      << verified.output;

  // The server lost the file: the run fails, and the count still comes, even when quiet.
  damage();
  fs::remove(site_.path() / "sets/1/data/b.bin");
  const Outcome failed = Patch({"--verify", "--quiet"});
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_NE(failed.output.find("Verified: 5 files confirmed, 0 repaired, 1 failed\n"),
            std::string::npos)
      << failed.output;
}

TEST_F(OstrelPatchTest, ABadCommandLineExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--dir"},        {"-p"}, {"stray"},       {"--quiet=yes"},  {"-x"},
      {"-j", "0"}, {"--jobs", "17"}, {"-j"}, {"--jobs=four"}, {"--verify=yes"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> argv = {kPatchProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome run = Run(argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("Usage: ostrel-patch"), std::string::npos) << run.output;
  }
}

TEST_F(OstrelPatchTest, ASecondRunOnTheSameFolderSaysSoAndExitsWithOneARunElsewhereGoesOn) {
  FaultServer server;
  ASSERT_TRUE(server.Start(site_.path())) << server.error();
  WriteFile(site_.path() / "config.xml", "<config/>");
  // The first instance hangs on a server that never answers, holding the lock.
  WriteSettings(server.Url("silent", "config.xml"));
  ChildProcess first;
  ASSERT_TRUE(StartPatch(first, work_.path() / "first.err"));
  ASSERT_TRUE(WaitWhileRunning(first, 30s, [&] { return !server.Requests().empty(); }))
      << ReadFile(work_.path() / "first.err");

  const Outcome second = Patch();

  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
  EXPECT_EQ(server.Requests().size(), 1u) << "the second instance fetched nothing";

  // The folder is taken whatever path leads to it.
  const fs::path link = install_.path() / "link-to-launcher";
  fs::create_directory_symlink(launcher_, link);
  const Outcome third = Run({kPatchProgram, "--dir", link.string()});
  EXPECT_EQ(third.status, 1);
  EXPECT_NE(third.output.find("already running"), std::string::npos) << third.output;
  EXPECT_EQ(server.Requests().size(), 1u) << "the third instance fetched nothing";

  // A run on another folder goes on meanwhile.
  PublishGame({{"a.txt", "a"}});
  WriteRemoteConfig(server.Url("", "sets"));
  launcher_ = install_.path() / "second-launcher";
  WriteSettings(server.Url("", "config.xml"));
  const Outcome elsewhere = Patch();
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.output;
  EXPECT_EQ(ReadFile(launcher_ / "a.txt"), "a");
  first.Stop();
}

TEST_F(OstrelPatchTest, CtrlCOrTerminationStopsTheTransferAndExitsWithOne) {
  PublishGame({{"a.txt", "a"}, {"data/big.bin", PatternBytes(300000, 8)}});
  FaultServer server;
  ASSERT_TRUE(server.Start(site_.path())) << server.error();
  // The big file sends its first bytes, then holds the transfer far longer than the test runs.
  WriteRemoteConfig(server.Url("stall=1000,only=big.bin", "sets"));
  struct Case {
    const char* what;
    int signal;
    std::string config_faults; // "silent": the configuration is never answered
    std::string waits_on;      // the request that is held when the signal comes
  };
  const Case cases[] = {
      {"Ctrl-C during a file", SIGINT, "", "/big.bin"},
      {"SIGTERM during a file", SIGTERM, "", "/big.bin"},
      {"Ctrl-C while the configuration is fetched", SIGINT, "silent", "/config.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(server.Url(c.config_faults, "config.xml"));
    const size_t before = server.RequestsEndingWith(c.waits_on).size();
    const fs::path err = NextErrorFile();
    ChildProcess child;
    ASSERT_TRUE(StartPatch(child, err));
    ASSERT_TRUE(WaitWhileRunning(child, 30s, [&] {
      return server.RequestsEndingWith(c.waits_on).size() > before;
    })) << ReadFile(err);

    ASSERT_TRUE(child.Signal(c.signal));
    // Well within the stall bound (30 s), after which the run would end on its own.
    const std::optional<int> status = child.Wait(20s);

    ASSERT_TRUE(status) << "ostrel-patch did not end";
    const std::string output = ReadFile(err);
    EXPECT_EQ(*status, 1) << output;
    EXPECT_NE(output.find("Interrupted"), std::string::npos) << output;
    EXPECT_EQ(output.find("fetched data/big.bin"), std::string::npos) << output;
    // Of the big file nothing is left, complete or temporary.
    for (const auto& entry : fs::recursive_directory_iterator(launcher_))
      EXPECT_EQ(entry.path().filename().string().find("big.bin"), std::string::npos)
          << entry.path();
  }
  // The file before the big one stays.
  EXPECT_EQ(ReadFile(launcher_ / "a.txt"), "a");
}

TEST_F(OstrelPatchTest, TheProgramsOwnFolderAndPrefixChooseTheSettings) {
  PublishGame({{"a.txt", "a"}});
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  WriteRemoteConfig(nginx_.Url("sets"));
  // Only the prefixed settings file points at the server.
  WriteSettings(nginx_.Url("config.xml"), "conf/Ostrel.url.xml");
  const fs::path copy = launcher_ / "ostrel-patch";
  fs::copy_file(kPatchProgram, copy);

  const Outcome run = Run({copy.string(), "-p", "conf/"});

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(launcher_ / "a.txt"), "a");
}

TEST_F(OstrelPatchTest, NoDataPatchLeavesTheForegroundFilesAlone) {
  PublishGame({{"a.txt", "a"}});
  ServeWithNginx();

  const Outcome run = Patch({"-n"});

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(fs::exists(launcher_ / "a.txt"));
  EXPECT_EQ(NewRequests(1), (std::vector<std::string>{"/config.xml"}));
}

} // namespace
