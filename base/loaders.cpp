#include "base/loaders.h"

#include "base/locale_strings.h"
#include "base/sfx_zip_reader.h"
#include "base/text.h"
#include "platform/platform.h"

#include <mutex>

namespace {

// Settings and locale load on the GUI thread, the local configuration on the patch thread.
std::mutex g_resource_mutex;
std::filesystem::path g_resource_executable;

} // namespace

void SetResourceExecutable(const std::filesystem::path& path) {
  std::lock_guard lock(g_resource_mutex);
  g_resource_executable = path;
}

std::filesystem::path ResourceExecutable() {
  {
    std::lock_guard lock(g_resource_mutex);
    if (!g_resource_executable.empty())
      return g_resource_executable;
  }
  return ostrel::platform::ExecutablePath();
}

bool LoadFileFromDisk(std::string& buffer, std::u16string_view path, EL_MessageList* messages) {
  ostrel::platform::NativeFile file;
  std::error_code ec;
  if (!file.Open(ToPath(path), ostrel::platform::FileAccess::Read, ec)) {
    AddLocalizedError(messages, u"_WFOPEN_S_ERROR", path, u"rb");
    return false;
  }
  auto size = file.Size(ec);
  if (!size || *size > buffer.max_size())
    return false;
  buffer.assign(static_cast<size_t>(*size), '\0');
  size_t done = 0;
  while (done < buffer.size()) {
    auto n = file.Read(buffer.data() + done, buffer.size() - done, ec);
    if (!n || *n == 0)
      return false;
    done += *n;
  }
  return true;
}

bool ReadSmallFile(ostrel::platform::NativeFile& file, size_t limit, std::string& text) {
  // One byte more than the limit tells a file that is too long without a further read.
  text.assign(limit + 1, '\0');
  size_t length = 0;
  std::error_code ec;
  while (length < text.size()) {
    const std::optional<size_t> count = file.Read(text.data() + length, text.size() - length, ec);
    if (!count)
      return false;
    if (*count == 0)
      break;
    length += *count;
  }
  if (length > limit)
    return false;
  text.resize(length);
  return true;
}

bool LoadFileFromSfxZip(std::string& buffer, std::u16string_view name, EL_MessageList* messages) {
  const std::u16string executable = FromPath(ResourceExecutable());
  EL_SfxZipReader reader;
  if (!reader.Open(executable))
    return false;
  const int32_t index = reader.FindEntry(name);
  if (index < 0) {
    AddLocalizedError(messages, u"LOAD_FILE_FROM_SFX_ZIP_FAILED", executable);
    return false;
  }
  return reader.ReadEntry(index, buffer);
}

bool LoadFile(std::string& buffer, std::u16string_view name, EL_MessageList* messages) {
  // The archive's miss is news only when the disk has no copy either: a file the launcher wrote
  // itself (the local configuration) is never in the archive, and a stale line there would head
  // every later report of the caller.
  EL_MessageList archive_messages;
  if (LoadFileFromSfxZip(buffer, name, messages ? &archive_messages : nullptr))
    return true;
  EL_MessageList disk_messages;
  if (LoadFileFromDisk(buffer, name, messages ? &disk_messages : nullptr))
    return true;
  if (messages) {
    messages->Append(archive_messages);
    messages->Append(disk_messages);
  }
  return false;
}
