/*
 * Builds the set of paths that make up a launcher and answers whether a path or a listed name is
 * one of them. LauncherFilesOf gathers absolute paths into an EL_LauncherFiles. Contains checks an
 * absolute path against them, and Below turns them into "/"-separated text below one game folder,
 * so that EL_LauncherNamesBelow::Matches can test each listed name with string compares alone.
 * Every comparison goes part by part, ignoring ASCII case.
 */
#include "patch/launcher_files.h"

#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/sfx_zip_reader.h"
#include "base/text.h"
#include "config/launcher_settings.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The programs this project installs side by side in a launcher's folder.
constexpr const char* kProgramNames[] = {"ostrel", "ostrel-patch"};
constexpr char kLocalSkinSettings[] = "patch.cfg";

// Compares parts, not characters: "/opt/game/a" lies within "/opt/game", but "/opt/gamex" does
// not, because its part "gamex" differs from "game". A path lies within itself.
bool IsWithin(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty())
      continue; // a trailing separator
    if (p == path.end() || !EqualsNoCase(p->native(), f->native()))
      return false;
  }
  return true;
}

bool SamePath(const fs::path& a, const fs::path& b) {
  return IsWithin(a, b) && IsWithin(b, a);
}

// The part of path below folder as "/"-separated text, when path is strictly below it.
std::optional<std::string> TextBelow(const fs::path& path, const fs::path& folder) {
  // The folder itself yields nothing. "/l/game/data/a.pak" below "/l/game" gives "data/a.pak".
  if (!IsWithin(path, folder) || SamePath(path, folder))
    return std::nullopt;
  return path.lexically_relative(folder).generic_string();
}

} // namespace

bool EL_LauncherNamesBelow::Matches(std::string_view folder, std::string_view file) const {
  for (const auto& [listed_folder, name] : files_)
    if (EqualsNoCase(file, name) && EqualsNoCase(folder, listed_folder))
      return true;
  // A tree matches a name that is the tree itself, which would put a file where the folder is:
  // tree "data/skin" matches folder "data", file "skin". It also matches any name whose folder
  // lies in the tree.
  for (const std::string_view tree : folders_) {
    // The name is the tree itself, or lies in it ("folder/file" never ends in a separator).
    const bool names_tree =
        folder.empty() ? EqualsNoCase(file, tree)
                       : tree.size() == folder.size() + 1 + file.size() &&
                             tree[folder.size()] == '/' &&
                             EqualsNoCase(tree.substr(0, folder.size()), folder) &&
                             EqualsNoCase(tree.substr(folder.size() + 1), file);
    // An empty tree means the game folder lies inside a launcher tree, so every name matches.
    // Otherwise the folder must equal the tree or go on past it at a "/": with tree "skin",
    // "skin/ui" matches and "skin2" does not.
    const bool in_tree = tree.empty() || EqualsNoCase(folder, tree) ||
                         (folder.size() > tree.size() && folder[tree.size()] == '/' &&
                          EqualsNoCase(folder.substr(0, tree.size()), tree));
    if (names_tree || in_tree)
      return true;
  }
  return false;
}

void EL_LauncherFiles::AddFile(const fs::path& path) {
  files_.push_back(path.lexically_normal());
}

void EL_LauncherFiles::AddFolder(const fs::path& path) {
  folders_.push_back(path.lexically_normal());
}

bool EL_LauncherFiles::Contains(const fs::path& path) const {
  // The path is normalised like the stored ones. A folder entry covers the folder itself and
  // everything in its tree.
  const fs::path normal = path.lexically_normal();
  for (const fs::path& file : files_)
    if (SamePath(normal, file))
      return true;
  for (const fs::path& folder : folders_)
    if (IsWithin(normal, folder))
      return true;
  return false;
}

EL_LauncherNamesBelow EL_LauncherFiles::Below(const fs::path& game_folder) const {
  EL_LauncherNamesBelow below;
  for (const fs::path& file : files_) {
    if (const std::optional<std::string> text = TextBelow(file, game_folder)) {
      // Splits at the last slash: "data/a.pak" gives folder "data" and name "a.pak", and "a.pak"
      // gives an empty folder.
      const size_t slash = text->rfind('/');
      below.files_.emplace_back(slash == std::string::npos ? "" : text->substr(0, slash),
                                text->substr(slash == std::string::npos ? 0 : slash + 1));
    }
  }
  for (const fs::path& folder : folders_) {
    if (IsWithin(game_folder, folder)) // the game folder lies inside a launcher folder's tree
      below.folders_.emplace_back("");
    else if (const std::optional<std::string> text = TextBelow(folder, game_folder))
      below.folders_.push_back(*text);
  }
  return below;
}

EL_LauncherFiles LauncherFilesOf(const fs::path& launcher_folder,
                                 const EL_LauncherFileNames& names) {
  EL_LauncherFiles files;
  // launcher_folder / p gives p itself when p is absolute, so an absolute configured path is kept
  // as it is.
  auto from_folder = [&](std::u16string_view path) { return launcher_folder / ToPath(path); };
  // The running program is listed both at the path the platform reports and under its file name in
  // launcher_folder, so either spelling of it is caught.
  const fs::path executable = ostrel::platform::ExecutablePath();
  if (!executable.empty()) {
    files.AddFile(executable);
    files.AddFile(launcher_folder / executable.filename());
  }
  for (const char* program : kProgramNames)
    files.AddFile(launcher_folder / program);
  // A loose file named like an entry of the program's archive takes over from it (settings,
  // locale, skin images, icon).
  EL_SfxZipReader archive;
  if (archive.Open(FromPath(ResourceExecutable())))
    for (uint32_t i = 0; i < archive.GetEntryCount(); ++i)
      files.AddFile(launcher_folder / archive.GetEntryName(static_cast<int32_t>(i)));
  files.AddFile(from_folder(names.prefix + std::u16string(kLauncherSettingsFile)));
  if (!names.language_path.empty())
    files.AddFile(from_folder(names.language_path));
  if (!names.local_config_path.empty())
    files.AddFile(from_folder(names.local_config_path));
  files.AddFile(launcher_folder / kLocalSkinSettings);
  if (!names.skin_folder.empty())
    files.AddFolder(from_folder(names.skin_folder));
  files.AddFolder(launcher_folder / kPrivateFolderName);
  return files;
}

void AddLauncherFileRefused(EL_MessageList* messages, std::u16string_view name) {
  // Nothing is reported without a list. The English text is used when the locale lacks the key.
  if (messages)
    messages->AddFormat(EL_MessageList::kError,
                        LocalizedOr(u"LAUNCHER_FILE_REFUSED",
                                    u"The server names a file of the launcher itself, which it may "
                                    u"not replace, delete or start: %s"),
                        name);
}
