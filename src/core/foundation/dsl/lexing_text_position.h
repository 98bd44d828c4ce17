// TTextPosition (one point of a text) and TTextPositionRange (two points): plain values, copied
// wherever they go. A lexer makes a pair of positions for every few characters, so they are
// never heap objects; a range holds its two ends by value, so nobody else can change them.
//
// Conventions: text is UTF-16; an offset is the 1-based index of a UTF-16 code unit in the whole
// text; lines are 1-based; characters are columns counted by the lexer base. The value -1
// (cNoTextPosition) in any of these fields means that there is no position.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

// "No position" in an offset, line or character field.
constexpr int cNoTextPosition = -1;

class TTextPosition {
 public:
  // The empty position (all -1).
  constexpr TTextPosition() noexcept = default;
  // Offset first.
  constexpr TTextPosition(int AOffset, int ALine, int ACharacter) noexcept
      : FLine(ALine), FCharacter(ACharacter), FOffset(AOffset) {}
  static constexpr TTextPosition Create(int AOffset, int ALine, int ACharacter) noexcept {
    return TTextPosition(AOffset, ALine, ACharacter);
  }

  // Offset, line and character all -1.
  static constexpr TTextPosition Empty() noexcept { return TTextPosition(); }
  // All 0.
  static constexpr TTextPosition Zero() noexcept { return TTextPosition(0, 0, 0); }
  // The earlier / later of two positions by line, then character; on a tie First answers
  // position1 and Last position2.
  static TTextPosition First(const TTextPosition& position1, const TTextPosition& position2) noexcept;
  static TTextPosition Last(const TTextPosition& position1, const TTextPosition& position2) noexcept;

  constexpr int GetCharacter() const noexcept { return FCharacter; }
  constexpr int GetLine() const noexcept { return FLine; }
  // The line is -1.
  constexpr bool GetIsEmpty() const noexcept { return FLine == cNoTextPosition; }
  constexpr int GetOffset() const noexcept { return FOffset; }
  constexpr TTextPosition Clone() const noexcept { return *this; }
  // By line, then character (the offset is not consulted): 0 equal, 1 when other lies after
  // this position, -1 otherwise.
  int CompareTo(const TTextPosition& other) const noexcept;
  // Same line and character (the offset is not consulted).
  bool IsEqualTo(const TTextPosition& other) const noexcept;
  // "( Char :c, Line:l, Offset:o) "
  String ToString() const;

  // All three numbers equal (IsEqualTo compares line and character only).
  friend constexpr bool operator==(const TTextPosition&, const TTextPosition&) noexcept = default;

 private:
  int FLine = cNoTextPosition;
  int FCharacter = cNoTextPosition;
  int FOffset = cNoTextPosition;
};

// Two points of a text. Normalised means start before end, by line and then character.
class TTextPositionRange {
 public:
  // Both ends empty.
  constexpr TTextPositionRange() noexcept = default;
  // A zero-length range at AStartPosition.
  constexpr explicit TTextPositionRange(const TTextPosition& AStartPosition) noexcept
      : FStartPosition(AStartPosition), FEndPosition(AStartPosition) {}
  constexpr TTextPositionRange(const TTextPosition& AStartPosition, const TTextPosition& AEndPosition) noexcept
      : FStartPosition(AStartPosition), FEndPosition(AEndPosition) {}
  constexpr TTextPositionRange(int AStartOffset, int AStartLine, int AStartChar, int AEndOffset, int AEndLine,
                               int AEndChar) noexcept
      : FStartPosition(AStartOffset, AStartLine, AStartChar), FEndPosition(AEndOffset, AEndLine, AEndChar) {}

  static constexpr TTextPositionRange Create(const TTextPosition& AStartPosition,
                                             const TTextPosition& AEndPosition) noexcept {
    return TTextPositionRange(AStartPosition, AEndPosition);
  }
  static constexpr TTextPositionRange Create(int AStartOffset, int AStartLine, int AStartChar, int AEndOffset,
                                             int AEndLine, int AEndChar) noexcept {
    return TTextPositionRange(AStartOffset, AStartLine, AStartChar, AEndOffset, AEndLine, AEndChar);
  }
  // From the start of range1's normalised copy to the end of range2's; callers pass the
  // earlier range first.
  static TTextPositionRange Union(const TTextPositionRange& range1, const TTextPositionRange& range2) noexcept;

  const TTextPosition& GetEndPosition() const noexcept { return FEndPosition; }
  void SetEndPosition(const TTextPosition& p) noexcept {
    FEndPosition = p;
    FIsNormalised = false;
  }
  // Raises "Not Implemented".
  TTextPosition GetFirstPosition() const;
  // Both ends are empty positions.
  bool GetIsEmpty() const noexcept { return FStartPosition.GetIsEmpty() && FEndPosition.GetIsEmpty(); }
  bool GetIsNormalised() const noexcept { return FIsNormalised; }
  // Both ends have the same line and character.
  bool GetIsZeroLength() const noexcept { return FStartPosition.IsEqualTo(FEndPosition); }
  // Raises "Not Implemented".
  TTextPosition GetLastPosition() const;
  // Absolute difference of the two line numbers.
  int GetLines() const noexcept;
  const TTextPosition& GetStartPosition() const noexcept { return FStartPosition; }
  void SetStartPosition(const TTextPosition& p) noexcept {
    FStartPosition = p;
    FIsNormalised = false;
  }
  // End offset minus start offset of the normalised copy.
  int GetLength() const noexcept;
  // A normalised copy; this range is unchanged.
  TTextPositionRange NormalisedTextPositionRange() const noexcept;
  // Raise "Not Implemented".
  bool BordersOn(const TTextPosition& position) const;
  bool BordersOn(const TTextPositionRange& range) const;
  // Both ends, not marked normalised.
  TTextPositionRange Clone() const noexcept { return TTextPositionRange(FStartPosition, FEndPosition); }
  // Raise "Not Implemented".
  bool Contains(const TTextPosition& position) const;
  bool Contains(const TTextPositionRange& range) const;
  // On the normalised copy: an open end (-1) contains only the start offset; otherwise
  // start <= offset <= end.
  bool Contains(int offset) const noexcept;
  // Raise "Not Implemented".
  bool EqualTo(const TTextPositionRange& range) const;
  bool IntersectsWith(const TTextPosition& position) const;
  bool IntersectsWith(const TTextPositionRange& range) const;
  // Swaps the ends when the end lies before the start; marks the range normalised.
  void Normalise() noexcept;
  // Raises "Not Implemented".
  bool OverlapsWith(const TTextPositionRange& range) const;
  // "[" + start + "," + end + ")".
  String ToString() const;

 private:
  // Whether the ends are out of order (end line before start line, or same line and end
  // character before start character); never when either end is empty.
  bool EndsReversed() const noexcept;

  TTextPosition FStartPosition;
  TTextPosition FEndPosition;
  bool FIsNormalised = false;
};

}  // namespace taskelo
