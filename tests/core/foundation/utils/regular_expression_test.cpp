/*
 * Checks the regular expression wrapper: matching, groups, replacing, splitting, escaping and
 * errors. A pattern object or a static RegEx helper yields match objects, and these carry what is
 * needed to go on to the next match, so several iterations can run side by side. Positions count
 * from 1 in UTF-16 units throughout, and the emoji and CR LF cases make sure that no character is
 * cut in half. A pattern that cannot be compiled or that runs too long ends in
 * ERegularExpressionError.
 */
#include "core/base/text/regular_expression.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/variant.h"

namespace taskelo {
namespace {

// Collects the matched texts in order, so that a whole collection can be compared at once.
std::vector<String> Values(const IMatchCollectionPtr& ms) {
  std::vector<String> r;
  for (int i = 0; i < ms->Count(); ++i) r.push_back(ms->Item(i)->Value());
  return r;
}

TEST(RegExTest, PositionsAreUtf16Units) {
  // Each letter outside ASCII counts as one unit, whatever its length in UTF-8, and each emoji as
  // two. In the last row "x" is unit 1, so the match starts at 2 and covers 2 + 2 + 1 = 5 units.
  struct Case {
    String input, pattern;
    int index, length;
  } cases[] = {
      {u"äb", u"b", 2, 1},
      {u"ab", u"b", 2, 1},
      {u"abcé", u"é", 4, 1},
      {u"a😀b", u"b", 4, 1},      // the emoji is a surrogate pair: two units
      {u"a😀b", u"😀", 2, 2},
      {u"x😀😀y", u"😀+y", 2, 5},
  };
  for (const Case& c : cases) {
    auto m = RegEx::Match(c.input, c.pattern);
    ASSERT_TRUE(m->Success()) << ToUTF8(c.input);
    EXPECT_EQ(m->Index(), c.index) << ToUTF8(c.input);
    EXPECT_EQ(m->Length(), c.length) << ToUTF8(c.input);
    // Index counts from 1 and substr from 0, hence the subtraction.
    EXPECT_EQ(m->Value(), c.input.substr(static_cast<std::size_t>(c.index - 1), static_cast<std::size_t>(c.length)));
  }
  auto failed = RegEx::Match(u"abc", u"x");
  EXPECT_FALSE(failed->Success());
  // A failed match is still an object, but it has no groups, not even group 0.
  EXPECT_EQ(failed->Groups()->Count(), 0);
  EXPECT_EQ(failed->Value(), u"");
}

TEST(RegExTest, MatchFromStartAndInRange) {
  auto re = RegEx::NewRegularExpression(u"\\d+");
  EXPECT_EQ(re->Match(u"a1b22c333", 3)->Value(), u"22");
  EXPECT_EQ(re->Match(u"a1b22c333", 3)->Index(), 4);
  // The third argument is a length: 5 units from position 3 cover "b22c3", and the first number in
  // them is "22".
  EXPECT_EQ(re->Match(u"a1b22c333", 3, 5)->Value(), u"22");
  EXPECT_EQ(re->Match(u"a1b22c333", 6, 3)->Value(), u"33");  // the range ends the subject
  // Position 4 is just past the end of the three units and 99 is far beyond; both simply fail to
  // match and raise nothing.
  EXPECT_FALSE(re->Match(u"a1b", 4)->Success());
  EXPECT_FALSE(re->Match(u"a1b", 99)->Success());
  EXPECT_TRUE(re->IsMatch(u"a1b", 2));
  EXPECT_FALSE(re->IsMatch(u"a1b", 3));
  EXPECT_TRUE(RegEx::IsMatch(u"ABC", u"abc", {RegExOption::IgnoreCase}));
  EXPECT_FALSE(RegEx::IsMatch(u"ABC", u"abc"));
}

TEST(RegExTest, OptionsMapToThePatternFlags) {
  EXPECT_TRUE(RegEx::IsMatch(u"a\nb", u"^b$", {RegExOption::MultiLine}));
  EXPECT_FALSE(RegEx::IsMatch(u"a\nb", u"^b$"));
  EXPECT_TRUE(RegEx::IsMatch(u"a\nb", u"a.b", {RegExOption::SingleLine}));
  // The pattern's blanks and everything from "#" on are ignored, which leaves "ab".
  EXPECT_TRUE(RegEx::IsMatch(u"ab", u"a b # comment", {RegExOption::IgnorePatternSpace}));
  auto m = RegEx::Match(u"ab", u"(a)(?<n>b)", {RegExOption::ExplicitCapture});
  EXPECT_EQ(m->Groups()->Count(), 2);  // only the named group captures
  EXPECT_EQ(m->Groups()->Item(u"n")->Value(), u"b");
  // "any" newline convention: a CR alone ends a line too.
  EXPECT_TRUE(RegEx::IsMatch(u"a\rb", u"^b", {RegExOption::MultiLine}));
}

TEST(RegExTest, GroupsByIndexAndName) {
  auto m = RegEx::Match(u"key=value", u"(?<k>\\w+)=(?<v>\\w+)(x)?");
  auto g = m->Groups();
  // Group 0 is the whole match, followed by k, v and the unnamed group, numbered from left to
  // right.
  ASSERT_EQ(g->Count(), 4);
  EXPECT_EQ(g->Item(0)->Value(), u"key=value");
  EXPECT_EQ(g->Item(u"k")->Value(), u"key");
  EXPECT_EQ(g->Item(Variant(u"v"))->Index(), 5);
  EXPECT_EQ(g->Item(Variant(std::int32_t(2)))->Value(), u"value");
  // An unknown name or an index out of range gives null and no exception, so callers must test the
  // result before using it.
  EXPECT_EQ(g->Item(u"nope"), nullptr);
  EXPECT_EQ(g->Item(4), nullptr);
  EXPECT_EQ(g->Item(-1), nullptr);
  // A group that took no part in the match did not succeed and has no value.
  auto unused = g->Item(3);
  ASSERT_NE(unused, nullptr);
  EXPECT_FALSE(unused->Success());
  EXPECT_EQ(unused->Value(), u"");
  EXPECT_EQ(unused->Length(), 0);
  EXPECT_TRUE(g->Item(1)->Success());

  std::vector<String> seen;
  // The enumerator starts before the first group, so MoveNext has to come before GetCurrent. The
  // group that took no part is visited too, with empty text.
  auto e = g->GetEnumerator();
  while (e->MoveNext()) seen.push_back(e->GetCurrent()->Value());
  EXPECT_EQ(seen, (std::vector<String>{u"key=value", u"key", u"value", u""}));
}

TEST(RegExTest, MatchesStepPastEmptyMatches) {
  // "a*" matches emptily before "b", then takes "aaa", then matches emptily once more at the end.
  // The search has to move forward after an empty match or it would stay at the same place for
  // ever.
  EXPECT_EQ(Values(RegEx::Matches(u"baaa", u"a*")), (std::vector<String>{u"", u"aaa", u""}));
  EXPECT_EQ(Values(RegEx::Matches(u"a1b22", u"\\d+")), (std::vector<String>{u"1", u"22"}));
  // An empty match never splits a surrogate pair or a CR LF.
  auto ms = RegEx::Matches(u"😀\r\nx", u"(?:)");
  std::vector<int> at;
  for (int i = 0; i < ms->Count(); ++i) at.push_back(ms->Item(i)->Index());
  // The emoji fills units 1 and 2, CR LF units 3 and 4, and "x" unit 5. Positions 2 and 4 are
  // missing because they lie inside a pair; 6 is the end of the text.
  EXPECT_EQ(at, (std::vector<int>{1, 3, 5, 6}));
  EXPECT_EQ(RegEx::NewRegularExpression(u"\\d")->Matches(u"1a2b3", 2)->Count(), 2);
  EXPECT_EQ(ms->Item(99), nullptr);
}

TEST(RegExTest, NextMatchFollowsItsOwnMatch) {
  auto re = RegEx::NewRegularExpression(u"\\d");
  auto first = re->Match(u"1a2b3");
  auto other = re->Match(u"9x8");  // must not disturb the first match's iteration
  auto second = first->NextMatch();
  EXPECT_EQ(second->Value(), u"2");
  EXPECT_EQ(second->NextMatch()->Value(), u"3");
  // After the last digit NextMatch returns a match without success and not null, so a loop can
  // test Success() directly.
  EXPECT_FALSE(second->NextMatch()->NextMatch()->Success());
  EXPECT_EQ(first->Result(u"<$&>"), u"<1>");
  EXPECT_EQ(other->Value(), u"9");
}

// The static helpers keep the patterns they compiled on the thread; a match they hand out goes
// on (NextMatch, groups) on any thread while the kept pattern matches again, here and there, and
// the same pattern text with other options is another pattern.
TEST(RegExTest, KeptPatternsAndTheirMatchesOnSeveralThreads) {
  // The text is shared by the calls below so that they all use the same kept pattern.
  const String digits = u"(\\d)";
  auto first = RegEx::Match(u"1a2b3", digits);
  EXPECT_FALSE(RegEx::IsMatch(u"ABC", u"b"));
  EXPECT_TRUE(RegEx::IsMatch(u"ABC", u"b", {RegExOption::IgnoreCase}));
  // Written by the other thread alone and read after join(), so it needs no lock.
  bool othersOk = true;
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) {
      auto m = RegEx::Match(u"x9y", digits);
      othersOk = othersOk && m->Success() && m->Value() == u"9" && !m->NextMatch()->Success();
    }
  });
  std::vector<String> seen;
  // This iteration goes on while both threads match with the same pattern. If a match kept its
  // position in the shared pattern, the inner call on "7" would disturb it.
  for (auto m = first; m->Success(); m = m->NextMatch()) {
    seen.push_back(m->Groups()->Item(1)->Value());
    EXPECT_EQ(RegEx::Match(u"7", digits)->Value(), u"7");
  }
  other.join();
  EXPECT_TRUE(othersOk);
  EXPECT_EQ(seen, (std::vector<String>{u"1", u"2", u"3"}));
  // A pattern that failed to compile is not kept: it fails every time.
  EXPECT_THROW(RegEx::IsMatch(u"x", u"a(b"), ERegularExpressionError);
  EXPECT_THROW(RegEx::IsMatch(u"x", u"a(b"), ERegularExpressionError);
  // An empty pattern is refused by the static helpers as well.
  EXPECT_THROW(RegEx::Match(u"x", u""), ERegularExpressionError);
}

