// The tray menu for the three bandwidth cases (none yet, the default list, an empty list) and
// the limits its items choose, with their check marks.
#include "ui/ostrel_task_bar_icon.h"

#include "base/locale_strings.h"
#include "config/patch_config.h"

#include <gtest/gtest.h>

namespace {

using Kind = EL_TrayMenuItem::Kind;

// One line per item: "id label [x]", "-" for a separator, submenu items indented.
std::vector<std::string> Describe(const std::vector<EL_TrayMenuItem>& items,
                                  const std::string& indent = "") {
  std::vector<std::string> lines;
  for (const EL_TrayMenuItem& item : items) {
    if (item.kind == Kind::Separator) {
      lines.push_back(indent + "-");
      continue;
    }
    std::string line =
        indent + std::to_string(item.id) + " " + std::string(item.label.begin(), item.label.end());
    if (item.kind == Kind::Check)
      line += item.checked ? " [x]" : " [ ]";
    lines.push_back(line);
    for (const std::string& sub : Describe(item.submenu, indent + "  "))
      lines.push_back(sub);
  }
  return lines;
}

class TrayMenuTest : public ::testing::Test {
protected:
  void SetUp() override { EL_LocaleStrings::Release(); } // labels are their keys
  void TearDown() override { EL_LocaleStrings::Release(); }
};

TEST_F(TrayMenuTest, BeforeAnyConfigurationOnlyShowHideAndExit) {
  const EL_PatchConfig before;
  EXPECT_EQ(
      Describe(BuildTrayMenu(before.bandwidth_list, 0)),
      (std::vector<std::string>{"10001 TORRENT_TRAY_SHOWHIDE", "-", "10002 TORRENT_TRAY_EXIT"}));
}

TEST_F(TrayMenuTest, DefaultListGivesTheLimitSubmenu) {
  const std::vector<uint32_t> list{10, 30, 50, 80, 100};
  EXPECT_EQ(Describe(BuildTrayMenu(list, 0)),
            (std::vector<std::string>{
                "10001 TORRENT_TRAY_SHOWHIDE", "-", "11004 TORRENT_TRAY_BANDWIDTH_ALLOCATION",
                "  10003 TORRENT_TRAY_BANDWIDTH_UNLIMITED [x]", "  -", "  10004 10kB/s [ ]",
                "  10005 30kB/s [ ]", "  10006 50kB/s [ ]", "  10007 80kB/s [ ]",
                "  10008 100kB/s [ ]", "-", "10002 TORRENT_TRAY_EXIT"}));
}

TEST_F(TrayMenuTest, ChosenLimitIsTheOnlyCheckedItem) {
  const std::vector<uint32_t> list{10, 30, 50};
  uint32_t limit = 99;
  ASSERT_TRUE(TrayLimitForId(10005, list, limit));
  EXPECT_EQ(limit, 30720u);
  const auto lines = Describe(BuildTrayMenu(list, limit));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.ends_with("[x]"); }),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  10005 30kB/s [x]"), lines.end());

  ASSERT_TRUE(TrayLimitForId(10003, list, limit));
  EXPECT_EQ(limit, 0u);
  // An id past the list chooses nothing and leaves the limit alone.
  limit = 1234;
  EXPECT_FALSE(TrayLimitForId(10007, list, limit));
  EXPECT_FALSE(TrayLimitForId(10002, list, limit));
  EXPECT_EQ(limit, 1234u);
}

TEST_F(TrayMenuTest, EmptyListGivesNoSubmenu) {
  EXPECT_EQ(Describe(BuildTrayMenu({}, 0)).size(), 3u);
}

} // namespace
