#include "cli/terminal_output.h"

#include "base/text.h"

#include <cstdint>
#include <cstdio>

namespace {

// Clears the terminal line from the cursor to its end.
constexpr char kClearToEnd[] = "\x1b[K";

// A path byte that is not UTF-8 (carried as U+DC80..U+DCFF, see PathBytesToWide) as "\xE9".
std::u16string EscapedByte(uint8_t byte) {
  constexpr char16_t kHex[] = u"0123456789ABCDEF";
  return {u'\\', u'x', kHex[byte >> 4], kHex[byte & 15]};
}

// The text in UTF-8 with every control character (C0, DEL, C1) shown as "?": names and messages
// come from the server, and a control sequence in them could recolour the terminal, set its
// title or hide what was printed. Where lines keep their breaks, CR LF and LF end a line. Bytes
// of a path that are not UTF-8 are shown escaped.
std::string TerminalText(std::u16string_view text, bool keep_line_breaks) {
  std::u16string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (keep_line_breaks && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
      continue;
    if (keep_line_breaks && c == u'\n')
      shown += c;
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      shown += u'?';
    else if (c >= 0xDC80 && c <= 0xDCFF &&
             !(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF))
      shown += EscapedByte(static_cast<uint8_t>(c - 0xDC00));
    else
      shown += c;
  }
  return WideToUtf8(shown);
}

} // namespace

void EL_TerminalOutput::WriteUtf8(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void EL_TerminalOutput::Status(std::u16string_view text) {
  if (!in_place_)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == status_)
    return;
  status_ = text;
  WriteUtf8("\r" + TerminalText(text, false) + kClearToEnd);
}

void EL_TerminalOutput::Line(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  if (in_place_ && !status_.empty()) {
    out = std::string("\r") + kClearToEnd;
    status_.clear();
  }
  out += TerminalText(text, true);
  out += '\n';
  WriteUtf8(out);
}

void EL_TerminalOutput::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (in_place_ && !status_.empty()) {
    WriteUtf8("\n");
    status_.clear();
  }
}

std::u16string FormatRate(int64_t bytes_per_second) {
  static const char16_t* const kUnits[] = {u"B/s", u"kB/s", u"MB/s", u"GB/s"};
  double value = static_cast<double>(bytes_per_second < 0 ? 0 : bytes_per_second);
  size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  std::u16string text;
  if (unit == 0)
    FormatText(text, 64, u"%d %s", static_cast<int>(value), kUnits[unit]);
  else
    FormatText(text, 64, u"%.1f %s", value, kUnits[unit]);
  return text;
}

std::u16string FitColumns(std::u16string_view text, size_t columns) {
  if (text.size() <= columns)
    return std::u16string(text);
  const size_t keep = columns <= 3 ? columns : columns - 3;
  std::u16string_view tail = text.substr(text.size() - keep);
  // Never start on the second half of a surrogate pair.
  if (!tail.empty() && tail[0] >= 0xDC00 && tail[0] <= 0xDFFF)
    tail.remove_prefix(1);
  return (columns <= 3 ? std::u16string() : std::u16string(u"...")) + std::u16string(tail);
}
