// The command-line builder: quoting, masking of passwords, the list operations.
#include <gtest/gtest.h>

#include "core/actions/command_line.h"

namespace taskelo {
namespace {

// One row of the table; value goes in as the argument of /out.
struct TQuoteCase {
  const char16_t* value;
  TQuoted quoted;
  const char16_t* expected;
};

// The auto modes add quotes only where a space calls for them. Under qtAutoDouble, quotes already
// around the value come off first, so "ab" turns into ab, while an empty pair stays as it is.
// qtDouble wraps whatever it gets, which makes four quotes out of two, and qtNone passes the value
// through.
TEST(CommandLine, QuotingTable) {
  const TQuoteCase cases[] = {
      {u"/src/my project", qtAutoDouble, u"/out \"/src/my project\""},
      {u"/src/dir", qtAutoDouble, u"/out /src/dir"},
      {u"\"/src/my project\"", qtAutoDouble, u"/out \"/src/my project\""},
      {u"\"ab\"", qtAutoDouble, u"/out ab"},
      {u"\"\"", qtAutoDouble, u"/out \"\""},
      {u"\"\"", qtDouble, u"/out \"\"\"\""},
      {u"a b", qtAutoSingle, u"/out 'a b'"},
      {u"ab", qtSingle, u"/out 'ab'"},
      {u"'a b'", qtNone, u"/out 'a b'"},
  };
  for (const auto& c : cases) {
    TCommandLine cl;
    cl.AddArgument(u"/out", c.value, c.quoted);
    EXPECT_EQ(cl.GetAsString(), c.expected) << String(c.value).size();
  }
}

// A value is masked and its switch stays readable. With no value the switch itself holds the
// secret, so -pHIDDEN is masked whole. The argv form carries the clear text without quotes, as no
// shell will strip them.
TEST(CommandLine, PasswordsAreMaskedInTheLogOnly) {
  TCommandLine cl;
  cl.AddArgument(u"-u", u"me", qtAutoDouble);
  cl.AddPasswordArgument(u"-p", u"secret text", qtAutoDouble);
  cl.AddPasswordArgument(u"-pHIDDEN", u"", qtAutoDouble);
  EXPECT_EQ(cl.GetAsString(), u"-u me -p \"secret text\" -pHIDDEN");
  EXPECT_EQ(cl.GetAsLogString(), u"-u me -p **** ****");
  EXPECT_EQ(cl.GetAsArgv(), (std::vector<String>{u"-u", u"me", u"-p", u"secret text", u"-pHIDDEN"}));
}

// A separator belongs to the argument before it and is written only when another follows, so the
// semicolon of c never shows.
TEST(CommandLine, OwnSeparatorsAndNeverATrailingOne) {
  TCommandLine cl;
  cl.AddArgument(u"a", u"", qtNone)->SetSep(u" ");
  cl.AddArgument(u"b", u"", qtNone)->SetSep(u",");
  cl.AddArgument(u"c", u"", qtNone)->SetSep(u";");
  EXPECT_EQ(cl.GetAsString(), u"a b,c");
  cl.SetDefArgSep(u"|");
  EXPECT_EQ(cl.GetAsString(), u"a b,c");  // existing arguments keep their separators
}

// Names match by exact case, and an index outside the list gives null. An insertion whose anchor
// is not in the list must leave the count unchanged.
TEST(CommandLine, ListOperations) {
  TCommandLine cl;
  auto out = cl.AddArgument(u"out", u"x", qtNone);
  EXPECT_EQ(cl.GetArgumentByName(u"OUT"), nullptr);
  EXPECT_EQ(cl.GetArgumentByName(u"out"), out);
  EXPECT_EQ(cl.GetArgument(1), nullptr);
  EXPECT_EQ(cl.GetArgument(-1), nullptr);
  auto stranger = std::make_shared<TArgument>(u"s", u"", false);
  auto extra = std::make_shared<TArgument>(u"e", u"", false);
  EXPECT_FALSE(cl.InsertArgumentAfter(extra, stranger));
  EXPECT_EQ(cl.GetCount(), 1);
  EXPECT_TRUE(cl.InsertArgumentAfter(extra, out));
  EXPECT_EQ(cl.AddArgumentBefore(u"missing", u"n", u"", qtNone), nullptr);
  EXPECT_NE(cl.AddArgumentBefore(u"out", u"first", u"", qtNone), nullptr);
  EXPECT_EQ(cl.GetAsString(), u"first out x e");
  cl.RemoveArgument2(u"out");
  cl.RemoveArgument(extra);
  EXPECT_EQ(cl.GetAsString(), u"first");
  cl.Clear();
  EXPECT_EQ(cl.GetCount(), 0);
}

}  // namespace
}  // namespace taskelo
