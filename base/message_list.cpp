#include "base/message_list.h"

#include "base/text.h"

bool EL_MessageList::Add(std::u16string_view text, int level) {
  entries_.push_back({std::u16string(text), level});
  entries_.push_back({u"\r\n", level});
  return true;
}

void EL_MessageList::AddFormatArgs(int level, std::u16string_view format,
                                   const EL_FormatArgs& args) {
  std::u16string text;
  FormatTextArgs(text, kFormatCapacity, format, args);
  Add(text, level);
}

const std::u16string& EL_MessageList::GetText() {
  joined_.clear();
  size_t total = 0;
  for (const Entry& e : entries_)
    if (e.level >= kError)
      total += e.text.size();
  joined_.reserve(total);
  for (const Entry& e : entries_)
    if (e.level >= kError)
      joined_ += e.text;
  return joined_;
}

void EL_MessageList::Clear() {
  entries_.clear();
  joined_.clear();
}

bool EL_MessageList::HasErrors() const {
  for (const Entry& e : entries_)
    if (e.level >= kError)
      return true;
  return false;
}
