// "ostrel-publish keygen KEYFILE" and "ostrel-publish sign KEYFILE FILE": the publisher's key for
// launcher updates. The key file holds the secret key as 128 hex digits and a line end; only its
// owner may read it, and keygen never replaces one. The public key (64 hex digits) goes into the
// launcher settings file as update_public_key; a signature (128 hex digits) into the remote
// configuration as new_patcher_sig.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

// Makes a new key pair, writes the secret key to key_file and gives the public key in hex.
bool GenerateKeyFile(const std::filesystem::path& key_file, std::string& public_key_hex,
                     std::ostream& errors);

// The signature of file's bytes in hex, by the key in key_file.
bool SignFile(const std::filesystem::path& key_file, const std::filesystem::path& file,
              std::string& signature_hex, std::ostream& errors);
