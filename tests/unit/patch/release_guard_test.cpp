// The release guard as an attacker meets it: every statement it must refuse, what it remembers
// between runs (serials, the key that took over), and that its memory cannot be redirected.
#include "patch/release_guard.h"

#include "base/text.h"
#include "integration/servers.h"
#include "support/test_support.h"

#include "support/signing_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Verdict = EL_ReleaseGuard::Verdict;

using KeyPair = ostrel::test::SigningKey;

constexpr int64_t kNow = 1800000000;
const std::string kDocument = "<config save_dir='game/'/>";

class ReleaseGuardTest : public testing::Test {
protected:
  EL_ReleaseGuard Guard() const {
    return EL_ReleaseGuard({.product = "Demo", .keys = {publisher_.key}}, temp_.path(),
                           [] { return kNow; });
  }

  std::string Statement(uint64_t serial, const KeyPair& signer,
                        std::optional<EL_PublicKey> next_key = std::nullopt,
                        int64_t expires = kNow + 3600, std::string product = "Demo",
                        EL_StatementKind kind = EL_StatementKind::Config) const {
    EL_SignedStatement s;
    s.kind = kind;
    s.product = std::move(product);
    s.serial = serial;
    s.expires = expires;
    s.document_sha256 = Sha256Of(kDocument);
    s.next_key = next_key;
    return *WriteSignedStatement(s, signer.secret);
  }

  Verdict Check(EL_ReleaseGuard& guard, const std::string& statement,
                const std::string& document = kDocument, std::string identity = "config") {
    EL_SignedStatement out;
    messages_.Clear();
    return guard.Check(EL_StatementKind::Config, identity, u"config.xml.sig", statement, document,
                       out, &messages_);
  }

  ostrel::test::TempFolder temp_;
  KeyPair publisher_;
  EL_MessageList messages_;
};

TEST_F(ReleaseGuardTest, RefusesWhatTheKeyDoesNotVouchFor) {
  EL_ReleaseGuard guard = Guard();
  struct Case {
    const char* what;
    std::string statement;
    std::string document;
  } cases[] = {
      {"another key", Statement(5, KeyPair()), kDocument},
      {"another product", Statement(5, publisher_, {}, kNow + 60, "Other Game"), kDocument},
      {"another kind", Statement(5, publisher_, {}, kNow + 60, "Demo", EL_StatementKind::Files),
       kDocument},
      {"a changed document", Statement(5, publisher_), kDocument + " "},
      {"no statement at all", "", kDocument},
      {"an HTML error page", "<html>404</html>\n", kDocument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(guard, c.statement, c.document), Verdict::Refused) << c.what;
    EXPECT_FALSE(messages_.GetText().empty()) << c.what;
  }
  EXPECT_EQ(Check(guard, Statement(5, publisher_)), Verdict::Accepted) << WideToUtf8(messages_.GetText());
}

TEST_F(ReleaseGuardTest, RollbackIsRefusedAcrossRuns) {
  {
    EL_ReleaseGuard guard = Guard();
    EXPECT_EQ(Check(guard, Statement(7, publisher_)), Verdict::Accepted);
    EXPECT_EQ(Check(guard, Statement(7, publisher_)), Verdict::Accepted) << "the same release";
    EXPECT_EQ(Check(guard, Statement(6, publisher_)), Verdict::Refused);
  }
  EL_ReleaseGuard next_run = Guard();
  EXPECT_EQ(Check(next_run, Statement(6, publisher_)), Verdict::Refused);
  EXPECT_NE(messages_.GetText().find(u"serial 6"), std::u16string::npos) << WideToUtf8(messages_.GetText());
  // Serials belong to what they vouch for: a file set has its own.
  EXPECT_EQ(Check(next_run, Statement(6, publisher_), kDocument, "http://cdn/set/1"),
            Verdict::Accepted);
  EXPECT_EQ(Check(next_run, Statement(8, publisher_)), Verdict::Accepted);
}

TEST_F(ReleaseGuardTest, AnExpiredStatementIsNoUpdateAndMovesNothing) {
  EL_ReleaseGuard guard = Guard();
  EXPECT_EQ(Check(guard, Statement(3, publisher_, {}, kNow - 1)), Verdict::Expired);
  // Not remembered: the expired release does not lock out the current one's serial.
  EXPECT_EQ(Check(guard, Statement(2, publisher_)), Verdict::Accepted);
}

TEST_F(ReleaseGuardTest, KeyRotationHandsOverOnceAndIsThenEnforced) {
  const KeyPair successor;
  {
    EL_ReleaseGuard guard = Guard();
    EXPECT_EQ(Check(guard, Statement(1, successor)), Verdict::Refused) << "not introduced yet";
    EXPECT_EQ(Check(guard, Statement(2, publisher_, successor.key)), Verdict::Accepted);
    // Until the successor signs, the release that introduced it may be signed either way.
    EXPECT_EQ(Check(guard, Statement(2, publisher_)), Verdict::Accepted);
    EXPECT_EQ(Check(guard, Statement(3, successor)), Verdict::Accepted);
    EXPECT_EQ(Check(guard, Statement(4, publisher_)), Verdict::Refused) << "the old key retired";
  }
  EL_ReleaseGuard next_run = Guard();
  EXPECT_EQ(Check(next_run, Statement(5, publisher_)), Verdict::Refused);
  EXPECT_EQ(Check(next_run, Statement(5, successor)), Verdict::Accepted);
}

TEST_F(ReleaseGuardTest, ItsMemoryIsPrivateAndNeverFollowsALink) {
  {
    EL_ReleaseGuard guard = Guard();
    ASSERT_EQ(Check(guard, Statement(9, publisher_)), Verdict::Accepted);
  }
  const fs::path folder = temp_.path() / kPrivateFolderName;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A damaged record is an error, not "nothing accepted yet" (which would reopen rollback).
  ostrel::test::WriteFile(folder / "release-state", "ostrel-release-state 1\nserial x config\n");
  EL_ReleaseGuard damaged = Guard();
  EXPECT_EQ(Check(damaged, Statement(1, publisher_)), Verdict::Refused);
  EXPECT_NE(messages_.GetText().find(u"damaged"), std::u16string::npos) << WideToUtf8(messages_.GetText());
  // So is one too long to be ours, even when every line reads: cut short, it would forget serials.
  std::string long_record = "ostrel-release-state 1\n";
  for (int i = 0; long_record.size() <= (1 << 20); ++i)
    long_record += "serial 1 http://cdn.example/set/" + std::to_string(i) + "\n";
  ostrel::test::WriteFile(folder / "release-state", long_record);
  EL_ReleaseGuard too_long = Guard();
  EXPECT_EQ(Check(too_long, Statement(1, publisher_)), Verdict::Refused);
  EXPECT_NE(messages_.GetText().find(u"damaged"), std::u16string::npos);

  // A private folder that others may enter, or a link in its place, is not trusted.
  const ostrel::test::TempFolder elsewhere;
  fs::remove_all(folder);
  fs::create_directory_symlink(elsewhere.path(), folder);
  EL_ReleaseGuard linked = Guard();
  EXPECT_EQ(Check(linked, Statement(1, publisher_)), Verdict::Refused);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  fs::remove(folder);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  EL_ReleaseGuard open_to_others = Guard();
  EXPECT_EQ(Check(open_to_others, Statement(1, publisher_)), Verdict::Refused);
}

} // namespace
