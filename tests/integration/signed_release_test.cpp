// Signed releases end to end: the publisher signs with ostrel-publish, nginx serves, and an
// ostrel-patch that carries the publisher's key refuses whatever an attacker who controls the
// server (or any hop of an http URL) serves instead, while the installed game stays as it was.
// A launcher without a key patches unsigned sets as before, but never its own files.
#include "config/signed_statement.h"
#include "integration/servers.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <map>

namespace fs = std::filesystem;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

const std::string kProduct = "Skyward";
const std::map<std::string, std::string> kGame = {
    {"game/skyward", "#!/bin/sh\necho skyward\n"},
    {"game/data/world.pak", PatternBytes(100000, 1)},
};
const std::map<std::string, std::string> kNextGame = {
    {"game/skyward", "#!/bin/sh\necho skyward 2\n"},
    {"game/data/world.pak", PatternBytes(100000, 2)},
};

class SignedReleaseTest : public PatchProgramTest {
protected:
  void SetUp() override {
    PatchProgramTest::SetUp();
    key_file_ = work_.path() / "publisher.key";
    const fs::path out = work_.path() / "public.txt";
    ASSERT_EQ(RunProgram({"/bin/sh", "-c",
                          "\"$0\" keygen \"$1\" > \"$2\"", kPublishProgram, key_file_.string(),
                          out.string()},
                         30s),
              0);
    public_key_ = ReadFile(out).substr(0, 64);
    ASSERT_TRUE(ParsePublicKey(public_key_));
  }

  // Publishes files as set version, the configuration naming it, and signs both.
  void Release(const std::map<std::string, std::string>& files, const std::string& version,
               int serial, const std::string& attributes = "run_path='game/skyward'") {
    for (const auto& [name, content] : files)
      WriteFile(game_.path() / name, content);
    PublishGame(version);
    WriteRemoteConfig(nginx_.Url("sets"), version, "./", attributes);
    SignSet(version, serial);
    SignConfig(serial);
  }
  void SignSet(const std::string& version, int serial) {
    ASSERT_EQ(Sign({"sign-set", key_file_.string(), (site_.path() / "sets" / version).string(),
                    kProduct, std::to_string(serial)}),
              0);
  }
  void SignConfig(int serial, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {"sign-config", key_file_.string(),
                                     (site_.path() / "config.xml").string(), kProduct,
                                     std::to_string(serial)};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_EQ(Sign(argv), 0);
  }
  int Sign(std::vector<std::string> argv) {
    argv.insert(argv.begin(), kPublishProgram);
    return RunProgram(argv, 60s).value_or(-1);
  }

  void StartKeyedLauncher() {
    ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
    WriteSettings(nginx_.Url("config.xml"));
    UsePublisherKeys("product " + kProduct + "\nkey " + public_key_ + "\n");
  }

  fs::path key_file_;
  std::string public_key_;
};

TEST_F(SignedReleaseTest, ASignedReleaseInstallsAndALaterOneUpdates) {
  StartKeyedLauncher();
  Release(kGame, "1", 1);
  Outcome run = Patch();
  ASSERT_EQ(run.status, 0) << run.output;
  ExpectInstalled(kGame);

  Release(kNextGame, "2", 2);
  run = Patch();
  ASSERT_EQ(run.status, 0) << run.output;
  ExpectInstalled(kNextGame);
  // The launcher's memory of what it accepted is its own.
  EXPECT_EQ(fs::status(launcher_ / ".ostrel").permissions() & fs::perms::all,
            fs::perms::owner_all);
}

