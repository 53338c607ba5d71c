// The launcher's own files: its programs, the files its appended archive carries (settings,
// locale, skin, icon) wherever a loose copy beside the program would take over, the skin folder,
// "patch.cfg", the local configuration and the private folder (the locks live in a private folder
// of the user's, out of any list's reach). A file list or a
// configuration document names game files; whatever it says, signed or not, it never names one
// of these: a list that could replace the launcher or its settings would decide what runs next.
//
// Names are compared ignoring ASCII letter case: a game folder on a file system that ignores case
// would otherwise reach "Ostrel.url.xml" as "OSTREL.URL.XML". Plain data once built; any thread.
#pragma once

#include "base/message_list.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The launcher's private folder in its own folder (mode 0700): what it accepted of the publisher,
// and the staging area of its own updates.
inline constexpr char kPrivateFolderName[] = ".ostrel";

// The launcher's files below one game folder, as the folder text and file name of a listed name
// (see patch/listed_name.h): the check of a long list costs a few string compares per name.
class EL_LauncherNamesBelow {
public:
  bool Matches(std::string_view folder, std::string_view file) const;
  bool Empty() const { return files_.empty() && folders_.empty(); }

private:
  friend class EL_LauncherFiles;
  std::vector<std::pair<std::string, std::string>> files_; // folder text ("" for the top), name
  std::vector<std::string> folders_;                       // a whole tree, "/"-separated
};

class EL_LauncherFiles {
public:
  // Absolute paths; made lexically normal here.
  void AddFile(const std::filesystem::path& path);
  void AddFolder(const std::filesystem::path& path);

  // An absolute path (a deletion, the program to start): one of the files, or in a folder's tree.
  bool Contains(const std::filesystem::path& path) const;
  // The files and folders that lie below game_folder (absolute, lexically normal).
  EL_LauncherNamesBelow Below(const std::filesystem::path& game_folder) const;

private:
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;
};

// What the launcher in launcher_folder is made of. Relative paths (the settings file's, the
// locale's, the local configuration's) are taken from launcher_folder, as the programs take them
// from their folder. skin_folder is the folder the skin is looked up in (empty: none).
struct EL_LauncherFileNames {
  std::u16string prefix;
  std::u16string language_path;
  std::u16string local_config_path;
  std::u16string skin_folder;
};
EL_LauncherFiles LauncherFilesOf(const std::filesystem::path& launcher_folder,
                                 const EL_LauncherFileNames& names);

// "LAUNCHER_FILE_REFUSED": what a list or document named is one of the launcher's own files.
void AddLauncherFileRefused(EL_MessageList* messages, std::u16string_view name);
