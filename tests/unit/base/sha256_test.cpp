/*
 * Checks the SHA-256 helpers against fixed digests. Sha256Of hashes a whole string. EL_Sha256
 * hashes a stream fed by Update and closed by Finish. Sha256Hex and ParseSha256Hex turn a digest
 * into 64 hex digits and back. Results are compared as hex text or as digests, so a mismatch
 * prints readably.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// The published test vectors (FIPS 180-2 examples and the empty message).
TEST(Sha256, PublishedVectors) {
  // Each case pairs an input with its exact lowercase hex digest. The last input is one million
  // 'a' bytes.
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sha256Hex(Sha256Of(c.input)), c.digest) << c.input.size() << " bytes";
}

// A stream fed in uneven pieces hashes as one piece, and Finish starts the next stream afresh.
TEST(Sha256, PiecesAndRestart) {
  std::string data;
  for (int i = 0; i < 100000; ++i)
    data += static_cast<char>(i * 7 + i / 251);
  EL_Sha256 hash;
  // Steps run 1, 4, 13, 40, 121 and wrap below 4094, so pieces vary in size and cross block edges.
  // The min keeps the last piece inside the data.
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 4093 + 1)
    hash.Update(data.data() + at, std::min(step, data.size() - at));
  EXPECT_EQ(hash.Finish(), Sha256Of(data));
  // The same object then hashes "abc" to the published digest, so Finish must have reset its
  // state.
  hash.Update("abc", 3);
  EXPECT_EQ(Sha256Hex(hash.Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, HexRoundTripAndRefusals) {
  const EL_Sha256Digest digest = Sha256Of("abc");
  EXPECT_EQ(ParseSha256Hex(Sha256Hex(digest)), digest);
  std::string upper = Sha256Hex(digest);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ParseSha256Hex(upper), digest);
  for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                std::string(63, 'a') + "g", " " + std::string(63, 'a')})
    EXPECT_FALSE(ParseSha256Hex(bad)) << bad;
}

} // namespace
