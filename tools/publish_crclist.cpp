#include "tools/publish_crclist.h"

#include "base/crc_entry.h"
#include "base/file_crc.h"
#include "base/text.h"
#include "config/path_confine.h"
#include "platform/platform.h"
#include "tools/publish_file_io.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

bool IsListBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct SourceFile {
  std::string name; // relative, "/"-separated, UTF-8
  fs::path path;
};

// Every file below game_dir, sorted by name. Folders are walked; links to folders are not
// followed (a loop would never end), links to files are published with the file's content.
bool CollectFiles(const fs::path& game_dir, std::vector<SourceFile>& files, std::ostream& errors) {
  bool ok = true;
  std::error_code error;
  fs::recursive_directory_iterator it(game_dir, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = fs::relative(path, game_dir, error).generic_string();
    if (error)
      break;
    std::error_code type_error;
    if (it->is_directory(type_error))
      continue;
    if (!it->is_regular_file(type_error)) {
      errors << "error: " << path.string() << ": not a regular file\n";
      ok = false;
      continue;
    }
    if (auto problem = CrcListNameProblem(name)) {
      errors << "error: " << path.string() << ": " << *problem << "\n";
      ok = false;
      continue;
    }
    files.push_back({name, path});
  }
  if (error) {
    errors << "error: cannot read " << game_dir.string() << ": " << error.message() << "\n";
    return false;
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  return ok;
}

// Copies one file with its write time and adds its line to list.
bool PublishFile(const SourceFile& file, const fs::path& target_dir, std::string& list,
                 PublishSummary& summary, std::ostream& errors) {
  const fs::path target = target_dir / fs::path(file.name);
  std::error_code time_error;
  const std::optional<platform::FileTime> time = platform::GetFileWriteTime(file.path, time_error);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (!time || error || !fs::copy_file(file.path, target, error)) {
    errors << "error: cannot copy " << file.path.string() << " to " << target.string()
           << (error ? ": " + error.message() : std::string()) << "\n";
    return false;
  }
  // CRC and size are taken from the copy: they describe exactly the bytes the site serves.
  uint32_t crc = 0;
  const uintmax_t size = fs::file_size(target, error);
  if (!error && size >= (uintmax_t(1) << 32)) {
    errors << "error: " << file.path.string() << ": 4 GiB or more, a CRC list cannot carry it\n";
    return false;
  }
  if (error || !ComputeFileCrc32(&crc, FromPath(target))) {
    errors << "error: cannot read " << target.string() << "\n";
    return false;
  }
  if (!platform::SetFileWriteTime(target, *time, time_error)) {
    errors << "error: cannot set the write time of " << target.string() << "\n";
    return false;
  }
  list += CrcListLine(crc, uint32_t(size), *time, file.name);
  summary.files += 1;
  summary.bytes += size;
  return true;
}

fs::path NormalAbsolute(const fs::path& path) {
  std::error_code error;
  fs::path normal = fs::absolute(path, error).lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

bool PublishFiles(const std::vector<SourceFile>& files, const fs::path& target_dir,
                  PublishSummary& summary, std::ostream& errors) {
  std::string list = "\xEF\xBB\xBF";
  for (const SourceFile& file : files)
    if (!PublishFile(file, target_dir, list, summary, errors))
      return false;
  return WriteWholeFile(target_dir / "crclist", list, errors);
}

} // namespace

std::optional<std::string> CrcListNameProblem(std::string_view name) {
  if (name.empty())
    return "empty name";
  if (name.size() > kCrcListMaxNameBytes)
    return "path longer than 511 bytes";
  if (std::any_of(name.begin(), name.end(), IsListBlank))
    return "white space in the path";
  if (name.find('\\') != std::string_view::npos)
    return "backslash in the path (it would be read as a folder separator)";
  if (name.find('\0') != std::string_view::npos || WideToUtf8(Utf8ToWide(name)) != name)
    return "path is not valid UTF-8";
  if (name == "crclist")
    return "a file named crclist at the top would be replaced by the list";
  // The launcher's own check decides: a name it refuses fails every run of the whole set. Its
  // decision is lexical, so any absolute folder stands in for the player's game folder.
  if (!ConfineRelativeName(fs::path("/game"), Utf8ToWide(name)))
    return "the launcher would refuse this path (it reads as a drive such as \"C:\", is "
           "absolute or leaves the game folder)";
  return std::nullopt;
}

std::string CrcListLine(uint32_t crc, uint32_t size, uint64_t file_time, std::string_view name) {
  char fields[64];
  snprintf(fields, sizeof fields, "%08x %u %u %u ", crc, size, uint32_t(file_time >> 32),
           uint32_t(file_time));
  return fields + std::string(name) + "\r\n";
}

bool IsValidVersion(std::string_view version) {
  if (version.empty() || version == "." || version == "..")
    return false;
  return std::none_of(version.begin(), version.end(), [](char c) {
    return c == '/' || c == '\\' || c == '\0' || c == '%' || c == '?' || c == '#' || IsListBlank(c);
  });
}

bool PublishCrcList(const fs::path& game_dir, const fs::path& out_dir, std::string_view version,
                    PublishSummary& summary, std::ostream& errors) {
  std::error_code error;
  if (!fs::is_directory(game_dir, error)) {
    errors << "error: game folder " << game_dir.string() << " does not exist\n";
    return false;
  }
  const fs::path target_dir = NormalAbsolute(out_dir / std::string(version));
  const fs::path source_dir = NormalAbsolute(game_dir);
  if (std::mismatch(source_dir.begin(), source_dir.end(), target_dir.begin(), target_dir.end())
          .first == source_dir.end()) {
    errors << "error: the output " << target_dir.string() << " lies inside the game folder\n";
    return false;
  }
  // A published version is never changed: launchers may be resuming downloads from it. An empty
  // folder made ready for it is fine.
  const bool existed = fs::exists(target_dir, error);
  if (existed && !fs::is_empty(target_dir, error)) {
    errors << "error: " << target_dir.string() << " already exists; publish under a new version\n";
    return false;
  }

  std::vector<SourceFile> files;
  if (!CollectFiles(game_dir, files, errors))
    return false;
  fs::create_directories(target_dir, error);
  if (error) {
    errors << "error: cannot create " << target_dir.string() << ": " << error.message() << "\n";
    return false;
  }
  if (!PublishFiles(files, target_dir, summary, errors)) {
    // Only this run wrote there: a half-published version must not stay behind.
    for (const auto& entry : fs::directory_iterator(target_dir, error))
      fs::remove_all(entry.path(), error);
    if (!existed)
      fs::remove(target_dir, error);
    return false;
  }
  return true;
}
