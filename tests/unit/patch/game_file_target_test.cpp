// Receiving a listed game file into its partial file, resuming it across runs and putting only a
// verified file in place. The calls come straight from the test, in the order the transfer pool
// makes them, on a real folder.
#include "patch/game_file_target.h"

#include "base/crc32.h"
#include "base/text.h"
#include "integration/servers.h"
#include "support/forged_crc.h"
#include "support/lz_payload.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <set>
#include <vector>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;
using namespace ostrel::test;

namespace {

const std::string kOld = "the old content of the file, which must survive a refused one";
constexpr platform::FileTime kListedTime = 132537600000000000ull; // 2021-01-01
const std::u16string kUrl = u"http://127.0.0.1:9/files/data/pack.bin";
const std::string kValidator = "\"5f3a-1000\"";

EL_CrcEntry EntryFor(const std::string& content, uint32_t size) {
  EL_CrcEntry entry;
  entry.name = u"data/pack.bin";
  entry.crc = Crc32Update(0, content.data(), content.size());
  entry.size = size;
  entry.time_high = uint32_t(kListedTime >> 32);
  entry.time_low = uint32_t(kListedTime);
  return entry;
}

EL_CrcEntry EntryFor(const std::string& content) {
  return EntryFor(content, uint32_t(content.size()));
}

// The entry of a signed file set: the SHA-256 of the content too.
EL_CrcEntry SignedEntryFor(const std::string& content) {
  EL_CrcEntry entry = EntryFor(content);
  entry.sha256 = Sha256Of(content);
  return entry;
}

// Other content of the same length and CRC-32 as content: what an attacker serves in its place.
std::string ForgedLike(const std::string& content) {
  std::string other = content;
  other[other.size() / 3] ^= 0x5a;
  return WithForgedCrc32(std::move(other), other.size() / 2,
                         Crc32Update(0, content.data(), content.size()));
}

// Writes bytes in pieces of a few KiB, as the network delivers them.
bool WritePieces(EL_GameFileTarget& target, std::string_view bytes, EL_MessageList* messages) {
  constexpr size_t kPiece = 16 * 1024 + 7;
  for (size_t at = 0; at < bytes.size(); at += kPiece)
    if (!target.Write(bytes.data() + at, std::min(kPiece, bytes.size() - at), messages))
      return false;
  return true;
}

class GameFileTargetTest : public testing::Test {
protected:
  void SetUp() override {
    dir_ = temp_.path() / "data";
    fs::create_directory(dir_);
    std::error_code ec;
    ASSERT_TRUE(folder_.Open(dir_, ec));
  }

  // One whole transfer of body from zero: Begin, the pieces, Complete.
  bool Fetch(EL_GameFileTarget& target, const std::string& body,
             const std::string& validator = kValidator) {
    return target.Begin(0, body.size(), validator) && WritePieces(target, body, &messages_) &&
           target.Complete(&messages_);
  }

  // Leaves the partial file of a transfer that got half of body, as a killed run does.
  void LeaveHalf(const std::string& body, const EL_CrcEntry& entry,
                 const std::u16string& url = kUrl) {
    EL_GameFileTarget target(folder_, "pack.bin", entry, url);
    ASSERT_TRUE(target.Begin(0, body.size(), kValidator));
    ASSERT_TRUE(WritePieces(target, std::string_view(body).substr(0, body.size() / 2), nullptr));
  }

  // The names that are neither the target nor the given ones: what a transfer left behind.
  std::set<std::string> Leftovers(std::set<std::string> expected = {"pack.bin"}) {
    std::set<std::string> left;
    for (const std::string& name : NamesIn(dir_))
      if (!expected.contains(name))
        left.insert(name);
    return left;
  }

  std::string ErrorText() { return WideToUtf8(messages_.GetText()); }

