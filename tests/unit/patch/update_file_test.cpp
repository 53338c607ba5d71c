// Downloading, unpacking and replacing one file, against our fault server on 127.0.0.1.
#include "patch/update_file.h"

#include "base/text.h"
#include "integration/servers.h"
#include "platform/platform.h"
#include "recording_owner.h"
#include "support/lz_payload.h"

#include <gtest/gtest.h>

#include <cctype>

#include <set>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

// A readable test name from a case's description.
std::string CaseName(const char* what) {
  std::string name;
  // Each byte that is not a letter or digit becomes '_', so "lz url, plain local name" gives
  // "lz_url__plain_local_name", a form gtest accepts as a parameter name; the cast keeps isalnum
  // defined for bytes above 127.
  for (const char* p = what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// The payload cases' new contents are shorter than this, so a replacement that left old bytes past
// the new end would show when the file is read back.
const std::string kOld = "the old content, longer than most new ones";
// The whole message text, line ending included, that every failing payload case must leave.
const std::string kDamagedPayload = "A downloaded file is damaged and could not be unpacked.\r\n";

class UpdateFileTest : public testing::Test {
protected:
  void SetUp() override {
    // The server serves the files written under site_, and local_ is a fresh folder inside game_,
    // so NamesIn(local_) sees only what the update leaves there.
    ASSERT_TRUE(server_.Start(site_.path())) << server_.error();
    local_ = game_.path() / "game";
    fs::create_directory(local_);
  }
  // The empty query asks the server for a normal answer; tests that want a fault status call
  // UpdateFile themselves with a query such as "status=500".
  bool Update(EL_CrcPatcher& patcher, const std::string& served, const fs::path& local) {
    return UpdateFile(patcher, server_.WideUrl("", served), FromPath(local), &messages_);
  }

  TempFolder site_, game_;
  FaultServer server_;
  fs::path local_;
  EL_MessageList messages_;
};

struct PayloadCase {
  const char* what;
  std::string served_name;
  std::string local_name;
  std::string payload;
  // When ok is false, content is not used: the old file must be left unchanged instead.
  bool ok;
  std::string content; // what the local file holds afterwards
};

// The case's description in test listings, instead of the struct's bytes.
void PrintTo(const PayloadCase& c, std::ostream* out) {
  *out << c.what;
}

std::string Pattern() {
  // 150000 bytes in all, the pattern part followed by 50000 'z' bytes.
  return PatternBytes(100000, 7) + std::string(50000, 'z');
}

class PayloadTest : public UpdateFileTest, public testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadTest, WritesTheContentOrKeepsTheOldFile) {
  const PayloadCase& c = GetParam();
  WriteFile(site_.path() / c.served_name, c.payload);
  WriteFile(local_ / c.local_name, kOld);
  EL_CrcPatcher patcher;
  EXPECT_EQ(Update(patcher, c.served_name, local_ / c.local_name), c.ok)
      << WideToUtf8(messages_.GetText());
  // On success the file must hold the new content, and on failure it must still hold kOld.
  EXPECT_EQ(ReadFile(local_ / c.local_name), c.ok ? c.content : kOld);
  // Exactly one name may remain, whatever the outcome, so neither a success nor a failure may
  // leave a partial or temporary file behind.
  EXPECT_EQ(NamesIn(local_), std::set<std::string>{c.local_name}) << "a temporary file was left";
  if (!c.ok) {
    EXPECT_EQ(WideToUtf8(messages_.GetText()), kDamagedPayload);
  }
}

// The second LzPayload argument sets the size stated in the header. A stated size above what the
// stream yields still unpacks to the stream's bytes, while one below it fails. When both names end
// in .lz, the packed bytes are stored as they were served.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadTest,
    testing::Values(
        PayloadCase{"lz url, plain local name", "pkg.bin.lz", "pkg.bin", LzPayload(Pattern()), true,
                    Pattern()},
        PayloadCase{"suffix in capitals", "PKG.BIN.LZ", "pkg.bin", LzPayload("capitals"), true,
                    "capitals"},
        PayloadCase{"both names end in .lz: written as served", "keep.lz", "keep.lz",
                    LzPayload("raw"), true, LzPayload("raw")},
        PayloadCase{"plain payload", "plain.txt", "plain.txt", "plain", true, "plain"},
        PayloadCase{"empty download gives an empty file", "empty.txt", "empty.txt", "", true, ""},
        PayloadCase{"header above what the stream gives", "big.lz", "big", LzPayload("short", 1000),
                    true, "short"},
        PayloadCase{"an empty file packed", "none.lz", "none", LzPayload(""), true, ""},
        PayloadCase{"header below what the stream gives", "small.lz", "small",
                    LzPayload("longer than four", 4), false, ""},
        PayloadCase{"payload shorter than its header", "tiny.lz", "tiny", "abc", false, ""},
        PayloadCase{"stream cut short", "cut.lz", "cut", LzPayload(Pattern()).substr(0, 500), false,
                    ""},
        PayloadCase{"a header that cannot be allocated", "huge.lz", "huge",
                    LzPayload("x", 0xFFFFFFFF).substr(0, 6), false, ""}),
    [](const auto& info) { return CaseName(info.param.what); });

