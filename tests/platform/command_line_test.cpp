/*
 * Checks how a command line is split into arguments, how one argument is quoted so that splitting
 * gives it back, and how a program name becomes a path. Splitting runs as a parameterised suite,
 * and the quoting test feeds its output through the same splitter.
 */
#include <gtest/gtest.h>

#include "platform/process/child_process.h"

namespace taskelo {
namespace {

struct SplitCase {
  const char16_t* line;
  std::vector<String> args;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheRuntimeRules) { EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args); }

// Before a quote, each pair of backslashes becomes one, and an odd one left over makes the quote
// literal. A doubled quote inside quotes stands for one quote.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLineTest,
    testing::Values(SplitCase{u"prog a  b\tc", {u"prog", u"a", u"b", u"c"}},
                    SplitCase{u"\"/my dir/prog\" \"one two\" x", {u"/my dir/prog", u"one two", u"x"}},
                    SplitCase{u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},         // 3 backslashes + quote
                    SplitCase{u"prog \"a\\\\\" b", {u"prog", u"a\\", u"b"}},      // 2 backslashes + quote
                    SplitCase{u"prog a\\b\\\\c", {u"prog", u"a\\b\\\\c"}},        // no quote: literal
                    SplitCase{u"prog \"say \"\"hi\"\"\"", {u"prog", u"say \"hi\""}},
                    SplitCase{u"prog \"\"", {u"prog", u""}},
                    SplitCase{u"c:\\dir\\prog.exe x", {u"c:\\dir\\prog.exe", u"x"}},
                    SplitCase{u"   ", {}}));

// Each argument quoted and split again is itself; a plain one is not quoted.
TEST(QuoteCommandLineArgument, GivesEachArgumentBack) {
  // The hard case is "tail two\": the space forces quotes, and its last backslash would escape the
  // closing quote if it were not doubled.
  const std::vector<String> args = {u"plain", u"", u"two words", u"say \"hi\"", u"a\\b", u"tail\\",
                                    u"tail two\\", u"\\\"", u"\"", u"\t", u"echo \"out $X\"; exit 3"};
  String line = u"prog";
  for (const String& a : args) line += u" " + QuoteCommandLineArgument(a);
  std::vector<String> expected = {u"prog"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(SplitCommandLine(line), expected);
  EXPECT_EQ(QuoteCommandLineArgument(u"a\\b"), u"a\\b");
  EXPECT_EQ(QuoteCommandLineArgument(u"say \"hi\""), u"\"say \\\"hi\\\"\"");
}

TEST(ResolveExecutable, SearchesPathForBareNames) {
  // A full path comes back as it is; a name that is not found gives an empty string, not an
  // exception.
  EXPECT_EQ(ResolveExecutable("/bin/sh"), "/bin/sh");
  const std::string sh = ResolveExecutable("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(sh.front(), '/');
  EXPECT_EQ(ResolveExecutable("no-such-program-taskelo"), "");
}

}  // namespace
}  // namespace taskelo
