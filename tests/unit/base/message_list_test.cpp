#include "base/message_list.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageList, JoinsOnlyErrorsEachFollowedByCrLf) {
  EL_MessageList list;
  EXPECT_EQ(list.GetText(), u"");
  EXPECT_TRUE(list.Add(u"note", EL_MessageList::kInfo));
  EXPECT_EQ(list.GetText(), u"");
  EXPECT_FALSE(list.HasErrors());
  list.Add(u"A", EL_MessageList::kError);
  list.AddFormat(EL_MessageList::kInfo, u"progress %d", 5);
  list.AddFormat(EL_MessageList::kError, u"B %s %d", u"x", 7);
  EXPECT_TRUE(list.HasErrors());
  EXPECT_EQ(list.GetText(), u"A\r\nB x 7\r\n");
  // Each message is followed by its own CR LF entry of the same level.
  ASSERT_EQ(list.Entries().size(), 8u);
  EXPECT_EQ(list.Entries()[1].text, u"\r\n");
  EXPECT_EQ(list.Entries()[1].level, EL_MessageList::kInfo);
  EXPECT_EQ(list.Entries()[7].level, EL_MessageList::kError);
  // A second call gives the same text, not a doubled one.
  EXPECT_EQ(list.GetText(), u"A\r\nB x 7\r\n");
  list.Clear();
  EXPECT_EQ(list.GetText(), u"");
  EXPECT_TRUE(list.Entries().empty());
}

// Passing reasons on from one list to another must give the same messages, not one extra message
// per line end.
TEST(MessageList, AppendPassesEveryMessageOnOnce) {
  EL_MessageList reasons;
  reasons.Add(u"cannot open a.dat", EL_MessageList::kError);
  reasons.Add(u"retrying", EL_MessageList::kInfo);
  reasons.Add(u"\r\n", EL_MessageList::kError); // a message that is itself a line end

  EL_MessageList run;
  run.Add(u"first", EL_MessageList::kError);
  run.Append(reasons);
  EL_MessageList expected;
  for (const auto& [text, level] : {std::pair<std::u16string, int>{u"first", 2},
                                    {u"cannot open a.dat", 2},
                                    {u"retrying", 0},
                                    {u"\r\n", 2}})
    expected.Add(text, level);
  ASSERT_EQ(run.Entries().size(), expected.Entries().size());
  for (size_t i = 0; i < expected.Entries().size(); ++i) {
    EXPECT_EQ(run.Entries()[i].text, expected.Entries()[i].text) << i;
    EXPECT_EQ(run.Entries()[i].level, expected.Entries()[i].level) << i;
  }
  EXPECT_EQ(run.GetText(), u"first\r\ncannot open a.dat\r\n\r\n\r\n");

  // A list passed on to itself doubles, rather than running on or losing entries.
  reasons.Append(reasons);
  EXPECT_EQ(reasons.Entries().size(), 12u);
  EXPECT_EQ(reasons.Entries()[6].text, u"cannot open a.dat");
}

TEST(MessageList, FormattedMessageIsCutTo1023Characters) {
  EL_MessageList list;
  const std::u16string long_text(2000, u'x');
  list.AddFormat(EL_MessageList::kError, u"%s", long_text);
  EXPECT_EQ(list.Entries()[0].text.size(), 1023u);
  EXPECT_EQ(list.GetText().size(), 1025u);
  // Add itself does not cut.
  list.Add(long_text, EL_MessageList::kError);
  EXPECT_EQ(list.Entries()[2].text.size(), 2000u);
}

TEST(MessageList, HostileFormatFromALocaleFileIsShownAsText) {
  EL_MessageList list;
  list.AddFormat(EL_MessageList::kError, u"%s %d %n %s");
  EXPECT_EQ(list.GetText(), u"%s %d %n %s\r\n");
}

} // namespace
