// "ostrel-publish sign-config" and "sign-set": the publisher's signed statements (see
// config/signed_statement.h) beside what the server already hosts. sign-config writes
// "<CONFIG>.sig" for a configuration document; sign-set writes "manifest" into a published file
// set, binding its crclist and every listed file's size, CRC-32 and SHA-256 (read from the set's
// own copies, which must match the list), and "chunks/list" when the set has chunk indexes
// (crclist's chunks/<file SHA-256>), binding each index's SHA-256 and size to the file it indexes.
// The key file is the secret key of "keygen"; one that other users may read is refused, and the
// key is never printed.
#pragma once

#include "config/signed_statement.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

struct SignOptions {
  std::string product;
  uint64_t serial = 0;
  int64_t expires = 0; // seconds since 1970 UTC
  std::optional<EL_PublicKey> next_key;
};

bool SignConfig(const std::filesystem::path& key_file, const std::filesystem::path& config,
                const SignOptions& options, std::ostream& errors);
// files: receives the number of files the manifest lists; indexes: the number of chunk indexes
// chunks/list lists (no list is written when there are none). An index that cannot be read, or
// that describes a file of another size, is refused.
bool SignFileSet(const std::filesystem::path& key_file, const std::filesystem::path& set_dir,
                 const SignOptions& options, uint64_t& files, uint64_t& indexes,
                 std::ostream& errors);
