// The trust root a launcher program carries: read from its appended archive only, never from a
// loose file beside it, and a damaged one is an error, not "no key".
#include "config/publisher_trust.h"

#include "base/loaders.h"
#include "integration/servers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using ostrel::test::WriteFile;

const std::string kKey(64, 'a');

TEST(PublisherTrust, ReadsProductAndKeys) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    size_t keys;
  } cases[] = {
      {"one key", "product Demo Game\nkey " + kKey + "\n", true, 1},
      {"comments, blanks, CR LF, two keys",
       "# made for the demo\r\n\r\nproduct Demo Game\r\nkey " + kKey + "\r\nkey " +
           std::string(64, 'B') + "\r\n",
       true, 2},
      {"no product", "key " + kKey + "\n", false, 0},
      {"no key", "product Demo\n", false, 0},
      {"a short key", "product Demo\nkey " + kKey.substr(1) + "\n", false, 0},
      {"an unknown line", "product Demo\nkey " + kKey + "\ntrust everything\n", false, 0},
      {"a second product", "product A\nproduct B\nkey " + kKey + "\n", false, 0},
  };
  for (const Case& c : cases) {
    EL_PublisherTrust trust;
    EL_MessageList messages;
    EXPECT_EQ(ParsePublisherTrust(c.text, trust, &messages), c.ok) << c.what;
    EXPECT_EQ(trust.keys.size(), c.keys) << c.what;
    if (c.ok)
      EXPECT_EQ(trust.product, "Demo Game") << c.what;
    else
      EXPECT_FALSE(messages.GetText().empty()) << c.what;
  }
}

// A program: a few bytes with a ZIP archive appended, made with the zip tool.
fs::path ProgramWithArchive(const fs::path& dir, const std::string& keys_text) {
  const fs::path program = dir / "ostrel";
  WriteFile(program, std::string(4096, 'x'));
  if (!keys_text.empty()) {
    WriteFile(dir / "in" / "publisher.keys", keys_text);
    const std::string command =
        "cd '" + (dir / "in").string() + "' && zip -q -X ../a.zip publisher.keys && cat ../a.zip >> '" +
        program.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  return program;
}

TEST(PublisherTrust, OnlyTheProgramsArchiveCounts) {
  const ostrel::test::TempFolder temp;
  const fs::path& dir = temp.path();
  struct Case {
    const char* what;
    std::string in_archive;
    bool ok;
    size_t keys;
  } cases[] = {
      {"carried", "product Demo\nkey " + kKey + "\n", true, 1},
      {"not carried: a loose file beside the program does not count", "", true, 0},
      {"carried but damaged", "product Demo\nkey 12\n", false, 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "in");
    SetResourceExecutable(ProgramWithArchive(dir, c.in_archive));
    // The attacker's loose file with another key, next to the program and in the working folder.
    WriteFile(dir / "publisher.keys", "product Demo\nkey " + std::string(64, 'e') + "\n");
    EL_PublisherTrust trust;
    EXPECT_EQ(LoadPublisherTrust(trust, nullptr), c.ok) << c.what;
    EXPECT_EQ(trust.keys.size(), c.keys) << c.what;
    for (const EL_PublicKey& key : trust.keys)
      EXPECT_EQ(PublicKeyHex(key), kKey) << c.what;
  }
  SetResourceExecutable({});
}

} // namespace
