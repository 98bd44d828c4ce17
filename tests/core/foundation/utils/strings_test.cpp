/*
 * Pins down the string helpers: splitting into lines, searching, cutting, quoting, padding,
 * replacing, tag substitution, date parsing and string lists. Many checks are tables of inputs
 * with exact results, including one-based positions, error texts and the answers given for empty
 * or unmatched input. Callbacks passed to the splitting and tag functions record or alter what
 * they receive, which is how call order and arguments become visible.
 */
#include "core/base/text/string_utils.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"

namespace taskelo {
namespace {

// One splitter call as a value; the defaulted comparison lets whole vectors of calls be compared
// at once.
struct Line {
  String text;
  bool last;
  friend bool operator==(const Line&, const Line&) = default;
};

// Collects the callback's calls in the order they come, so a test can check the number of lines as
// well as their text and flags.
std::vector<Line> SplitWithLast(StringView text) {
  std::vector<Line> out;
  SplitStr(text, TSplitStrLastProc([&](const String& l, bool last) { out.push_back({l, last}); }));
  return out;
}

TEST(SplitStrTest, LinesAndLastFlags) {
  // A trailing CR LF pair leaves an empty last line, while a single trailing CR or LF does not:
  // "a\r\n" gives two entries and "a\n" gives one. "a\n\n" gives two, because its final LF alone
  // is dropped. Empty text still makes one call, flagged as last.
  struct Case {
    String text;
    std::vector<Line> expected;
  } cases[] = {
      {u"a\r\nb", {{u"a", false}, {u"b", true}}},
      {u"a\r\n", {{u"a", false}, {u"", true}}},
      {u"a\n", {{u"a", true}}},
      {u"a\r", {{u"a", true}}},
      {u"", {{u"", true}}},
      {u"a\rb\nc", {{u"a", false}, {u"b", false}, {u"c", true}}},
      {u"a\n\n", {{u"a", false}, {u"", true}}},
      {String(u"a\0b", 3), {{u"a", true}}},  // NUL ends the text
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWithLast(c.text), c.expected) << ToUTF8(c.text);
}

TEST(SplitStrTest, IndexAndCountCountCrLfPairsOnly) {
  std::vector<std::tuple<String, int, int>> calls;
  SplitStr(u"x\ny", TSplitStrIndexProc([&](const String& l, int i, int n) { calls.emplace_back(l, i, n); }));
  ASSERT_EQ(calls.size(), 2u);
  // The index counts lines from 1, but the total is one more than the number of CR LF pairs.
  // "x\ny" has no pair, so the total stays 1 while the index reaches 2; "a\r\nb\r\n" below has two
  // pairs, so its total is 3.
  EXPECT_EQ(calls[0], std::make_tuple(String(u"x"), 1, 1));
  EXPECT_EQ(calls[1], std::make_tuple(String(u"y"), 2, 1));

  calls.clear();
  SplitStr(u"a\r\nb\r\n", TSplitStrIndexProc([&](const String& l, int i, int n) { calls.emplace_back(l, i, n); }));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], std::make_tuple(String(), 3, 3));

  calls.clear();
  SplitStr(u"", TSplitStrIndexProc([&](const String& l, int i, int n) { calls.emplace_back(l, i, n); }));
  ASSERT_EQ(calls.size(), 1u);
  // Empty text still makes one call, with index and total both zero instead of starting at 1.
  EXPECT_EQ(calls[0], std::make_tuple(String(), 0, 0));

  std::vector<String> plain;
  SplitStr(u"p\r\nq", TSplitStrProc([&](const String& l) { plain.push_back(l); }));
  EXPECT_EQ(plain, (std::vector<String>{u"p", u"q"}));
}

TEST(StringsTest, LineHelpers) {
  String t = u"aa,bb,cc";
  // The first five characters are "aa,bb"; the cut falls after the last comma among them, and the
  // remainder is left in t. The next case has no comma to use, so it is cut hard at three
  // characters.
  EXPECT_EQ(SplitLongString(t, u',', 5), u"aa,");
  EXPECT_EQ(t, u"bb,cc");
  t = u"abcdefgh";
  EXPECT_EQ(SplitLongString(t, u',', 3), u"abc");
  EXPECT_EQ(t, u"defgh");
  EXPECT_TRUE(IsStringMultiline(u"a\nb"));
  // A line break that ends the text does not make it multiline.
  EXPECT_FALSE(IsStringMultiline(u"ab\n"));
  EXPECT_TRUE(DoesStringHaveWhitespace(u"a\tb"));
  EXPECT_FALSE(DoesStringHaveWhitespace(u"ab"));
  // Matches do not overlap: "aaaa" holds "aa" twice, not three times.
  EXPECT_EQ(StrCountSubStr(u"aaaa", u"aa"), 2);
  EXPECT_EQ(StrCountSubStr(u"abc", u""), 0);
}

