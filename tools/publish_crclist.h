// "ostrel-publish crclist": publishes a game folder as one file set. Every file is copied to
// OUT_DIR/VERSION/ under its relative path, keeping its write time, and OUT_DIR/VERSION/crclist
// lists them (UTF-8 with a byte-order mark, CR LF lines, sorted by path) as the launcher reads it.
// Every file at or above the chunk threshold also gets its chunk index (delta/chunk_index.h) as
// OUT_DIR/VERSION/chunks/<the file's SHA-256 in hex>, so a launcher can fetch only what changed.
#pragma once

#include "tools/publish_release_cost.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Why a relative path ("/"-separated, UTF-8) cannot be carried by a CRC list, or nullopt when it
// can. The list ends a name at white space, reads "\" as "/", holds at most 511 bytes and skips
// names that are not well-formed UTF-8; "crclist" at the top is the list itself; and a name the
// launcher refuses to write (ConfineRelativeName) would fail every run of the set. "manifest"
// and "chunks" at the top are the set's signed statement and its chunk indexes.
std::optional<std::string> CrcListNameProblem(std::string_view name);

// One list line: CRC-32 in hexadecimal, size, write time as Windows file time (high and low
// halves, in decimal), name; ended by CR LF.
std::string CrcListLine(uint32_t crc, uint32_t size, uint64_t file_time, std::string_view name);

inline constexpr uint64_t kDefaultChunkThreshold = 16 * 1024 * 1024;

struct PublishOptions {
  // Files of at least this many bytes get a chunk index.
  uint64_t chunk_threshold = kDefaultChunkThreshold;
};

struct PublishSummary {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t indexes = 0; // files with the same content share one index
  uint64_t index_bytes = 0;
  std::vector<PublishedFile> published; // in name order
};

// Publishes game_dir. Nothing is written when a file cannot be listed; every such file is named
// on errors. False on any failure (the message says what and where); nothing of the version is
// left behind then.
bool PublishCrcList(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                    std::string_view version, const PublishOptions& options,
                    PublishSummary& summary, std::ostream& errors);

// A byte count as the command line gives it: decimal digits, optionally followed by K, M or G
// (units of 1024). nullopt for anything else or a count past 2^64.
std::optional<uint64_t> ParseByteCount(std::string_view text);

// True when version can name one folder of the published site (and part of its URL).
bool IsValidVersion(std::string_view version);
