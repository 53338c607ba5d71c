// Signed statements as the launcher reads them: what the publisher's tool writes reads back, and
// every change an attacker could make to the text is refused.
#include "config/signed_statement.h"

#include "support/signing_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KeyPair = ostrel::test::SigningKey;

// Base statement of kind Files that the other tests copy and alter; its first file name holds a
// blank and its second file has size 0 and zeros in both numeric fields after it, so the round
// trip also covers names with spaces and zero values. The " 1234 " edit in ChangedTextIsRefused
// finds this first entry's line.
EL_SignedStatement Manifest() {
  EL_SignedStatement s;
  s.kind = EL_StatementKind::Files;
  s.product = "Demo Game";
  s.serial = 42;
  // The literal is well formed, so the optional holds a value to dereference.
  s.expires = *ParseUtcTime("2030-01-02T03:04:05Z");
  s.document_sha256 = Sha256Of("crclist bytes");
  s.files = {{"data/a b.pak", 1234, 0xcbf43926, Sha256Of("a")}, {"game", 0, 0, Sha256Of("")}};
  return s;
}

// The reader gets two keys with the publisher's last, so the verifying key must be found anywhere
// in the list, not only in first place.
TEST(SignedStatement, WrittenStatementReadsBackWithItsKey) {
  const KeyPair publisher;
  EL_SignedStatement written = Manifest();
  // A second fresh key differs from the signing key, so the equality below shows next_key comes
  // back as its own field rather than as a copy of the signer.
  written.next_key = KeyPair().key;
  const std::optional<std::string> text = WriteSignedStatement(written, publisher.secret);
  ASSERT_TRUE(text);
  EL_SignedStatement read;
  ASSERT_EQ(ReadSignedStatement(*text, std::vector{KeyPair().key, publisher.key}, read),
            EL_StatementCheck::Valid);
  // The reader fills signing_key with the key that verified the text; setting it here makes the
  // whole-struct comparison include it.
  written.signing_key = publisher.key;
  EXPECT_EQ(read, written);
}

// Each case edits the signed text without signing it again: a changed value in a well-formed
// layout must come back BadSignature, a broken layout Malformed even though its signature no
// longer matches either, and a statement validly signed by a key outside the list UnknownKey.
TEST(SignedStatement, ChangedTextIsRefused) {
  const KeyPair publisher;
  const std::string text = *WriteSignedStatement(Manifest(), publisher.secret);
  const std::vector<EL_PublicKey> keys{publisher.key};
  // Replaces only the first occurrence of from in a fresh copy of text; the EXPECT_NE names any
  // fragment missing from the written text.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    const size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return changed.replace(at, from.size(), to);
  };
  const std::string signature_line = text.substr(text.find("signature "));
  struct Case {
    const char* what;
    std::string text;
    EL_StatementCheck expected;
  } cases[] = {
      {"a higher serial", replaced("serial 42", "serial 43"), EL_StatementCheck::BadSignature},
      {"a later expiry", replaced("2030-", "2031-"), EL_StatementCheck::BadSignature},
      {"another file size", replaced(" 1234 ", " 1235 "), EL_StatementCheck::BadSignature},
      {"another product", replaced("Demo Game", "Demo Gamf"), EL_StatementCheck::BadSignature},
      {"a file line dropped", replaced("file ", "fil3 "), EL_StatementCheck::Malformed},
      {"signed by another key", *WriteSignedStatement(Manifest(), KeyPair().secret),
       EL_StatementCheck::UnknownKey},
      {"the signature cut short", text.substr(0, text.size() - 3) + "\n",
       EL_StatementCheck::Malformed},
      {"no signature line", text.substr(0, text.find("signature ")), EL_StatementCheck::Malformed},
      {"a line after the signature", text + "file x\n", EL_StatementCheck::Malformed},
      {"CR LF line ends", replaced("kind files\n", "kind files\r\n"), EL_StatementCheck::Malformed},
      {"an unknown field", replaced("sha256 ", "note x\nsha256 "), EL_StatementCheck::Malformed},
      {"fields out of order",
       replaced("product Demo Game\nserial 42\n", "serial 42\nproduct Demo "
                                                  "Game\n"),
       EL_StatementCheck::Malformed},
      {"a serial with a sign", replaced("serial 42", "serial +42"), EL_StatementCheck::Malformed},
      {"an impossible expiry", replaced("2030-01-02", "2030-02-30"), EL_StatementCheck::Malformed},
      {"another format version", replaced("ostrel-signed 1", "ostrel-signed 2"),
       EL_StatementCheck::Malformed},
      {"empty", "", EL_StatementCheck::Malformed},
  };
  // out.serial is preset to 7, a value no case's text carries (they hold 42 or 43), so a reader
  // that filled in the serial before refusing would be caught.
  for (const Case& c : cases) {
    EL_SignedStatement out;
    out.serial = 7;
    EXPECT_EQ(ReadSignedStatement(c.text, keys, out), c.expected) << c.what;
    EXPECT_EQ(out.serial, 7u) << c.what << ": nothing is filled in for a refused statement";
  }
}

// Built from Manifest with its file list emptied and two indexes in its place; the first has a
// head of 300 bytes out of 4321, while the second has a head size equal to its size and a head
// hash equal to its index hash, the case of a head that is the whole index.
EL_SignedStatement ChunksStatement() {
  EL_SignedStatement s = Manifest();
  s.kind = EL_StatementKind::Chunks;
  s.files.clear();
  s.indexes = {{Sha256Of("index a"), 4321, Sha256Of("a"), 300, Sha256Of("head a")},
               {Sha256Of("index b"), 120, Sha256Of("b"), 120, Sha256Of("index b")}};
  return s;
}

