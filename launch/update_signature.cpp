/*
 * Converts between bytes and hex and wraps libsodium's Ed25519 detached signing and verification.
 * Every crypto call first passes SodiumReady, which runs sodium_init once per process.
 * VerifyUpdateSignature decodes both hex texts to their fixed sizes before calling libsodium, so
 * malformed input fails without any crypto work.
 */
#include "launch/update_signature.h"

#include "base/text.h"

#include <sodium.h>

namespace {

bool SodiumReady() {
  // A function-local static is initialized once, even with concurrent first calls; a failed init
  // stays failed for the rest of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

} // namespace

std::string ToHex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: the byte 0xA5 becomes "a5".
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view hex, size_t expected_size) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!hex.empty() && blank(hex.front()))
    hex.remove_prefix(1);
  while (!hex.empty() && blank(hex.back()))
    hex.remove_suffix(1);
  // Checked after trimming, so a 32-byte key needs exactly 64 digits; a "0x" prefix or blanks
  // inside the text fail.
  if (hex.size() != expected_size * 2)
    return std::nullopt;
  std::vector<uint8_t> bytes(expected_size);
  for (size_t i = 0; i < expected_size; ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    // Any value above 15 from HexDigitValue rejects the whole text.
    if (high > 15 || low > 15)
      return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

bool VerifyUpdateSignature(std::string_view content, std::u16string_view signature_hex,
                           std::u16string_view public_key_hex) {
  const auto signature = FromHex(WideToUtf8(signature_hex), kUpdateSignatureBytes);
  const auto key = FromHex(WideToUtf8(public_key_hex), kUpdatePublicKeyBytes);
  if (!signature || !key || !SodiumReady())
    return false;
  // crypto_sign_verify_detached returns 0 only when the signature matches both the content and the
  // key.
  return crypto_sign_verify_detached(signature->data(),
                                     reinterpret_cast<const unsigned char*>(content.data()),
                                     content.size(), key->data()) == 0;
}

bool GenerateUpdateKey(std::vector<uint8_t>& secret_key, std::vector<uint8_t>& public_key) {
  if (!SodiumReady())
    return false;
  // Sized to libsodium's own constants before crypto_sign_keypair writes into them.
  secret_key.assign(crypto_sign_SECRETKEYBYTES, 0);
  public_key.assign(crypto_sign_PUBLICKEYBYTES, 0);
  return crypto_sign_keypair(public_key.data(), secret_key.data()) == 0;
}

std::optional<std::vector<uint8_t>> SignUpdate(std::string_view content,
                                               const std::vector<uint8_t>& secret_key) {
  // The secret key must have libsodium's full secret key size, which holds the seed and the public
  // key.
  if (secret_key.size() != crypto_sign_SECRETKEYBYTES || !SodiumReady())
    return std::nullopt;
  std::vector<uint8_t> signature(crypto_sign_BYTES);
  if (crypto_sign_detached(signature.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           secret_key.data()) != 0)
    return std::nullopt;
  return signature;
}
