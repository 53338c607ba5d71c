// ostrel-publish keygen, sign-config and crc32, run as the publisher runs them, checked with the
// launcher's own statement reader.
#include "tools/publish_keys.h"

#include "base/text.h"
#include "config/signed_statement.h"
#include "delta/chunk_index.h"
#include "integration/servers.h"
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

// Runs the built tool with the given arguments. Stdout is read line by line, with each read
// waiting up to 30 seconds, and stderr goes to a file in the scratch folder. Status stays -1 if
// the program cannot be started or its exit cannot be collected in time.
PublishRun Publish(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path err_file = scratch / "stderr.txt";
  // Removing the previous run's file keeps err to this run's text alone.
  fs::remove(err_file);
  ChildProcess child;
  PublishRun run;
  if (!child.Start(argv, err_file, true))
    return run;
  // Each line gets its newline back, so out matches the printed text line for line. The loop ends
  // when ReadLine returns nothing.
  while (auto line = child.ReadLine(std::chrono::seconds(30)))
    run.out += *line + "\n";
  run.status = child.Wait(std::chrono::seconds(30)).value_or(-1);
  run.err = ReadFile(err_file);
  return run;
}

// True only for exactly `digits` lowercase hex characters followed by one newline. For example,
// with 2 digits, "ab\n" passes, while "AB\n" and "abc\n" fail.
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
    // keygen prints the public key as 64 hex digits; the newline is dropped.
    return run.out.substr(0, 64);
  }
  // Signs file as release 7 of "Demo"; the statement written beside it.
  std::string SignConfig(const fs::path& key_file, const fs::path& file) {
    const PublishRun run =
        Publish({"sign-config", key_file.string(), file.string(), "Demo", "7"}, scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Signed "), 0u) << run.out;
    // sign-config writes its statement to the file's name with ".sig" appended.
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
  // Only the key passed in the vector is trusted for this read.
  ASSERT_EQ(ReadSignedStatement(statement, std::vector{public_key}, read),
            EL_StatementCheck::Valid);
  EXPECT_EQ(read.product, "Demo");
  EXPECT_EQ(read.serial, 7u);
  EXPECT_EQ(read.document_sha256, Sha256Of(content)) << "it binds the document's bytes";
  // A year by default.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The 600 seconds of slack cover the time between signing and this clock reading.
  EXPECT_NEAR(double(read.expires - now), 365.0 * 86400, 600);
  // Unknown key is the answer both ways: the right statement with the wrong key, and a statement
  // by the other key checked with this one.
  EXPECT_EQ(ReadSignedStatement(statement, std::vector{other_public}, read),
            EL_StatementCheck::UnknownKey);
  EXPECT_EQ(ReadSignedStatement(SignConfig(other_key, config), std::vector{public_key}, read),
            EL_StatementCheck::UnknownKey);
  // The first 64 characters of the 128-digit secret file must not appear in the statement.
  EXPECT_EQ(statement.find(ReadFile(key).substr(0, 64)), std::string::npos)
      << "the secret key is never written out";
}

TEST_F(PublishKeysTest, TheKeyFileIsPrivateAndNeverReplaced) {
  const fs::path key = scratch_.path() / "release.key";
  // The umask is process-wide, so it is restored right after keygen to keep later file creation in
  // this process unaffected.
  const mode_t old_mask = umask(0); // even a permissive umask gives no one else access
  MakeKey(key);
  umask(old_mask);
  // This compares all permission bits, so the file must be exactly owner read and write and
  // nothing more.
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string secret = ReadFile(key);
  EXPECT_TRUE(IsHexLine(secret, 128));

  // A second keygen at an existing key path must fail with status 1 and leave the secret byte for
  // byte as it was.
  const PublishRun again = Publish({"keygen", key.string()}, scratch_.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "") << "no public key of a key that was not written";
  EXPECT_NE(again.err.find("never replaced"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(key), secret);

  // A link at the key path does not send the secret elsewhere.
  const fs::path link = scratch_.path() / "link.key";
  // The link dangles. keygen must refuse it rather than create the file it points to.
  fs::create_symlink(scratch_.path() / "elsewhere.key", link);
  EXPECT_EQ(Publish({"keygen", link.string()}, scratch_.path()).status, 1);
  EXPECT_FALSE(fs::exists(scratch_.path() / "elsewhere.key"));
}

TEST_F(PublishKeysTest, SigningRefusesWhatIsNotAPrivateKeyOrAFile) {
  const fs::path key = scratch_.path() / "release.key";
  MakeKey(key);
  const fs::path bad_key = scratch_.path() / "bad.key";
  // The key has the right length for a secret but is not hex. Its mode is private, so only its
  // content is at fault.
  WriteFile(bad_key, std::string(128, 'z'));
  fs::permissions(bad_key, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path shared_key = scratch_.path() / "shared.key";
  fs::copy_file(key, shared_key);
  // The content is a valid key, but group and others may read it, and that alone must get it
  // refused.
  fs::permissions(shared_key, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
  const fs::path file = scratch_.path() / "config.xml";
  WriteFile(file, "<config/>");
  // The set folder is never created, so both the missing file and the missing crclist cases fail.
  const std::string set = (scratch_.path() / "set").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  // Status 1 marks inputs the tool cannot use, and status 2 marks a command line it cannot parse.
  const Case cases[] = {
      {"not hex", {"sign-config", bad_key.string(), file.string(), "Demo", "1"}, 1},
      {"a key others can read",
       {"sign-config", shared_key.string(), file.string(), "Demo", "1"},
       1},
      {"missing file", {"sign-config", key.string(), set + "/none", "Demo", "1"}, 1},
      {"a set without its crclist", {"sign-set", key.string(), set, "Demo", "1"}, 1},
      {"no serial", {"sign-config", key.string(), file.string(), "Demo"}, 2},
      {"a serial that is no number", {"sign-config", key.string(), file.string(), "Demo", "7a"}, 2},
      {"an unknown option",
       {"sign-config", key.string(), file.string(), "Demo", "1", "--x", "1"},
       2},
      {"expiry of no days", {"sign-set", key.string(), set, "Demo", "1", "--expires-days", "0"}, 2},
      {"a next key that is no key",
       {"sign-set", key.string(), set, "Demo", "1", "--next-key", "ab"},
       2},
  };
  for (const Case& c : cases) {
    const PublishRun run = Publish(c.args, scratch_.path());
    EXPECT_EQ(run.status, c.status) << c.what;
    // Every refusal prints nothing on stdout, explains itself on stderr, and writes no statement.
    // No case in this test may ever create config.xml.sig.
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
  // "123456789" is the usual CRC-32 check input, and 0xcbf43926 is its well-known CRC-32 value.
  EXPECT_EQ(run.out, "0xcbf43926\n");
  EXPECT_EQ(Publish({"crc32", (scratch_.path() / "none").string()}, scratch_.path()).status, 1);
}

// sign-set signs each chunk index of the set in chunks/list, bound to the set's crclist and to
// the content of the file it indexes; a changed list or a changed index is refused.
TEST_F(PublishKeysTest, ASetsChunkIndexesAreSignedAndATamperedOneIsRefused) {
  const fs::path key = scratch_.path() / "release.key";
  const EL_PublicKey public_key = *ParsePublicKey(MakeKey(key));
  const fs::path game = scratch_.path() / "game";
  // With a 100K threshold, big.pak and data/other.pak get chunk indexes, and small.txt does not.
  // same.pak shares big.pak's content, and indexes are named by content hash, so two indexes are
  // signed.
  const std::string big = PatternBytes(200000, 1), other = PatternBytes(150000, 2);
  WriteFile(game / "big.pak", big);
  WriteFile(game / "same.pak", big);
  WriteFile(game / "data/other.pak", other);
  WriteFile(game / "small.txt", "small");
  const fs::path set = scratch_.path() / "site" / "1";
  ASSERT_EQ(Publish({"crclist", game.string(), (scratch_.path() / "site").string(), "1",
                     "--chunk-threshold", "100K"},
                    scratch_.path())
                .status,
            0);
  const PublishRun run =
      Publish({"sign-set", key.string(), set.string(), "Demo", "7"}, scratch_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Signed 2 chunk indexes"), std::string::npos) << run.out;

  const std::string list = ReadFile(set / "chunks" / "list");
  EL_SignedStatement read;
  ASSERT_EQ(ReadSignedStatement(list, std::vector{public_key}, read), EL_StatementCheck::Valid);
  EXPECT_EQ(read.kind, EL_StatementKind::Chunks);
  EXPECT_EQ(read.serial, 7u);
  // The chunks statement carries the crclist's SHA-256, which ties it to this set's list.
  EXPECT_EQ(read.document_sha256, Sha256Of(ReadFile(set / "crclist")));
  ASSERT_EQ(read.indexes.size(), 2u);
  for (const std::string* content : {&big, &other}) {
    // Each index file is named by the hex SHA-256 of the content it indexes.
    const std::string index = ReadFile(set / "chunks" / Sha256Hex(Sha256Of(*content)));
    ASSERT_FALSE(index.empty());
    EXPECT_TRUE(IsSignedChunkIndex(read, Sha256Of(*content), index));
    std::string flipped = index;
    // Flipping the lowest bit of the middle byte must break the match.
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(IsSignedChunkIndex(read, Sha256Of(*content), flipped));
    // One byte appended is refused too, so the index's exact length is bound.
    EXPECT_FALSE(IsSignedChunkIndex(read, Sha256Of(*content), index + "x"));
    // The head a launcher fetches first is signed on its own: header and page table exactly.
    EL_ChunkIndexHeader header;
    ASSERT_EQ(ReadChunkIndexHeader({reinterpret_cast<const uint8_t*>(index.data()), index.size()},
                                   index.size(), header),
              EL_ChunkIndexError::None);
    // The head is the header plus the page table, with its length taken from the header just read.
    const std::string head = index.substr(0, ChunkIndexHeadSize(header));
    EXPECT_TRUE(IsSignedChunkIndexHead(read, Sha256Of(*content), head));
    std::string tampered_head = head;
    tampered_head[kChunkIndexHeaderSize + 5] ^= 1; // a page's hash
    EXPECT_FALSE(IsSignedChunkIndexHead(read, Sha256Of(*content), tampered_head));
    // A head one byte short, and the index cut one byte past the head, are both refused.
    EXPECT_FALSE(IsSignedChunkIndexHead(read, Sha256Of(*content), head.substr(0, head.size() - 1)));
    EXPECT_FALSE(
        IsSignedChunkIndexHead(read, Sha256Of(*content), index.substr(0, head.size() + 1)));
  }
  // A content hash the list does not name has no signed head, even an empty one.
  EXPECT_FALSE(IsSignedChunkIndexHead(read, Sha256Of("no such file"), ""));
  // Another file's index is not this one's.
  EXPECT_FALSE(IsSignedChunkIndex(read, Sha256Of(big),
                                  ReadFile(set / "chunks" / Sha256Hex(Sha256Of(other)))));

  // The list is signed data: a size, a hash or a line changed is refused, and a chunks statement
  // is no manifest (the launcher demands the kind it asked for).
  std::string tampered = list;
  // "\nindex " is 7 characters long. The search after it finds the next space, and +1 lands on the
  // first character of the field that follows.
  const size_t size_at = tampered.find(' ', tampered.find("\nindex ") + 7) + 1;
  // A digit stays a digit ('9' becomes '8', '3' becomes '4'), so the line still reads and only the
  // signature check can reject it.
  tampered[size_at] = tampered[size_at] == '9' ? '8' : char(tampered[size_at] + 1);
  EXPECT_EQ(ReadSignedStatement(tampered, std::vector{public_key}, read),
            EL_StatementCheck::BadSignature);
  EL_SignedStatement manifest;
  // The set's manifest verifies with the same key but is of the files kind. With no indexes, it
  // can vouch for no chunk index.
  ASSERT_EQ(ReadSignedStatement(ReadFile(set / "manifest"), std::vector{public_key}, manifest),
            EL_StatementCheck::Valid);
  EXPECT_EQ(manifest.kind, EL_StatementKind::Files);
  EXPECT_TRUE(manifest.indexes.empty());
  EXPECT_FALSE(IsSignedChunkIndex(manifest, Sha256Of(big),
                                  ReadFile(set / "chunks" / Sha256Hex(Sha256Of(big)))));

  // An index that does not read as one, or that describes a file of another size, is not signed.
  const fs::path damaged = set / "chunks" / Sha256Hex(Sha256Of(other));
  const std::string good = ReadFile(damaged);
  // An index one byte short no longer reads as an index. sign-set fails with status 1 and names
  // the file by its path inside the game folder.
  WriteFile(damaged, good.substr(0, good.size() - 1));
  const PublishRun refused =
      Publish({"sign-set", key.string(), set.string(), "Demo", "8"}, scratch_.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is not the chunk index of \"data/other.pak\""), std::string::npos)
      << refused.err;
  // big.pak's index reads cleanly but describes a 200000-byte file, so for the 150000-byte
  // data/other.pak it is refused as another size.
  WriteFile(damaged, ReadFile(set / "chunks" / Sha256Hex(Sha256Of(big))));
  EXPECT_NE(Publish({"sign-set", key.string(), set.string(), "Demo", "8"}, scratch_.path())
                .err.find("another size"),
            std::string::npos);
}