  TempFolder temp_;
  fs::path dir_;
  platform::Folder folder_;
  EL_MessageList messages_;
};

TEST_F(GameFileTargetTest, AVerifiedFileReplacesTheOldOneWithItsModeAndTheListedTime) {
  const std::string body = PatternBytes(300000, 3);
  WriteFile(dir_ / "pack.bin", kOld);
  fs::permissions(dir_ / "pack.bin", fs::perms(0750));
  EL_GameFileTarget target(folder_, "pack.bin", EntryFor(body), kUrl);
  EXPECT_EQ(target.Held(), 0u);
  EXPECT_EQ(target.TemporaryBytes(), body.size());

  ASSERT_TRUE(Fetch(target, body)) << ErrorText();
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), body);
  EXPECT_EQ(fs::status(dir_ / "pack.bin").permissions() & fs::perms::all, fs::perms(0750));
  std::error_code ec;
  EXPECT_EQ(platform::GetFileWriteTime(dir_ / "pack.bin", ec), kListedTime);
  EXPECT_EQ(Leftovers(), std::set<std::string>{}) << "partial file or record left";
  EXPECT_TRUE(messages_.Entries().empty());
}

TEST_F(GameFileTargetTest, AnEmptyListedFileIsCreated) {
  EL_GameFileTarget target(folder_, "pack.bin", EntryFor(""), kUrl);
  ASSERT_TRUE(Fetch(target, "")) << ErrorText();
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pack.bin"));
  EXPECT_EQ(fs::file_size(dir_ / "pack.bin"), 0u);
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
}

struct RefusedCase {
  const char* what;
  std::string listed;        // the content the list describes
  uint32_t total;            // the length the reply announces
  std::string body;          // what arrives
  bool begin_ok;             // Begin accepts the reply
  bool names_the_file;       // the refusal names the listed file
  bool signed_entry = false; // the entry carries the listed content's SHA-256
  const char* reason = "";   // a part of the refusal's text
};

class RefusedTest : public GameFileTargetTest, public testing::WithParamInterface<RefusedCase> {};

// A refused file never touches the old one, leaves nothing behind, and the next attempt on the
// same target starts from zero and can succeed.
TEST_P(RefusedTest, NeverReplacesTheOldFileAndTheNextAttemptStartsOver) {
  const RefusedCase& c = GetParam();
  WriteFile(dir_ / "pack.bin", kOld);
  EL_GameFileTarget target(folder_, "pack.bin",
                           c.signed_entry ? SignedEntryFor(c.listed) : EntryFor(c.listed), kUrl);
  ASSERT_EQ(target.Begin(0, c.total, kValidator), c.begin_ok);
  if (c.begin_ok) {
    const bool written = WritePieces(target, c.body, &messages_);
    EXPECT_FALSE(written && target.Complete(&messages_));
  }
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), kOld);
  EXPECT_EQ(Leftovers(), std::set<std::string>{}) << "partial file or record left";
  EXPECT_EQ(target.Held(), 0u);
  if (c.names_the_file) {
    EXPECT_NE(ErrorText().find("data/pack.bin"), std::string::npos) << ErrorText();
  }
  EXPECT_NE(ErrorText().find(c.reason), std::string::npos) << ErrorText();

  messages_.Clear();
  ASSERT_TRUE(Fetch(target, c.listed)) << ErrorText();
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), c.listed);
}

const std::string kListed = "the new content of the file, served in full";
// Long enough to be hashed beside the writer rather than by it.
const std::string kLongListed = PatternBytes(3 * 1024 * 1024 + 5, 21);

