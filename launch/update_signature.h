// Signatures of launcher updates: Ed25519 (libsodium) over the new launcher's bytes. The
// publisher signs with "ostrel-publish sign"; the launcher checks against update_public_key from
// its settings file before it starts a downloaded launcher. Keys and signatures travel as hex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kUpdatePublicKeyBytes = 32;
inline constexpr size_t kUpdateSecretKeyBytes = 64;
inline constexpr size_t kUpdateSignatureBytes = 64;

// Lower-case hex of bytes.
std::string ToHex(const uint8_t* bytes, size_t size);
// The bytes of exactly expected_size bytes of hex (either case, surrounding blanks ignored), or
// nullopt for anything else.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex, size_t expected_size);

// True only when signature_hex is a valid signature of content by public_key_hex. A malformed key
// or signature is no signature.
bool VerifyUpdateSignature(std::string_view content, std::u16string_view signature_hex,
                           std::u16string_view public_key_hex);

// A new key pair; false when the system's random source fails.
bool GenerateUpdateKey(std::vector<uint8_t>& secret_key, std::vector<uint8_t>& public_key);
// The signature of content (64 bytes) by secret_key (64 bytes as made above).
std::optional<std::vector<uint8_t>> SignUpdate(std::string_view content,
                                               const std::vector<uint8_t>& secret_key);
