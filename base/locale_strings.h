// The process-wide table of localized texts, filled once from the locale file at startup and
// only read afterwards (by the GUI thread and the patch thread, without a lock). A key that the
// file lacks yields the key itself, so a missing translation shows its key instead of failing.
#pragma once

#include "base/message_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// The 32-bit code of a key: low 24 bits a running remainder modulo 0xFFFFFD, top byte the XOR of
// all units. count == kNoLimit (-1) reads up to the terminator or the end of the view.
uint32_t MakeStringKey(std::u16string_view key, size_t count = static_cast<size_t>(-1));

class EL_LocaleStrings {
public:
  // The launcher's own version, shown under TEXT_PATCHER_VER and sent in the user agent.
  static constexpr std::u16string_view kPatcherVersion = u"v2.6.16";

  // The table; created empty on first use (also after Release).
  static EL_LocaleStrings& Get();
  static void Release();

  // The text of the key, or the key itself when absent.
  std::u16string Lookup(std::u16string_view key) const;
  // Reads the locale file: the archive entry of that name first, then the disk file.
  bool LoadFile(std::u16string_view path, EL_MessageList* messages);
  // Stores the launcher's version under TEXT_PATCHER_VER, replacing a loaded text.
  void SetPatcherVersion();

  // Inserts unless the code is present (the first entry wins). True when inserted.
  bool Insert(std::u16string_view key, std::u16string text);
  size_t Size() const { return table_.size(); }

private:
  std::unordered_map<uint32_t, std::u16string> table_;
};

// The localized text of a key: EL_LocaleStrings::Get().Lookup(key).
std::u16string Localized(std::u16string_view key);

// The localized text of a key, or fallback while the locale file does not carry the key yet.
std::u16string LocalizedOr(std::u16string_view key, std::u16string_view fallback);

// Adds the localized text of key, used as a format with the given arguments, at level 2.
// Does nothing when messages is null.
template <typename... Args>
void AddLocalizedError(EL_MessageList* messages, std::u16string_view key, const Args&... args) {
  if (messages)
    messages->AddFormat(EL_MessageList::kError, Localized(key), args...);
}
