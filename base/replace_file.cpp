#include "base/replace_file.h"

#include "base/locale_strings.h"
#include "base/text.h"

#include <cstdio>
#include <random>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

constexpr std::string_view kTemporaryPrefix = ".ostrel-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryDigits = 16;

// The message of key (fallback while the locale file lacks it), filled with the file and the
// system's reason for code.
void AddFileError(EL_MessageList* messages, std::u16string_view key, std::u16string_view fallback,
                  std::u16string_view file, std::error_code code) {
  if (messages)
    messages->AddFormat(EL_MessageList::kError, LocalizedOr(key, fallback), file,
                        Utf8ToWide(code.message()));
}

void AddCreateError(EL_MessageList* messages, std::u16string_view file, std::error_code code) {
  AddFileError(messages, u"FAILED_CREATE_FILE", u"The file %s could not be created: %s.", file,
               code);
}

// The folder variant below with the text that names the target in messages.
bool ReplaceIn(const platform::Folder& folder, const fs::path& name, std::u16string_view shown,
               std::string_view content, EL_MessageList* messages, EL_ReplaceMode mode,
               std::optional<uint32_t> permissions = std::nullopt);

} // namespace

void AddWriteError(EL_MessageList* messages, std::u16string_view file, std::error_code code) {
  AddFileError(messages, u"FAILED_WRITE_FILE", u"The file %s could not be written: %s.", file,
               code);
}

// A hidden name that no listed file is likely to carry. Its length does not depend on the
// target's name, which may already be as long as a name can be.
std::string TemporaryNameFor(uint64_t number) {
  char name[32];
  snprintf(name, sizeof name, ".ostrel-%016llx.tmp", static_cast<unsigned long long>(number));
  return name;
}

std::string NewTemporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return TemporaryNameFor(random());
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
    return false;
  for (char c : name.substr(kTemporaryPrefix.size(), kTemporaryDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

bool ReplaceFileContent(const fs::path& target, std::string_view content, EL_MessageList* messages,
                        EL_ReplaceMode mode, std::optional<uint32_t> permissions) {
  // The caller chose this path as a whole; links in its folder part are its own business.
  platform::Folder folder;
  std::error_code ec;
  if (target.filename().empty() || !folder.Open(target.parent_path(), ec)) {
    AddCreateError(messages, FromPath(target),
                   target.filename().empty() ? std::make_error_code(std::errc::is_a_directory)
                                             : ec);
    return false;
  }
  return ReplaceIn(folder, target.filename(), FromPath(target), content, messages, mode,
                   permissions);
}

bool ReplaceFileContent(const platform::Folder& folder, const fs::path& name,
                        std::string_view content, EL_MessageList* messages, EL_ReplaceMode mode) {
  return ReplaceIn(folder, name, FromPath(name), content, messages, mode);
}

namespace {

bool ReplaceIn(const platform::Folder& folder, const fs::path& name, std::u16string_view shown,
               std::string_view content, EL_MessageList* messages, EL_ReplaceMode mode,
               std::optional<uint32_t> permissions) {
  const std::string temp = NewTemporaryName();
  platform::NativeFile file;
  // A new file of its own: nothing planted under the temporary name is written through.
  std::error_code ec;
  std::error_code ignored;
  if (!folder.CreateNewFile(temp, file, ec)) {
    AddCreateError(messages, shown, ec);
    return false;
  }
  // Flushed, the content reaches the disk before the rename does: otherwise a power loss soon
  // after can leave the target empty, which is worse than the old file.
  const std::optional<platform::FileFacts> old = folder.Facts(name, ignored);
  if (!permissions && old && old->kind == platform::FileFacts::Kind::File)
    permissions = old->mode & 0777;
  if (!file.WriteAll(content.data(), content.size(), ec) ||
      (permissions && !file.SetPermissions(*permissions & 0777, ec)) ||
      (mode == EL_ReplaceMode::kFlushToDisk && !file.Sync(ec))) {
    file.Close();
    folder.Remove(temp, ignored);
    AddWriteError(messages, shown, ec);
    return false;
  }
  file.Close();
  // rename replaces a link of that name with the file itself; the link's target is not touched.
  if (!folder.Rename(temp, name, ec)) {
    folder.Remove(temp, ignored);
    AddWriteError(messages, shown, ec);
    return false;
  }
  return true;
}

} // namespace
