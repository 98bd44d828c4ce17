/*
 * Checks a range of two integer offsets, where -1 stands for a missing one. A range may be
 * reversed or open: queries work from its lower and upper offset without changing it, and
 * Normalise swaps the ends in place. Comparison, union and overlap are expected to give the same
 * answer whichever way round a range was written.
 */
#include <gtest/gtest.h>

#include "core/foundation/dsl/lexing_text_range.h"

namespace taskelo {
namespace {

TEST(TextRangeTest, Construction) {
  TTextRange none;
  EXPECT_EQ(none.GetStartOffset(), -1);
  EXPECT_EQ(none.GetEndOffset(), -1);
  EXPECT_FALSE(none.GetIsNormalised());
  TTextRange open(4);
  EXPECT_EQ(open.GetEndOffset(), -1);
  // With no end the length is 0, not the -5 that -1 minus 4 would give.
  EXPECT_EQ(open.GetLength(), 0);
  EXPECT_EQ(open.GetAbsoluteLength(), 0);
  // Normalised means that the start is strictly below the end, so a zero-length range is not.
  EXPECT_FALSE(TTextRange(5, 5).GetIsNormalised());
  EXPECT_TRUE(TTextRange(5, 6).GetIsNormalised());
  // The second argument is a length here: start 3 and length 4 give the end 7.
  const auto w = TTextRange::CreateWithLength(3, 4);
  EXPECT_EQ(w.ToString(), u"(3,7)");
  EXPECT_EQ(TTextRange::FromSpan(3, 4).ToString(), u"(3,7)");
}

TEST(TextRangeTest, ReversedRange) {
  TTextRange r(7, 3);
  EXPECT_EQ(r.GetAbsoluteLength(), 4);
  // GetLength keeps the sign, 3 minus 7, while the absolute length drops it.
  EXPECT_EQ(r.GetLength(), -4);
  EXPECT_EQ(r.GetFirstOffset(), 3);
  EXPECT_EQ(r.GetLastOffset(), 7);
  EXPECT_TRUE(r.Contains(3));
  EXPECT_TRUE(r.Contains(7));
  EXPECT_FALSE(r.Contains(8));
  EXPECT_TRUE(r.IntersectsWith(5));
  EXPECT_EQ(r.GetStartOffset(), 7);  // queries leave the range as it was
  EXPECT_EQ(r.NormalisedTextRange().ToString(), u"(3,7)");
  EXPECT_EQ(r.ToString(), u"(7,3)");
  r.Normalise();
  EXPECT_EQ(r.GetStartOffset(), 3);
  EXPECT_EQ(r.GetEndOffset(), 7);
  EXPECT_TRUE(r.GetIsNormalised());
}

TEST(TextRangeTest, OpenRangeContainsOnlyItsStart) {
  TTextRange open(5);
  EXPECT_TRUE(open.Contains(5));
  // Offset 3 would be inside if 5 to -1 were taken as a reversed range.
  EXPECT_FALSE(open.Contains(3));
  EXPECT_FALSE(open.Contains(-1));
  EXPECT_FALSE(open.IntersectsWith(3));
  open.Normalise();  // the -1 end is not an offset: nothing to swap
  EXPECT_EQ(open.GetStartOffset(), 5);
  EXPECT_EQ(open.GetEndOffset(), -1);
}

TEST(TextRangeTest, Union) {
  // Either order of ends and of arguments must give the lowest and highest of 10, 20, 15 and 30.
  for (bool firstNormalised : {true, false}) {
    TTextRange a = firstNormalised ? TTextRange(10, 20) : TTextRange(20, 10);
    TTextRange b(30, 15);
    EXPECT_EQ(TTextRange::Union(a, b).ToString(), u"(10,30)");
    EXPECT_EQ(TTextRange::Union(b, a).ToString(), u"(10,30)");
  }
}

TEST(TextRangeTest, Comparisons) {
  TTextRange r(5, 9);
  EXPECT_EQ(r.CompareTo(TTextRange(9, 5)), 0);
  // The result is 1 when the argument lies later, as with positions: 6 comes after 5, while the
  // range 3 to 2 lies before it.
  EXPECT_EQ(r.CompareTo(TTextRange(6, 7)), 1);
  EXPECT_EQ(r.CompareTo(TTextRange(3, 2)), -1);
  EXPECT_TRUE(r.IsEqualTo(TTextRange(9, 5)));
  EXPECT_FALSE(r.IsEqualTo(TTextRange(5, 8)));
  EXPECT_TRUE(r.BordersOn(TTextRange(9, 12)));
  EXPECT_TRUE(r.BordersOn(TTextRange(1, 5)));
  // Bordering means sharing an end offset; 10 is next to 9 but not equal to it.
  EXPECT_FALSE(r.BordersOn(TTextRange(10, 12)));
  EXPECT_TRUE(r.BordersOn(5));
  EXPECT_TRUE(r.BordersOn(9));
  EXPECT_FALSE(r.BordersOn(7));
  EXPECT_TRUE(r.Clone().IsEqualTo(r));
}

TEST(TextRangeTest, IntersectsIsIntervalOverlap) {
  TTextRange r(5, 9);
  struct Case {
    int start, end;
    bool expected;
  };
  // Touching at one offset is enough, as with 1 to 5. The range 2 to 20 has neither end inside 5
  // to 9 and still overlaps it. An open range counts as its start alone, so 7 is inside and 3 is
  // not.
  for (const Case& c : {Case{1, 4, false}, Case{1, 5, true}, Case{6, 7, true}, Case{2, 20, true}, Case{9, 12, true},
                        Case{10, 12, false}, Case{12, 7, true}, Case{7, -1, true}, Case{3, -1, false}}) {
    const TTextRange other(c.start, c.end);
    EXPECT_EQ(r.IntersectsWith(other), c.expected) << c.start << "," << c.end;
    EXPECT_EQ(r.OverlapsWith(other), c.expected);
  }
  EXPECT_TRUE(TTextRange(5, 5).GetIsZeroLength());
}

}  // namespace
}  // namespace taskelo
