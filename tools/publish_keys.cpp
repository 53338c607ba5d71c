#include "tools/publish_keys.h"

#include "launch/update_signature.h"
#include "platform/platform.h"
#include "tools/publish_file_io.h"

#include <sodium.h>

#include <system_error>

bool GenerateKeyFile(const std::filesystem::path& key_file, std::string& public_key_hex,
                     std::ostream& errors) {
  std::vector<uint8_t> secret, pub;
  if (!GenerateUpdateKey(secret, pub)) {
    errors << "cannot make a key: the system's random source failed\n";
    return false;
  }
  std::string text = ToHex(secret.data(), secret.size()) + "\n";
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
  public_key_hex = ToHex(pub.data(), pub.size());
  return true;
}

bool SignFile(const std::filesystem::path& key_file, const std::filesystem::path& file,
              std::string& signature_hex, std::ostream& errors) {
  std::string key_text;
  if (!ReadWholeFile(key_file, key_text, errors))
    return false;
  std::optional<std::vector<uint8_t>> secret = FromHex(key_text, kUpdateSecretKeyBytes);
  sodium_memzero(key_text.data(), key_text.size());
  if (!secret) {
    errors << "\"" << key_file.string()
           << "\" is not a key file of ostrel-publish keygen (128 hex digits)\n";
    return false;
  }
  std::string content;
  if (!ReadWholeFile(file, content, errors)) {
    sodium_memzero(secret->data(), secret->size());
    return false;
  }
  const std::optional<std::vector<uint8_t>> signature = SignUpdate(content, *secret);
  sodium_memzero(secret->data(), secret->size());
  if (!signature) {
    errors << "cannot sign \"" << file.string() << "\"\n";
    return false;
  }
  signature_hex = ToHex(signature->data(), signature->size());
  return true;
}
