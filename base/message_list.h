// The list through which operations report what went wrong: ordered (text, level) messages.
// Level 0 is a progress note, level 2 an error; GetText joins the errors, each followed by CR LF.
// A list belongs to one thread; pass it by pointer (nullptr = the caller wants no messages).
#pragma once

#include "base/format.h"

#include <string>
#include <string_view>
#include <vector>

class EL_MessageList {
public:
  static constexpr int kInfo = 0;
  static constexpr int kError = 2;
  // A formatted message is cut to this many characters.
  static constexpr size_t kFormatCapacity = 1024;

  struct Entry {
    std::u16string text;
    int level;
  };

  // Appends the text and then a CR LF entry with the same level. Always true.
  bool Add(std::u16string_view text, int level);

  // Formats into 1024 characters (cut to 1023) and adds the result.
  template <typename... Args>
  void AddFormat(int level, std::u16string_view format, const Args&... args) {
    AddFormatArgs(level, format, EL_FormatArgs{EL_FormatArg(args)...});
  }
  void AddFormatArgs(int level, std::u16string_view format, const EL_FormatArgs& args);

  // Adds every message of other, in order and with its level, as Add would have. Use this to
  // pass reasons on: other's line-end entries are not messages and must not become any.
  void Append(const EL_MessageList& other);

  // Every entry of level 2 or more, concatenated in order. Valid until the next GetText/Clear.
  const std::u16string& GetText();
  void Clear();

  const std::vector<Entry>& Entries() const { return entries_; }
  bool HasErrors() const;

private:
  std::vector<Entry> entries_;
  std::u16string joined_;
};
