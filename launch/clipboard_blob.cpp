/*
 * Serializes an ordered list of "NAME=value" entries into the length-prefixed block and hands it
 * to the publisher function. SetValue edits the list and marks it dirty, BuildBlock serializes it,
 * and Flush publishes it, clearing the dirty mark only after the publisher accepts. The destructor
 * flushes whatever is still dirty. A blob cleared after its Flush therefore publishes nothing more
 * when it is destroyed.
 */
#include "launch/clipboard_blob.h"

#include <algorithm>

namespace {

bool StartsWithNameNoCase(const std::string& entry, std::string_view name) {
  // The size test keeps the index in range, and the '=' test means "SEC_KEY" does not match the
  // entry "SEC_KEYX=1".
  if (entry.size() <= name.size() || entry[name.size()] != '=')
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Only ASCII a-z fold, so every other byte, ANSI letters above 127 included, must match
    // exactly.
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(entry[i]) != up(name[i]))
      return false;
  }
  return true;
}

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  // Low byte first: value 2 with 4 bytes gives 02 00 00 00.
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

EL_ClipboardBlob::EL_ClipboardBlob(std::string_view format_name, EL_ClipboardPublisher publisher)
    : format_name_(format_name.substr(0, std::min<size_t>(format_name.size(), 259))),
      publisher_(publisher) {}

EL_ClipboardBlob::~EL_ClipboardBlob() {
  Flush();
}

void EL_ClipboardBlob::SetValue(std::string_view name, std::string_view value) {
  // An empty value only removes the entry; it does not mark the blob dirty.
  std::erase_if(entries_, [&](const std::string& e) { return StartsWithNameNoCase(e, name); });
  if (value.empty())
    return;
  std::string entry(name);
  entry += '=';
  entry.append(value);
  entries_.push_back(std::move(entry));
  dirty_ = true;
}

std::vector<uint8_t> EL_ClipboardBlob::BuildBlock() const {
  std::vector<uint8_t> block;
  if (entries_.empty())
    return block;
  // 4 bytes for the count, then 2 plus the entry's bytes each: the single entry "SEC_TIME=5" gives
  // 4 + 2 + 10 = 16 bytes.
  size_t size = 4;
  for (const std::string& e : entries_) {
    // A longer entry cannot be described by its 16-bit length; publishing it would corrupt the
    // entries after it.
    if (e.size() > 0xFFFF)
      return {};
    size += 2 + e.size();
  }
  block.reserve(size);
  PutLittleEndian(block, static_cast<uint32_t>(entries_.size()), 4);
  for (const std::string& e : entries_) {
    PutLittleEndian(block, static_cast<uint32_t>(e.size()), 2);
    block.insert(block.end(), e.begin(), e.end());
  }
  return block;
}

bool EL_ClipboardBlob::Flush() {
  // A dirty blob with no entries left publishes nothing and reports false.
  if (!dirty_ || entries_.empty() || !publisher_)
    return false;
  const std::vector<uint8_t> block = BuildBlock();
  if (block.empty() || !publisher_(format_name_, block))
    return false;
  dirty_ = false;
  return true;
}

void EL_ClipboardBlob::Clear() {
  entries_.clear();
  dirty_ = false;
}
