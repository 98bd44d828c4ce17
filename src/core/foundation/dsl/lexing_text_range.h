// TTextRange: a span of a text given by two 1-based offsets, a plain value. An end offset of -1
// means the range is open (it has a start only). Queries look at the range as if normalised
// (start not after end) without changing it; Normalise makes that permanent.
#pragma once

#include "core/foundation/dsl/lexing_text_position.h"

namespace taskelo {

class TTextRange {
 public:
  // (-1, -1), not normalised.
  TTextRange() noexcept = default;
  // An open range at startOffset.
  explicit TTextRange(int startOffset) noexcept : FStartOffset(startOffset) {}
  // Marked normalised exactly when start < end.
  TTextRange(int startOffset, int endOffset) noexcept
      : FStartOffset(startOffset), FEndOffset(endOffset), FIsNormalised(startOffset < endOffset) {}

  static TTextRange Create(int startOffset, int endOffset) noexcept { return TTextRange(startOffset, endOffset); }
  // Create(startOffset, startOffset + length).
  static TTextRange CreateWithLength(int startOffset, int length) noexcept {
    return Create(startOffset, startOffset + length);
  }
  static TTextRange FromSpan(int startOffset, int length) { return CreateWithLength(startOffset, length); }
  // From the smaller normalised start to the larger normalised end of the two ranges.
  static TTextRange Union(const TTextRange& range1, const TTextRange& range2);

  int GetAbsoluteLength() const;
  int GetEndOffset() const { return FEndOffset; }
  int GetStartOffset() const { return FStartOffset; }
  bool GetIsNormalised() const { return FIsNormalised; }
  int GetFirstOffset() const;
  int GetLastOffset() const;
  int GetLength() const;
  bool GetIsZeroLength() const { return GetAbsoluteLength() == 0; }
  bool BordersOn(const TTextRange& range) const;
  bool BordersOn(int offset) const;
  TTextRange Clone() const noexcept { return TTextRange(FStartOffset, FEndOffset); }
  int CompareTo(const TTextRange& range) const;
  bool Contains(int offset) const;
  bool IsEqualTo(const TTextRange& range) const;
  bool IntersectsWith(const TTextRange& range) const;
  bool IntersectsWith(int offset) const;
  void Normalise();
  TTextRange NormalisedTextRange() const;
  bool OverlapsWith(const TTextRange& range) const { return IntersectsWith(range); }
  String ToString() const;

 private:
  struct TSpan {
    int Start;
    int End;
  };
  // The offsets as the queries see them: swapped when the end is smaller than the start, except
  // for an open range, whose -1 end is not an offset and stays where it is.
  TSpan Normalised() const noexcept;

  int FStartOffset = cNoTextPosition;
  int FEndOffset = cNoTextPosition;
  bool FIsNormalised = false;
};

}  // namespace taskelo