TEST(RegExTest, ReplacementSyntax) {
  // "$n", "\n" and "${n}" insert a group, and "$&", "$`", "$'", "$_" and "$+" insert the match,
  // the text before it, the text after it, the whole input and the last group. "$$" and "\$" each
  // give one dollar sign. "$12" with a single group is read as group 1 and the digit 2. A group
  // number that does not exist inserts nothing, while an unknown escape such as "\q" and a lone
  // "$" at the end stay as they are.
  struct Case {
    // Case changes apply to the inserted group: "\U" and "\L" change all its letters, "\F" and
    // "\i" make "hELLO" into "Hello". The sharp s has no single capital letter and is left alone.
    String input, pattern, replacement, expected;
  } cases[] = {
      {u"2015", u"(\\d\\d)(\\d\\d)", u"$2$1", u"1520"},
      {u"2015", u"(\\d\\d)(\\d\\d)", u"\\2\\1", u"1520"},
      {u"2015", u"(\\d\\d)(\\d\\d)", u"${2}-${1}", u"15-20"},
      {u"ab", u"(?<x>a)(?<y>b)", u"${y}\\g<x>", u"ba"},
      {u"xaby", u"ab", u"[$&]", u"x[ab]y"},
      {u"xaby", u"ab", u"[$`]", u"x[x]y"},
      {u"xaby", u"ab", u"[$']", u"x[y]y"},
      {u"xaby", u"ab", u"[$_]", u"x[xaby]y"},
      {u"xaby", u"(a)(b)", u"[$+]", u"x[b]y"},
      {u"ab", u"a", u"$$\\$\\\\", u"$$\\b"},
      {u"abc", u"(b)", u"$12", u"ab2c"},  // one group: "$1" then "2"
      {u"hello world", u"(\\w+) (\\w+)", u"\\U$1 \\L${2}", u"HELLO world"},
      {u"hELLO", u"(\\w+)", u"\\F$1", u"Hello"},
      {u"hELLO", u"(\\w+)", u"\\i\\1", u"Hello"},
      {u"straße", u"(.+)", u"\\U$1", u"STRAßE"},
      {u"ab", u"(a)(x)?", u"[$2]", u"[]b"},  // a group that took no part inserts nothing
      {u"ab", u"a", u"$9\\q$", u"\\q$b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RegEx::Replace(c.input, c.pattern, c.replacement), c.expected) << ToUTF8(c.replacement);
}

TEST(RegExTest, ReplaceCountsEvaluatorsAndEmptyMatches) {
  auto re = RegEx::NewRegularExpression(u"\\d");
  // The count limits the replacements from the left: -1 means no limit and 0 replaces nothing.
  EXPECT_EQ(re->Replace(u"1a2b3", u"#", 2), u"#a#b3");
  EXPECT_EQ(re->Replace(u"1a2b3", u"#", -1), u"#a#b#");
  EXPECT_EQ(re->Replace(u"1a2b3", u"#", 0), u"1a2b3");
  std::vector<IMatchPtr> kept;
  // Index refers to the original text, so the second match reports 3 although "<1>" has already
  // made the output longer.
  EXPECT_EQ(re->Replace(u"1a2", [&](const IMatchPtr& m) {
    kept.push_back(m);
    return u"<" + IntToStr(m->Index()) + u">";
  }), u"<1>a<3>");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->Value(), u"1");  // a match the evaluator kept stays as it was
  // There are three matches: empty before "b", "aaa", and empty at the end, so "b" is the one
  // letter left.
  EXPECT_EQ(RegEx::Replace(u"baaa", u"a*", u"x"), u"xbxx");
  EXPECT_EQ(RegEx::Replace(u"a😀", u"(?:)", u"-"), u"-a-😀-");
}

TEST(RegExTest, SplitPiecesGroupsAndLimits) {
  EXPECT_EQ(RegEx::Split(u"a1b2c", u"\\d"), (std::vector<String>{u"a", u"b", u"c"}));
  // Captured groups are put between the pieces, so the separators themselves can be kept.
  EXPECT_EQ(RegEx::Split(u"a1b2c", u"(\\d)"), (std::vector<String>{u"a", u"1", u"b", u"2", u"c"}));
  EXPECT_EQ(RegEx::Split(u"abc", u"\\d"), (std::vector<String>{u"abc"}));
  String many;
  for (int i = 0; i < 150; ++i) many += u"x,";
  auto pieces = RegEx::Split(many, u",");
  // The static Split stops at 100 pieces: 99 cuts are made and the rest stays whole in the last
  // piece.
  ASSERT_EQ(pieces.size(), 100u);
  EXPECT_EQ(pieces.back().size(), 51u * 2);  // the rest: "x," 51 times
  auto re = RegEx::NewRegularExpression(u",");
  EXPECT_EQ(re->Split(u"a,b,c", 1), (std::vector<String>{u"a,b,c"}));
  EXPECT_EQ(re->Split(u"a,b,c", 2), (std::vector<String>{u"a", u"b,c"}));
  // 0 lifts the limit. The 150 commas then give 151 pieces, the last one empty.
  EXPECT_EQ(re->Split(many, 0).size(), 151u);
  // The search starts at position 3, after the first comma, but the first piece still begins at
  // the start of the text.
  EXPECT_EQ(re->Split(u"a,b,c", 0, 3), (std::vector<String>{u"a,b", u"c"}));
  EXPECT_EQ(RegEx::Split(u"baaa", u"a*"), (std::vector<String>{u"", u"b", u"", u""}));
  EXPECT_EQ(RegEx::Split(u"a😀b😀c", u"😀"), (std::vector<String>{u"a", u"b", u"c"}));
  // Empty matches cut between whole characters only.
  EXPECT_EQ(RegEx::Split(u"😀\r\n", u"(?:)"), (std::vector<String>{u"", u"😀", u"\r\n", u""}));
}

TEST(RegExTest, Escape) {
  // With true, "*" and "?" are taken as wildcards and become capturing groups; with false they are
  // escaped like other special characters.
  EXPECT_EQ(RegEx::Escape(u"a.b*", true), u"a\\.b(.*)");
  EXPECT_EQ(RegEx::Escape(u"a.b*?", false), u"a\\.b\\*\\?");
  EXPECT_EQ(RegEx::Escape(u"\\[]^$.|?*+(){}"), u"\\\\\\[\\]\\^\\$\\.\\|\\?\\*\\+\\(\\)\\{\\}");
  EXPECT_EQ(RegEx::Escape(u"a\r\nb"), u"a\\r\\nb");
  EXPECT_EQ(RegEx::Escape(u"?x", true), u"(.)x");
  const String tricky = u"1+1=(2)? [yes] $5 {a|b}\r\n";
  // The round trip is the real requirement: escaped text used as a pattern must match the text it
  // came from, line break included.
  EXPECT_TRUE(RegEx::IsMatch(tricky, u"^" + RegEx::Escape(tricky) + u"$"));
}

TEST(RegExTest, Errors) {
  try {
    RegEx::Match(u"x", u"a(b");
    FAIL();
  } catch (const ERegularExpressionError& e) {
    // rfind with position 0 tests only the beginning, so the wording that follows the offset is
    // not fixed here. Offset 3 is the end of "a(b", where the closing bracket was expected.
    EXPECT_EQ(e.Message().rfind(u"Error in regular expression at offset 3: ", 0), 0u) << e.what();
  }
  try {
    RegEx::NewRegularExpression(u"");
    FAIL();
  } catch (const ERegularExpressionError& e) {
    EXPECT_EQ(e.Message(), u"A regular expression specified in RegEx is required");
  }
  // Compiled reports a bad pattern when the object is made; otherwise on first use.
  EXPECT_THROW(RegEx::NewRegularExpression(u"(", {RegExOption::Compiled}), ERegularExpressionError);
  // Without Compiled the object can be made from a bad pattern, and the error appears at the first
  // match.
  auto lazy = RegEx::NewRegularExpression(u"(");
  EXPECT_THROW(lazy->IsMatch(u"x"), ERegularExpressionError);
}

TEST(RegExTest, CatastrophicPatternHitsTheLimitAsARegexError) {
  // The closing "!" rules out a match, and 40 letters can be shared out among the repeats in a
  // huge number of ways. The match limit must end the search with an error.
  const String subject = String(40, u'a') + u"!";
  auto re = RegEx::NewRegularExpression(u"^(a|a?)+$");
  EXPECT_THROW(re->IsMatch(subject), ERegularExpressionError);
}

TEST(RegExTest, InvalidUtf16SubjectsStillMatch) {
  // 0xD800 is half of a surrogate pair without its partner. It counts as one unit, so "b" is found
  // at 3.
  const String lone = String(u"a") + char16_t(0xD800) + u"b";
  auto m = RegEx::Match(lone, u"b");
  ASSERT_TRUE(m->Success());
  EXPECT_EQ(m->Index(), 3);
}

}  // namespace
}  // namespace taskelo
