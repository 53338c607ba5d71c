// The game folder and the folders below it, reached from the launcher's folder with every level
// opened without following a symbolic link, so that a link planted in the game cannot lead a
// write, a read or a deletion outside. One object belongs to one thread: it keeps the last folder
// it opened, as lists name the files of one folder together.
#pragma once

#include "base/message_list.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

class EL_GameFolders {
public:
  // root: the launcher's folder (links in its own path are followed); local: the game folder
  // relative to root (empty: root itself).
  EL_GameFolders(std::filesystem::path root, std::filesystem::path local)
      : root_path_(std::move(root)), local_(std::move(local)) {}

  // The folder that holds relative (a name below the game folder); null with ec set when it
  // cannot be opened (no_such_file_or_directory: missing, too_many_symbolic_link_levels: a link
  // on the way). With create, missing levels are made. The folder stays valid until the next
  // call.
  const ostrel::platform::Folder* Open(const std::filesystem::path& relative_folder, bool create,
                                       std::error_code& ec);
  // For callers to whom a missing folder and a refused one are alike.
  const ostrel::platform::Folder* Open(const std::filesystem::path& relative_folder, bool create);

  // Free space where the game folder is (or would be made): the game folder itself, else the
  // nearest folder above it that exists. nullopt when the system cannot tell.
  std::optional<uint64_t> FreeBytes();

private:
  bool OpenRoot(bool create, std::error_code& ec);

  std::filesystem::path root_path_;
  std::filesystem::path local_; // relative to root_path_
  ostrel::platform::Folder root_;
  ostrel::platform::Folder folder_;
  bool open_ = false;
  std::filesystem::path open_relative_;
  bool missing_ = false;
  std::filesystem::path missing_relative_;
};

// The game folder relative to root, or nullopt when it is not inside it. An empty root makes
// the game folder its own root (the result is then empty).
std::optional<std::filesystem::path> LocalBelowRoot(const std::filesystem::path& root,
                                                    const std::filesystem::path& local);

// "LINK_REFUSED" (path): a link where a folder should be, met while opening it. Nothing without
// messages.
void AddLinkRefused(EL_MessageList* messages, std::u16string_view path);
