/*
 * Hashes through an OpenSSL EVP context kept behind a heap-held State, so the header names no
 * OpenSSL type. The constructor starts a SHA-256 context, Update feeds it, and Finish reads the
 * digest and restarts the same context. Any libcrypto failure aborts rather than giving back an
 * unverified digest.
 */
#include "base/sha256.h"

#include "base/text.h"

#include <openssl/evp.h>

#include <cstdlib>

struct EL_Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

namespace {

void Start(EVP_MD_CTX* context) {
  // Only fails when libcrypto cannot allocate; a hash that silently stops would verify nothing.
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
    std::abort();
}

} // namespace

EL_Sha256::EL_Sha256() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context)
    std::abort();
  Start(state_->context);
}

EL_Sha256::~EL_Sha256() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void EL_Sha256::Update(const void* data, size_t size) {
  // With a size of 0, libcrypto is not called at all, so data may then be null, as an empty
  // string_view's can be.
  if (size != 0 && EVP_DigestUpdate(state_->context, data, size) != 1)
    std::abort();
}

EL_Sha256Digest EL_Sha256::Finish() {
  EL_Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size())
    std::abort();
  Start(state_->context);
  return digest;
}

EL_Sha256Digest Sha256Of(std::string_view bytes) {
  EL_Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Finish();
}

std::string Sha256Hex(const EL_Sha256Digest& digest) {
  return BytesToHex(digest);
}

std::optional<EL_Sha256Digest> ParseSha256Hex(std::string_view hex) {
  EL_Sha256Digest digest{};
  if (!HexToBytes(hex, digest))
    return std::nullopt;
  return digest;
}
