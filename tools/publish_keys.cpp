/*
 * Draws an Ed25519 key pair from libsodium, writes the secret key as hex text to a file only its
 * owner can read, and hands back the public key as hex only after that write succeeds.
 */
#include "tools/publish_keys.h"

#include "base/text.h"
#include "platform/platform.h"

#include <sodium.h>

#include <array>
#include <system_error>

bool GenerateKeyFile(const std::filesystem::path& key_file, std::string& public_key_hex,
                     std::ostream& errors) {
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  if (sodium_init() < 0 || crypto_sign_keypair(pub.data(), secret.data()) != 0) {
    errors << "cannot make a key: the system's random source failed\n";
    return false;
  }
  std::string text = BytesToHex(secret) + "\n";
  // The raw secret is wiped as soon as it is in hex, and the hex text right after the write,
  // whatever its outcome.
  sodium_memzero(secret.data(), secret.size());
  std::error_code ec;
  const bool written = ostrel::platform::WritePrivateFile(key_file, text, ec);
  sodium_memzero(text.data(), text.size());
  if (!written) {
    errors << "cannot write the key file \"" << key_file.string() << "\": "
           << (ec == std::errc::file_exists ? "it exists already; a key file is never replaced"
                                            : ec.message())
           << "\n";
    return false;
  }
  public_key_hex = BytesToHex(pub);
  return true;
}
