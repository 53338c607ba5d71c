/*
 * Opens game folders below a root handle, caching the folder last opened and the one last found
 * missing, so repeated requests for the same relative folder make no further calls. The root
 * handle is made on first need, and the root folder is created only when a caller asks to create.
 * FreeBytes asks the nearest existing ancestor of the local folder. LocalBelowRoot refuses local
 * paths that lie outside the root.
 */
#include "patch/game_folders.h"

#include "base/locale_strings.h"

#include <system_error>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

const platform::Folder* EL_GameFolders::Open(const fs::path& relative_folder, bool create,
                                             std::error_code& ec) {
  if (open_ && relative_folder == open_relative_) {
    ec.clear();
    return &folder_;
  }
  // The last folder found missing stays missing until something is made.
  if (!create && missing_ && relative_folder == missing_relative_) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  // Both caches are cleared before trying, so a failed open never leaves the previous folder
  // marked as open.
  open_ = false;
  missing_ = false;
  if ((!root_.IsOpen() && !OpenRoot(create, ec)) ||
      !folder_.OpenBelow(root_, (local_ / relative_folder).lexically_normal(), create, ec)) {
    // Only a plain "not found" without create is remembered; other errors are retried on the next
    // call.
    if (!create && ec == std::errc::no_such_file_or_directory) {
      missing_ = true;
      missing_relative_ = relative_folder;
    }
    return nullptr;
  }
  open_ = true;
  open_relative_ = relative_folder;
  return &folder_;
}

const platform::Folder* EL_GameFolders::Open(const fs::path& relative_folder, bool create) {
  std::error_code ignored;
  return Open(relative_folder, create, ignored);
}

std::optional<uint64_t> EL_GameFolders::FreeBytes() {
  platform::Folder probe;
  std::error_code ec;
  // For example, with local "a/b" not yet made, this tries root/a/b, then root/a, then the root
  // itself.
  for (fs::path path = root_path_ / local_;; path = path.parent_path()) {
    if (probe.Open(path, ec))
      return platform::FreeBytes(probe, ec);
    if (path == path.parent_path() || path.empty())
      return std::nullopt;
  }
}

bool EL_GameFolders::OpenRoot(bool create, std::error_code& ec) {
  if (root_.Open(root_path_, ec))
    return true;
  // A fresh install into a game folder given as the root itself.
  if (!create || ec != std::errc::no_such_file_or_directory)
    return false;
  std::error_code ignored;
  // Its error is ignored; the second Open reports why the root is still unusable.
  fs::create_directories(root_path_, ignored);
  return root_.Open(root_path_, ec);
}

std::optional<fs::path> LocalBelowRoot(const fs::path& root, const fs::path& local) {
  if (root.empty())
    return fs::path();
  // For example, root "/g" with local "/g/data" gives "data", "/g" gives "." and so an empty path,
  // and "/x" starts with ".." and is refused.
  const fs::path relative = local.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..")
    return std::nullopt;
  return relative == "." ? fs::path() : relative;
}

void AddLinkRefused(EL_MessageList* messages, std::u16string_view path) {
  if (messages)
    messages->AddFormat(EL_MessageList::kError,
                        LocalizedOr(u"LINK_REFUSED",
                                    u"A symbolic link inside the launcher's folder is refused: %s"),
                        path);
}
