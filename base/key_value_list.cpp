/*
 * Loads "key: value" lines from a file, trimming both sides of each pair. Blank lines, lines
 * starting with '#' and lines without a colon are skipped. Find looks keys up with
 * CompareNarrowText.
 */
#include "base/key_value_list.h"

#include "base/text.h"

#include <fstream>

namespace {
// The file is read in pieces of at most this many bytes, each ending after a line feed.
constexpr size_t kLineCapacity = 255;

bool ReadPiece(std::istream& in, std::string& piece) {
  piece.clear();
  char c;
  // A line longer than 255 bytes is split into pieces, and each piece is parsed as a line of its
  // own. For example, a 300-byte line gives pieces of 255 and 45 bytes.
  while (piece.size() < kLineCapacity && in.get(c)) {
    piece.push_back(c);
    if (c == '\n')
      break;
  }
  return !piece.empty();
}
} // namespace

void EL_KeyValueList::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the list as it was. Load never clears earlier pairs.
  if (!in)
    return;
  std::string piece;
  while (ReadPiece(in, piece)) {
    const std::string line = TrimNarrowText(piece);
    if (!line.empty() && line[0] == '#')
      continue;
    const auto colon = FindColon(line);
    if (!colon)
      continue;
    // Pushing to the front puts later lines first, so Find returns the value of the last line that
    // has a given key.
    pairs_.push_front({TrimNarrowText(std::string_view(line).substr(0, *colon)),
                       TrimNarrowText(std::string_view(line).substr(*colon + 1))});
  }
}

const std::string* EL_KeyValueList::Find(std::string_view key) const {
  for (const Pair& pair : pairs_)
    if (CompareNarrowText(pair.key, key) == 0)
      return &pair.value;
  return nullptr;
}
