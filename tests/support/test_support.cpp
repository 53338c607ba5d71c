/*
 * Helpers shared by the tests for moving whole byte strings to and from files, turning ASCII into
 * UTF-16, and building expected values: the error texts of a message list, and a list entry whose
 * checksums, size and time come from given content.
 */
#include "support/test_support.h"

#include "base/crc32.h"
#include "base/sha256.h"

#include <fstream>
#include <sstream>

namespace ostrel::test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  // Missing parent folders are created, so a nested name such as data/a.bin can be written into an
  // empty folder.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

std::u16string Widen(std::string_view ascii) {
  // Each char becomes one char16_t unchanged, so only ASCII keeps its meaning.
  return std::u16string(ascii.begin(), ascii.end());
}

std::vector<std::u16string> Errors(const EL_MessageList& messages) {
  std::vector<std::u16string> errors;
  // Entries whose text is only "\r\n" are dropped, leaving just errors with content to compare.
  for (const auto& entry : messages.Entries())
    if (entry.level == EL_MessageList::kError && entry.text != u"\r\n")
      errors.push_back(entry.text);
  return errors;
}

EL_CrcEntry SignedEntry(std::u16string name, std::string_view content, uint64_t listed_time) {
  EL_CrcEntry entry;
  entry.name = std::move(name);
  entry.crc = Crc32Update(0, content.data(), content.size());
  entry.size = uint32_t(content.size());
  // The 64-bit time is split into halves; for example, 0x100000002 gives time_high 1 and time_low
  // 2.
  entry.time_high = uint32_t(listed_time >> 32);
  entry.time_low = uint32_t(listed_time);
  entry.sha256 = Sha256Of(content);
  return entry;
}

} // namespace ostrel::test
