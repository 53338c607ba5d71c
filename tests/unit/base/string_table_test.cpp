/*
 * Tests EL_TStringTable with char16_t text. Typed getters read a stored text as a string, number
 * or bool, and fall back to the caller's default only for a missing key. Insert keeps the first
 * value and Set replaces it. A lookup may also use a precomputed EL_TStringKey.
 */
#include "base/string_table.h"

#include <gtest/gtest.h>

namespace {

using Table = EL_TStringTable<char16_t, 32>;

TEST(StringTable, TypedGettersAndDefaults) {
  Table table;
  table.Insert(u"NAME", u"launcher");
  table.Insert(u"RATE", u"2.5");
  table.Insert(u"HEX", u"0x1F");
  table.Insert(u"DEC", u"-12");
  EXPECT_EQ(table.GetString(u"NAME", u"def"), u"launcher");
  EXPECT_EQ(table.GetString(u"MISSING", u"def"), u"def");
  EXPECT_DOUBLE_EQ(table.GetFloat(u"RATE", 9.0), 2.5);
  EXPECT_DOUBLE_EQ(table.GetFloat(u"MISSING", 9.0), 9.0);
  EXPECT_EQ(table.GetInt(u"HEX", 7), 31);
  EXPECT_EQ(table.GetInt(u"DEC", 7), -12);
  // A present key whose text is not a number gives 0, not the default.
  EXPECT_EQ(table.GetInt(u"NAME", 7), 0);
  EXPECT_EQ(table.GetInt(u"MISSING", 7), 7);
  // First entry wins; Set replaces.
  EXPECT_FALSE(table.Insert(u"NAME", u"other"));
  table.Set(u"NAME", u"other");
  EXPECT_EQ(table.GetString(u"NAME", u""), u"other");
}

TEST(StringTable, BoolTexts) {
  Table table;
  // Only empty text, "0" and "false" in any case read as false. Each default is the opposite of
  // the expected value, so a fallback would fail.
  const std::vector<std::pair<std::u16string, bool>> cases = {
      {u"", false}, {u"0", false},  {u"FALSE", false}, {u"false", false}, {u"FaLsE", false},
      {u"1", true}, {u"yes", true}, {u"00", true},     {u"no", true},     {u"FALSEY", true},
  };
  for (const auto& [text, expected] : cases) {
    table.Set(u"FLAG", text);
    EXPECT_EQ(table.GetBool(u"FLAG", !expected), expected) << WideToUtf8(text);
  }
  EXPECT_TRUE(table.GetBool(u"MISSING", true));
  EXPECT_FALSE(table.GetBool(u"MISSING", false));
}

TEST(StringTable, KeyCodeIsSharedWithTheLocaleTableAndHonoursCount) {
  // Only the first 6 characters form the key, so it matches an entry stored under "NOTICE".
  const EL_TStringKey<char16_t> key(u"NOTICE_EXTRA", 6);
  EXPECT_EQ(key.Code(), 0x1A343144u);
  EXPECT_EQ(MakeStringKeyOf(std::string_view("NOTICE")), 0x1A343144u);
  Table table;
  table.Insert(u"NOTICE", u"n");
  EXPECT_EQ(table.GetString(key, u""), u"n");
}

} // namespace
