// SHA-256 through OpenSSL's libcrypto (hardware-accelerated where the CPU has it). A CRC-32 only
// detects damage; a SHA-256 from a signed manifest is what proves a file is the publisher's.
// An EL_Sha256 object hashes one stream on one thread at a time. Nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using EL_Sha256Digest = std::array<uint8_t, 32>;

class EL_Sha256 {
public:
  EL_Sha256();
  ~EL_Sha256();
  EL_Sha256(const EL_Sha256&) = delete;
  EL_Sha256& operator=(const EL_Sha256&) = delete;

  void Update(const void* data, size_t size);
  // The digest of everything given since construction or the last Finish; starts over afterwards.
  EL_Sha256Digest Finish();

private:
  struct State;
  State* state_;
};

EL_Sha256Digest Sha256Of(std::string_view bytes);

// Lower-case hex of a digest, and back: exactly 64 hex digits (either case), else nullopt.
std::string Sha256Hex(const EL_Sha256Digest& digest);
std::optional<EL_Sha256Digest> ParseSha256Hex(std::string_view hex);
