// ostrel-publish keygen, sign and crc32, run as the publisher runs them, checked with the
// launcher's own signature check.
#include "tools/publish_keys.h"

#include "base/text.h"
#include "integration/servers.h"
#include "launch/update_signature.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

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
  std::string Sign(const fs::path& key_file, const fs::path& file) {
    const PublishRun run = Publish({"sign", key_file.string(), file.string()}, scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsHexLine(run.out, 128)) << run.out;
    return run.out.substr(0, 128);
  }

  TempFolder scratch_;
};

} // namespace

TEST_F(PublishKeysTest, TheSignatureOfAFileVerifiesOnlyWithItsKeyAndItsBytes) {
  const fs::path key = scratch_.path() / "release.key";
  const fs::path other_key = scratch_.path() / "other.key";
  const std::u16string public_key = Widen(MakeKey(key));
  const std::u16string other_public = Widen(MakeKey(other_key));
  const fs::path launcher = scratch_.path() / "ostrel";
  const std::string content = PatternBytes(50000, 11);
  WriteFile(launcher, content);
  const std::u16string signature = Widen(Sign(key, launcher));

  std::string tampered = content;
  tampered[25000] ^= 1;
  EXPECT_TRUE(VerifyUpdateSignature(content, signature, public_key));
  EXPECT_FALSE(VerifyUpdateSignature(tampered, signature, public_key));
  EXPECT_FALSE(VerifyUpdateSignature(content, signature, other_public));
  EXPECT_FALSE(VerifyUpdateSignature(content, Widen(Sign(other_key, launcher)), public_key));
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

TEST_F(PublishKeysTest, SignRefusesWhatIsNotAKeyOrAFile) {
  const fs::path key = scratch_.path() / "release.key";
  MakeKey(key);
  const fs::path bad_key = scratch_.path() / "bad.key";
  WriteFile(bad_key, std::string(128, 'z'));
  const fs::path file = scratch_.path() / "ostrel";
  WriteFile(file, "launcher");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"not hex", {"sign", bad_key.string(), file.string()}, 1},
      {"public key instead of the key file", {"sign", file.string(), file.string()}, 1},
      {"missing file", {"sign", key.string(), (scratch_.path() / "none").string()}, 1},
      {"missing argument", {"sign", key.string()}, 2},
  };
  for (const Case& c : cases) {
    const PublishRun run = Publish(c.args, scratch_.path());
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_NE(run.err, "") << c.what;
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
