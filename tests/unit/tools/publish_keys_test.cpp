// ostrel-publish keygen, sign-config and crc32, run as the publisher runs them, checked with the
// launcher's own statement reader.
#include "tools/publish_keys.h"

#include "base/text.h"
#include "integration/servers.h"
#include "config/signed_statement.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

const std::string kProgram = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-publish";

struct PublishRun {
  int status = -1;
  std::string out, err;
};

PublishRun Publish(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path err_file = scratch / "stderr.txt";
  fs::remove(err_file);
  ChildProcess child;
  PublishRun run;
  if (!child.Start(argv, err_file, true))
    return run;
  while (auto line = child.ReadLine(std::chrono::seconds(30)))
    run.out += *line + "\n";
  run.status = child.Wait(std::chrono::seconds(30)).value_or(-1);
  run.err = ReadFile(err_file);
  return run;
}

bool IsHexLine(const std::string& text, size_t digits) {
  return text.size() == digits + 1 && text.back() == '\n' &&
         text.find_first_not_of("0123456789abcdef") == digits;
}

class PublishKeysTest : public testing::Test {
protected:
  // A fresh key; its public key in hex.
  std::string MakeKey(const fs::path& key_file) {
    const PublishRun run = Publish({"keygen", key_file.string()}, scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsHexLine(run.out, 64)) << run.out;
    return run.out.substr(0, 64);
  }
  // Signs file as release 7 of "Demo"; the statement written beside it.
  std::string SignConfig(const fs::path& key_file, const fs::path& file) {
    const PublishRun run = Publish({"sign-config", key_file.string(), file.string(), "Demo", "7"},
                                   scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Signed "), 0u) << run.out;
    return ReadFile(file.string() + ".sig");
  }

  TempFolder scratch_;
};

} // namespace

TEST_F(PublishKeysTest, AConfigurationsStatementVerifiesOnlyWithItsKeyAndItsBytes) {
  const fs::path key = scratch_.path() / "release.key";
  const fs::path other_key = scratch_.path() / "other.key";
  const EL_PublicKey public_key = *ParsePublicKey(MakeKey(key));
  const EL_PublicKey other_public = *ParsePublicKey(MakeKey(other_key));
  const fs::path config = scratch_.path() / "config.xml";
  const std::string content = "<config run_path='game/skyward'/>\n";
  WriteFile(config, content);
  const std::string statement = SignConfig(key, config);

  EL_SignedStatement read;
  ASSERT_EQ(ReadSignedStatement(statement, std::vector{public_key}, read),
            EL_StatementCheck::Valid);
  EXPECT_EQ(read.product, "Demo");
  EXPECT_EQ(read.serial, 7u);
  EXPECT_EQ(read.document_sha256, Sha256Of(content)) << "it binds the document's bytes";
  // A year by default.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_NEAR(double(read.expires - now), 365.0 * 86400, 600);
  EXPECT_EQ(ReadSignedStatement(statement, std::vector{other_public}, read),
            EL_StatementCheck::UnknownKey);
  EXPECT_EQ(ReadSignedStatement(SignConfig(other_key, config), std::vector{public_key}, read),
            EL_StatementCheck::UnknownKey);
  EXPECT_EQ(statement.find(ReadFile(key).substr(0, 64)), std::string::npos)
      << "the secret key is never written out";
}

TEST_F(PublishKeysTest, TheKeyFileIsPrivateAndNeverReplaced) {
  const fs::path key = scratch_.path() / "release.key";
  const mode_t old_mask = umask(0); // even a permissive umask gives no one else access
  MakeKey(key);
  umask(old_mask);
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string secret = ReadFile(key);
  EXPECT_TRUE(IsHexLine(secret, 128));

  const PublishRun again = Publish({"keygen", key.string()}, scratch_.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "") << "no public key of a key that was not written";
  EXPECT_NE(again.err.find("never replaced"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(key), secret);

  // A link at the key path does not send the secret elsewhere.
  const fs::path link = scratch_.path() / "link.key";
  fs::create_symlink(scratch_.path() / "elsewhere.key", link);
  EXPECT_EQ(Publish({"keygen", link.string()}, scratch_.path()).status, 1);
  EXPECT_FALSE(fs::exists(scratch_.path() / "elsewhere.key"));
}

TEST_F(PublishKeysTest, SigningRefusesWhatIsNotAPrivateKeyOrAFile) {
  const fs::path key = scratch_.path() / "release.key";
  MakeKey(key);
  const fs::path bad_key = scratch_.path() / "bad.key";
  WriteFile(bad_key, std::string(128, 'z'));
  fs::permissions(bad_key, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path shared_key = scratch_.path() / "shared.key";
  fs::copy_file(key, shared_key);
  fs::permissions(shared_key, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
  const fs::path file = scratch_.path() / "config.xml";
  WriteFile(file, "<config/>");
  const std::string set = (scratch_.path() / "set").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"not hex", {"sign-config", bad_key.string(), file.string(), "Demo", "1"}, 1},
      {"a key others can read", {"sign-config", shared_key.string(), file.string(), "Demo", "1"}, 1},
      {"missing file", {"sign-config", key.string(), set + "/none", "Demo", "1"}, 1},
      {"a set without its crclist", {"sign-set", key.string(), set, "Demo", "1"}, 1},
      {"no serial", {"sign-config", key.string(), file.string(), "Demo"}, 2},
      {"a serial that is no number", {"sign-config", key.string(), file.string(), "Demo", "7a"}, 2},
      {"an unknown option", {"sign-config", key.string(), file.string(), "Demo", "1", "--x", "1"}, 2},
      {"expiry of no days", {"sign-set", key.string(), set, "Demo", "1", "--expires-days", "0"}, 2},
      {"a next key that is no key", {"sign-set", key.string(), set, "Demo", "1", "--next-key", "ab"},
       2},
  };
  for (const Case& c : cases) {
    const PublishRun run = Publish(c.args, scratch_.path());
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_NE(run.err, "") << c.what;
    EXPECT_FALSE(fs::exists(file.string() + ".sig")) << c.what;
  }
}

TEST_F(PublishKeysTest, Crc32PrintsTheValueForTheConfiguration) {
  const fs::path file = scratch_.path() / "ostrel";
  WriteFile(file, "123456789");
  const PublishRun run = Publish({"crc32", file.string()}, scratch_.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0xcbf43926\n");
  EXPECT_EQ(Publish({"crc32", (scratch_.path() / "none").string()}, scratch_.path()).status, 1);
}
