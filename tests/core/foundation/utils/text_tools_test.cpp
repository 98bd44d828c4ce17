/*
 * Covers the text tools: two string builders, a tokeniser and a natural-order comparison. The
 * first builder is checked for how its buffer grows and what bytes it saves, the second for
 * case-insensitive replacement within a range. The tokeniser keeps a current position between
 * calls, so its checks depend on the order they run in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/exceptions.h"
#include "core/base/io/encoding.h"
#include "core/base/text/natural_sort.h"
#include "core/base/text/string_builder.h"
#include "core/base/text/string_tokeniser.h"

namespace taskelo {
namespace {

TEST(StringBuilderTest, GrowsByDoublingAndTrimsOnAsString) {
  auto b = CreateStringBuilder();
  EXPECT_EQ(b->BufferLength(), 1024);
  EXPECT_TRUE(b->IsEmptyString());
  b->AddString(String(1025, u'x'));
  // One character more than 1024 doubles the buffer to 2048. Reading AsString then trims it to the
  // 1025 characters in use, which is the size the next growth starts from.
  EXPECT_EQ(b->BufferLength(), 2048);
  EXPECT_EQ(b->AsString().size(), 1025u);
  EXPECT_EQ(b->BufferLength(), 1025);
  b->AddString(String(3000, u'y'));  // twice 1025 is still short: grows to what is needed
  EXPECT_EQ(b->BufferLength(), 4025);
  b->Reset();
  EXPECT_EQ(b->BufferLength(), 1024);
  b->SetActualLength(5000);
  // A length beyond the buffer is held to the buffer's size, so 5000 becomes 1024.
  EXPECT_EQ(b->ActualLength(), 1024);
  b->Reset();
  b->AddLine(u"a");
  b->AddChar(u'b');
  b->AddString(u"");
  EXPECT_EQ(b->AsString(), u"a\r\nb");
  EXPECT_EQ(b->GetMyRefCount(), 1);
  auto second = b;
  EXPECT_EQ(b->GetMyRefCount(), 2);
}

TEST(StringBuilderTest, SaveToFileWritesUtf16LeWithMark) {
  const auto dir = std::filesystem::temp_directory_path() / ("sb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "out.txt";
  auto b = CreateStringBuilder();
  b->AddString(u"hé");
  b->SaveToFile(FromUTF8(path.string()));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length is given because the bytes contain NULs, at which a plain literal would end.
  EXPECT_EQ(bytes, std::string("\xFF\xFEh\0\xE9\0", 6));
  // Closes and reopens the file for each check, since the stream has reached its end and the file
  // has been written anew.
  auto reread = [&] {
    in.close();
    in.open(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // A null encoding falls back to UTF-16 little-endian; false leaves out the mark.
  b->SaveToFile(FromUTF8(path.string()), false, nullptr);
  EXPECT_EQ(reread(), std::string("h\0\xE9\0", 4));
  b->SaveToFile(FromUTF8(path.string()), TEncoding::UTF8());
  EXPECT_EQ(reread(), std::string("\xEF\xBB\xBFh\xC3\xA9"));
  b->SaveToFile(FromUTF8(path.string()), false, TEncoding::UTF8());
  EXPECT_EQ(reread(), std::string("h\xC3\xA9"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
  EXPECT_THROW(b->SaveToFile(FromUTF8((dir / "missing" / "x.txt").string())), Exception);
  std::filesystem::remove_all(dir);
}

TEST(KeldraStringBuilderTest, ReplaceNoCase) {
  EXPECT_EQ(TKeldraStringBuilder(u"aBcAB").ReplaceNoCase(u"ab", u"X").ToString(), u"XcX");
  // Inserted text is not searched again; otherwise replacing "a" with "aa" would have no end.
  EXPECT_EQ(TKeldraStringBuilder(u"aaa").ReplaceNoCase(u"a", u"aa").ToString(), u"aaaaaa");
  EXPECT_EQ(TKeldraStringBuilder(u"ÄäXä").ReplaceNoCase(u"ä", u"ae").ToString(), u"aeaeXae");
  // The range is a start and a length, and a match must lie wholly inside it. Start 1 with 3
  // characters covers "bab" and changes the second pair; start 0 with 3 covers "aba" and changes
  // the first.
  EXPECT_EQ(TKeldraStringBuilder(u"abab").ReplaceNoCase(u"AB", u"-", 1, 3).ToString(), u"ab-");
  EXPECT_EQ(TKeldraStringBuilder(u"abab").ReplaceNoCase(u"AB", u"-", 0, 3).ToString(), u"-ab");
  // A start beyond the text is accepted when the count is 0.
  EXPECT_EQ(TKeldraStringBuilder(u"ab").ReplaceNoCase(u"a", u"-", 5, 0).ToString(), u"ab");
  auto message = [](int start, int count) {
    try {
      TKeldraStringBuilder(u"abc").ReplaceNoCase(u"a", u"b", start, count);
    } catch (const EArgumentOutOfRangeException& e) {
      return e.Message();
    }
    return String(u"no exception");
  };
  EXPECT_EQ(message(-1, 1), u"Parameter StartIndex cannot be a negative value");
  EXPECT_EQ(message(0, -1), u"Parameter Count cannot be a negative value");
  // Start and count are checked together: 2 + 2 runs past the 3 characters, though either alone
  // would fit.
  EXPECT_EQ(message(2, 2), u"Input buffer exceeded for StartIndex = 2 and Count = 2");
}

TEST(StringTokeniserTest, Scanning) {
  auto t = CreateStringTokeniser(u"  key=value");
  // Leading blanks are skipped before the text is collected, and the scan stops on the "=", not
  // after it.
  EXPECT_EQ(t->SkipToToken(u'='), u"key");
  EXPECT_EQ(t->Token(), u'=');
  EXPECT_EQ(t->SkipToToken(u'='), u"");  // already on it: nothing moves
  EXPECT_EQ(t->NextToken(), u'v');
  EXPECT_EQ(t->PeekNextToken(), u'a');
  // The remainder includes the current character, so the "v" already read is still part of it.
  EXPECT_EQ(t->RemainingString(), u"value");
  EXPECT_EQ(t->SkipToToken(u';'), u"value");
  EXPECT_TRUE(t->EOL());
  EXPECT_EQ(t->Token(), u'\0');

  t->SetString(u"k=v");
  // True keeps the sought text in the result, false leaves it out; both move past it, so the
  // one-based position after "k=" is 3.
  EXPECT_EQ(t->SkipToString(u"=", true), u"k=");
  EXPECT_EQ(t->RemainingString(), u"v");
  t->Reset();
  EXPECT_EQ(t->SkipToString(u"=", false), u"k");
  EXPECT_EQ(t->GetPosition(), 3);
  // Text that is not found gives an empty result and still moves to the end, unlike SkipToToken
  // above, which returned the rest.
  EXPECT_EQ(t->SkipToString(u"#", false), u"");
  EXPECT_TRUE(t->EOL());

  t->SetString(u" a b;c");
  // True keeps the leading blank that SkipToToken drops below. Either character of ";," stops the
  // scan.
  EXPECT_EQ(t->SkipToTokenEx(u";,", true), u" a b");
  t->Reset();
  EXPECT_EQ(t->SkipToToken(StringView(u";,")), u"a b");
  t->SetString(u"\t x ");
  EXPECT_EQ(t->SkipToEOL(), u"\t x ");  // a tab is not a blank
  t->SetString(u"   ");
  EXPECT_EQ(t->SkipToEOL(), u"");
}

TEST(StringTokeniserTest, CheckTokenMessage) {
  auto t = CreateStringTokeniser(u"ab");
  try {
    // The check moves on one character first, then compares: in "ab" it finds "b", and in "a:" it
    // finds the colon.
    t->CheckToken(u':');
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Expected: : but found : b");
  }
  t->SetString(u"a:");
  EXPECT_NO_THROW(t->CheckToken(u':'));
}

// Reduces a comparison result to -1, 0 or 1, so the table depends on its sign and not on its size.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalSortTest, Order) {
  // Digit runs compare by value, so 2 precedes 10, and with equal values the longer run of zeros
  // comes first. Letters ignore case, digits come before letters and before the end of the text,
  // and an empty text sorts after a non-empty one.
  struct Case {
    const char16_t *a, *b;
    int sign;
  } cases[] = {
      {u"file2", u"file10", -1}, {u"file002", u"file2", -1}, {u"a", u"B", -1},     {u"A", u"a", 0},
      {u"1x", u"x", -1},         {u"abc1", u"abc", -1},      {u"abc", u"abc", 0},   {u"", u"", 0},
      {u"", u"a", 1},            {u"x10y2", u"x10y10", -1},  {u"a_", u"aa", 1},     {u"007", u"7", -1},
      {u"99", u"100", -1},       {u"v1.10", u"v1.9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(XPSortCompareStrings(c.a, c.b)), c.sign) << ToUTF8(c.a) << " vs " << ToUTF8(c.b);
    // The reversed call must give the opposite sign, since a comparison that contradicts itself
    // would break a sort.
    EXPECT_EQ(Sign(XPSortCompareStrings(c.b, c.a)), -c.sign) << ToUTF8(c.b) << " vs " << ToUTF8(c.a);
  }
  EXPECT_EQ(XPSortCompareStrings(String(u"a\0z", 3), u"a"), 0);  // a text ends at its NUL
}

}  // namespace
}  // namespace taskelo
