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

void EL_MessageList::Append(const EL_MessageList& other) {
  // Every entry came in through Add, so other already holds text and line-end pairs as this list
  // keeps them; copying them whole keeps even a message whose own text is a line end.
  if (&other == this) {
    const std::vector<Entry> copy = entries_;
    entries_.insert(entries_.end(), copy.begin(), copy.end());
    return;
  }
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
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