// The text is checked line by line before reading back: "kind chunks" directly followed by the
// product line, and an index line giving index hash, size, the next hash, head size and head hash
// in that order, hashes as Sha256Hex and numbers in decimal.
TEST(SignedStatement, AChunksStatementReadsBackAndOnlyAsItsKind) {
  const KeyPair publisher;
  EL_SignedStatement written = ChunksStatement();
  const std::string text = *WriteSignedStatement(written, publisher.secret);
  EXPECT_NE(text.find("\nkind chunks\nproduct "), std::string::npos) << text;
  EXPECT_NE(text.find("\nindex " + Sha256Hex(Sha256Of("index a")) + " 4321 " +
                      Sha256Hex(Sha256Of("a")) + " 300 " + Sha256Hex(Sha256Of("head a")) + "\n"),
            std::string::npos)
      << text;
  EL_SignedStatement read;
  ASSERT_EQ(ReadSignedStatement(text, std::vector{publisher.key}, read), EL_StatementCheck::Valid);
  written.signing_key = publisher.key;
  EXPECT_EQ(read, written);

  // Index lines belong to a chunks statement only, file lines never do, and an index line has
  // exactly its five fields, with a head no larger than the index.
  const std::string head_a = " 300 " + Sha256Hex(Sha256Of("head a"));
  // The first index line as written, without its newline, so it can be planted in the manifest's
  // text.
  const std::string index_a =
      "index " + Sha256Hex(Sha256Of("index a")) + " 4321 " + Sha256Hex(Sha256Of("a")) + head_a;
  // Takes the source by value, so the one helper edits either text or manifest and leaves both as
  // they were.
  auto replaced = [&](std::string source, std::string_view from, std::string_view to) {
    const size_t at = source.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return source.replace(at, from.size(), to);
  };
  // Signed by the same key, so planting an index line in it is refused for its layout, not its
  // key.
  const std::string manifest = *WriteSignedStatement(Manifest(), publisher.secret);
  // None of these is signed again, yet each must be Malformed: index lines under kind files or
  // config, an index line in a manifest, a file line in a chunks statement, a size with a leading
  // zero, a sixth field, a missing one, a trailing word, a head with no hash, too short a hash or
  // a leading zero, and a head of 4322 bytes over an index of 4321.
  const std::string cases[] = {
      replaced(text, "kind chunks", "kind files"),
      replaced(text, "kind chunks", "kind config"),
      replaced(manifest, "signature ", index_a + "\nsignature "),
      replaced(text, "index ", "file " + Sha256Hex(Sha256Of("a")) + " 1 00000000 a\nindex "),
      replaced(text, " 4321 ", " 04321 "),
      replaced(text, " 4321 ", " 4321 4321 "),
      replaced(text, " 4321 ", " "),
      replaced(text, head_a, head_a + " x"),
      replaced(text, head_a, ""),
      replaced(text, head_a, " 300"),
      replaced(text, head_a, " 0300 " + Sha256Hex(Sha256Of("head a"))),
      replaced(text, head_a, " 4322 " + Sha256Hex(Sha256Of("head a"))),
      replaced(text, head_a, head_a.substr(0, head_a.size() - 1)),
  };
  for (const std::string& bad : cases)
    EXPECT_EQ(ReadSignedStatement(bad, std::vector{publisher.key}, read),
              EL_StatementCheck::Malformed)
        << bad;
}

// The writer returns nullopt for a newline inside the product or a file name, whose text after the
// newline would read as a line of its own such as "kind config" or "file x"; for files under a
// Config or Chunks kind; for indexes under Files; for a head larger than its index; and for a
// secret of ten bytes.
TEST(SignedStatement, UnwritableFieldsAreRefused) {
  const KeyPair publisher;
  EL_SignedStatement s = Manifest();
  s.product = "Demo\nkind config";
  EXPECT_FALSE(WriteSignedStatement(s, publisher.secret));
  s = Manifest();
  s.files[0].name = "a\nfile x";
  EXPECT_FALSE(WriteSignedStatement(s, publisher.secret));
  s = Manifest();
  s.kind = EL_StatementKind::Config;
  EXPECT_FALSE(WriteSignedStatement(s, publisher.secret)) << "a configuration lists no files";
  s = Manifest();
  s.indexes = ChunksStatement().indexes;
  EXPECT_FALSE(WriteSignedStatement(s, publisher.secret)) << "a manifest lists no indexes";
  s = ChunksStatement();
  s.files = Manifest().files;
  EXPECT_FALSE(WriteSignedStatement(s, publisher.secret)) << "a chunks statement lists no files";
  s = ChunksStatement();
  // One byte over its index, 4322 over 4321 for the first entry.
  s.indexes[0].head_size = s.indexes[0].size + 1;
  EXPECT_FALSE(WriteSignedStatement(s, publisher.secret)) << "a head larger than its index";
  EXPECT_FALSE(WriteSignedStatement(Manifest(), std::vector<uint8_t>(10)));
}

// Accepted times are seconds since 1970-01-01T00:00:00Z, so the epoch gives 0; refused ones are a
// leap day in 2001, which is no leap year while 2000-02-29 is accepted, hour 24, a space in place
// of T, no trailing Z and a one-digit month.
TEST(SignedStatement, UtcTimes) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T23:59:59Z", 951868799},
      {"2026-12-15T20:22:07Z", 1797366127},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15 20:22:07Z", std::nullopt},
      {"2026-12-15T20:22:07", std::nullopt},
      {"2026-1-15T20:22:07Z", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUtcTime(c.text), c.seconds) << c.text;
    // Only accepted texts are formatted back, and equality with the input shows the formatter
    // writes two-digit fields and the trailing Z.
    if (c.seconds) {
      EXPECT_EQ(FormatUtcTime(*c.seconds), c.text);
    }
  }
}

} // namespace
