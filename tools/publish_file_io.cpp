/*
 * Reads a file through the platform's native handle in 64 KiB pieces until a zero-length read, and
 * replaces a file through ReplaceFileContent; either way a failure becomes a message naming the
 * path and the system's reason.
 */
#include "tools/publish_file_io.h"

#include "base/replace_file.h"
#include "base/text.h"
#include "platform/platform.h"

#include <system_error>

namespace {

void Report(std::ostream& errors, const char* what, const std::filesystem::path& path,
            const std::error_code& ec) {
  errors << "cannot " << what << " \"" << path.string() << "\": " << ec.message() << "\n";
}

} // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::ostream& errors) {
  ostrel::platform::NativeFile file;
  std::error_code ec;
  if (!file.Open(path, ostrel::platform::FileAccess::Read, ec)) {
    Report(errors, "read", path, ec);
    return false;
  }
  // content is cleared only once the open succeeds; a read failure midway returns false with the
  // bytes read so far still in content.
  content.clear();
  char buffer[1 << 16];
  for (;;) {
    const std::optional<size_t> n = file.Read(buffer, sizeof buffer, ec);
    if (!n) {
      Report(errors, "read", path, ec);
      return false;
    }
    // A zero-length read marks the end of the file.
    if (*n == 0)
      return true;
    content.append(buffer, *n);
  }
}

bool WriteWholeFile(const std::filesystem::path& path, std::string_view content,
                   std::ostream& errors) {
  EL_MessageList messages;
  if (ReplaceFileContent(path, content, &messages, EL_ReplaceMode::kFlushToDisk))
    return true;
  // The messages name the file and the system's reason, each ended by CR LF; a terminal wants LF.
  std::string text = WideToUtf8(messages.GetText());
  std::erase(text, '\r');
  errors << text;
  return false;
}
