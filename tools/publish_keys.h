// "ostrel-publish keygen KEYFILE": the publisher's Ed25519 key. The key file holds the secret key
// as 128 hex digits and a line end; only its owner may read it, and keygen never replaces one. The
// public key (64 hex digits) goes into the launcher's publisher.keys; the signing commands
// (tools/publish_sign.h) use the key file.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

// Makes a new key pair, writes the secret key to key_file and gives the public key in hex.
bool GenerateKeyFile(const std::filesystem::path& key_file, std::string& public_key_hex,
                     std::ostream& errors);
