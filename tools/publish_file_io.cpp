#include "tools/publish_file_io.h"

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
  content.clear();
  char buffer[1 << 16];
  for (;;) {
    const std::optional<size_t> n = file.Read(buffer, sizeof buffer, ec);
    if (!n) {
      Report(errors, "read", path, ec);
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
  std::error_code ec;
  if (!file.Create(temporary, ec) || !file.WriteAll(content.data(), content.size(), ec)) {
    Report(errors, "write", temporary, ec);
    file.Close();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  file.Close();
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    errors << "cannot write \"" << path.string() << "\": " << ec.message() << "\n";
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}