std::string OneByteChanged(std::string text) {
  text.back() ^= 1;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedTest,
    testing::Values(RefusedCase{"one byte differs", kListed, uint32_t(kListed.size()),
                                OneByteChanged(kListed), true, true},
                    RefusedCase{"listed as 7 bytes, served as 44 others", "seven b", 44,
                                "44 other bytes that the server sent instead.", false, false},
                    RefusedCase{"fewer bytes arrive than announced", kListed,
                                uint32_t(kListed.size()), kListed.substr(0, 30), true, true},
                    RefusedCase{"more bytes arrive than announced", kListed,
                                uint32_t(kListed.size()), kListed + "tail", true, true},
                    RefusedCase{"signed, size and CRC forged", kListed, uint32_t(kListed.size()),
                                ForgedLike(kListed), true, true, true, "SHA-256"},
                    RefusedCase{"signed and long, size and CRC forged", kLongListed,
                                uint32_t(kLongListed.size()), ForgedLike(kLongListed), true, true,
                                true, "SHA-256"},
                    RefusedCase{"signed, one byte differs", kListed, uint32_t(kListed.size()),
                                OneByteChanged(kListed), true, true, true, "CRC-32"}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A file under 64 KiB keeps no record while it comes (thousands of small files would each cost
// one more file), so a later run fetches it anew and drops what the killed run left.
TEST_F(GameFileTargetTest, ASmallFileKeepsNoRecordAndStartsOverInTheNextRun) {
  const std::string body = PatternBytes(60000, 15);
  const EL_CrcEntry entry = EntryFor(body);
  LeaveHalf(body, entry);
  const std::set<std::string> left = Leftovers({});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.begin()->ends_with(".tmp")) << *left.begin();

  EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
  EXPECT_EQ(target.Held(), 0u);
  EXPECT_TRUE(Leftovers({}).empty());
  ASSERT_TRUE(target.Begin(0, body.size(), kValidator));
  ASSERT_TRUE(WritePieces(target, body, &messages_));
  ASSERT_TRUE(target.Complete(&messages_)) << ErrorText();
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), body);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(GameFileTargetTest, AKilledTransferResumesFromTheBytesOnDisk) {
  const std::string body = PatternBytes(200000, 5);
  const EL_CrcEntry entry = EntryFor(body);
  LeaveHalf(body, entry);

  EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
  const uint64_t half = body.size() / 2;
  ASSERT_EQ(target.Held(), half);
  EXPECT_EQ(target.HeldValidator(), kValidator);
  EXPECT_EQ(target.TemporaryBytes(), body.size() - half);
  ASSERT_TRUE(target.Begin(half, body.size(), kValidator));
  ASSERT_TRUE(WritePieces(target, std::string_view(body).substr(half), &messages_));
  ASSERT_TRUE(target.Complete(&messages_)) << ErrorText();
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), body);
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
}

// The CRC covers the bytes of the earlier run too: a held byte damaged on disk between the runs
// is caught once the file is complete.
TEST_F(GameFileTargetTest, HeldBytesDamagedBetweenRunsFailTheCheck) {
  const std::string body = PatternBytes(200000, 6);
  const EL_CrcEntry entry = EntryFor(body);
  LeaveHalf(body, entry);
  const std::set<std::string> left = Leftovers({});
  for (const std::string& name : left) {
    if (name.ends_with(".tmp")) {
      std::string held = ReadFile(dir_ / name);
      held[1000] ^= 0x20;
      WriteFile(dir_ / name, held);
    }
  }

  EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
  const uint64_t half = body.size() / 2;
  ASSERT_EQ(target.Held(), half);
  ASSERT_TRUE(target.Begin(half, body.size(), kValidator));
  ASSERT_TRUE(WritePieces(target, std::string_view(body).substr(half), &messages_));
  EXPECT_FALSE(target.Complete(&messages_));
  EXPECT_FALSE(fs::exists(dir_ / "pack.bin"));
  EXPECT_EQ(Leftovers({}), std::set<std::string>{});
}

struct SignedResumeCase {
  const char* what;
  size_t size;
  bool forged; // the held bytes were changed between the runs, the CRC-32 of the whole kept
};

class SignedResumeTest : public GameFileTargetTest,
                         public testing::WithParamInterface<SignedResumeCase> {};

// The hash, like the CRC, covers the bytes an earlier run left: a resumed file whose held part
// was swapped for forged bytes is refused, an intact one goes in place.
TEST_P(SignedResumeTest, TheHashCoversTheHeldBytes) {
  const SignedResumeCase& c = GetParam();
  const std::string body = PatternBytes(c.size, 22);
  const EL_CrcEntry entry = SignedEntryFor(body);
  const uint64_t half = body.size() / 2;
  LeaveHalf(body, entry);
  if (c.forged) {
    std::string whole = body;
    whole[100] ^= 0x01;
    whole = WithForgedCrc32(std::move(whole), 200, entry.crc);
    for (const std::string& name : Leftovers({}))
      if (name.ends_with(".tmp"))
        WriteFile(dir_ / name, std::string_view(whole).substr(0, half));
  }
  WriteFile(dir_ / "pack.bin", kOld);

  EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
  ASSERT_EQ(target.Held(), half);
  ASSERT_TRUE(target.Begin(half, body.size(), kValidator));
  ASSERT_TRUE(WritePieces(target, std::string_view(body).substr(half), &messages_));
  EXPECT_EQ(target.Complete(&messages_), !c.forged) << ErrorText();
  EXPECT_TRUE(ReadFile(dir_ / "pack.bin") == (c.forged ? kOld : body));
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
  if (c.forged) {
    EXPECT_NE(ErrorText().find("SHA-256"), std::string::npos) << ErrorText();
    EXPECT_NE(ErrorText().find("data/pack.bin"), std::string::npos) << ErrorText();
  }
}

