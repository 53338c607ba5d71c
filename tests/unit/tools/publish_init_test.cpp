// "ostrel-publish init DIR": a publisher's folder that "launcher" takes as it is, with a secret
// key only its owner can read; a folder that holds anything already is left alone.
#include "config/publisher_trust.h"
#include "integration/servers.h"
#include "support/test_support.h"
#include "tools/publish_launcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

const std::string kPublishProgram = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-publish";
const fs::path kPatchProgram = fs::path(OSTREL_BINARY_DIR) / "cli" / "ostrel-patch";

} // namespace

TEST(PublishInit, MakesAFolderThatALauncherTakesAsItIs) {
  TempFolder work;
  const fs::path dir = work.path() / "mygame";
  ASSERT_EQ(RunProgram({kPublishProgram, "init", dir.string(), "--product", "Sky Game"}, 60s), 0);

  EXPECT_EQ(fs::status(dir / "release.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EL_PublisherTrust trust;
  ASSERT_TRUE(ParsePublisherTrust(ReadFile(dir / "launcher" / "publisher.keys"), trust, nullptr));
  EXPECT_EQ(trust.product, "Sky Game");
  // The public key is the secret key's own: a statement signed with one verifies with the other.
  const fs::path config = work.path() / "config.xml";
  WriteFile(config, "<config/>");
  ASSERT_EQ(RunProgram({kPublishProgram, "sign-config", (dir / "release.key").string(),
                        config.string(), "Sky Game", "1"},
                       60s),
            0);
  EL_SignedStatement statement;
  EXPECT_EQ(ReadSignedStatement(ReadFile(config.string() + ".sig"), trust.keys, statement),
            EL_StatementCheck::Valid);

  // The defaults pass every check of "launcher", and the secret key stays out of the program.
  std::ostringstream errors;
  BrandedLauncher made;
  EXPECT_TRUE(MakeBrandedLauncher(kPatchProgram, dir / "launcher", work.path() / "ostrel-patch",
                                  made, errors))
      << errors.str();
  for (const std::string& name : made.files)
    EXPECT_NE(name, "release.key");
  EXPECT_TRUE(fs::is_regular_file(dir / "config.xml"));
  EXPECT_TRUE(fs::is_regular_file(dir / "README.md"));
}

TEST(PublishInit, RefusesAFolderThatHoldsAnything) {
  TempFolder work;
  struct Case {
    const char* what;
    fs::path dir;
    std::function<void()> make;
  } cases[] = {
      {"a folder with a file", work.path() / "full",
       [&] { WriteFile(work.path() / "full" / "x", "keep"); }},
      {"a file", work.path() / "file", [&] { WriteFile(work.path() / "file", "keep"); }},
  };
  for (const Case& c : cases) {
    c.make();
    const auto before = fs::last_write_time(c.dir);
    EXPECT_EQ(RunProgram({kPublishProgram, "init", c.dir.string()}, 60s), 1) << c.what;
    EXPECT_EQ(fs::last_write_time(c.dir), before) << c.what;
    EXPECT_FALSE(fs::exists(c.dir / "release.key")) << c.what;
  }
  EXPECT_EQ(ReadFile(work.path() / "full" / "x"), "keep");
  EXPECT_EQ(ReadFile(work.path() / "file"), "keep");
}
