/*
 * Publishes a game folder as a new version folder. Every file below the game folder is collected,
 * checked by name and sorted, then copied one by one. Each copy adds a line to the list and, when
 * the file is large enough, a chunk index kept once per content under chunks. A shared SetWriter
 * carries the list text and the names of the indexes written so far. The list is written as
 * crclist only after every file has succeeded, and any failure removes what this run wrote.
 */
#include "tools/publish_crclist.h"

#include "base/crc_entry.h"
#include "base/sha256.h"
#include "base/text.h"
#include "config/path_confine.h"
#include "delta/chunk_index.h"
#include "tools/publish_copy.h"
#include "tools/publish_file_io.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A top-level folder that CrcListNameProblem reserves, so no game file can be written into it.
constexpr std::string_view kChunkFolder = "chunks";

// Names and versions containing any of these are refused, so a name can always be told apart from
// the space-separated fields of a list line.
bool IsListBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One file to publish: name is what goes in the list and below the version folder, and path is
// where its bytes are read from.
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
    // A failure here ends the walk with an error, just as a failed increment does.
    const std::string name = fs::relative(path, game_dir, error).generic_string();
    if (error)
      break;
    // A failed type query leaves both checks false, so the entry is reported as not a regular file
    // instead of stopping the walk.
    std::error_code type_error;
    if (it->is_directory(type_error))
      continue;
    // Problems do not stop the walk, so one run reports every bad entry; any problem still fails
    // the set.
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
  // Sorted by the bytes of the UTF-8 names, so the list's order does not depend on the order of
  // the walk.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  return ok;
}

// What the files written so far share: the list, and the chunk indexes already written.
struct SetWriter {
  fs::path target_dir;
  PublishOptions options;
  std::string list = "\xEF\xBB\xBF";
  // Two files with the same content share one index file, named by that hash.
  std::set<std::string> indexes; // file SHA-256s in hex
};

// Writes a file's chunk index unless a file of the same content already did.
bool WriteChunkIndexOf(const PublishedCopy& copy, SetWriter& set, PublishSummary& summary,
                       std::ostream& errors) {
  // A content hash seen before returns true at once: nothing is written and the summary's counts
  // stay unchanged.
  const std::string name = Sha256Hex(*copy.sha256);
  if (!set.indexes.insert(name).second)
    return true;
  // Made only when the first indexed file needs it, so a set without large files has no chunks
  // folder.
  const fs::path folder = set.target_dir / kChunkFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    errors << "error: cannot create " << folder.string() << ": " << error.message() << "\n";
    return false;
  }
  if (!WriteWholeFile(folder / name, *copy.chunk_index, errors))
    return false;
  summary.indexes += 1;
  summary.index_bytes += copy.chunk_index->size();
  return true;
}

// Keeps what comparing this release with the next one needs: the list's facts, the page table and
// the chunk table.
bool RecordPublished(const SourceFile& file, const PublishedCopy& copy, PublishSummary& summary,
                     std::ostream& errors) {
  PublishedFile& published = summary.published.emplace_back();
  published.name = file.name;
  // The cast is exact because CopyAndDescribe refuses files of 4 GiB or more.
  published.size = uint32_t(copy.size);
  published.crc = copy.crc;
  published.looks_random = copy.looks_random;
  if (!copy.chunk_index)
    return true;
  EL_ChunkIndex index;
  const auto* bytes = reinterpret_cast<const uint8_t*>(copy.chunk_index->data());
  // The index just built is parsed back with ReadChunkIndex, so one that does not read is caught
  // here; its page and chunk tables are taken from that parse.
  if (ReadChunkIndex({bytes, copy.chunk_index->size()}, index) != EL_ChunkIndexError::None) {
    errors << "error: " << file.path.string() << ": its chunk index does not read back\n";
    return false;
  }
  published.indexed = true;
  published.pages = std::move(index.pages);
  published.chunks = std::move(index.chunks);
  return true;
}