INSTANTIATE_TEST_SUITE_P(Resumes, SignedResumeTest,
                         testing::Values(SignedResumeCase{"Intact", 200000, false},
                                         SignedResumeCase{"Forged", 200000, true},
                                         SignedResumeCase{"LongIntact", 5 * 1024 * 1024 + 3, false},
                                         SignedResumeCase{"LongForged", 5 * 1024 * 1024 + 3, true}),
                         [](const auto& info) { return std::string(info.param.what); });

struct MismatchCase {
  const char* what;
  std::u16string url;
  int size_change; // to the listed size of the later run
};

class RecordMismatchTest : public GameFileTargetTest,
                           public testing::WithParamInterface<MismatchCase> {};

// A partial file whose record does not fit this transfer is dropped as soon as it is found.
TEST_P(RecordMismatchTest, DropsThePartialFileAtOnce) {
  const MismatchCase& c = GetParam();
  const std::string body = PatternBytes(100000, 7);
  LeaveHalf(body, EntryFor(body));
  ASSERT_EQ(Leftovers({}).size(), 2u) << "a partial file and its record";

  const std::string later = c.size_change ? body + std::string(c.size_change, 'x') : body;
  EL_GameFileTarget target(folder_, "pack.bin", EntryFor(later), c.url);
  EXPECT_EQ(target.Held(), 0u);
  EXPECT_EQ(target.HeldValidator(), "");
  EXPECT_EQ(Leftovers({}), std::set<std::string>{});
  ASSERT_TRUE(Fetch(target, later)) << ErrorText();
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), later);
}

INSTANTIATE_TEST_SUITE_P(
    Mismatches, RecordMismatchTest,
    testing::Values(MismatchCase{"another URL", u"http://127.0.0.1:9/mirror/data/pack.bin", 0},
                    MismatchCase{"another listed size", kUrl, 10}),
    [](const auto& info) { return info.index == 0 ? "AnotherUrl" : "AnotherSize"; });

TEST_F(GameFileTargetTest, APartialFileWithoutAReadableRecordIsDropped) {
  const std::string body = PatternBytes(100000, 8);
  const EL_CrcEntry entry = EntryFor(body);
  for (const char* damage : {"garbage", "cut", "no validator"}) {
    SCOPED_TRACE(damage);
    {
      EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
      const std::string validator = std::string(damage) == "no validator" ? "" : kValidator;
      ASSERT_TRUE(target.Begin(0, body.size(), validator));
      ASSERT_TRUE(WritePieces(target, std::string_view(body).substr(0, 5000), nullptr));
    }
    for (const std::string& name : Leftovers({})) {
      if (!name.ends_with(".rec"))
        continue;
      const std::string record = ReadFile(dir_ / name);
      if (std::string(damage) == "garbage")
        WriteFile(dir_ / name, "not a record\n");
      else if (std::string(damage) == "cut")
        WriteFile(dir_ / name, record.substr(0, record.size() - 1));
    }
    EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
    EXPECT_EQ(target.Held(), 0u);
    EXPECT_EQ(Leftovers({}), std::set<std::string>{});
  }
}

// A server whose file changed answers the range request with the whole new file (If-Range); a
// reply that claims to continue the held bytes under another validator is refused.
TEST_F(GameFileTargetTest, AContinuationUnderAnotherValidatorIsRefused) {
  const std::string body = PatternBytes(100000, 9);
  const EL_CrcEntry entry = EntryFor(body);
  LeaveHalf(body, entry);
  EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
  ASSERT_EQ(target.Held(), body.size() / 2);
  EXPECT_FALSE(target.Begin(body.size() / 2, body.size(), "\"changed\""));
  EXPECT_EQ(target.Held(), 0u);
  EXPECT_EQ(Leftovers({}), std::set<std::string>{});
  ASSERT_TRUE(Fetch(target, body, "\"changed\"")) << ErrorText();
}