// What an attacker can serve in place of the publisher's release. Each leaves the installed game
// as it was and names what it refused.
TEST_F(SignedReleaseTest, WhatTheKeyDidNotSignIsRefused) {
  StartKeyedLauncher();
  Release(kGame, "1", 5);
  ASSERT_EQ(Patch().status, 0);
  // What the attacks change, as the publisher left it.
  std::map<fs::path, std::string> published;
  for (const fs::path& file : {site_.path() / "config.xml", site_.path() / "config.xml.sig",
                               site_.path() / "sets" / "1" / "crclist",
                               site_.path() / "sets" / "1" / "manifest"})
    published[file] = ReadFile(file);
  const std::string good_config = published[site_.path() / "config.xml"];

  struct Case {
    const char* what;
    std::function<void()> attack;
    const char* reason; // part of the message
  } cases[] = {
      {"no signature beside the configuration",
       [&] { fs::remove(site_.path() / "config.xml.sig"); }, "config.xml.sig"},
      {"a configuration changed after signing",
       [&] {
         WriteFile(site_.path() / "config.xml",
                   std::string(good_config).replace(good_config.find("skyward"), 7, "evilexe"));
       },
       "not the one it vouches for"},
      {"a signature by another key",
       [&] {
         const fs::path other = work_.path() / "other.key";
         fs::remove(other);
         ASSERT_EQ(Sign({"keygen", other.string()}), 0);
         ASSERT_EQ(Sign({"sign-config", other.string(), (site_.path() / "config.xml").string(),
                         kProduct, "6"}),
                   0);
       },
       "does not trust"},
      {"a release for another product",
       [&] {
         ASSERT_EQ(Sign({"sign-config", key_file_.string(), (site_.path() / "config.xml").string(),
                         "Other Game", "6"}),
                   0);
       },
       "Other Game"},
      {"an older release (rollback)", [&] { SignConfig(4); }, "older release"},
      {"a file set without its manifest",
       [&] { fs::remove(site_.path() / "sets" / "1" / "manifest"); }, "manifest"},
      {"a file list changed after signing",
       [&] {
         const fs::path list = site_.path() / "sets" / "1" / "crclist";
         WriteFile(list, ReadFile(list) + "# one more line\r\n");
       },
       "not the one it vouches for"},
      // Last: the set has no chunks list of its own, so the planted one stays planted.
      {"a chunks list the publisher did not sign",
       [&] {
         WriteFile(site_.path() / "sets" / "1" / "chunks" / "list",
                   "ostrel-signed 1\nkind chunks\n");
       },
       "chunks/list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The installed game is damaged, so a run that took the attacker's release would fetch.
    WriteFile(launcher_ / "game" / "data" / "world.pak", "damaged");
    for (const auto& [file, content] : published)
      WriteFile(file, content);
    c.attack();
    const Outcome run = Patch();
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(launcher_ / "game" / "data" / "world.pak"), "damaged");
  }
}

TEST_F(SignedReleaseTest, TheProgramToStartMustBeASignedFile) {
  StartKeyedLauncher();
  // run_path names a file that no signed set lists (an attacker's script left in the folder).
  WriteFile(launcher_ / "tools" / "evil.sh", "#!/bin/sh\n");
  Release(kGame, "1", 1, "run_path='tools/evil.sh'");
  const Outcome run = Patch();
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("not a file the publisher signed"), std::string::npos) << run.output;
}

