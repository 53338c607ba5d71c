// A typed table of texts addressed by the 32-bit key code that the localized strings use, with
// getters that read a stored text as a string, a float, an int or a bool, falling back to the
// caller's default when the key is absent. Not thread-safe; fill it, then read it.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

// The key code over the units of a text: low 24 bits a running remainder modulo 0xFFFFFD, top
// byte the XOR of all units. Reads up to the terminator, the end of the view or count units.
template <typename CharT>
uint32_t MakeStringKeyOf(std::basic_string_view<CharT> key, size_t count = kNoLimit) {
  uint32_t x = 0;
  uint32_t h = 0;
  for (size_t i = 0; i < key.size() && i < count; ++i) {
    const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<CharT>>(key[i]));
    if (unit == 0)
      break;
    x ^= unit;
    h = ((h << 8) | unit) % 0xFFFFFDu;
  }
  return h | (x << 24);
}

// A key as the getters take it: the text, how many units of it count, and its code, computed on
// first use and kept so that a key reused in a loop is hashed once.
template <typename CharT> class EL_TStringKey {
public:
  EL_TStringKey(std::basic_string_view<CharT> text, size_t count = kNoLimit)
      : text_(text), count_(count) {}
  EL_TStringKey(const CharT* text) : text_(text ? text : std::basic_string_view<CharT>()) {}

  uint32_t Code() const {
    if (!has_code_) {
      code_ = MakeStringKeyOf(text_, count_);
      has_code_ = true;
    }
    return code_;
  }
  std::basic_string_view<CharT> Text() const { return text_; }

private:
  std::basic_string_view<CharT> text_;
  size_t count_ = kNoLimit;
  mutable uint32_t code_ = 0;
  mutable bool has_code_ = false;
};

template <typename CharT, size_t Buckets> class EL_TStringTable {
public:
  using String = std::basic_string<CharT>;
  using Key = EL_TStringKey<CharT>;

  EL_TStringTable() : table_(Buckets) {}
  // Virtual so that a table derived from (the environment) is destroyed whole through a base
  // pointer.
  virtual ~EL_TStringTable() = default;

  // Inserts unless the code is present (the first entry wins). True when inserted.
  bool Insert(const Key& key, String text) {
    return table_.try_emplace(key.Code(), std::move(text)).second;
  }
  // Inserts or replaces.
  void Set(const Key& key, String text) { table_[key.Code()] = std::move(text); }
  size_t Size() const { return table_.size(); }

  virtual String GetString(const Key& key, const String& def) const {
    const String* text = Find(key);
    return text ? *text : def;
  }
  virtual double GetFloat(const Key& key, double def) const {
    const String* text = Find(key);
    return text ? ParseFloat(Wide(*text)) : def;
  }
  // Hexadecimal after "0x", else decimal.
  virtual int32_t GetInt(const Key& key, int32_t def) const {
    const String* text = Find(key);
    return text ? ParseIntAuto(Wide(*text)) : def;
  }
  // True for a stored text that is not empty, not "0" and not "FALSE" in any letter case.
  virtual bool GetBool(const Key& key, bool def) const {
    const String* text = Find(key);
    if (!text)
      return def;
    const std::u16string wide = Wide(*text);
    return !wide.empty() && wide != u"0" && CompareTextNoCase(kNoLimit, wide, u"FALSE") != 0;
  }

protected:
  const String* Find(const Key& key) const {
    const auto it = table_.find(key.Code());
    return it == table_.end() ? nullptr : &it->second;
  }

private:
  // The parsers work on UTF-16; numbers and "FALSE" are ASCII, so a unit-wise copy is enough.
  static std::u16string Wide(const String& text) {
    if constexpr (std::is_same_v<CharT, char16_t>)
      return text;
    else
      return std::u16string(text.begin(), text.end());
  }

  std::unordered_map<uint32_t, String> table_;
};
