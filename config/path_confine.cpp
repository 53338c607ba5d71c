/*
 * Confines path texts to a folder tree lexically. Each entry point makes the folder absolute and
 * normalized, turns the text into a path with forward slashes, resolves it against that folder and
 * normalizes it. It then compares the two component by component. A folder that cannot be made
 * absolute refuses every path.
 */
#include "config/path_confine.h"

#include "base/text.h"

#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> AbsoluteFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
  if (ec)
    return std::nullopt;
  return absolute.lexically_normal();
}

// Components without the empty one that a trailing separator leaves.
std::vector<fs::path> Components(const fs::path& path) {
  // Normalizing "C:/game/." gives "C:/game/", whose last component is empty; dropping it lets that
  // path compare equal to "C:/game".
  std::vector<fs::path> parts(path.begin(), path.end());
  while (!parts.empty() && parts.back().empty())
    parts.pop_back();
  return parts;
}

// Both paths absolute and normalized. 0: same, 1: strictly below, -1: elsewhere.
int Relation(const fs::path& root, const fs::path& full) {
  std::vector<fs::path> root_parts = Components(root);
  std::vector<fs::path> full_parts = Components(full);
  if (full_parts.size() < root_parts.size())
    return -1;
  // Whole components are compared, not text prefixes: for root C:/game, the path C:/gamex differs
  // at "gamex" and gives -1, where a prefix test would call it inside.
  for (size_t i = 0; i < root_parts.size(); ++i)
    if (root_parts[i] != full_parts[i])
      return -1;
  return full_parts.size() == root_parts.size() ? 0 : 1;
}

fs::path TextToPath(std::u16string_view text) {
  std::u16string slashed(text);
  ToForwardSlashes(slashed);
  return ToPath(slashed);
}

bool HasDrive(std::u16string_view text) {
  return text.size() >= 2 && text[1] == u':' &&
         ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
}

} // namespace

bool IsInsideFolder(const fs::path& folder, const fs::path& path) {
  std::optional<fs::path> root = AbsoluteFolder(folder);
  if (!root)
    return false;
  fs::path full = (path.is_absolute() ? path : *root / path).lexically_normal();
  return Relation(*root, full) >= 0;
}

std::optional<fs::path> ConfinePath(const fs::path& folder, std::u16string_view text) {
  std::optional<fs::path> root = AbsoluteFolder(folder);
  if (!root)
    return std::nullopt;
  fs::path path = TextToPath(text);
  fs::path full = (path.is_absolute() ? path : *root / path).lexically_normal();
  if (Relation(*root, full) < 0)
    return std::nullopt;
  return full;
}

std::optional<fs::path> ConfineRelativeName(const fs::path& folder, std::u16string_view name) {
  if (name.empty() || name[0] == u'/' || name[0] == u'\\' || HasDrive(name))
    return std::nullopt;
  std::optional<fs::path> root = AbsoluteFolder(folder);
  if (!root)
    return std::nullopt;
  fs::path full = (*root / TextToPath(name)).lexically_normal();
  // Zero is refused here too, because "." or "a/.." normalize back to the folder itself.
  if (Relation(*root, full) <= 0)
    return std::nullopt;
  return full;
}