// Copies one file with its write time and adds its line to the list.
bool PublishFile(const SourceFile& file, SetWriter& set, PublishSummary& summary,
                 std::ostream& errors) {
  // The name has already passed CrcListNameProblem during collection, which refuses absolute names
  // and names that leave the folder.
  const fs::path target = set.target_dir / fs::path(file.name);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) {
    errors << "error: cannot create " << target.parent_path().string() << ": " << error.message()
           << "\n";
    return false;
  }
  PublishedCopy copy;
  if (!CopyAndDescribe(file.path, target, set.options.chunk_threshold, copy, errors))
    return false;
  // The index is written before the list line, so a line is added only once its index exists.
  if (copy.chunk_index && !WriteChunkIndexOf(copy, set, summary, errors))
    return false;
  set.list += CrcListLine(copy.crc, uint32_t(copy.size), copy.time, file.name);
  if (!RecordPublished(file, copy, summary, errors))
    return false;
  summary.files += 1;
  summary.bytes += copy.size;
  return true;
}

// Makes the path absolute and lexically normal and drops a trailing separator, so two paths can be
// compared element by element; links are not resolved. For example, "out/1.0/" in /home/a becomes
// /home/a/out/1.0.
fs::path NormalAbsolute(const fs::path& path) {
  std::error_code error;
  fs::path normal = fs::absolute(path, error).lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

// Stops at the first file that fails; crclist is written last, so the list never names a file that
// was not copied.
bool PublishFiles(const std::vector<SourceFile>& files, const fs::path& target_dir,
                  const PublishOptions& options, PublishSummary& summary, std::ostream& errors) {
  SetWriter set;
  set.target_dir = target_dir;
  set.options = options;
  for (const SourceFile& file : files)
    if (!PublishFile(file, set, summary, errors))
      return false;
  return WriteWholeFile(target_dir / "crclist", set.list, errors);
}

} // namespace

// Returns the first reason the name cannot go in the list, checked in this order, or nothing when
// it can.
std::optional<std::string> CrcListNameProblem(std::string_view name) {
  if (name.empty())
    return "empty name";
  if (name.size() > kCrcListMaxNameBytes)
    return "path longer than 511 bytes";
  if (std::any_of(name.begin(), name.end(), IsListBlank))
    return "white space in the path";
  if (name.find('\\') != std::string_view::npos)
    return "backslash in the path (it would be read as a folder separator)";
  // A NUL is refused first; after that, any name that does not come back unchanged from conversion
  // to wide and back is refused.
  if (name.find('\0') != std::string_view::npos || WideToUtf8(Utf8ToWide(name)) != name)
    return "path is not valid UTF-8";
  // Only the exact top-level names are reserved: "sub/crclist" and "manifest.txt" pass these
  // checks.
  if (name == "crclist")
    return "a file named crclist at the top would be replaced by the list";
  if (name == "manifest")
    return "a file named manifest at the top would be replaced by the set's signed statement";
  // The slash in the prefix test means "chunks" and "chunks/a" are refused, while "chunksx"
  // passes.
  if (name == kChunkFolder || name.starts_with(std::string(kChunkFolder) + "/"))
    return "the folder chunks at the top holds the set's chunk indexes";
  // The launcher's own check decides: a name it refuses fails every run of the whole set. Its
  // decision is lexical, so any absolute folder stands in for the player's game folder.
  if (!ConfineRelativeName(fs::path("/game"), Utf8ToWide(name)))
    return "the launcher would refuse this path (it reads as a drive such as \"C:\", is "
           "absolute or leaves the game folder)";
  return std::nullopt;
}

