// TTextPosition (one point of a text) and TTextPositionRange (two points). Both are small
// reference-counted values; a range always holds its own clones of the positions it is given,
// so nobody else can change its ends.
#pragma once

#include "core/foundation/dsl/lexing_interfaces.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TTextPosition : public TInterfacedObject, public virtual ITextPosition {
 public:
  // Offset first.
  TTextPosition(int AOffset, int ALine, int ACharacter) noexcept
      : FLine(ALine), FCharacter(ACharacter), FOffset(AOffset) {}
  static ITextPositionPtr Create(int AOffset, int ALine, int ACharacter);

  // Offset, line and character all -1.
  static ITextPositionPtr Empty();
  // All 0.
  static ITextPositionPtr Zero();
  // The earlier / later of two positions by line, then character; on a tie First answers
  // position1 and Last position2.
  static ITextPositionPtr First(const ITextPositionPtr& position1, const ITextPositionPtr& position2);
  static ITextPositionPtr Last(const ITextPositionPtr& position1, const ITextPositionPtr& position2);

  int GetCharacter() const override { return FCharacter; }
  int GetLine() const override { return FLine; }
  bool GetIsEmpty() const override { return FLine == cNoTextPosition; }
  int GetOffset() const override { return FOffset; }
  ITextPositionPtr Clone() const override;
  int CompareTo(const ITextPosition& other) const override;
  bool IsEqualTo(const ITextPosition& other) const override;
  // "( Char :c, Line:l, Offset:o) "
  String ToString() const override;

 private:
  const int FLine;
  const int FCharacter;
  const int FOffset;
};

// Not thread-safe: one parse owns its ranges. A null position given to a constructor or
// setter stands for an empty position.
class TTextPositionRange : public TInterfacedObject, public virtual ITextPositionRange {
 public:
  // A zero-length range at AStartPosition.
  explicit TTextPositionRange(const ITextPositionPtr& AStartPosition);
  TTextPositionRange(const ITextPositionPtr& AStartPosition, const ITextPositionPtr& AEndPosition);
  TTextPositionRange(int AStartOffset, int AStartLine, int AStartChar, int AEndOffset, int AEndLine,
                     int AEndChar);

  static ITextPositionRangePtr Create(const ITextPositionPtr& AStartPosition, const ITextPositionPtr& AEndPosition);
  static ITextPositionRangePtr Create(int AStartOffset, int AStartLine, int AStartChar, int AEndOffset,
                                      int AEndLine, int AEndChar);
  // From the start of range1's normalised copy to the end of range2's; callers pass the
  // earlier range first.
  static ITextPositionRangePtr Union(const ITextPositionRange& range1, const ITextPositionRange& range2);

  ITextPositionPtr GetEndPosition() const override { return FEndPosition; }
  void SetEndPosition(const ITextPositionPtr& p) override;
  ITextPositionPtr GetFirstPosition() const override;
  bool GetIsEmpty() const override;
  bool GetIsNormalised() const override { return FIsNormalised; }
  bool GetIsZeroLength() const override;
  ITextPositionPtr GetLastPosition() const override;
  int GetLines() const override;
  ITextPositionPtr GetStartPosition() const override { return FStartPosition; }
  void SetStartPosition(const ITextPositionPtr& p) override;
  int GetLength() const override;
  ITextPositionRangePtr NormalisedTextPositionRange() const override;
  bool BordersOn(const ITextPositionPtr& position) const override;
  bool BordersOn(const ITextPositionRangePtr& range) const override;
  ITextPositionRangePtr Clone() const override;
  bool Contains(const ITextPositionPtr& position) const override;
  bool Contains(const ITextPositionRangePtr& range) const override;
  bool Contains(int offset) const override;
  bool EqualTo(const ITextPositionRangePtr& range) const override;
  bool IntersectsWith(const ITextPositionPtr& position) const override;
  bool IntersectsWith(const ITextPositionRangePtr& range) const override;
  void Normalise() override;
  bool OverlapsWith(const ITextPositionRangePtr& range) const override;
  String ToString() const override;

 private:
  // Whether the ends are out of order (end line before start line, or same line and end
  // character before start character); never when either end is empty.
  bool EndsReversed() const;

  ITextPositionPtr FStartPosition;
  ITextPositionPtr FEndPosition;
  bool FIsNormalised = false;
};

}  // namespace taskelo
