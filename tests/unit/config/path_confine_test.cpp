/*
 * Tests the folder confinement helpers. IsInsideFolder compares normalized absolute forms
 * component by component. ConfinePath turns text with either separator into that normalized path
 * when it stays inside. ConfineRelativeName also requires a relative name lying strictly below the
 * folder.
 */
#include "config/path_confine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kFolder = "/games/ostrel";

// Folder and path are made absolute and normalized before comparing, so '..' counts only after
// resolution: 'sub/../../ostrel/a' climbs to /games and back in. The folder itself, with or
// without a trailing separator, counts as inside.
TEST(PathConfineTest, InsideFolderDecidesOnTheNormalizedAbsoluteForm) {
  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {"data/a.pak", true},
      {"", true},
      {".", true},
      {"/games/ostrel", true},
      {"/games/ostrel/", true},
      {"/games/ostrel/sub/../a", true},
      {"sub/../../ostrel/a", true}, // climbs out and back in
      {"..", false},
      {"../other/a", false},
      {"sub/../../a", false},
      {"/games/ostrel2/a", false}, // a sibling that shares the folder's name as a text prefix
      {"/games", false},
      {"/", false},
      {"/etc/passwd", false},
      {"/games/ostrel/../../etc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsInsideFolder(kFolder, c.path), c.inside) << c.path;
}

// A relative folder, the empty one included, resolves against the current working folder.
TEST(PathConfineTest, RelativeFolderIsTakenAgainstTheCurrentFolder) {
  EXPECT_TRUE(IsInsideFolder("", fs::current_path() / "x"));
  EXPECT_TRUE(IsInsideFolder("sub", fs::current_path() / "sub" / "x"));
  EXPECT_FALSE(IsInsideFolder("sub", fs::current_path() / "x"));
}

TEST(PathConfineTest, ConfinePathReadsBothSeparatorsAndReturnsTheNormalForm) {
  struct Case {
    std::u16string text;
    std::optional<fs::path> expected;
  } cases[] = {
      {u"data\\maps\\..\\a.pak", fs::path("/games/ostrel/data/a.pak")},
      {u"./", fs::path("/games/ostrel/")},
      {u"/games/ostrel/x", fs::path("/games/ostrel/x")},
      {u"..\\..\\etc\\passwd", std::nullopt},
      {u"/etc/passwd", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConfinePath(kFolder, c.text), c.expected) << fs::path(c.text);
}

// Anything with a root or a drive, including 'c:x', is refused even when it points inside. A name
// that resolves to the folder itself ('', '.', 'sub/..') is refused too, because it is not
// strictly below the folder.
TEST(PathConfineTest, RelativeNameMustLieStrictlyBelowTheFolder) {
  struct Case {
    std::u16string name;
    std::optional<fs::path> expected;
  } cases[] = {
      {u"old.dll", fs::path("/games/ostrel/old.dll")},
      {u"sub\\old.dll", fs::path("/games/ostrel/sub/old.dll")},
      {u"a/../b.txt", fs::path("/games/ostrel/b.txt")},
      {u"empty_folder/", fs::path("/games/ostrel/empty_folder/")},
      {u"", std::nullopt},
      {u".", std::nullopt},
      {u"sub/..", std::nullopt},
      {u"../x", std::nullopt},
      {u"a/../../x", std::nullopt},
      {u"..\\x", std::nullopt},
      {u"/games/ostrel/x", std::nullopt}, // absolute, even though it points inside
      {u"\\x", std::nullopt},
      {u"C:\\Windows\\x.dll", std::nullopt},
      {u"c:x", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConfineRelativeName(kFolder, c.name), c.expected) << fs::path(c.name);
}

} // namespace