TEST(StringsTest, Searching) {
  // Positions are one-based and 0 means not found. The last argument is where the search starts,
  // so starting at 3 passes over the match at 2 and finds the one at 5.
  EXPECT_EQ(FastPos(u"abcabc", u"bc", 0, 0, 1), 2);
  EXPECT_EQ(FastPos(u"abcabc", u"bc", 0, 0, 3), 5);
  EXPECT_EQ(FastPos(u"abc", u"x", 0, 0, 1), 0);
  EXPECT_EQ(FastPosNoCase(u"xABc", u"ab", 0, 0, 1), 2);
  EXPECT_EQ(FastPosBack(u"abcabc", u"bc", 0, 0, 1), 5);
  // The last argument is not a point to scan back from: the match at 5 is returned for 1 but not
  // for 6.
  EXPECT_EQ(FastPosBack(u"abcabc", u"bc", 0, 0, 6), 0);
  // SmartPos takes the sought text first, the reverse of FastPos. The first flag asks for exact
  // case and the second for a forward search, so this call ignores case and returns the last
  // match.
  EXPECT_EQ(SmartPos(u"BC", u"abcabc", false, 1, false), 5);
  EXPECT_EQ(SmartPos(u"BC", u"abcabc", true, 1, true), 0);
  EXPECT_EQ(SmartPos(u"bc", u"abcabc", false, 3, true), 5);
  // The nearest of the three characters wins: from 1 it is the "o" at 5, from 6 it is the "w" at
  // 7.
  EXPECT_EQ(FastCharPos3(u"hello world", u'w', u'o', u'z', 1), 5);
  EXPECT_EQ(FastCharPos3(u"hello world", u'w', u'o', u'z', 6), 7);
  EXPECT_EQ(StrOccurencesChar(u"a,b,c", u','), 2);
  // The answer is the position just after the requested occurrence, so the first "a" gives 2. Too
  // few occurrences give -1, not 0.
  EXPECT_EQ(StrPosChar(u"abc", u'a', 1), 2);
  EXPECT_EQ(StrPosChar(u"abc", u'a', 2), -1);
}

TEST(StringsTest, CuttingResults) {
  // The comma that closes "a,b," is not taken as a place to cut. Asking for the text before the
  // second comma gives nothing, and the two "last" forms below cut at the first comma, giving "b,"
  // and "a".
  EXPECT_EQ(StrBeforeChar(u"a,b,", u',', 2), u"");
  EXPECT_EQ(StrBeforeChar(u"a,b,", u',', 1), u"a");
  EXPECT_EQ(StrAfterChar(u"a,b,c", u',', 1), u"b,c");
  EXPECT_EQ(StrAfterChar(u"a,b,", u',', 2), u"");
  EXPECT_EQ(StrAfterLastChar(u"a,b,", u','), u"b,");
  EXPECT_EQ(StrBeforeLastChar(u"a,b,", u','), u"a");
  EXPECT_EQ(StrBeforeChar(u"", u',', 1), u"");
  // The closing character is counted from the chosen opener onwards: after the second "[" the
  // first "]" ends "b", although it is the second "]" in the text.
  EXPECT_EQ(StrBetweenChar(u"x[a]y[b]z", u'[', 2, u']', 1), u"b");
  // Zero for the opener means starting at the beginning of the text. When the text itself begins
  // with the opener, as in the next case, the result is empty.
  EXPECT_EQ(StrBetweenChar(u"ab]c", u'[', 0, u']', 1), u"ab");
  EXPECT_EQ(StrBetweenChar(u"[ab]c", u'[', 0, u']', 1), u"");
  EXPECT_EQ(StrBetweenChar(u"x[a]y", u'[', 1, u']', 0), u"");
  EXPECT_EQ(StrBetweenChar(u"x[a]y", u'[', 3, u']', 1), u"");
  EXPECT_EQ(StrBetween(u"x<<a>>y<<b>>", u"<<", u">>", 2, 1), u"b");
  EXPECT_EQ(StrBetween(u"x<a>y", u"<", u">", 1, 1), u"a");  // one-character texts
  // The Boolean form takes the text between the first pair of markers, and true makes the
  // comparison ignore case.
  EXPECT_EQ(StrBetween(u"xBEGa-ENDy", u"beg", u"end", true), u"a-");
  EXPECT_EQ(StrBetween(u"xBEGa-ENDy", u"beg", u"end", false), u"");
}

