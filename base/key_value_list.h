// The optional "patch.cfg" beside the launcher: lines of "key: value" with which an operator
// overrides the link of individual skin controls. Keys and values are bytes as they stand in the
// file after trimming (at most 255 each); a key on several lines yields the value of its last line.
// A missing file is not an error: every lookup then finds nothing. GUI thread only.
#pragma once

#include <filesystem>
#include <forward_list>
#include <string>
#include <string_view>

class EL_KeyValueList {
public:
  // Adds one pair per "key: value" line. Lines starting with "#" and lines without ":" are
  // skipped; a line longer than 255 bytes is read as several lines.
  void Load(const std::filesystem::path& path = "patch.cfg");
  // The value of the key (byte-wise, case-sensitive), or nullptr.
  const std::string* Find(std::string_view key) const;
  void Clear() { pairs_.clear(); }
  bool Empty() const { return pairs_.empty(); }

private:
  struct Pair {
    std::string key;
    std::string value;
  };
  // Newest first, so that a later line of the same key is found first.
  std::forward_list<Pair> pairs_;
};
