// The CRC list of a file set ("crclist" on the web server) and its parser. A list names every
// file of the set with its CRC-32, size and last-write time; the table keeps the files in the
// order of their first line and finds them by name. Plain data, any thread.
#pragma once

#include "base/crc_entry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class EL_CrcTable {
public:
  // Appends a new name; a name already present gets the new values at its old position.
  void Insert(EL_CrcEntry entry);
  // Gives the entry at index (in Entries()) the SHA-256 its files must hash to.
  void SetSha256(size_t index, const EL_Sha256Digest& sha256) { entries_[index].sha256 = sha256; }
  // Room for this many entries without growing (a hint; more may follow).
  void Reserve(size_t count);

  const std::vector<EL_CrcEntry>& Entries() const { return entries_; }
  // The entry of that name (compared unit by unit, so letter case counts), or null.
  const EL_CrcEntry* Find(std::u16string_view name) const;
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  void Clear();

private:
  std::vector<EL_CrcEntry> entries_;
  // The slot of a name, or of the empty slot where it belongs.
  size_t SlotOf(std::u16string_view name, uint64_t hash) const;
  void Grow(size_t count);

  // Positions in entries_ plus one (0: empty), found by a hash of the name with linear probing:
  // a list may name many thousand files, and a node or a copied key per name would cost as much
  // as the rest of reading it. Never more than half full.
  std::vector<uint32_t> slots_;
};

// How a list is read, besides its text. The defaults read a list as the launcher does.
struct EL_CrcListReading {
  // Names before the list switches to UTF-8 are in the system's ANSI code page. The decoder gives
  // nullopt for bytes that are not well-formed in it (the line is then unreadable).
  using Decoder = std::optional<std::u16string> (*)(std::string_view);
  Decoder ansi_to_wide = &AnsiNameToWide;
  // Asked every few thousand lines; once false, the parse stops and ParseCrcList returns false.
  std::function<bool()> keep_running;
  // When given, receives the numbers (from 1) of the lines that look like data but cannot be read.
  std::vector<size_t>* unreadable_lines = nullptr;

  static std::optional<std::u16string> AnsiNameToWide(std::string_view name);
};

// Appends the data lines of a list text to table in one pass. Lines that cannot be read (too few
// fields, a number beyond 32 bits, a name over kCrcListMaxNameBytes or one that is not
// well-formed in the list's encoding) are skipped and their numbers reported. True unless a stop
// request ended the parse.
//
// Format: an optional UTF-8 byte-order mark; lines ending in CR LF or LF; "#" starts a comment;
// data lines are "<crc hex> <size> <time_high> <time_low> <name>" separated by white space, the
// name ending at the first white space, "\" in names read as "/". A comment line that is exactly
// "# encoding: utf-8" or "# encoding: utf8" and ends in CR LF (or the text) switches names to
// UTF-8 from the next line on.
bool ParseCrcList(std::string_view text, EL_CrcTable& table, const EL_CrcListReading& reading = {});