struct PackedCase {
  const char* what;
  std::string payload;
  std::string listed;
  bool ok;
  const char* message;       // a part of the message that a refusal adds
  bool signed_entry = false; // the entry carries the SHA-256 of listed
};

class PackedTest : public GameFileTargetTest, public testing::WithParamInterface<PackedCase> {};

TEST_P(PackedTest, UnpacksAVerifiedPayloadOrKeepsTheOldFile) {
  const PackedCase& c = GetParam();
  WriteFile(dir_ / "pack.bin", kOld);
  EL_GameFileTarget target(folder_, "pack.bin",
                           c.signed_entry ? SignedEntryFor(c.listed) : EntryFor(c.listed),
                           u"http://127.0.0.1:9/files/data/pack.bin.lz");
  ASSERT_TRUE(target.Begin(0, c.payload.size(), kValidator));
  ASSERT_TRUE(WritePieces(target, c.payload, &messages_));
  EXPECT_EQ(target.Complete(&messages_), c.ok) << ErrorText();
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), c.ok ? c.listed : kOld);
  EXPECT_EQ(Leftovers(), std::set<std::string>{});
  if (!c.ok) {
    EXPECT_NE(ErrorText().find(c.message), std::string::npos) << ErrorText();
    EXPECT_NE(ErrorText().find("data/pack.bin"), std::string::npos) << ErrorText();
  } else {
    std::error_code ec;
    EXPECT_EQ(platform::GetFileWriteTime(dir_ / "pack.bin", ec), kListedTime);
  }
}

const std::string kPackedContent = PatternBytes(150000, 11) + std::string(150000, 'z');

INSTANTIATE_TEST_SUITE_P(
    Payloads, PackedTest,
    testing::Values(
        PackedCase{"unpacks to the listed file", LzPayload(kPackedContent), kPackedContent, true,
                   ""},
        PackedCase{"stated size above the listed size", LzPayload("abc", 4), "abc", false,
                   "ERROR_LZO_DECOMPRESS"},
        PackedCase{"stated size of 4 GiB", LzPayload("abc", 0xFFFFFFFF), "abc", false,
                   "ERROR_LZO_DECOMPRESS"},
        PackedCase{"stream cut short", LzPayload(kPackedContent).substr(0, 2000), kPackedContent,
                   false, "ERROR_LZO_DECOMPRESS"},
        PackedCase{"shorter than its header", "ab", "ab", false, "ERROR_LZO_DECOMPRESS"},
        PackedCase{"unpacks to other content", LzPayload("xyz"), "abc", false,
                   "differs from the file list"},
        PackedCase{"unpacks to fewer bytes than listed", LzPayload("ab", 3), "abc", false,
                   "differs from the file list"},
        PackedCase{"signed, unpacks to the listed file", LzPayload(kPackedContent), kPackedContent,
                   true, "", true},
        PackedCase{"signed, unpacks to forged content of the listed size and CRC",
                   LzPayload(ForgedLike(kPackedContent)), kPackedContent, false, "SHA-256", true}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(GameFileTargetTest, APayloadLongerThanTheListedFileCouldPackIntoIsRefused) {
  EL_GameFileTarget target(folder_, "pack.bin", EntryFor(std::string(1000, 'a')),
                           u"http://127.0.0.1:9/files/data/pack.bin.LZ");
  EXPECT_FALSE(target.Begin(0, 100000, kValidator));
  EXPECT_TRUE(target.Begin(0, 30, kValidator));
}

// A link that someone planted under the partial file's (or its record's) name is neither
// trusted, written through nor followed: it is removed, and its target stays as it was.
TEST_F(GameFileTargetTest, ALinkPlantedAtThePartialNameIsNotWrittenThrough) {
  const std::string body = PatternBytes(100000, 12);
  const EL_CrcEntry entry = EntryFor(body);
  LeaveHalf(body, entry);
  const fs::path victim = temp_.path() / "victim";
  const std::string victim_content = std::string(body.size() / 2, 'v');
  WriteFile(victim, victim_content);
  // The partial file goes, a link to a file of the same length takes its name.
  for (const std::string& name : Leftovers({})) {
    if (name.ends_with(".tmp")) {
      fs::remove(dir_ / name);
      fs::create_symlink(victim, dir_ / name);
    }
  }

  EL_GameFileTarget target(folder_, "pack.bin", entry, kUrl);
  EXPECT_EQ(target.Held(), 0u);
  EXPECT_EQ(Leftovers({}), std::set<std::string>{});
  ASSERT_TRUE(Fetch(target, body)) << ErrorText();
  EXPECT_EQ(ReadFile(victim), victim_content);
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), body);
  EXPECT_FALSE(fs::is_symlink(dir_ / "pack.bin"));
}