// The stated size decides how much memory is taken before the stream is read: one above the
// caller's limit is refused however short the stream, one at the limit is unpacked.
TEST(UnpackLzo, AStatedSizeAboveTheLimitIsRefused) {
  const std::string content = "content of twenty-six bytes";
  struct Case {
    std::optional<uint32_t> stated;
    uint64_t limit;
    bool ok;
  };
  // With no stated size, a limit equal to content.size() passes and one byte less is refused. An
  // explicit 1000 passes at limit 1000, and 1001 fails there.
  for (const Case& c : {Case{std::nullopt, content.size(), true},
                        Case{std::nullopt, content.size() - 1, false}, Case{1000, 1000, true},
                        Case{1001, 1000, false}, Case{0xFFFFFFFF, uint64_t(1) << 30, false}}) {
    SCOPED_TRACE(c.limit);
    // On refusal the output string must keep this text, so the check proves that nothing was
    // assigned to it.
    std::string unpacked = "untouched";
    EXPECT_EQ(UnpackLzo(LzPayload(content, c.stated), c.limit, unpacked), c.ok);
    EXPECT_EQ(unpacked, c.ok ? content : "untouched");
  }
}

TEST_F(UpdateFileTest, CreatesEveryMissingFolderLevel) {
  WriteFile(site_.path() / "f.txt", "f");
  EL_CrcPatcher patcher;
  EXPECT_TRUE(Update(patcher, "f.txt", local_ / "maps" / "f.txt"));
  EXPECT_EQ(ReadFile(local_ / "maps" / "f.txt"), "f");

  // A fresh install meets the deep file first ("a/b/c.bin" sorts before "a/x").
  EXPECT_TRUE(Update(patcher, "f.txt", local_ / "a" / "b" / "c" / "f.txt"))
      << WideToUtf8(messages_.GetText());
  EXPECT_EQ(ReadFile(local_ / "a" / "b" / "c" / "f.txt"), "f");
  EXPECT_TRUE(Update(patcher, "f.txt", local_ / "a" / "x"));
  EXPECT_EQ(ReadFile(local_ / "a" / "x"), "f");
  // Only "b" and "x" may appear under "a": no temporary file next to the two written paths.
  EXPECT_EQ(NamesIn(local_ / "a"), (std::set<std::string>{"b", "x"}));
  EXPECT_EQ(NamesIn(local_ / "a" / "b" / "c"), std::set<std::string>{"f.txt"});
  // Successful updates, including the ones that create folders, add no message.
  EXPECT_TRUE(messages_.Entries().empty());
}

TEST_F(UpdateFileTest, AFileWhereAFolderBelongsFailsToCreateAndStaysAsItIs) {
  WriteFile(site_.path() / "f.txt", "f");
  WriteFile(local_ / "a", kOld);
  EL_CrcPatcher patcher;
  EXPECT_FALSE(Update(patcher, "f.txt", local_ / "a" / "b" / "f.txt"));
  const std::string text = WideToUtf8(messages_.GetText());
  // The message must name the full target path and carry the standard library's text for
  // not_a_directory.
  EXPECT_NE(text.find((local_ / "a" / "b" / "f.txt").string()), std::string::npos) << text;
  EXPECT_NE(text.find(std::make_error_code(std::errc::not_a_directory).message()), std::string::npos) << text;
  // The blocking file is neither replaced nor removed, and nothing else appears beside it.
  EXPECT_EQ(ReadFile(local_ / "a"), kOld);
  EXPECT_EQ(NamesIn(local_), std::set<std::string>{"a"});
}

TEST_F(UpdateFileTest, APayloadThatCannotBeUnpackedCreatesNoFolder) {
  WriteFile(site_.path() / "bad.lz", "abc");
  EL_CrcPatcher patcher;
  // "abc" is shorter than a header, so unpacking fails before the missing "a/b" folders would be
  // made.
  EXPECT_FALSE(Update(patcher, "bad.lz", local_ / "a" / "b" / "bad"));
  EXPECT_EQ(WideToUtf8(messages_.GetText()), kDamagedPayload);
  EXPECT_TRUE(NamesIn(local_).empty());
}

TEST_F(UpdateFileTest, ThreeFailedAttemptsKeepTheOldFile) {
  WriteFile(site_.path() / "f.txt", "new");
  WriteFile(local_ / "f.txt", kOld);
  EL_CrcPatcher patcher;
  EXPECT_FALSE(UpdateFile(patcher, server_.WideUrl("status=500", "f.txt"),
                          FromPath(local_ / "f.txt"), &messages_));
  // Each request gets 500, and exactly three requests are made before giving up.
  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_EQ(ReadFile(local_ / "f.txt"), kOld);
  EXPECT_NE(WideToUtf8(messages_.GetText()).find("HTTP_QUERY_STATUS_NOT_OK"), std::string::npos);
}

TEST_F(UpdateFileTest, AStopBeforeAnAttemptWritesNothingAndCountsAsDone) {
  WriteFile(site_.path() / "f.txt", "new");
  WriteFile(local_ / "f.txt", kOld);
  RecordingOwner owner;
  owner.stopped = true;
  EL_CrcPatcher patcher(&owner);
  // A stop counts as success, yet no request is sent and the old file stays.
  EXPECT_TRUE(Update(patcher, "f.txt", local_ / "f.txt"));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(ReadFile(local_ / "f.txt"), kOld);
}

TEST_F(UpdateFileTest, AStopWhileTheSecondAttemptIsPendingWritesNothing) {
  WriteFile(site_.path() / "f.txt", "new");
  WriteFile(local_ / "f.txt", kOld);
  RecordingOwner owner;
  // The stop flag turns true once the first request has reached the server, so the 503 answer is
  // followed by a stop instead of a second request.
  owner.stop_when = [&] { return !server_.Requests().empty(); };
  EL_CrcPatcher patcher(&owner);
  EXPECT_TRUE(UpdateFile(patcher, server_.WideUrl("status=503", "f.txt"),
                         FromPath(local_ / "f.txt"), &messages_));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(ReadFile(local_ / "f.txt"), kOld);
}

} // namespace
