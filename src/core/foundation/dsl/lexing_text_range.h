// TTextRange: a span of a text given by two 1-based offsets. An end offset of -1 means the range
// is open (it has a start only). Queries look at the range as if normalised (start not after
// end) without changing it; Normalise makes that permanent.
#pragma once

#include "core/foundation/dsl/lexing_interfaces.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TTextRange : public TInterfacedObject, public virtual ITextRange {
 public:
  // (-1, -1), not normalised.
  TTextRange() noexcept = default;
  // An open range at startOffset.
  explicit TTextRange(int startOffset) noexcept : FStartOffset(startOffset) {}
  // Marked normalised exactly when start < end.
  TTextRange(int startOffset, int endOffset) noexcept
      : FStartOffset(startOffset), FEndOffset(endOffset), FIsNormalised(startOffset < endOffset) {}

  static ITextRangePtr Create(int startOffset, int endOffset);
  // Create(startOffset, startOffset + length).
  static ITextRangePtr CreateWithLength(int startOffset, int length);
  static ITextRangePtr FromSpan(int startOffset, int length) { return CreateWithLength(startOffset, length); }
  // From the smaller normalised start to the larger normalised end of the two ranges.
  static ITextRangePtr Union(const ITextRange& range1, const ITextRange& range2);

  int GetAbsoluteLength() const override;
  int GetEndOffset() const override { return FEndOffset; }
  int GetStartOffset() const override { return FStartOffset; }
  bool GetIsNormalised() const override { return FIsNormalised; }
  int GetFirstOffset() const override;
  int GetLastOffset() const override;
  int GetLength() const override;
  bool GetIsZeroLength() const override { return GetAbsoluteLength() == 0; }
  bool BordersOn(const ITextRange& range) const override;
  bool BordersOn(int offset) const override;
  ITextRangePtr Clone() const override;
  int CompareTo(const ITextRange& range) const override;
  bool Contains(int offset) const override;
  bool IsEqualTo(const ITextRange& range) const override;
  bool IntersectsWith(const ITextRange& range) const override;
  bool IntersectsWith(int offset) const override;
  void Normalise() override;
  ITextRangePtr NormalisedTextRange() const override;
  bool OverlapsWith(const ITextRange& range) const override { return IntersectsWith(range); }
  String ToString() const override;

 private:
  struct TSpan {
    int Start;
    int End;
  };
  // The offsets as the queries see them: swapped when the end is smaller than the start, except
  // for an open range, whose -1 end is not an offset and stays where it is.
  TSpan Normalised() const noexcept;
  static TSpan NormalisedOf(const ITextRange& range) noexcept;

  int FStartOffset = cNoTextPosition;
  int FEndOffset = cNoTextPosition;
  bool FIsNormalised = false;
};

}  // namespace taskelo
