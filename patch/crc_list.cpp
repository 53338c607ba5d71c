#include "patch/crc_list.h"

#include "base/text.h"

#include <algorithm>
#include <optional>

namespace {

uint64_t NameHash(std::u16string_view name) {
  uint64_t hash = 0xcbf29ce484222325ull; // 64-bit FNV-1a over the UTF-16 units
  for (char16_t c : name) {
    hash ^= uint64_t(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

} // namespace

size_t EL_CrcTable::SlotOf(std::u16string_view name, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = size_t(hash) & mask;; slot = (slot + 1) & mask) {
    const uint32_t at = slots_[slot];
    if (at == 0 || entries_[at - 1].name == name)
      return slot;
  }
}

void EL_CrcTable::Grow(size_t count) {
  size_t size = 16;
  while (size < count * 2)
    size *= 2;
  if (size <= slots_.size())
    return;
  slots_.assign(size, 0);
  for (size_t i = 0; i < entries_.size(); ++i)
    slots_[SlotOf(entries_[i].name, NameHash(entries_[i].name))] = uint32_t(i + 1);
}

void EL_CrcTable::Insert(EL_CrcEntry entry) {
  Grow(entries_.size() + 1);
  const size_t slot = SlotOf(entry.name, NameHash(entry.name));
  if (slots_[slot] != 0) {
    // A later line for the same name replaces the earlier one, in its place.
    entries_[slots_[slot] - 1] = std::move(entry);
    return;
  }
  slots_[slot] = uint32_t(entries_.size() + 1);
  entries_.push_back(std::move(entry));
}

void EL_CrcTable::Reserve(size_t count) {
  entries_.reserve(count);
  Grow(count);
}

const EL_CrcEntry* EL_CrcTable::Find(std::u16string_view name) const {
  if (slots_.empty())
    return nullptr;
  const uint32_t at = slots_[SlotOf(name, NameHash(name))];
  return at ? &entries_[at - 1] : nullptr;
}

void EL_CrcTable::Clear() {
  entries_.clear();
  slots_.clear();
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The white space that ends a field (what scanf skips).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the fields of one data line front to back. Each number must end at white space: a
// field such as "12ab" or a CRC of nine digits makes the line unreadable rather than being
// split into two fields.
class LineReader {
public:
  explicit LineReader(std::string_view line) : line_(line) {}

  std::optional<uint32_t> Hex() { return Number(16, 8); }
  std::optional<uint32_t> Decimal() { return Number(10, 10); }

  // The name: up to the first white space (or a zero byte, which no path can hold).
  std::string_view Name() {
    SkipBlanks();
    size_t end = pos_;
    while (end < line_.size() && !IsBlank(line_[end]) && line_[end] != '\0')
      ++end;
    std::string_view name = line_.substr(pos_, end - pos_);
    pos_ = end;
    return name;
  }

private:
  void SkipBlanks() {
    while (pos_ < line_.size() && IsBlank(line_[pos_]))
      ++pos_;
  }

  std::optional<uint32_t> Number(int base, size_t max_digits) {
    SkipBlanks();
    uint64_t value = 0;
    size_t digits = 0;
    while (pos_ < line_.size() && HexDigitValue(line_[pos_]) < base) {
      if (++digits > max_digits)
        return std::nullopt;
      value = value * base + HexDigitValue(line_[pos_]);
      ++pos_;
    }
    if (digits == 0 || value > UINT32_MAX || pos_ >= line_.size() || !IsBlank(line_[pos_]))
      return std::nullopt;
    return static_cast<uint32_t>(value);
  }

  std::string_view line_;
  size_t pos_ = 0;
};

// A name with bytes above 127, in the list's encoding. False when it cannot be read whole.
bool ReadNonAsciiName(std::string_view listed, bool utf8, EL_CrcListReading::Decoder ansi_to_wide,
                      std::u16string& name) {
  std::string text(listed);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::optional<std::u16string> wide;
  if (utf8) {
    // The conversion stops at the first malformed byte; a name cut there would update another
    // file than the one listed.
    wide = Utf8ToWide(text);
    if (WideToUtf8(*wide) != text)
      wide.reset();
  } else {
    wide = ansi_to_wide(text);
  }
  if (!wide)
    return false;
  name = std::move(*wide);
  return true;
}

std::optional<EL_CrcEntry> ReadDataLine(std::string_view line, bool utf8,
                                        EL_CrcListReading::Decoder ansi_to_wide) {
  LineReader reader(line);
  EL_CrcEntry entry;
  auto crc = reader.Hex();
  auto size = crc ? reader.Decimal() : std::nullopt;
  auto time_high = size ? reader.Decimal() : std::nullopt;
  auto time_low = time_high ? reader.Decimal() : std::nullopt;
  if (!time_low)
    return std::nullopt;
  const std::string_view listed = reader.Name();
  if (listed.empty() || listed.size() > kCrcListMaxNameBytes)
    return std::nullopt;
  if (std::all_of(listed.begin(), listed.end(), [](char c) { return (c & 0x80) == 0; })) {
    // Plain ASCII, as nearly every name is, reads the same in every encoding: it is widened
    // straight from the line.
    entry.name.assign(listed.begin(), listed.end());
    std::replace(entry.name.begin(), entry.name.end(), u'\\', u'/');
  } else if (!ReadNonAsciiName(listed, utf8, ansi_to_wide, entry.name)) {
    return std::nullopt;
  }
  entry.crc = *crc;
  entry.size = *size;
  entry.time_high = *time_high;
  entry.time_low = *time_low;
  return entry;
}

bool IsBlankLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), IsBlank);
}

// Lines between two asks of the stop flag: a long list stops within a few milliseconds.
constexpr size_t kLinesPerStopCheck = 4096;

} // namespace

std::optional<std::u16string> EL_CrcListReading::AnsiNameToWide(std::string_view name) {
  std::u16string wide = AnsiToWide(name);
  if (WideToAnsi(wide) != name)
    return std::nullopt;
  return wide;
}

bool ParseCrcList(std::string_view text, EL_CrcTable& table, const EL_CrcListReading& reading) {
  bool utf8 = false;
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    text.remove_prefix(kUtf8Bom.size());
    utf8 = true;
  }
  // One entry per line at most: the table never grows while it is filled.
  table.Reserve(table.Size() + size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t pos = 0;
  for (size_t number = 1; pos < text.size(); ++number) {
    if (number % kLinesPerStopCheck == 0 && reading.keep_running && !reading.keep_running())
      return false;
    const size_t lf = text.find('\n', pos);
    const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(pos, next - pos);
    if (line[0] == '#') {
      // The encoding comment must be a whole line that ends in CR LF (or the end of the text);
      // lists written with bare LF keep their encoding, as they always have. Only this line is
      // looked at, so a list of many comments is read in one pass.
      std::string_view comment = line;
      if (lf == std::string_view::npos || comment.ends_with("\r\n"))
        comment =
            comment.substr(0, lf == std::string_view::npos ? comment.size() : comment.size() - 2);
      else
        comment = {};
      if (comment == "# encoding: utf-8" || comment == "# encoding: utf8")
        utf8 = true;
    } else if (auto entry = ReadDataLine(line, utf8, reading.ansi_to_wide)) {
      table.Insert(std::move(*entry));
    } else if (reading.unreadable_lines && !IsBlankLine(line)) {
      reading.unreadable_lines->push_back(number);
    }
    pos = next;
  }
  return true;
}
