// "ostrel-publish crclist": publishes a game folder as one file set. Every file is copied to
// OUT_DIR/VERSION/ under its relative path, keeping its write time, and OUT_DIR/VERSION/crclist
// lists them (UTF-8 with a byte-order mark, CR LF lines, sorted by path) as the launcher reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Why a relative path ("/"-separated, UTF-8) cannot be carried by a CRC list, or nullopt when it
// can. The list ends a name at white space, reads "\" as "/", holds at most 511 bytes and skips
// names that are not well-formed UTF-8; "crclist" at the top is the list itself; and a name the
// launcher refuses to write (ConfineRelativeName) would fail every run of the set.
std::optional<std::string> CrcListNameProblem(std::string_view name);

// One list line: CRC-32 in hexadecimal, size, write time as Windows file time (high and low
// halves, in decimal), name; ended by CR LF.
std::string CrcListLine(uint32_t crc, uint32_t size, uint64_t file_time, std::string_view name);

struct PublishSummary {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Publishes game_dir. Nothing is written when a file cannot be listed; every such file is named
// on errors. False on any failure (the message says what and where).
bool PublishCrcList(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir,
                    std::string_view version, PublishSummary& summary, std::ostream& errors);

// True when version can name one folder of the published site (and part of its URL).
bool IsValidVersion(std::string_view version);
