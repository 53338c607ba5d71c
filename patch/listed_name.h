// The name of a file in a CRC list, split into the folder below the game folder and the file
// name in it, or refused when it would reach outside the game folder (the list comes from the
// server).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A listed name's parts as the system spells them (UTF-8).
struct EL_ListedName {
  std::string folder; // "/"-separated; empty: the game folder itself
  std::string file;
};

// The parts of name, or nullopt when it does not name a file strictly below folder (absolute,
// climbing out with "..", naming the folder itself). Plain names, nearly all of them, are split
// as text without allocating a path; any other goes through the full lexical confinement.
std::optional<EL_ListedName> SplitListedName(const std::filesystem::path& folder,
                                             std::u16string_view name);
