// Signed statements: what the publisher vouches for, in a small text file served beside a
// document ("<configuration URL>.sig" beside the configuration, "manifest" beside a file set's
// crclist, "chunks/list" beside its chunk indexes). The documents themselves keep their formats;
// a statement binds their bytes by SHA-256, a file set's statement also binds every file's name,
// size, CRC-32 and SHA-256, and a set's chunks statement every chunk index's SHA-256 and size, the
// SHA-256 of the file it indexes, and the size and SHA-256 of the index's head (the part a
// launcher fetches first and checks the rest by). The chunks statement is a kind of its own rather than more
// lines in the manifest: a launcher that does not know such lines must still read the manifest.
//
// Format: UTF-8 lines ending in LF, fields in this order, each exactly once unless said:
//   ostrel-signed 1
//   kind config|files|chunks
//   product <name>                   the product the launcher was made for
//   serial <decimal>                 a release serial that only grows
//   expires <YYYY-MM-DDTHH:MM:SSZ>   after this the launcher refuses to update from it
//   sha256 <64 hex>                  of the configuration document, or of the crclist (files and
//                                    chunks)
//   next-key <64 hex>                optional: the key that takes over from the signing key
//   file <64 hex sha256> <size> <8 hex crc32> <name>   kind files only, any number; the name
//                                    runs to the line end, "/" between folders
//   index <64 hex sha256> <size> <64 hex file sha256> <head size> <64 hex head sha256>
//                                    kind chunks only, any number: a chunk index, the content of
//                                    the file it indexes, and the index's head
//   signature <64 hex public key> <128 hex Ed25519 signature>
// The signature covers every byte before its line. Anything else (another order, an unknown
// field, a second value, a CR, a missing line end) makes the statement malformed: it is signed
// data, so there is nothing to be lenient about.
//
// Plain data and pure functions, any thread. Nothing throws.
#pragma once

#include "base/sha256.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using EL_PublicKey = std::array<uint8_t, 32>;

enum class EL_StatementKind { Config, Files, Chunks };

struct EL_ManifestFile {
  std::string name; // UTF-8, "/" between folders
  uint64_t size = 0;
  uint32_t crc = 0;
  EL_Sha256Digest sha256{};

  bool operator==(const EL_ManifestFile&) const = default;
};

struct EL_SignedChunkIndex {
  EL_Sha256Digest sha256{}; // of the index
  uint64_t size = 0;        // of the index
  EL_Sha256Digest file_sha256{};
  uint64_t head_size = 0; // of the index's head: header and page table
  EL_Sha256Digest head_sha256{};

  bool operator==(const EL_SignedChunkIndex&) const = default;
};

struct EL_SignedStatement {
  EL_StatementKind kind = EL_StatementKind::Config;
  std::string product;
  uint64_t serial = 0;
  int64_t expires = 0; // seconds since 1970-01-01 UTC
  EL_Sha256Digest document_sha256{};
  std::optional<EL_PublicKey> next_key;
  std::vector<EL_ManifestFile> files;
  std::vector<EL_SignedChunkIndex> indexes;
  EL_PublicKey signing_key{}; // set by reading or signing

  bool operator==(const EL_SignedStatement&) const = default;
};

enum class EL_StatementCheck {
  Valid,
  Malformed,    // not a statement of this format
  UnknownKey,   // signed by a key the launcher does not trust
  BadSignature, // the signature does not hold for the bytes
};

// Reads text and checks its signature against one of keys; out is filled only when Valid.
// detail (when given) receives a short English reason for Malformed.
EL_StatementCheck ReadSignedStatement(std::string_view text, std::span<const EL_PublicKey> keys,
                                      EL_SignedStatement& out, std::string* detail = nullptr);

// True when index holds exactly the bytes that a valid chunks statement lists for a file of
// that content.
bool IsSignedChunkIndex(const EL_SignedStatement& statement, const EL_Sha256Digest& file_sha256,
                        std::string_view index);

// What a valid chunks statement lists for the index of a file of that content; nullptr when it
// lists none (or is of another kind).
const EL_SignedChunkIndex* FindSignedChunkIndex(const EL_SignedStatement& statement,
                                                const EL_Sha256Digest& file_sha256);

// True when head holds exactly the head (header and page table) that a valid chunks statement
// lists for the index of a file of that content.
bool IsSignedChunkIndexHead(const EL_SignedStatement& statement,
                            const EL_Sha256Digest& file_sha256, std::string_view head);

// The text of statement, signed with secret_key (libsodium's 64-byte form); signing_key is taken
// from the secret key. nullopt when a field cannot be written (a product or name with a line
// break, a file name that is empty, files or indexes in a statement of another kind) or signing
// fails.
std::optional<std::string> WriteSignedStatement(const EL_SignedStatement& statement,
                                                std::span<const uint8_t> secret_key);

// "YYYY-MM-DDTHH:MM:SSZ" and back; nullopt for any other form or an impossible date.
std::optional<int64_t> ParseUtcTime(std::string_view text);
std::string FormatUtcTime(int64_t seconds);

// 64 hex digits, either case.
std::optional<EL_PublicKey> ParsePublicKey(std::string_view hex);
std::string PublicKeyHex(const EL_PublicKey& key);
