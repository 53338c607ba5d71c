#include "tools/publish_file_io.h"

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
  std::filesystem::path temporary = path;
  temporary += ".part";
  ostrel::platform::NativeFile file;
  if (!file.Create(temporary) || !file.WriteAll(content.data(), content.size())) {
    Report(errors, "write", temporary);
    file.Close();
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    return false;
  }
  file.Close();
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    errors << "cannot write \"" << path.string() << "\": " << ec.message() << "\n";
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}
