// Keeps paths that come from outside (configuration documents, CRC lists) inside the launcher's
// folder tree. Decisions are lexical: the path is made absolute against the folder and "." and
// ".." are resolved as text, so a path that does not exist yet can be checked. Both "/" and "\"
// separate components in texts, as publishers write either. Pure functions, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// True when path (resolved against folder when relative), lexically normalized, is folder itself
// or lies below it. A relative folder is taken against the current folder.
bool IsInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

// The absolute, normalized form of a path text, resolved against folder when relative, when it
// lies inside folder's tree (folder itself included); nullopt when it leaves it.
std::optional<std::filesystem::path> ConfinePath(const std::filesystem::path& folder,
                                                 std::u16string_view text);

// For names meant to lie strictly below folder (files to write or delete): refuses an empty name,
// an absolute one (leading separator or a drive such as "C:"), one that climbs out with "..", and
// one that names folder itself. Otherwise the absolute, normalized path below folder.
std::optional<std::filesystem::path> ConfineRelativeName(const std::filesystem::path& folder,
                                                         std::u16string_view name);
