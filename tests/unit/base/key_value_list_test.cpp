/*
 * Checks EL_KeyValueList, which loads "key: value" lines from a file and answers lookups by exact,
 * case-sensitive key. Each case writes its file into a fresh temporary folder, loads it and runs
 * lookups, where a null expected value means the key must be absent. Keys and values are trimmed
 * of blanks, tabs, CR and LF only. The value is everything after the first colon, and a later
 * duplicate replaces an earlier one. A line whose first non-blank character is # is a comment, and
 * a line with no colon is skipped.
 */
#include "base/key_value_list.h"

#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

namespace {

using ostrel_test::TempDir;
using ostrel_test::WriteFile;

struct Lookup {
  const char* key;
  const char* value; // nullptr: not found
};

struct Case {
  const char* name;
  std::string file;
  std::vector<Lookup> lookups;
};

TEST(KeyValueList, Lines) {
  const std::vector<Case> cases = {
      {"key_and_value_trimmed",
       "REGISTER : http://example.test/register \r\n",
       {{"REGISTER", "http://example.test/register"}, {"register", nullptr}}},
      {"value_keeps_further_colons",
       "IFRAME_MAIN: http://127.0.0.1:8080/news\n",
       {{"IFRAME_MAIN", "http://127.0.0.1:8080/news"}}},
      {"later_line_wins", "A: first\nA: second\n", {{"A", "second"}}},
      {"comment_with_colon", "# A: hidden\n  #B: hidden too\n", {{"A", nullptr}, {"#B", nullptr}}},
      {"hash_inside_is_ordinary", "C#: v#1\n", {{"C#", "v#1"}}},
      {"blank_and_empty_lines", "\n   \n\t\nD:d\n", {{"D", "d"}, {"", nullptr}}},
      {"no_colon_skipped", "justtext\nE:e\n", {{"justtext", nullptr}, {"E", "e"}}},
      {"empty_value", "F:\n", {{"F", ""}}},
      {"empty_key", ": value\n", {{"", "value"}}},
      {"final_line_without_end", "G: g", {{"G", "g"}}},
      {"tabs_trimmed",
       "\tH\t:\tvalue with  inner  blanks\t\n",
       {{"H", "value with  inner  blanks"}}},
      {"only_blank_tab_cr_lf_are_space", "\vI: x\n", {{"\vI", "x"}, {"I", nullptr}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "patch.cfg", c.file);
    EL_KeyValueList list;
    list.Load(dir / "patch.cfg");
    for (const auto& l : c.lookups) {
      // Find returns a pointer into the list or nullptr, so absence is checked on the pointer
      // before any dereference.
      const std::string* value = list.Find(l.key);
      if (l.value == nullptr) {
        EXPECT_EQ(value, nullptr) << c.name << " key " << l.key;
      } else {
        ASSERT_NE(value, nullptr) << c.name << " key " << l.key;
        EXPECT_EQ(*value, l.value) << c.name;
      }
    }
  }
}

TEST(KeyValueList, LongLinesAreReadInPiecesOf255Bytes) {
  TempDir dir;
  // 255 bytes of key text fill the first piece; the rest of the line is a piece of its own.
  const std::string first(250, 'k');
  // The 250 k's plus ":abcd" make 255 bytes, exactly one piece. "TAIL: rest" on the same line is
  // therefore parsed as a line of its own, rather than becoming part of the first value.
  WriteFile(dir / "patch.cfg", first + ":abcd" + "TAIL: rest\nNEXT: n\n");
  EL_KeyValueList list;
  list.Load(dir / "patch.cfg");
  ASSERT_NE(list.Find(first), nullptr);
  EXPECT_EQ(*list.Find(first), "abcd");
  ASSERT_NE(list.Find("TAIL"), nullptr);
  EXPECT_EQ(*list.Find("TAIL"), "rest");
  ASSERT_NE(list.Find("NEXT"), nullptr);
}

TEST(KeyValueList, MissingFileAndClear) {
  TempDir dir;
  EL_KeyValueList list;
  // A missing file, and next a folder, both leave the list empty and report nothing.
  list.Load(dir / "patch.cfg");
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Find("REGISTER"), nullptr);
  list.Load(dir.path()); // a folder, not a file
  EXPECT_TRUE(list.Empty());

  WriteFile(dir / "patch.cfg", "A: 1\n");
  list.Load(dir / "patch.cfg");
  EXPECT_FALSE(list.Empty());
  // Clear drops everything Load added, so a later Find misses.
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Find("A"), nullptr);
}

TEST(KeyValueList, DefaultPathIsPatchCfgInTheCurrentFolder) {
  TempDir dir;
  WriteFile(dir / "patch.cfg", "REGISTER: http://127.0.0.1/r\n");
  const auto old_cwd = std::filesystem::current_path();
  // Load with no argument reads patch.cfg relative to the current folder. The test moves into the
  // temporary folder and moves back before asserting, so a failed assertion cannot leave the
  // process in the wrong folder.
  std::filesystem::current_path(dir.path());
  EL_KeyValueList list;
  list.Load();
  std::filesystem::current_path(old_cwd);
  ASSERT_NE(list.Find("REGISTER"), nullptr);
  EXPECT_EQ(*list.Find("REGISTER"), "http://127.0.0.1/r");
}

} // namespace
