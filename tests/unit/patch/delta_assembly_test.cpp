// Putting a new copy of a big file together from reused pieces of files on disk and fetched
// ranges: a copy that is exactly the listed file is put in place; a wrong byte anywhere is caught
// by its chunk and by the whole-file check, and the old copy is left as it was.
#include "patch/delta_assembly.h"

#include "base/crc32.h"
#include "delta/chunk_index_builder.h"
#include "integration/servers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

constexpr platform::FileTime kListedTime = 132537600000000000ull; // 2021-01-01

// Small chunks, so that a file of a few hundred KiB has many.
constexpr EL_ChunkParams kParams{
    .min_length = 4096, .average_length = 8192, .max_length = 32768, .sub_block_length = 1024};

EL_CrcEntry SignedEntryFor(const std::string& content) {
  return SignedEntry(u"data/pack.bin", content, kListedTime);
}

std::vector<EL_ChunkRecord> ChunksOf(const std::string& content) {
  EL_ChunkIndexBuilder builder(kParams);
  builder.Update({reinterpret_cast<const uint8_t*>(content.data()), content.size()});
  const std::optional<std::string> bytes = builder.Finish();
  EL_ChunkIndex index;
  if (!bytes || ReadChunkIndex({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()},
                               index) != EL_ChunkIndexError::None)
    ADD_FAILURE() << "no index";
  return index.chunks;
}

// The chunk that holds byte offset.
size_t ChunkAt(const std::vector<EL_ChunkRecord>& chunks, uint64_t offset) {
  for (size_t i = 0; i < chunks.size(); offset -= chunks[i++].length)
    if (offset < chunks[i].length)
      return i;
  return chunks.size();
}

class DeltaAssemblyTest : public testing::Test {
protected:
  void SetUp() override {
    dir_ = temp_.path() / "data";
    fs::create_directory(dir_);
    old_ = PatternBytes(300000, 1);
    // The new copy: the old one with a changed stretch in the middle and new bytes at the front.
    new_ = PatternBytes(5000, 2) + old_.substr(0, 100000) + PatternBytes(20000, 3) +
           old_.substr(120000);
    WriteFile(dir_ / "pack.bin", old_);
    ASSERT_EQ(chmod((dir_ / "pack.bin").c_str(), 0750), 0);
    std::error_code ec;
    ASSERT_TRUE(folder_.Open(dir_, ec));
    ASSERT_TRUE(old_file_.Open(dir_ / "pack.bin", platform::FileAccess::Read, ec));
  }

  // Copies what the old copy holds and writes the rest as fetched bytes (fetched with changes).
  void Assemble(EL_DeltaAssembly& assembly, const std::string& fetched_front,
                const std::string& fetched_middle) {
    std::error_code ec;
    ASSERT_TRUE(assembly.Create(ec)) << ec.message();
    ASSERT_TRUE(assembly.Write(0, fetched_front.data(), fetched_front.size(), ec));
    ASSERT_TRUE(assembly.Copy(old_file_, 0, 5000, 100000, ec)) << ec.message();
    ASSERT_TRUE(assembly.Write(105000, fetched_middle.data(), fetched_middle.size(), ec));
    ASSERT_TRUE(assembly.Copy(old_file_, 120000, 125000, old_.size() - 120000, ec));
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TempFolder temp_;
  fs::path dir_;
  std::string old_, new_;
  platform::Folder folder_;
  platform::NativeFile old_file_;
};

TEST_F(DeltaAssemblyTest, TheListedFileIsCheckedAndPutInPlaceWithTheOldPermissions) {
  const EL_CrcEntry entry = SignedEntryFor(new_);
  const std::vector<EL_ChunkRecord> chunks = ChunksOf(new_);
  ASSERT_GT(chunks.size(), 10u);
  std::error_code ec;
  {
    EL_DeltaAssembly assembly(folder_, "pack.bin", entry);
    Assemble(assembly, new_.substr(0, 5000), new_.substr(105000, 20000));
    // Until it is put in place the old copy is whole.
    EXPECT_TRUE(ReadFile(dir_ / "pack.bin") == old_);
    const std::optional<EL_DeltaAssembly::Verdict> verdict = assembly.Check(chunks, {}, ec);
    ASSERT_TRUE(verdict) << ec.message();
    EXPECT_TRUE(verdict->bad_chunks.empty());
    EXPECT_TRUE(verdict->whole);
    const std::optional<platform::FileFacts> placed = assembly.PutInPlace(ec);
    ASSERT_TRUE(placed) << ec.message();
    EXPECT_EQ(placed->size, new_.size());
    EXPECT_EQ(placed->write_time, kListedTime);
  }
  EXPECT_TRUE(ReadFile(dir_ / "pack.bin") == new_);
  EXPECT_EQ(fs::status(dir_ / "pack.bin").permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"pack.bin"});
}

