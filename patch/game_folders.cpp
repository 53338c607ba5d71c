#include "patch/game_folders.h"

#include "base/locale_strings.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

const platform::Folder* EL_GameFolders::Open(const fs::path& relative_folder, bool create) {
  if (open_ && relative_folder == open_relative_)
    return &folder_;
  // The last folder found missing stays missing until something is made.
  if (!create && missing_ && relative_folder == missing_relative_) {
    errno = ENOENT;
    return nullptr;
  }
  open_ = false;
  missing_ = false;
  if ((!root_.IsOpen() && !OpenRoot(create)) ||
      !folder_.OpenBelow(root_, (local_ / relative_folder).lexically_normal(), create)) {
    if (!create && errno == ENOENT) {
      missing_ = true;
      missing_relative_ = relative_folder;
    }
    return nullptr;
  }
  open_ = true;
  open_relative_ = relative_folder;
  return &folder_;
}

std::optional<uint64_t> EL_GameFolders::FreeBytes() {
  platform::Folder probe;
  for (fs::path path = root_path_ / local_;; path = path.parent_path()) {
    if (probe.Open(path))
      return platform::FreeBytes(probe);
    if (path == path.parent_path() || path.empty())
      return std::nullopt;
  }
}

bool EL_GameFolders::OpenRoot(bool create) {
  if (root_.Open(root_path_))
    return true;
  // A fresh install into a game folder given as the root itself.
  if (!create || errno != ENOENT)
    return false;
  std::error_code ignored;
  fs::create_directories(root_path_, ignored);
  return root_.Open(root_path_);
}

std::optional<fs::path> LocalBelowRoot(const fs::path& root, const fs::path& local) {
  if (root.empty())
    return fs::path();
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
