#include "patch/listed_name.h"

#include "base/text.h"
#include "config/path_confine.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// True for a name that stays below the game folder as it is written: "/"-separated parts, none
// empty, "." or "..", and nothing that another system reads as a separator or a drive.
bool IsPlainRelativeName(std::string_view text) {
  if (text.empty() || text.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    return false;
  for (size_t start = 0;;) {
    const size_t end = text.find('/', start);
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (end == std::string_view::npos)
      return true;
    start = end + 1;
  }
}

} // namespace

std::optional<EL_ListedName> SplitListedName(const fs::path& folder, std::u16string_view name,
                                             std::string& storage) {
  if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; }))
    storage.assign(name.begin(), name.end()); // plain ASCII, as nearly every name is
  else
    storage = WideToUtf8(name);
  if (IsPlainRelativeName(storage)) {
    const std::string_view text = storage;
    const size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
      return EL_ListedName{std::string_view(), text};
    return EL_ListedName{text.substr(0, slash), text.substr(slash + 1)};
  }
  const std::optional<fs::path> path = ConfineRelativeName(folder, name);
  if (!path)
    return std::nullopt;
  const fs::path relative = path->lexically_relative(folder);
  if (relative.filename().empty())
    return std::nullopt;
  storage = relative.parent_path().string();
  const size_t folder_size = storage.size();
  storage += '\0';
  storage += relative.filename().string();
  const std::string_view text = storage;
  return EL_ListedName{text.substr(0, folder_size), text.substr(folder_size + 1)};
}
