/*
 * Checks a text position, made of offset, line and character, and a range held between two of
 * them. Positions compare by line and then character, while the length of a range and its test for
 * an offset work on offsets. A range may run backwards: queries accept that and leave it alone,
 * and Normalise swaps the ends in place. Several range queries are expected to raise instead of
 * answering.
 */
#include <gtest/gtest.h>

#include "core/foundation/dsl/lexing_text_position.h"
#include "core/base/exceptions.h"

namespace taskelo {
namespace {

TEST(TextPositionTest, ValuesAndText) {
  const auto p = TTextPosition::Create(12, 3, 4);
  EXPECT_EQ(p.GetOffset(), 12);
  EXPECT_EQ(p.GetLine(), 3);
  EXPECT_EQ(p.GetCharacter(), 4);
  EXPECT_FALSE(p.GetIsEmpty());
  // The character comes first and the offset last, and the text ends in a space, which turns up
  // again inside the text of a range.
  EXPECT_EQ(p.ToString(), u"( Char :4, Line:3, Offset:12) ");
  const auto c = p.Clone();
  EXPECT_EQ(c, p);
  EXPECT_EQ(c.ToString(), p.ToString());
  // A default position is the empty one, marked by -1. Zero is a different value, with 0 in all
  // three fields.
  EXPECT_EQ(TTextPosition(), TTextPosition::Empty());
  EXPECT_TRUE(TTextPosition::Empty().GetIsEmpty());
  EXPECT_EQ(TTextPosition::Empty().GetOffset(), -1);
  EXPECT_EQ(TTextPosition::Empty().GetCharacter(), -1);
  EXPECT_EQ(TTextPosition::Zero().ToString(), u"( Char :0, Line:0, Offset:0) ");
}

TEST(TextPositionTest, ComparesByLineThenCharacterIgnoringOffset) {
  const auto a = TTextPosition::Create(1, 1, 5);
  struct Case {
    int offset, line, character, expected;
  };
  for (const Case& c : {Case{99, 1, 5, 0}, Case{0, 1, 6, 1}, Case{0, 2, 1, 1}, Case{50, 1, 4, -1}, Case{50, 0, 9, -1}}) {
    const auto b = TTextPosition::Create(c.offset, c.line, c.character);
    EXPECT_EQ(a.CompareTo(b), c.expected) << c.line << ":" << c.character;
    EXPECT_EQ(a.IsEqualTo(b), c.expected == 0);
  }
}

TEST(TextPositionTest, FirstAndLast) {
  const auto early = TTextPosition::Create(1, 1, 2);
  // Later by line though its offset is smaller, so the offset cannot decide the order.
  const auto late = TTextPosition::Create(0, 2, 1);
  EXPECT_EQ(TTextPosition::First(late, early), early);
  EXPECT_EQ(TTextPosition::Last(late, early), late);
  const auto tie = TTextPosition::Create(7, 1, 2);
  EXPECT_EQ(TTextPosition::First(early, tie), early);
  EXPECT_EQ(TTextPosition::Last(early, tie), tie);
}

TEST(TextPositionRangeTest, ReversedRange) {
  // The numbers are offset, line and character of the start, then of the end: this range runs from
  // offset 9 back to 4.
  TTextPositionRange r(9, 2, 3, 4, 1, 4);
  EXPECT_FALSE(r.GetIsNormalised());
  EXPECT_EQ(r.GetLength(), 5);
  EXPECT_EQ(r.GetLines(), 1);
  EXPECT_TRUE(r.Contains(4));
  // Both ends count as inside, although the text form closes the range with a round bracket.
  EXPECT_TRUE(r.Contains(9));
  EXPECT_FALSE(r.Contains(10));
  EXPECT_FALSE(r.Contains(3));
  EXPECT_EQ(r.GetStartPosition().GetOffset(), 9);  // queries do not change the range

  const auto n = r.NormalisedTextPositionRange();
  EXPECT_TRUE(n.GetIsNormalised());
  EXPECT_EQ(n.GetStartPosition().GetOffset(), 4);
  EXPECT_EQ(r.GetStartPosition().GetOffset(), 9);

  r.Normalise();
  EXPECT_TRUE(r.GetIsNormalised());
  EXPECT_EQ(r.GetStartPosition().GetOffset(), 4);
  EXPECT_EQ(r.GetEndPosition().GetOffset(), 9);
  // Setting an end does not reorder the range: the start stays at 4 and the new end at 2 lies
  // before it.
  r.SetEndPosition(TTextPosition::Create(2, 1, 1));
  EXPECT_FALSE(r.GetIsNormalised());
}

TEST(TextPositionRangeTest, HoldsItsOwnCopies) {
  auto start = TTextPosition::Create(3, 1, 3);
  const auto end = TTextPosition::Create(6, 1, 6);
  TTextPositionRange r(start, end);
  start = TTextPosition::Zero();  // the range keeps the value it was given
  EXPECT_EQ(r.GetStartPosition(), TTextPosition::Create(3, 1, 3));
  r.SetStartPosition(end);
  EXPECT_EQ(r.GetStartPosition(), end);
  EXPECT_TRUE(r.GetIsZeroLength());

  // A single position serves as both ends, and moving the end afterwards must not move the start.
  TTextPositionRange point(end);
  EXPECT_TRUE(point.GetIsZeroLength());
  point.SetEndPosition(TTextPosition::Create(8, 1, 8));
  EXPECT_EQ(point.GetStartPosition(), end);

  // Both ends are at offset 6 here. A normalised range needs its start before its end, so a
  // zero-length one does not count as normalised even after this call.
  r.Normalise();
  const auto clone = r.Clone();
  EXPECT_FALSE(clone.GetIsNormalised());
  EXPECT_EQ(clone.ToString(), r.ToString());

  TTextPositionRange none;  // no positions: two empty ones
  EXPECT_TRUE(none.GetIsEmpty());
}

TEST(TextPositionRangeTest, OpenEndContainsOnlyStart) {
  // The empty end has offset -1. Taken as a reversed range, 5 to -1 would contain 4, so a missing
  // end needs its own case.
  TTextPositionRange r(TTextPosition::Create(5, 1, 5), TTextPosition::Empty());
  EXPECT_TRUE(r.Contains(5));
  EXPECT_FALSE(r.Contains(4));
  EXPECT_FALSE(r.Contains(6));
}

TEST(TextPositionRangeTest, TextAndUnion) {
  TTextPositionRange a(1, 1, 1, 3, 1, 3);
  TTextPositionRange b(10, 2, 4, 7, 2, 1);
  EXPECT_EQ(a.ToString(), u"[( Char :1, Line:1, Offset:1) ,( Char :3, Line:1, Offset:3) )");
  // The second range is reversed, so the largest offset, 10, comes from its start and not from its
  // end.
  const auto u = TTextPositionRange::Union(a, b);
  EXPECT_EQ(u.GetStartPosition().GetOffset(), 1);
  EXPECT_EQ(u.GetEndPosition().GetOffset(), 10);
  EXPECT_TRUE(TTextPositionRange(TTextPosition::Empty()).GetIsEmpty());
}

TEST(TextPositionRangeTest, UnsupportedQueriesRaise) {
  const auto r = TTextPositionRange::Create(1, 1, 1, 3, 1, 3);
  const auto p = TTextPosition::Create(2, 1, 2);
  // Wrapping each call lets the loop go on to the next when one does not raise. Contains raises
  // for a position or a range, while the overload taking an offset answers normally.
  const std::vector<std::function<void()>> ops = {
      [&] { r.GetFirstPosition(); }, [&] { r.GetLastPosition(); }, [&] { r.BordersOn(p); },
      [&] { r.BordersOn(r); },       [&] { r.Contains(p); },       [&] { r.Contains(r); },
      [&] { r.EqualTo(r); },         [&] { r.IntersectsWith(p); }, [&] { r.IntersectsWith(r); },
      [&] { r.OverlapsWith(r); }};
  for (const auto& op : ops) {
    try {
      op();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Not Implemented");
    }
  }
}

}  // namespace
}  // namespace taskelo
