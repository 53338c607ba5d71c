#include "tools/publish_file_io.h"

#include "base/replace_file.h"
#include "base/text.h"
#include "platform/platform.h"

#include <system_error>

namespace {

void Report(std::ostream& errors, const char* what, const std::filesystem::path& path) {
  const int code = ostrel::platform::LastErrorCode();
  errors << "cannot " << what << " \"" << path.string()
         << "\": " << std::error_code(code, std::generic_category()).message() << "\n";
}

} // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::ostream& errors) {
  ostrel::platform::NativeFile file;
  if (!file.Open(path, ostrel::platform::FileAccess::Read)) {
    Report(errors, "read", path);
    return false;
  }
  content.clear();
  char buffer[1 << 16];
  for (;;) {
    const std::optional<size_t> n = file.Read(buffer, sizeof buffer);
    if (!n) {
      Report(errors, "read", path);
      return false;
    }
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
  // The messages name the file and the system's reason; a terminal wants LF, not CR LF.
  for (const EL_MessageList::Entry& entry : messages.Entries())
    if (entry.level == EL_MessageList::kError && entry.text != u"\r\n")
      errors << WideToUtf8(entry.text) << "\n";
  return false;
}