// Writes the CRC as eight lowercase hex digits, then the size, then the high and low 32-bit halves
// of the time in decimal, each followed by a space, and ends with the name and CRLF. Example: CRC
// 0x1a2b3c4d, size 1000 and time 0x01d5000012345678 give "1a2b3c4d 1000 30736384 305419896 "
// followed by the name. The fields take at most 42 bytes.
std::string CrcListLine(uint32_t crc, uint32_t size, uint64_t file_time, std::string_view name) {
  char fields[64];
  snprintf(fields, sizeof fields, "%08x %u %u %u ", crc, size, uint32_t(file_time >> 32),
           uint32_t(file_time));
  return fields + std::string(name) + "\r\n";
}

// These rules keep out_dir / version naming exactly one folder directly below out_dir; '%', '?'
// and '#' are refused as well.
bool IsValidVersion(std::string_view version) {
  if (version.empty() || version == "." || version == "..")
    return false;
  return std::none_of(version.begin(), version.end(), [](char c) {
    return c == '/' || c == '\\' || c == '\0' || c == '%' || c == '?' || c == '#' || IsListBlank(c);
  });
}

bool PublishCrcList(const fs::path& game_dir, const fs::path& out_dir, std::string_view version,
                    const PublishOptions& options, PublishSummary& summary, std::ostream& errors) {
  std::error_code error;
  if (!fs::is_directory(game_dir, error)) {
    errors << "error: game folder " << game_dir.string() << " does not exist\n";
    return false;
  }
  // Both paths are normalized before the prefix test, so spellings such as "game/./v1" cannot slip
  // past it.
  const fs::path target_dir = NormalAbsolute(out_dir / std::string(version));
  const fs::path source_dir = NormalAbsolute(game_dir);
  // The output is refused when the game folder's elements are a prefix of its own: /g and /g/1.0
  // share / and g, so the mismatch reaches the end of the source. Equal paths are refused as well.
  if (std::mismatch(source_dir.begin(), source_dir.end(), target_dir.begin(), target_dir.end())
          .first == source_dir.end()) {
    errors << "error: the output " << target_dir.string() << " lies inside the game folder\n";
    return false;
  }
  // A published version is never changed: launchers may be resuming downloads from it. An empty
  // folder made ready for it is fine.
  const bool existed = fs::exists(target_dir, error);
  // existed is kept so the cleanup removes only what this run made.
  if (existed && !fs::is_empty(target_dir, error)) {
    errors << "error: " << target_dir.string() << " already exists; publish under a new version\n";
    return false;
  }

  std::vector<SourceFile> files;
  // Every name is checked before the version folder is made, so a bad name leaves nothing on disk.
  if (!CollectFiles(game_dir, files, errors))
    return false;
  fs::create_directories(target_dir, error);
  if (error) {
    errors << "error: cannot create " << target_dir.string() << ": " << error.message() << "\n";
    return false;
  }
  if (!PublishFiles(files, target_dir, options, summary, errors)) {
    // Only this run wrote there: a half-published version must not stay behind.
    for (const auto& entry : fs::directory_iterator(target_dir, error))
      fs::remove_all(entry.path(), error);
    // A folder that was already there stays, now emptied; a folder this run created is removed.
    if (!existed)
      fs::remove(target_dir, error);
    return false;
  }
  return true;
}

// Parses a decimal count with an optional K, M or G suffix meaning 2^10, 2^20 or 2^30. Signs,
// spaces, lowercase and other suffixes are refused. Example: "64M" gives 64 << 20 = 67108864.
std::optional<uint64_t> ParseByteCount(std::string_view text) {
  uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data())
    return std::nullopt;
  const std::string_view unit(end, text.data() + text.size() - end);
  int shift = 0;
  if (unit == "K")
    shift = 10;
  else if (unit == "M")
    shift = 20;
  else if (unit == "G")
    shift = 30;
  else if (!unit.empty())
    return std::nullopt;
  // Refuses a count whose shift would overflow: with G, any count above 2^34 - 1 is refused.
  if (count > (~uint64_t(0) >> shift))
    return std::nullopt;
  return count << shift;
}
