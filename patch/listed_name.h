// The name of a file in a CRC list, split into the folder below the game folder and the file
// name in it, or refused when it would reach outside the game folder (the list comes from the
// server).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A listed name's parts as the system spells them (UTF-8): views into the caller's storage, where
// file is followed by a NUL, so it can be handed to the system as it is.
struct EL_ListedName {
  std::string_view folder; // "/"-separated; empty: the game folder itself
  std::string_view file;
};

// The parts of name, or nullopt when it does not name a file strictly below folder (absolute,
// climbing out with "..", naming the folder itself). storage holds the parts until it is used
// again; reused from one name to the next, it spares a long list an allocation per name. Plain
// names, nearly all of them, are split as text; any other goes through the full lexical
// confinement.
std::optional<EL_ListedName> SplitListedName(const std::filesystem::path& folder,
                                             std::u16string_view name, std::string& storage);
