#include "patch/replace_file.h"

#include "base/locale_strings.h"
#include "platform/platform.h"

#include <cstdio>
#include <random>
#include <system_error>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

// A hidden name beside the target that no listed file is likely to carry. Its length does not
// depend on the target's name, which may already be as long as a name can be.
fs::path TemporaryPath(const fs::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char name[32];
  snprintf(name, sizeof name, ".ostrel-%016llx.tmp", static_cast<unsigned long long>(random()));
  fs::path temp = target;
  temp.replace_filename(name);
  return temp;
}

} // namespace

bool ReplaceFileContent(const fs::path& target, std::string_view content, EL_MessageList* messages,
                        EL_ReplaceMode mode) {
  const fs::path temp = TemporaryPath(target);
  platform::NativeFile file;
  if (!file.Create(temp)) {
    if (messages)
      messages->Add(Localized(u"FAILED_CREATE_FILE"), EL_MessageList::kError);
    return false;
  }
  std::error_code ignored;
  // Flushed, the content reaches the disk before the rename does: otherwise a power loss soon
  // after can leave the target empty, which is worse than the old file.
  if (!file.WriteAll(content.data(), content.size()) ||
      (mode == EL_ReplaceMode::kFlushToDisk && !file.Sync())) {
    const int code = platform::LastErrorCode();
    file.Close();
    fs::remove(temp, ignored);
    AddLocalizedError(messages, u"FAILED_WRITE_FILE", code);
    return false;
  }
  file.Close();
  const fs::file_status old = fs::status(target, ignored);
  if (fs::is_regular_file(old))
    fs::permissions(temp, old.permissions(), ignored);
  std::error_code renamed;
  fs::rename(temp, target, renamed);
  if (renamed) {
    fs::remove(temp, ignored);
    AddLocalizedError(messages, u"FAILED_WRITE_FILE", renamed.value());
    return false;
  }
  return true;
}
