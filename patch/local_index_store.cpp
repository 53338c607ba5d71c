#include "patch/local_index_store.h"

#include "base/loaders.h"
#include "base/replace_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "patch/launcher_files.h"

#include <cstdio>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

constexpr char kIndexFolder[] = "indexes";
// The key comes first, one line, then the index bytes as the planner gave them.
constexpr std::string_view kFirstWord = "ostrel-local-index-1";

// A fixed-length name that tells nothing of the game's file names and cannot be a path.
std::string StoredName(const fs::path& relative) {
  return Sha256Hex(Sha256Of(relative.lexically_normal().generic_string()));
}

std::string KeyLine(const EL_LocalIndexKey& key) {
  char line[96];
  snprintf(line, sizeof line, "%s %llu %llu %08x\n", kFirstWord.data(),
           static_cast<unsigned long long>(key.size),
           static_cast<unsigned long long>(key.write_time), key.crc);
  return line;
}

// The key line of text and the bytes after it.
std::optional<EL_LocalIndexKey> ParseKey(std::string_view text, std::string_view& rest) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos)
    return std::nullopt;
  std::string_view line = text.substr(0, end);
  rest = text.substr(end + 1);
  std::string_view words[4];
  for (std::string_view& word : words) {
    const size_t space = line.find(' ');
    word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  const std::optional<uint64_t> size = ParseStrictDecimal(words[1]);
  const std::optional<uint64_t> time = ParseStrictDecimal(words[2]);
  if (words[0] != kFirstWord || !line.empty() || !size || !time || words[3].size() != 8)
    return std::nullopt;
  uint32_t crc = 0;
  for (char c : words[3]) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0)
      return std::nullopt;
    crc = crc << 4 | uint32_t(digit);
  }
  return EL_LocalIndexKey{*size, *time, crc};
}

} // namespace

EL_LocalIndexStore::EL_LocalIndexStore(fs::path launcher_folder)
    : launcher_folder_(std::move(launcher_folder)) {}

bool EL_LocalIndexStore::OpenFolder(bool create) {
  if (folder_.IsOpen())
    return true;
  platform::Folder root, own;
  std::error_code ec;
  if (!root.Open(launcher_folder_, ec) || !own.OpenPrivate(root, kPrivateFolderName, ec))
    return false;
  // Without create, a missing folder is not made only to find it empty.
  if (!create && !own.Facts(fs::path(kIndexFolder), ec))
    return false;
  return folder_.OpenPrivate(own, kIndexFolder, ec);
}

std::optional<std::string> EL_LocalIndexStore::Find(const fs::path& relative,
                                                    const platform::FileFacts& facts,
                                                    std::optional<uint32_t> crc) {
  if (facts.kind != platform::FileFacts::Kind::File || !facts.write_time || !OpenFolder(false))
    return std::nullopt;
  std::error_code ec;
  const std::string name = StoredName(relative);
  // Only a regular file of ours: a fifo or a link planted under the name is never opened.
  const std::optional<platform::FileFacts> stored = folder_.Facts(fs::path(name), ec);
  if (!stored || stored->kind != platform::FileFacts::Kind::File ||
      stored->size > kLocalIndexMaxBytes + 128)
    return std::nullopt;
  platform::NativeFile file;
  std::string text;
  if (!folder_.OpenFile(name, platform::FileAccess::Read, file, ec) ||
      !ReadSmallFile(file, size_t(kLocalIndexMaxBytes + 128), text))
    return std::nullopt;
  std::string_view index;
  const std::optional<EL_LocalIndexKey> key = ParseKey(text, index);
  if (!key || key->size != facts.size || key->write_time != *facts.write_time ||
      (crc && key->crc != *crc))
    return std::nullopt;
  return std::string(index);
}

bool EL_LocalIndexStore::Store(const fs::path& relative, const EL_LocalIndexKey& key,
                               std::string_view index) {
  if (index.size() > kLocalIndexMaxBytes || !OpenFolder(true)) {
    Forget(relative);
    return false;
  }
  std::string content = KeyLine(key);
  content.append(index);
  // No flush: an index that a power loss damaged fails its own checks, and what it would wrongly
  // reuse fails the new file's.
  return ReplaceFileContent(folder_, StoredName(relative), content, nullptr,
                            EL_ReplaceMode::kNoFlush);
}

void EL_LocalIndexStore::Forget(const fs::path& relative) {
  std::error_code ec;
  if (OpenFolder(false))
    folder_.Remove(StoredName(relative), ec);
}
