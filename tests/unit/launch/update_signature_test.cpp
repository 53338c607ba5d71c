// The launcher's check of an update signature, with keys made here.
#include "launch/update_signature.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

using ostrel::test::Widen;

// FromHex trims surrounding whitespace, takes either letter case and accepts exactly size bytes
// only: too few, too many, a non-hex digit or a blank inside all give nullopt, while an empty
// string for size 0 gives an empty vector.
TEST(FromHex, TakesExactlyTheExpectedNumberOfHexBytes) {
  struct Case {
    const char* hex;
    size_t size;
    std::optional<std::vector<uint8_t>> bytes;
  };
  const Case cases[] = {
      {"00ff7A", 3, std::vector<uint8_t>{0x00, 0xff, 0x7a}},
      {"  0a0B \r\n", 2, std::vector<uint8_t>{0x0a, 0x0b}},
      {"0a0b", 3, std::nullopt},
      {"0a0b0c", 2, std::nullopt},
      {"0g", 1, std::nullopt},
      {"0 a0", 2, std::nullopt},
      {"", 0, std::vector<uint8_t>{}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FromHex(c.hex, c.size), c.bytes) << c.hex;
}

// Two fresh key pairs: only the signature made with secret over exactly these bytes verifies
// against pub given as hex, whichever letter case the hex uses.
TEST(VerifyUpdateSignature, AcceptsOnlyTheSignatureOfTheseBytesByThisKey) {
  std::vector<uint8_t> secret, pub, other_secret, other_pub;
  ASSERT_TRUE(GenerateUpdateKey(secret, pub));
  ASSERT_TRUE(GenerateUpdateKey(other_secret, other_pub));
  const std::string content = "new launcher bytes";
  const auto signature = SignUpdate(content, secret);
  ASSERT_TRUE(signature);
  const std::u16string sig = Widen(ToHex(signature->data(), signature->size()));
  const std::u16string key = Widen(ToHex(pub.data(), pub.size()));
  const std::u16string other = Widen(ToHex(other_pub.data(), other_pub.size()));
  // Only a to f change, as hex text holds no other letters.
  std::u16string upper_key = key;
  for (char16_t& c : upper_key)
    if (c >= u'a' && c <= u'f')
      c = static_cast<char16_t>(c - u'a' + u'A');

  struct Case {
    const char* what;
    std::string content;
    std::u16string signature, key;
    bool valid;
  };
  // A shortened signature, a key ending in a non-hex character and empty texts all give false
  // rather than failing.
  const Case cases[] = {
      {"signed bytes", content, sig, key, true},
      {"key in capitals", content, sig, upper_key, true},
      {"one byte more", content + "x", sig, key, false},
      {"another key", content, sig, other, false},
      {"no key", content, sig, u"", false},
      {"no signature", content, u"", key, false},
      {"signature cut", content, sig.substr(0, 126), key, false},
      {"key with a stray character", content, sig, key.substr(0, 63) + u"g", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VerifyUpdateSignature(c.content, c.signature, c.key), c.valid) << c.what;
}