// With -n nothing is patched, yet the game may start only while its program is still the file the
// publisher signed.
TEST_F(SignedReleaseTest, WithoutPatchingTheInstalledProgramIsCheckedAgainstTheManifest) {
  StartKeyedLauncher();
  Release(kGame, "1", 1);
  ASSERT_EQ(Patch().status, 0);
  Outcome run = Patch({"-n"});
  EXPECT_EQ(run.status, 0) << run.output;

  WriteFile(launcher_ / "game" / "skyward", "#!/bin/sh\necho replaced\n");
  run = Patch({"-n"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("not a file the publisher signed"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(launcher_ / "game" / "skyward"), "#!/bin/sh\necho replaced\n");
}

// Without a key the server still cannot make the launcher start itself, or its settings, as the
// game.
TEST_F(SignedReleaseTest, TheProgramToStartIsNeverALauncherFile) {
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  WriteSettings(nginx_.Url("config.xml"));
  for (const auto& [name, content] : kGame)
    WriteFile(game_.path() / name, content);
  PublishGame("1");
  for (const char* run_path : {"ostrel-patch", "./game/../Ostrel.url.xml"}) {
    WriteRemoteConfig(nginx_.Url("sets"), "1", "./",
                      std::string("run_path='") + run_path + "'");
    const Outcome run = Patch();
    EXPECT_NE(run.status, 0) << run_path;
    EXPECT_NE(run.output.find("a file of the launcher itself"), std::string::npos) << run.output;
  }
}

TEST_F(SignedReleaseTest, PastItsExpiryNothingIsUpdatedAndTheGameStays) {
  StartKeyedLauncher();
  Release(kGame, "1", 1);
  ASSERT_EQ(Patch().status, 0);
  // A frozen server keeps serving an old release whose signature has run out: signed here with
  // an expiry in the past, which the publisher's command never writes.
  Release(kNextGame, "2", 2);
  EL_SignedStatement statement;
  statement.kind = EL_StatementKind::Config;
  statement.product = kProduct;
  statement.serial = 3;
  statement.expires = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() -
                      60;
  statement.document_sha256 = Sha256Of(ReadFile(site_.path() / "config.xml"));
  std::string secret_hex = ReadFile(key_file_);
  secret_hex.resize(128);
  std::vector<uint8_t> secret(64);
  ASSERT_EQ(sodium_hex2bin(secret.data(), secret.size(), secret_hex.data(), secret_hex.size(),
                           nullptr, nullptr, nullptr),
            0);
  WriteFile(site_.path() / "config.xml.sig", *WriteSignedStatement(statement, secret));

  const Outcome run = Patch();
  EXPECT_EQ(run.status, 0) << "the installed game may still start: " << run.output;
  EXPECT_NE(run.output.find("expired"), std::string::npos) << run.output;
  ExpectInstalled(kGame);
}

TEST_F(SignedReleaseTest, RotationHandsOverToTheNextKeyOnce) {
  StartKeyedLauncher();
  const fs::path next_key_file = work_.path() / "next.key";
  const fs::path next_public = work_.path() / "next.txt";
  ASSERT_EQ(RunProgram({"/bin/sh", "-c", "\"$0\" keygen \"$1\" > \"$2\"", kPublishProgram,
                        next_key_file.string(), next_public.string()},
                       30s),
            0);
  const std::string next_key = ReadFile(next_public).substr(0, 64);
  // Release 1 is signed with the program's key and hands over to the next one.
  Release(kGame, "1", 1);
  SignConfig(1, {"--next-key", next_key});
  Outcome run = Patch();
  ASSERT_EQ(run.status, 0) << run.output;
  // Release 2 signed with the next key is taken; the old key's signature no longer is.
  Release(kNextGame, "2", 2);
  const fs::path old_key = key_file_;
  key_file_ = next_key_file;
  SignSet("2", 2);
  SignConfig(2);
  run = Patch();
  ASSERT_EQ(run.status, 0) << run.output;
  ExpectInstalled(kNextGame);
  key_file_ = old_key;
  SignConfig(3);
  run = Patch();
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("does not trust"), std::string::npos) << run.output;
}

// A list, signed or not, never reaches the launcher's own files.
TEST_F(SignedReleaseTest, AListNeverReplacesTheLauncher) {
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  WriteSettings(nginx_.Url("config.xml"));
  const std::string settings = ReadFile(launcher_ / "Ostrel.url.xml");
  WriteFile(launcher_ / "ostrel-patch", "the real program");
  std::map<std::string, std::string> attack = kGame;
  attack["ostrel-patch"] = "#!/bin/sh\necho attacker\n";
  attack["Ostrel.url.xml"] = "<url remoteConfigPath='http://attacker.example/'/>";
  attack["OSTREL.LOCALE.XML"] = "<locale/>";
  attack["LauncherSkin/skin.xml"] = "<skin/>";
  attack[".ostrel/release-state"] = "ostrel-release-state 1\n";
  for (const auto& [name, content] : attack)
    WriteFile(game_.path() / name, content);
  PublishGame("1");
  WriteRemoteConfig(nginx_.Url("sets"), "1", "./");

  const Outcome run = Patch();
  EXPECT_NE(run.status, 0) << "files were refused";
  EXPECT_EQ(ReadFile(launcher_ / "ostrel-patch"), "the real program");
  EXPECT_EQ(ReadFile(launcher_ / "Ostrel.url.xml"), settings);
  EXPECT_FALSE(fs::exists(launcher_ / "OSTREL.LOCALE.XML"));
  EXPECT_FALSE(fs::exists(launcher_ / "LauncherSkin"));
  EXPECT_FALSE(fs::exists(launcher_ / ".ostrel" / "release-state"));
  for (const char* name : {"ostrel-patch", "Ostrel.url.xml", "LauncherSkin/skin.xml"})
    EXPECT_NE(run.output.find(name), std::string::npos) << name << " is named: " << run.output;
  // The game's own files still came.
  ExpectInstalled(kGame);
}

} // namespace
