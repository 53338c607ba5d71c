// Files of a signed set fetched from nginx by the file-set update: an attacker who serves other
// content of the listed size and CRC-32 (four chosen bytes forge a CRC-32) gets nothing in, while
// the genuine files of the same set go in place.
#include "patch/crc_check.h"

#include "base/crc32.h"
#include "base/text.h"
#include "integration/servers.h"
#include "support/forged_crc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

EL_CrcEntry SignedEntry(const std::string& name, const std::string& content) {
  EL_CrcEntry entry;
  entry.name = Utf8ToWide(name);
  entry.crc = Crc32Update(0, content.data(), content.size());
  entry.size = uint32_t(content.size());
  entry.sha256 = Sha256Of(content);
  return entry;
}

TEST(SignedFilesTest, AFileForgedToTheListedSizeAndCrcNeverReplacesTheOldOne) {
  TempFolder site, game;
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start(site.path())) << nginx.error();
  const fs::path local = game.path() / "game";

  // Small files are hashed by the receiving thread, large ones beside it: both are covered.
  struct File {
    std::string name;
    std::string genuine;
    bool forged;
  };
  const std::vector<File> files = {{"small.bin", PatternBytes(70000, 1), true},
                                   {"data/large.bin", PatternBytes(3 * 1024 * 1024 + 9, 2), true},
                                   {"data/good.bin", PatternBytes(2 * 1024 * 1024, 3), false}};
  EL_CrcTable table;
  for (const File& file : files) {
    std::string served = file.genuine;
    if (file.forged) {
      served[10] ^= 0x40;
      served = WithForgedCrc32(std::move(served), served.size() - 4,
                               Crc32Update(0, file.genuine.data(), file.genuine.size()));
    }
    WriteFile(site.path() / "files" / file.name, served);
    table.Insert(SignedEntry(file.name, file.genuine));
    WriteFile(local / file.name, "the old copy of " + file.name);
  }

  EL_CrcPatcher patcher;
  EL_MessageList messages;
  EXPECT_FALSE(CheckAndUpdateFiles(patcher, table, Utf8ToWide(nginx.Url("files/")),
                                   FromPath(local) + u"/", &messages));

  const std::string errors = WideToUtf8(messages.GetText());
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    if (file.forged) {
      EXPECT_TRUE(ReadFile(local / file.name) == "the old copy of " + file.name);
      EXPECT_NE(errors.find(file.name), std::string::npos) << errors;
    } else {
      EXPECT_TRUE(ReadFile(local / file.name) == file.genuine);
    }
  }
  EXPECT_NE(errors.find("SHA-256"), std::string::npos) << errors;
  EXPECT_EQ(NamesIn(local), (std::set<std::string>{"data", "small.bin"}));
  EXPECT_EQ(NamesIn(local / "data"), (std::set<std::string>{"large.bin", "good.bin"}))
      << "a refused file leaves nothing behind";
  // A refused file is fetched whole again, as a damaged one is, until its attempts run out.
  ASSERT_TRUE(nginx.WaitForAccessLog(7));
  const std::vector<std::string> paths = RequestPaths(nginx.AccessLog());
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/files/small.bin"), 3);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/files/data/large.bin"), 3);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/files/data/good.bin"), 1);
}

} // namespace
