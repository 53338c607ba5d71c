// The locale file: a file that loads keeps at most one text per "string" element, a file that
// does not load says why, and a file written from key/text pairs reads back with the first text
// of each key.
#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/text.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>

namespace {

std::string Word(FuzzedDataProvider& input, std::string_view chars, size_t most) {
  std::string word;
  const size_t length = input.ConsumeIntegralInRange<size_t>(1, most);
  for (size_t i = 0; i < length; ++i)
    word += chars[input.ConsumeIntegralInRange<size_t>(0, chars.size() - 1)];
  return word;
}

size_t CountOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::LooseFilesOnly();

  const std::string_view raw = ostrel::fuzz::AsText(data, size);
  const std::u16string path = FromPath(ostrel::fuzz::WriteScratchFile("Ostrel.locale.xml", raw));
  {
    EL_LocaleStrings::Release();
    EL_LocaleStrings& strings = EL_LocaleStrings::Get();
    EL_MessageList messages;
    if (strings.LoadFile(path, &messages))
      FUZZ_CHECK(strings.Size() <= CountOf(raw, "string"));
    else
      FUZZ_CHECK(messages.HasErrors());
  }

  // Round trip: keys and texts that the whitespace-collapsing reader keeps as they are; XML's
  // special characters are written as entities.
  FuzzedDataProvider input(data, size);
  std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<torrent_locale>\n";
  std::map<uint32_t, std::pair<std::u16string, std::u16string>> first; // by key code
  const int count = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    const std::string key = Word(input, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789", 24);
    std::string text = Word(input, "abc XYZ 019 %sd.,:;!?()-", 40);
    while (text.starts_with(' '))
      text.erase(0, 1);
    while (text.ends_with(' '))
      text.pop_back();
    for (size_t at = text.find("  "); at != std::string::npos; at = text.find("  "))
      text.erase(at, 1);
    if (text.empty())
      continue;
    std::string escaped = text;
    document += "  <string key=\"" + key + "\">" + escaped + " &amp; &lt;&gt;</string>\n";
    first.emplace(MakeStringKey(Utf8ToWide(key)),
                  std::make_pair(Utf8ToWide(key), Utf8ToWide(text + " & <>")));
  }
  document += "</torrent_locale>\n";
  EL_LocaleStrings::Release();
  EL_LocaleStrings& strings = EL_LocaleStrings::Get();
  FUZZ_CHECK(
      strings.LoadFile(FromPath(ostrel::fuzz::WriteScratchFile("round.xml", document)), nullptr));
  FUZZ_CHECK(strings.Size() == first.size());
  for (const auto& [code, pair] : first)
    FUZZ_CHECK(strings.Lookup(pair.first) == pair.second);
  FUZZ_CHECK(strings.Lookup(u"NOT A KEY OF THE FILE") == u"NOT A KEY OF THE FILE" ||
             first.count(MakeStringKey(u"NOT A KEY OF THE FILE")));
  EL_LocaleStrings::Release();
  return 0;
}
