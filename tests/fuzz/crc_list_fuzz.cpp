// The CRC list parser: every entry it keeps has a name it may act on (not empty, within the
// name limit, "/" between folders, listed once, confined below the game folder or refused), and
// a list written back from the table reads as the same table.
#include "base/text.h"
#include "config/path_confine.h"
#include "fuzz_support.h"
#include "patch/crc_list.h"

#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EL_CrcTable table;
  FUZZ_CHECK(ParseCrcList(ostrel::fuzz::AsText(data, size), table));
  FUZZ_CHECK(table.Size() == table.Entries().size());

  const std::filesystem::path game = "/srv/launcher/game";
  std::set<std::u16string> names;
  std::string written = "\xEF\xBB\xBF"; // the names are UTF-8 now, whatever the list was
  for (const EL_CrcEntry& entry : table.Entries()) {
    FUZZ_CHECK(!entry.name.empty());
    FUZZ_CHECK(entry.name.find(u'\\') == std::u16string::npos);
    const std::string name = WideToUtf8(entry.name);
    FUZZ_CHECK(name.size() <= kCrcListMaxNameBytes);
    FUZZ_CHECK(Utf8ToWide(name) == entry.name); // nothing was cut at a malformed byte
    FUZZ_CHECK(name.find_first_of(" \t\r\n") == std::string::npos);
    FUZZ_CHECK(names.insert(entry.name).second);
    FUZZ_CHECK(table.Find(entry.name) == &entry);
    if (const auto path = ConfineRelativeName(game, entry.name)) {
      FUZZ_CHECK(IsInsideFolder(game, *path));
      FUZZ_CHECK(ostrel::fuzz::IsStrictlyBelow(game, *path));
    }
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", entry.crc);
    written += std::string(crc) + " " + std::to_string(entry.size) + " " +
               std::to_string(entry.time_high) + " " + std::to_string(entry.time_low) + " " + name +
               "\r\n";
  }

  EL_CrcTable again;
  ParseCrcList(written, again);
  FUZZ_CHECK(again.Size() == table.Size());
  for (size_t i = 0; i < table.Size(); ++i) {
    const EL_CrcEntry& a = table.Entries()[i];
    const EL_CrcEntry& b = again.Entries()[i];
    FUZZ_CHECK(a.name == b.name && a.crc == b.crc && a.size == b.size &&
               a.time_high == b.time_high && a.time_low == b.time_low);
  }
  return 0;
}
