// Listed names from the server, split into folder and file below the game folder, or refused.
#include "patch/listed_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const std::filesystem::path kGame = "/srv/launcher/game";

struct Parts {
  std::string folder;
  std::string file;
};

struct NameCase {
  std::u16string name;
  std::optional<Parts> parts; // nullopt: refused
};

TEST(ListedName, SplitsNamesBelowTheGameFolderAndRefusesTheRest) {
  const NameCase cases[] = {
      {u"a.bin", Parts{"", "a.bin"}},
      {u"maps/plains.map", Parts{"maps", "plains.map"}},
      {u"data/maps/deep/plains.map", Parts{"data/maps/deep", "plains.map"}},
      {u"maps\\plains.map", Parts{"maps", "plains.map"}}, // a Windows publisher's list
      {u"./a.bin", Parts{"", "a.bin"}},
      {u"maps/../a.bin", Parts{"", "a.bin"}},
      {u"maps//plains.map", Parts{"maps", "plains.map"}},
      {u"d\u00e9j\u00e0/\u00e9t\u00e9.txt", Parts{"d\xc3\xa9j\xc3\xa0", "\xc3\xa9t\xc3\xa9.txt"}},
      {u"", std::nullopt},
      {u".", std::nullopt},
      {u"maps/..", std::nullopt},
      {u"../outside.txt", std::nullopt},
      {u"maps/../../outside.txt", std::nullopt},
      {u"..\\outside.txt", std::nullopt},
      {u"/etc/passwd", std::nullopt},
      {u"C:\\Windows\\win.ini", std::nullopt},
      {u"C:win.ini", std::nullopt},                // relative to the current folder of drive C
      {u"/srv/launcher/game/a.bin", std::nullopt}, // absolute, even inside the game folder
  };
  std::string storage = "left from the name before";
  for (const NameCase& c : cases) {
    const std::optional<EL_ListedName> parts = SplitListedName(kGame, c.name, storage);
    const std::string shown(c.name.begin(), c.name.end());
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << shown;
    if (parts) {
      EXPECT_EQ(parts->folder, c.parts->folder) << shown;
      EXPECT_EQ(parts->file, c.parts->file) << shown;
      EXPECT_EQ(parts->file.data()[parts->file.size()], '\0') << shown; // handed to the system
    }
  }
}

} // namespace