TEST(StringsTest, CuttingErrors) {
  // Messages are compared exactly, so rewording one in the library fails here. The limits differ:
  // the before and after functions need an occurrence of at least 1, while the between functions
  // accept 0 and refuse negative values. A NUL character counts as blank.
  struct Case {
    std::function<void()> call;
    String message;
  } cases[] = {
      {[] { StrBeforeChar(u"a", u',', 0); }, u"Occurance for StrBefore can not be less than 1"},
      {[] { StrBeforeChar(u"a", u'\0', 1); }, u"Before for StrBefore can not be blank"},
      {[] { StrAfterChar(u"a", u',', 0); }, u"Occurance for StrAfter can not be less than 1"},
      {[] { StrAfterChar(u"a", u'\0', 1); }, u"After for StrAfter can not be blank"},
      {[] { StrPosChar(u"a", u',', 0); }, u"Occurance for StrOccurancePos can not be less than 1"},
      {[] { StrPosChar(u"a", u'\0', 1); }, u"Char for StrOccurance can not be blank"},
      {[] { StrBetweenChar(u"a", u'[', -1, u']', 1); }, u"BeforeOccurance for StrBetweenChar can not be less than 0"},
      {[] { StrBetweenChar(u"a", u'\0', 1, u']', 1); }, u"Before for StrBetweenChar can not be blank"},
      {[] { StrBetweenChar(u"a", u'[', 1, u']', -1); }, u"AfterOccurance for StrBetweenChar can not be less than 0"},
      {[] { StrBetweenChar(u"a", u'[', 1, u'\0', 1); }, u"After for StrBetweenChar can not be blank"},
      {[] { StrBetween(u"a", u"<<", u">>", -1, 1); }, u"BeforeOccurance for StrBetween can not be less than 0"},
      {[] { StrBetween(u"a", u"", u">>", 1, 1); }, u"Before for StrBetween can not be blank"},
      {[] { StrBetween(u"a", u"<<", u">>", 1, -1); }, u"AfterOccurance for StrBetween can not be less than 0"},
      {[] { StrBetween(u"a", u"<<", u"", 1, 1); }, u"After for StrBetween can not be blank"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Without this a call that returned normally would pass unnoticed. ADD_FAILURE, unlike FAIL,
      // lets the remaining rows run.
      ADD_FAILURE() << "no exception for " << ToUTF8(c.message);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(StringsTest, EnsuringQuotingFilling) {
  EXPECT_EQ(StrEnsureFirst(u"path", u"/"), u"/path");
  // The prefix is compared without regard to case and the existing spelling is kept, so "X-a"
  // gains no second "x-".
  EXPECT_EQ(StrEnsureFirst(u"X-a", u"x-"), u"X-a");
  EXPECT_EQ(StrEnsureLast(u"a.TXT", u".txt"), u"a.TXT");
  EXPECT_EQ(StrEnsureLast(u"a", u".txt"), u"a.txt");
  EXPECT_EQ(StrEnsureLastIsnt(u"a.TXT", u".txt"), u"a");
  String s = u"///";
  // The two trimming functions are not mirror images: from the front the last remaining character
  // is kept, from the end the string may become empty.
  EnsureFirstCharNot(s, u'/');
  EXPECT_EQ(s, u"/");
  s = u"///";
  EnsureLastCharNot(s, u'/');
  EXPECT_EQ(s, u"");
  s = u"";
  // An empty string stays empty; the character is added to text that has something in it.
  EnsureFirstChar(s, u'/');
  EXPECT_EQ(s, u"");
  s = u"a";
  EnsureFirstChar(s, u'/');
  EnsureLastChar(s, u'/');
  EXPECT_EQ(s, u"/a/");
  FastReplaceChar(s, u'/', u'\\');
  EXPECT_EQ(s, u"\\a\\");
  // Quotes come off when they match and enclose something: a bare pair of quotes and a mismatched
  // pair are both left alone.
  EXPECT_EQ(StripQuotes(u"\"\""), u"\"\"");
  EXPECT_EQ(StripQuotes(u"\"x\""), u"x");
  EXPECT_EQ(StripQuotes(u"'x\""), u"'x\"");
  // The enclosing double quotes are replaced by single ones, not wrapped in a second pair.
  EXPECT_EQ(QuoteString(u"\"a b\""), u"'a b'");
  // With the flag set, quotes are added when the text contains whitespace, so "ab" stays bare.
  EXPECT_EQ(DoubleQuoteString(u"ab", true), u"ab");
  EXPECT_EQ(DoubleQuoteString(u"a b", true), u"\"a b\"");
  // True pads on the left and false on the right. Text already longer than the width is returned
  // whole, not cut.
  EXPECT_EQ(PadString(u"7", 3, true, u'0'), u"007");
  EXPECT_EQ(PadString(u"7", 3, false, u'.'), u"7..");
  EXPECT_EQ(PadString(u"1234", 3, true, u'0'), u"1234");
  EXPECT_EQ(SpaceString(3), u"   ");
}

TEST(SuperFastStringReplaceTest, Table) {
  // Without rfReplaceAll the first match alone changes. Replaced text is not searched again, so
  // "aaaa" with "aa" to "a" gives "aa" and not "a". An empty search text leaves the input as it
  // is.
  struct Case {
    String text, oldText, newText;
    TReplaceFlags flags;
    String expected;
  } cases[] = {
      {u"aAa", u"a", u"b", rfReplaceAll | rfIgnoreCase, u"bbb"},
      {u"aAa", u"a", u"b", rfIgnoreCase, u"bAa"},
      {u"1-1", u"1", u"22", rfReplaceAll, u"22-22"},
      {u"aAa", u"a", u"b", rfReplaceAll, u"bAb"},
      {u"", u"a", u"b", rfReplaceAll, u""},
      {u"abc", u"", u"x", rfReplaceAll, u"abc"},
      {u"aaaa", u"aa", u"a", rfReplaceAll, u"aa"},
      {u"abcabc", u"bc", u"", rfReplaceAll, u"aa"},
      {u"x-y", u"-", u"--", rfReplaceAll | rfIgnoreCase, u"x--y"},  // no letters: text searched as is
      {u"Größe GRÖSSE größe", u"GRÖ", u"kl", rfReplaceAll | rfIgnoreCase, u"klße klSSE klße"},
      // ß has no single-character upper case, so it stays put and positions hold.
      {u"ßaßA", u"a", u"<>", rfReplaceAll | rfIgnoreCase, u"ß<>ß<>"},
      {u"ÉxéÉ", u"é", u"e", rfReplaceAll | rfIgnoreCase, u"exee"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SuperFastStringReplace(c.text, c.oldText, c.newText, c.flags), c.expected) << ToUTF8(c.text);
  // The last argument asks for exact case and defaults to true, which is why the second call
  // changes the middle letter alone.
  EXPECT_EQ(FastReplace(u"aAa", u"A", u"x", false), u"xxx");
  EXPECT_EQ(FastReplace(u"aAa", u"A", u"x"), u"axa");
}

TEST(SuperFastStringReplaceTest, ManyOccurrencesGrowThePositionList) {
  String text, expected;
  for (int i = 0; i < 100; ++i) {
    // Each round adds three characters that become four, so 300 characters grow to 400 and every
    // later match is written further from where it was found.
    text += u"ab-";
    expected += u"xyz-";
  }
  EXPECT_EQ(SuperFastStringReplace(text, u"ab", u"xyz", rfReplaceAll), expected);
}

TEST(FastTagReplaceTest, ReplacesTaggedSections) {
  // The callback receives the text between the markers and edits it in place; what it leaves there
  // goes to the result without the markers.
  auto upper = [](String& tag, void*) { tag = UpperCase(tag); };
  String r;
  FastTagReplace(u"x[%a%]y", u"[%", u"%]", r, nullptr, upper);
  EXPECT_EQ(r, u"xAy");
  // A marker that is never closed is copied unchanged along with the text after it.
  FastTagReplace(u"x[%a", u"[%", u"%]", r, nullptr, upper);
  EXPECT_EQ(r, u"x[%a");
  int calls = 0;
  FastTagReplace(u"[%a%][%bb%]tail[%c%]", u"[%", u"%]", r, &calls, [](String& tag, void* data) {
    ++*static_cast<int*>(data);
    // Six copies turn "a" into 6 characters and "bb" into 12, both longer than their tagged
    // sections.
    tag = tag + tag + tag + tag + tag + tag;  // forces the buffer to grow
  });
  EXPECT_EQ(r, u"aaaaaabbbbbbbbbbbbtailcccccc");
  EXPECT_EQ(calls, 3);
  // The source has no tag at all, so the missing callback is refused even when it would not be
  // called.
  EXPECT_THROW(FastTagReplace(u"x", u"[", u"]", r, nullptr, TTagReplaceProc()), EAssertionFailed);
}

TEST(StringsTest, StrIsTests) {
  EXPECT_TRUE(StrIsBool(u"true"));
  EXPECT_FALSE(StrIsBool(u"maybe"));
  EXPECT_TRUE(StrIsInt(u"-12"));
  EXPECT_FALSE(StrIsInt(u"1.5"));
  EXPECT_TRUE(StrIsFloat(u"1.5"));
  EXPECT_FALSE(StrIsFloat(u"x"));
  EXPECT_TRUE(StrIsChr(u"x"));
  EXPECT_FALSE(StrIsChr(u"xy"));
}

TEST(StringsTest, UtcDateFractionIsMilliseconds) {
  auto ms = [](double dt) {
    int h, m, s, z;
    DecodeTime(dt, h, m, s, z);
    return z;
  };
  const double dt = StrUTCDateToDateTime(u"at 2015-03-04T05:06:07.5+10:00 then");
  int y, mo, d, h, mi, s, z;
  DecodeDateTime(dt, y, mo, d, h, mi, s, z);
  // The hour stays 5: the +10:00 offset is required in the text but not applied to the value.
  // Words around the date are skipped.
  EXPECT_EQ(std::make_tuple(y, mo, d, h, mi, s, z), std::make_tuple(2015, 3, 4, 5, 6, 7, 500));
  // Digits past the third are cut, so .1234 gives 123. The fraction is read by decimal place, so
  // .05 is 50 milliseconds and not 5.
  EXPECT_EQ(ms(StrUTCDateToDateTime(u"2015-03-04T05:06:07.1234+10:00")), 123);
  EXPECT_EQ(ms(StrUTCDateToDateTime(u"2015-03-04T05:06:07.05+10:00")), 50);
  // Zero is the answer for text that does not fit, here one without a fraction and numeric offset,
  // and next one with month 13.
  EXPECT_EQ(StrUTCDateToDateTime(u"2015-03-04T05:06:07Z"), 0);
  EXPECT_EQ(StrUTCDateToDateTime(u"2015-13-04T05:06:07.5+10:00"), 0);
  EXPECT_EQ(StrUTCTimeToTime(u"01:02:03.4"), 3600000 + 120000 + 3000 + 400);
  EXPECT_EQ(StrUTCTimeToTime(u"01:02:03.5"), 3600000 + 120000 + 3000 + 500);
  EXPECT_EQ(StrUTCTimeToTime(u"01:02:03"), 0);
}

TEST(StringListHelpersTest, ContainsEnsureAndFree) {
  TStringList list;
  list.Add(u"a=1");
  // ContainsName looks at the part before "=" and ignores case, whereas Contains needs the whole
  // entry, so "a" does not match "a=1".
  EXPECT_TRUE(ContainsName(list, u"A"));
  EXPECT_FALSE(Contains(list, u"a"));
  EnsureInList(list, u"b");
  // The second call finds "b" already there and adds nothing, which keeps the count at 2.
  EnsureInList(list, u"b");
  EXPECT_EQ(list.Count(), 2);
  auto sorted = CreateSorted();
  EXPECT_TRUE(sorted->Sorted());
  auto obj = std::make_shared<int>(5);
  sorted->AddObject(u"x", obj);
  FreeObjectsAndNil(sorted);
  EXPECT_EQ(sorted, nullptr);
  // The list held the second reference; a count of 1 shows that it was released along with the
  // list.
  EXPECT_EQ(obj.use_count(), 1);
}

TEST(StringListHelpersTest, FastCompareIsOrdinalWithAsciiFolding) {
  TZBStringListFastCompare list;
  // Sorting is switched on before the entries go in. Five are added and four remain, because "a"
  // folds to the same text as the "A" already present and is dropped.
  list.SetSorted(true);
  for (const char16_t* s : {u"b", u"_", u"A", u"a", u"é"}) list.Add(s);
  // ASCII folding to upper case puts "_" (0x5F) after the letters; "é" sorts by its code.
  EXPECT_EQ(list.ToVector(), (std::vector<String>{u"A", u"b", u"_", u"é"}));
  EXPECT_GE(list.IndexOf(u"B"), 0);
  EXPECT_LT(list.IndexOf(u"É"), 0);  // no Unicode folding
}

}  // namespace
}  // namespace taskelo