TEST_F(GameFileTargetTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  const fs::path victim = temp_.path() / "victim";
  WriteFile(victim, kOld);
  fs::create_symlink(victim, dir_ / "pack.bin");
  EL_GameFileTarget target(folder_, "pack.bin", EntryFor(kListed), kUrl);
  ASSERT_TRUE(Fetch(target, kListed)) << ErrorText();
  EXPECT_FALSE(fs::is_symlink(dir_ / "pack.bin"));
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), kListed);
  EXPECT_EQ(ReadFile(victim), kOld);
}

// What cannot be stored fails the transfer with the system's reason instead of looking like a
// damaged download.
TEST_F(GameFileTargetTest, APartialFileThatCannotBeMadeFailsTheWrite) {
  LeaveHalf(kListed, EntryFor(kListed));
  // A folder with content holds the partial file's name: it can be neither removed nor opened.
  for (const std::string& name : Leftovers({})) {
    if (name.ends_with(".tmp")) {
      fs::remove(dir_ / name);
      fs::create_directories(dir_ / name / "inside");
    }
  }
  WriteFile(dir_ / "pack.bin", kOld);
  EL_GameFileTarget target(folder_, "pack.bin", EntryFor(kListed), kUrl);
  ASSERT_TRUE(target.Begin(0, kListed.size(), kValidator));
  EXPECT_FALSE(target.Write(kListed.data(), kListed.size(), &messages_));
  EXPECT_NE(ErrorText().find("data/pack.bin"), std::string::npos) << ErrorText();
  EXPECT_NE(ErrorText().find(std::make_error_code(std::errc::file_exists).message()),
            std::string::npos)
      << ErrorText();
  EXPECT_EQ(ReadFile(dir_ / "pack.bin"), kOld);
}

TEST_F(GameFileTargetTest, RemoveUnwantedPartialsKeepsOnlyThePartialsOfListedFiles) {
  const std::string body = PatternBytes(100000, 13);
  const EL_CrcEntry entry = EntryFor(body);
  // Partial files of a listed name and of one no longer listed, and a temporary file that a
  // replacement killed mid-write left.
  const auto leave = [&](const fs::path& name) {
    EL_GameFileTarget target(folder_, name, entry, kUrl);
    ASSERT_TRUE(target.Begin(0, body.size(), kValidator));
    ASSERT_TRUE(WritePieces(target, std::string_view(body).substr(0, 1000), nullptr));
  };
  leave("keep.bin");
  const std::set<std::string> kept = Leftovers({});
  leave("gone.bin");
  ASSERT_EQ(Leftovers({}).size(), 4u);
  WriteFile(dir_ / ".ostrel-0123456789abcdef.tmp", "stale");
  WriteFile(dir_ / "other.txt", "a game file");
  fs::create_directory(dir_ / ".ostrel-fedcba9876543210.tmp");

  RemoveUnwantedPartials(folder_, {"keep.bin", "other.txt"});
  std::set<std::string> expected = kept;
  expected.insert({"other.txt", ".ostrel-fedcba9876543210.tmp"});
  EXPECT_EQ(NamesIn(dir_), expected);

  EL_GameFileTarget target(folder_, "keep.bin", entry, kUrl);
  EXPECT_EQ(target.Held(), 1000u);
}

TEST_F(GameFileTargetTest, RemoveUnwantedPartialsRemovesARecordWithoutItsPartialFile) {
  const std::string body = PatternBytes(100000, 14);
  LeaveHalf(body, EntryFor(body));
  for (const std::string& name : Leftovers({}))
    if (name.ends_with(".tmp"))
      fs::remove(dir_ / name);
  ASSERT_EQ(Leftovers({}).size(), 1u);
  RemoveUnwantedPartials(folder_, {"pack.bin"});
  EXPECT_EQ(Leftovers({}), std::set<std::string>{});
}

} // namespace
