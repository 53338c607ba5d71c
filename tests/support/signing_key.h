// A fresh Ed25519 key pair (libsodium) for tests that sign as the publisher does. Header only:
// the tests that use it link libsodium themselves.
#pragma once

#include "config/signed_statement.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace ostrel::test {

struct SigningKey {
  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(key.data(), secret.data());
  }
  EL_PublicKey key{};
  std::vector<uint8_t> secret;
};

} // namespace ostrel::test
