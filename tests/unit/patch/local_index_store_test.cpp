// The store of local chunk indexes: an index is handed out only for the copy it was made from
// (its key against the file on disk), and nothing planted in its place is ever read.
#include "patch/local_index_store.h"

#include "integration/servers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

constexpr EL_LocalIndexKey kKey{
    .size = 5000000, .write_time = 133500000001234567ull, .crc = 0x1234abcd};
// Index bytes with a line break and a zero byte: the store keeps them as they are.
const std::string kIndex = std::string("OSTRCIDX\n\0\x01\xff", 12) + std::string(3000, 'i');

platform::FileFacts FactsOf(const EL_LocalIndexKey& key) {
  platform::FileFacts facts;
  facts.kind = platform::FileFacts::Kind::File;
  facts.size = key.size;
  facts.write_time = key.write_time;
  return facts;
}

class LocalIndexStoreTest : public testing::Test {
protected:
  // The one file the store holds.
  fs::path StoredFile() const {
    for (const auto& entry : fs::directory_iterator(temp_.path() / ".ostrel" / "indexes"))
      return entry.path();
    return {};
  }

  ostrel::test::TempFolder temp_;
};

TEST_F(LocalIndexStoreTest, AnIndexIsFoundOnlyForTheCopyItsKeyDescribes) {
  EL_LocalIndexStore store(temp_.path());
  EXPECT_FALSE(store.Find("game/data/world.pak", FactsOf(kKey)));
  ASSERT_TRUE(store.Store("game/data/world.pak", kKey, kIndex));
  EXPECT_EQ(fs::status(temp_.path() / ".ostrel" / "indexes").permissions() & fs::perms::all,
            fs::perms::owner_all);

  struct Case {
    const char* what;
    fs::path relative;
    platform::FileFacts facts;
    std::optional<uint32_t> crc;
    bool found;
  };
  platform::FileFacts longer = FactsOf(kKey), later = FactsOf(kKey), no_time = FactsOf(kKey),
                      link = FactsOf(kKey);
  longer.size += 1;
  later.write_time = *later.write_time + 1;
  no_time.write_time.reset();
  link.kind = platform::FileFacts::Kind::Link;
  const Case cases[] = {
      {"the same copy", "game/data/world.pak", FactsOf(kKey), std::nullopt, true},
      {"the same copy, by a path spelled otherwise", "game/./data/world.pak", FactsOf(kKey),
       std::nullopt, true},
      {"the same copy and the CRC-32 the list vouches for", "game/data/world.pak", FactsOf(kKey),
       kKey.crc, true},
      {"another CRC-32", "game/data/world.pak", FactsOf(kKey), kKey.crc ^ 1, false},
      {"a copy of another size", "game/data/world.pak", longer, std::nullopt, false},
      {"a copy written at another time", "game/data/world.pak", later, std::nullopt, false},
      {"a copy whose time has no file time", "game/data/world.pak", no_time, std::nullopt, false},
      {"a link in the file's place", "game/data/world.pak", link, std::nullopt, false},
      {"another file", "game/data/other.pak", FactsOf(kKey), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> found =
        EL_LocalIndexStore(temp_.path()).Find(c.relative, c.facts, c.crc);
    ASSERT_EQ(found.has_value(), c.found);
    EXPECT_TRUE(!found || *found == kIndex);
  }

  // A new copy's index takes the place of the old one; Forget drops it.
  const EL_LocalIndexKey next{kKey.size + 10, kKey.write_time + 10, 7};
  ASSERT_TRUE(store.Store("game/data/world.pak", next, "second"));
  EXPECT_FALSE(store.Find("game/data/world.pak", FactsOf(kKey)));
  EXPECT_EQ(store.Find("game/data/world.pak", FactsOf(next)), "second");
  store.Forget("game/data/world.pak");
  EXPECT_FALSE(store.Find("game/data/world.pak", FactsOf(next)));
}

// What lies under an index's name but is not what the store wrote is never taken: a damaged key
// line, a link to a file elsewhere (even one holding a valid record), a fifo (never opened: the
// test would hang).
TEST_F(LocalIndexStoreTest, WhatIsPlantedInAnIndexPlaceIsNotRead) {
  EL_LocalIndexStore store(temp_.path());
  ASSERT_TRUE(store.Store("world.pak", kKey, kIndex));
  const fs::path stored = StoredFile();
  const std::string good = ReadFile(stored);
  const fs::path elsewhere = temp_.path() / "elsewhere";
  WriteFile(elsewhere, good);

  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a key line cut short", [&] { WriteFile(stored, good.substr(0, 20)); }},
      {"a key line with a word more",
       [&] { WriteFile(stored, std::string(good).insert(good.find('\n'), " 1")); }},
      {"a key line with a CRC-32 of capitals",
       [&] { WriteFile(stored, std::string(good).replace(good.find("1234abcd"), 8, "1234ABCD")); }},
      {"a link to a valid record", [&] { fs::create_symlink(elsewhere, stored); }},
      {"a fifo", [&] { ASSERT_EQ(mkfifo(stored.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(stored);
    c.plant();
    EXPECT_FALSE(EL_LocalIndexStore(temp_.path()).Find("world.pak", FactsOf(kKey)));
  }
  // The store's own file is read again once it is back.
  fs::remove(stored);
  WriteFile(stored, good);
  EXPECT_TRUE(EL_LocalIndexStore(temp_.path()).Find("world.pak", FactsOf(kKey)));
}

} // namespace