// Wrong bytes are named by the chunk they fall in, and the whole fails with them. The whole
// check stands on its own too: bytes that every chunk record accepts still fail against a signed
// SHA-256 they do not have.
TEST_F(DeltaAssemblyTest, WrongBytesFailTheirChunkAndTheWhole) {
  const std::vector<EL_ChunkRecord> chunks = ChunksOf(new_);
  std::string wrong_middle = new_.substr(105000, 20000);
  wrong_middle[7000] ^= 1;
  std::string wrong_front = new_.substr(0, 5000);
  wrong_front[0] ^= 0x80;
  EL_CrcEntry other_hash = SignedEntryFor(new_);
  other_hash.sha256 = Sha256Of("another file");
  struct Case {
    const char* what;
    EL_CrcEntry entry;
    std::string front, middle;
    std::vector<size_t> bad_chunks;
  } cases[] = {
      {"one changed byte in a fetched range",
       SignedEntryFor(new_),
       new_.substr(0, 5000),
       wrong_middle,
       {ChunkAt(chunks, 112000)}},
      {"changed bytes in two places",
       SignedEntryFor(new_),
       wrong_front,
       wrong_middle,
       {0, ChunkAt(chunks, 112000)}},
      {"the right bytes, another signed SHA-256",
       other_hash,
       new_.substr(0, 5000),
       new_.substr(105000, 20000),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EL_DeltaAssembly assembly(folder_, "pack.bin", c.entry);
    Assemble(assembly, c.front, c.middle);
    std::error_code ec;
    const std::optional<EL_DeltaAssembly::Verdict> verdict = assembly.Check(chunks, {}, ec);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->bad_chunks, c.bad_chunks);
    EXPECT_FALSE(verdict->whole);
  }
  // Every refused copy went with its object; the old one is as it was.
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"pack.bin"});
  EXPECT_TRUE(ReadFile(dir_ / "pack.bin") == old_);

  // Chunk records that do not cover the file leave the chunks they promise bad.
  std::vector<EL_ChunkRecord> longer = chunks;
  longer.back().length += 1;
  EL_DeltaAssembly assembly(folder_, "pack.bin", SignedEntryFor(new_));
  Assemble(assembly, new_.substr(0, 5000), new_.substr(105000, 20000));
  std::error_code ec;
  const std::optional<EL_DeltaAssembly::Verdict> verdict = assembly.Check(longer, {}, ec);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->bad_chunks, std::vector<size_t>{chunks.size() - 1});
}

// Pieces outside the listed file or beyond the source's end are refused, not cut; a stop request
// ends the check at once.
TEST_F(DeltaAssemblyTest, PiecesOutsideTheFilesAreRefusedAndAStopEndsTheCheck) {
  EL_DeltaAssembly assembly(folder_, "pack.bin", SignedEntryFor(new_));
  std::error_code ec;
  ASSERT_TRUE(assembly.Create(ec));
  const std::string bytes(100, 'x');
  EXPECT_FALSE(assembly.Write(new_.size() - 99, bytes.data(), bytes.size(), ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(assembly.Copy(old_file_, old_.size() - 10, 0, 20, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(assembly.Copy(old_file_, 0, new_.size() - 10, 20, ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(assembly.Check(
      ChunksOf(new_), [] { return false; }, ec));
  EXPECT_EQ(ec, std::errc::operation_canceled);
}

} // namespace
