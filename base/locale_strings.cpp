/*
 * Keeps one lazily created table of localized texts, keyed by the 32-bit code of each key. It is
 * filled from a locale XML document fetched by the archive-then-disk loader, and a lookup that
 * misses returns the key itself. Get builds the table on first use; Release destroys it, and the
 * next Get starts an empty one.
 */
#include "base/locale_strings.h"

#include "base/loaders.h"
#include "base/string_table.h"
#include "base/text.h"

#include <tinyxml2.h>

namespace {
// A function-local static is initialized on its first call, so the pointer exists before the first
// Get from any translation unit.
std::unique_ptr<EL_LocaleStrings>& TheTable() {
  static std::unique_ptr<EL_LocaleStrings> table;
  return table;
}
} // namespace

uint32_t MakeStringKey(std::u16string_view key, size_t count) {
  return MakeStringKeyOf(key, count);
}

EL_LocaleStrings& EL_LocaleStrings::Get() {
  auto& table = TheTable();
  if (!table)
    table = std::make_unique<EL_LocaleStrings>();
  return *table;
}

void EL_LocaleStrings::Release() {
  TheTable().reset();
}

std::u16string EL_LocaleStrings::Lookup(std::u16string_view key) const {
  const auto it = table_.find(MakeStringKey(key));
  return it == table_.end() ? std::u16string(key) : it->second;
}

// Keys meet only as codes: two keys with the same code share one slot, and the one inserted first
// keeps it.
bool EL_LocaleStrings::Insert(std::u16string_view key, std::u16string text) {
  return table_.try_emplace(MakeStringKey(key), std::move(text)).second;
}

void EL_LocaleStrings::SetPatcherVersion() {
  table_[MakeStringKey(u"TEXT_PATCHER_VER")] = std::u16string(kPatcherVersion);
}

bool EL_LocaleStrings::LoadFile(std::u16string_view path, EL_MessageList* messages) {
  if (messages)
    messages->AddFormat(EL_MessageList::kInfo, u"Loading language file (path='%s')", path);
  std::string bytes;
  // Qualified with :: because the member function of the same name would otherwise hide the global
  // loader.
  if (!::LoadFile(bytes, path, messages)) {
    if (messages)
      messages->Add(u"Cannot find language file", EL_MessageList::kError);
    return false;
  }
  // Collapsing mode condenses each text as the translators expect: no leading or trailing white
  // space, inner runs become one blank.
  tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
  if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
    if (messages)
      messages->Add(u"Error while parsing XML", EL_MessageList::kError);
    return false;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (!root) {
    if (messages)
      messages->Add(u"No first element in XML", EL_MessageList::kError);
    return false;
  }
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("string"); e;
       e = e->NextSiblingElement("string")) {
    const char* key = e->Attribute("key");
    const tinyxml2::XMLNode* first = e->FirstChild();
    // Adds nothing for an element without a key, an empty element, or one whose first child is not
    // text, such as a nested element or a comment.
    if (!key || !first || !first->ToText())
      continue;
    Insert(Utf8ToWide(key), Utf8ToWide(first->Value()));
  }
  return true;
}

std::u16string Localized(std::u16string_view key) {
  return EL_LocaleStrings::Get().Lookup(key);
}

std::u16string LocalizedOr(std::u16string_view key, std::u16string_view fallback) {
  std::u16string text = Localized(key);
  // A text equal to its key counts as missing, so a translation that is exactly its key also
  // yields fallback.
  return text == key ? std::u16string(fallback) : text;
}
