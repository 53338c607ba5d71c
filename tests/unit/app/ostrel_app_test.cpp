// The relaunch command line: what the elevated launcher receives must be the arguments this one
// got, each in one piece.
#include "app/ostrel_app.h"

#include "base/text.h"
#include "launch/process_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::u16string>;

TEST(RelaunchCommandLineTest, QuotesArgumentsWithBlanksOnce) {
  struct Case {
    Args arguments;
    std::u16string text;
    std::u16string parameters;
  };
  const Case cases[] = {
      {{u"/opt/ostrel/ostrel"}, u"/opt/ostrel/ostrel", u""},
      {{u"/opt/ostrel/ostrel", u"-a", u"-c"}, u"/opt/ostrel/ostrel -a -c", u" -a -c"},
      {{u"/opt/my games/ostrel", u"-p", u"eu server/"},
       u"\"/opt/my games/ostrel\" -p \"eu server/\"",
       u" -p \"eu server/\""},
      // Already quoted: not quoted again.
      {{u"ostrel", u"\"a b\""}, u"ostrel \"a b\"", u" \"a b\""},
      {{}, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const EL_OstrelApp::CommandLine command = EL_OstrelApp::BuildCommandLine(c.arguments);
    EXPECT_EQ(command.text, c.text);
    EXPECT_EQ(command.Parameters(), c.parameters);
  }
}

// The elevated launcher is started from the split of the built text: every argument must come
// back in one piece and unchanged.
TEST(RelaunchCommandLineTest, SplitGivesBackTheArguments) {
  const Args cases[] = {
      {u"/opt/ostrel/ostrel", u"-a"},
      {u"/opt/my games/ostrel", u"-p", u"eu server/", u"--param", u"key"},
      {u"ostrel", u"NULL", u"-c"},
      {u"ostrel", u"-p", u"eu server\\"},
      {u"ostrel", u"-p", u"C:\\my games\\\\"},
      {u"ostrel", u"-p", u"eu\tserver/"},
      {u"/opt/a b\\ostrel", u"-a"},
  };
  for (const Args& arguments : cases) {
    const EL_OstrelApp::CommandLine command = EL_OstrelApp::BuildCommandLine(arguments);
    std::vector<std::string> expected;
    for (const std::u16string& argument : arguments)
      expected.push_back(WideToUtf8(argument));
    EXPECT_EQ(SplitCommandLine(command.text), expected) << WideToUtf8(command.text);
  }
}

TEST(RelaunchCommandLineTest, BuildsFromTheFrameworkVectorSkippingAbsentEntries) {
  const wxChar* vector[] = {L"/opt/ostrel", nullptr, L"-p", L"a b"};
  const EL_OstrelApp::CommandLine command = EL_OstrelApp::BuildCommandLine(4, vector);
  EXPECT_EQ(command.text, u"/opt/ostrel -p \"a b\"");
  EXPECT_EQ(command.Parameters(), u" -p \"a b\"");
}

} // namespace
