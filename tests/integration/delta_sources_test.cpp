// Where a delta update takes the bytes it does not fetch from: the old copy, read once to index it
// when the launcher keeps no index of it and barely at all when it does, and other installed
// files whose local index shows they hold data the new file needs. One file set on nginx, made
// with the publisher's index builder; the update driven directly.
#include "patch/delta_update.h"

#include "base/crc32.h"
#include "base/text.h"
#include "delta/chunk_index_builder.h"
#include "integration/servers.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

constexpr platform::FileTime kListedTime = 132537600000000000ull; // 2021-01-01

std::string IndexOf(const std::string& content) {
  EL_ChunkIndexBuilder builder;
  builder.Update({reinterpret_cast<const uint8_t*>(content.data()), content.size()});
  return builder.Finish().value_or("");
}

EL_CrcEntry EntryOf(const std::string& name, const std::string& content) {
  return SignedEntry(Utf8ToWide(name), content, kListedTime);
}

class Counting : public EL_DeltaObserver {
public:
  void OnAsking(uint64_t bytes) override { asked += bytes; }
  void OnArrived(uint64_t bytes) override { arrived += bytes; }
  bool KeepRunning() override { return true; }
  uint64_t asked = 0;
  uint64_t arrived = 0;
};

class DeltaSourcesTest : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "game" / "data");
    ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  }

  // The file and its index on the server, and what a signed chunks list says of the index.
  EL_DeltaTarget Publish(const std::string& name, const std::string& content) {
    const std::string index = IndexOf(content);
    const std::string hex = Sha256Hex(Sha256Of(content));
    WriteFile(site_.path() / name, content);
    WriteFile(site_.path() / "chunks" / hex, index);
    EL_ChunkIndexHeader header;
    EXPECT_EQ(ReadChunkIndexHeader({reinterpret_cast<const uint8_t*>(index.data()), index.size()},
                                   index.size(), header),
              EL_ChunkIndexError::None);
    const uint64_t head_size = ChunkIndexHeadSize(header);
    entries_.push_back(std::make_unique<EL_CrcEntry>(EntryOf(name, content)));
    return {.entry = entries_.back().get(),
            .relative = name,
            .file_url = nginx_.Url(name),
            .index_url = nginx_.Url("chunks/" + hex),
            .index = {Sha256Of(index), index.size(), Sha256Of(content), head_size,
                      Sha256Of(std::string_view(index).substr(0, head_size))}};
  }

  // A file in the game folder, with the listed time; with keep, the launcher keeps its index.
  void Install(const std::string& name, const std::string& content, bool keep) {
    const fs::path path = root_.path() / "game" / name;
    WriteFile(path, content);
    std::error_code ec;
    ASSERT_TRUE(platform::SetFileWriteTime(path, kListedTime, ec)) << ec.message();
    if (!keep)
      return;
    const EL_LocalIndexKey key{content.size(), kListedTime,
                               Crc32Update(0, content.data(), content.size())};
    ASSERT_TRUE(
        EL_LocalIndexStore(root_.path()).Store(fs::path("game") / name, key, IndexOf(content)));
  }

  struct Result {
    EL_DeltaOutcome outcome;
    uint64_t reused, fetched, planning_reads;
    std::u16string reason;
  };
  Result Update(const EL_DeltaTarget& target, std::span<const EL_DeltaOtherFile> others = {}) {
    EL_GameFolders folders(root_.path(), "game");
    EL_LocalIndexStore store(root_.path());
    Counting counting;
    EL_DeltaUpdate update(folders, store, "game", 2, counting);
    const EL_DeltaOutcome outcome = update.Run(target, others);
    EXPECT_EQ(counting.arrived, counting.asked);
    return {outcome, update.reused_bytes(), update.fetched_bytes(), update.planning_reads(),
            update.reason()};
  }

  TempFolder site_, root_;
  NginxServer nginx_;
  std::vector<std::unique_ptr<EL_CrcEntry>> entries_;
};

// The same update of the same old copy, first without a local index of it, then with one: the
// first reads the whole old copy to index it, the second only around the changed chunks.
TEST_F(DeltaSourcesTest, ALocalIndexSparesReadingTheOldCopy) {
  const std::string old = PatternBytes(3 << 20, 1);
  std::string next = old;
  for (const size_t offset : {10000, 1000000, 2500000})
    next.replace(offset, 1000, PatternBytes(1000, uint32_t(offset)));
  const EL_DeltaTarget target = Publish("data/pack.bin", next);

  Install("data/pack.bin", old, false);
  const Result without = Update(target);
  ASSERT_EQ(without.outcome, EL_DeltaOutcome::Placed) << WideToUtf8(without.reason);
  EXPECT_TRUE(ReadFile(root_.path() / "game/data/pack.bin") == next);
  EXPECT_GE(without.planning_reads, old.size());
  EXPECT_LT(without.fetched, old.size() / 16);

  // The new copy's index was kept, tied to the copy in place.
  platform::Folder folder;
  std::error_code ec;
  ASSERT_TRUE(folder.Open(root_.path() / "game/data", ec));
  EXPECT_TRUE(
      EL_LocalIndexStore(root_.path())
          .Find("game/data/pack.bin", *folder.Facts(fs::path("pack.bin"), ec), target.entry->crc));

  Install("data/pack.bin", old, true);
  const Result with = Update(target);
  ASSERT_EQ(with.outcome, EL_DeltaOutcome::Placed) << WideToUtf8(with.reason);
  EXPECT_TRUE(ReadFile(root_.path() / "game/data/pack.bin") == next);
  EXPECT_LT(with.planning_reads, old.size() / 8);
  EXPECT_EQ(with.reused, without.reused);
}

// Data moved into the file from another installed file is copied from that file when the
// launcher keeps its index, and fetched when it does not.
TEST_F(DeltaSourcesTest, DataMovedFromAnotherFileIsCopiedFromIt) {
  const std::string other = PatternBytes(2 << 20, 5);
  const std::string old = PatternBytes(3 << 20, 1);
  const std::string moved = other.substr(300000, 512 << 10);
  const std::string next = old.substr(0, 1500000) + moved + old.substr(1500000);
  const EL_DeltaTarget target = Publish("data/pack.bin", next);
  const EL_CrcEntry other_entry = EntryOf("data/other.pak", other);
  const EL_DeltaOtherFile others[] = {{&other_entry, "data/other.pak"}};

  struct Case {
    const char* what;
    bool keep_other_index;
    bool fetches_moved;
  } cases[] = {
      {"no index of the other file", false, true},
      {"an index of the other file", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EL_LocalIndexStore(root_.path()).Forget("game/data/other.pak");
    Install("data/other.pak", other, c.keep_other_index);
    Install("data/pack.bin", old, true);
    const Result result = Update(target, others);
    ASSERT_EQ(result.outcome, EL_DeltaOutcome::Placed) << WideToUtf8(result.reason);
    EXPECT_TRUE(ReadFile(root_.path() / "game/data/pack.bin") == next);
    EXPECT_EQ(result.fetched >= moved.size(), c.fetches_moved) << result.fetched;
    EXPECT_EQ(result.reused >= next.size() - (64 << 10), !c.fetches_moved) << result.reused;
  }
  EXPECT_TRUE(ReadFile(root_.path() / "game/data/other.pak") == other);
}

} // namespace
