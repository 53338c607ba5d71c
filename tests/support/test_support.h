// Small helpers every test may use: whole files in and out, ASCII to UTF-16, and the error texts
// of a message list.
#pragma once

#include "base/crc_entry.h"
#include "base/message_list.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::test {

// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes bytes to a file, replacing it and creating its folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The names in a folder (not below it): what a write left behind, temporary files included.
std::set<std::string> NamesIn(const std::filesystem::path& folder);
// ASCII text (URLs, numbers, host names) as UTF-16, character by character.
std::u16string Widen(std::string_view ascii);
// The texts of the level-2 entries, without the CR LF entry that follows each message.
std::vector<std::u16string> Errors(const EL_MessageList& messages);
// A file as a signed list names it: its CRC-32, size, listed time (100 ns since 1601) and
// SHA-256.
EL_CrcEntry SignedEntry(std::u16string name, std::string_view content, uint64_t listed_time);

} // namespace ostrel::test
