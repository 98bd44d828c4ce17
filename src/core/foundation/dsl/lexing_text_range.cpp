#include "core/foundation/dsl/lexing_text_range.h"

#include <algorithm>
#include <memory>

namespace taskelo {

ITextRangePtr TTextRange::Create(int startOffset, int endOffset) {
  return std::make_shared<TTextRange>(startOffset, endOffset);
}

ITextRangePtr TTextRange::CreateWithLength(int startOffset, int length) {
  return Create(startOffset, startOffset + length);
}

TTextRange::TSpan TTextRange::Normalised() const noexcept {
  if (FIsNormalised || FEndOffset == cNoTextPosition || FEndOffset >= FStartOffset) return {FStartOffset, FEndOffset};
  return {FEndOffset, FStartOffset};
}

TTextRange::TSpan TTextRange::NormalisedOf(const ITextRange& range) noexcept {
  const int start = range.GetStartOffset();
  const int end = range.GetEndOffset();
  if (range.GetIsNormalised() || end == cNoTextPosition || end >= start) return {start, end};
  return {end, start};
}

ITextRangePtr TTextRange::Union(const ITextRange& range1, const ITextRange& range2) {
  const TSpan a = NormalisedOf(range1);
  const TSpan b = NormalisedOf(range2);
  return Create(std::min(a.Start, b.Start), std::max(a.End, b.End));
}

int TTextRange::GetAbsoluteLength() const {
  if (FEndOffset == cNoTextPosition) return 0;
  const TSpan s = Normalised();
  return s.End - s.Start;
}

int TTextRange::GetFirstOffset() const { return std::min(FStartOffset, FEndOffset); }

int TTextRange::GetLastOffset() const { return std::max(FStartOffset, FEndOffset); }

int TTextRange::GetLength() const {
  if (FEndOffset == cNoTextPosition) return 0;
  return FEndOffset - FStartOffset;
}

bool TTextRange::BordersOn(const ITextRange& range) const {
  return range.GetStartOffset() == FEndOffset || range.GetEndOffset() == FStartOffset;
}

bool TTextRange::BordersOn(int offset) const { return offset == FStartOffset || offset == FEndOffset; }

ITextRangePtr TTextRange::Clone() const { return Create(FStartOffset, FEndOffset); }

int TTextRange::CompareTo(const ITextRange& range) const {
  const int mine = Normalised().Start;
  const int theirs = NormalisedOf(range).Start;
  if (mine == theirs) return 0;
  return mine < theirs ? 1 : -1;
}

bool TTextRange::Contains(int offset) const {
  const TSpan s = Normalised();
  if (s.End == cNoTextPosition) return offset == s.Start;
  return s.Start <= offset && offset <= s.End;
}

bool TTextRange::IsEqualTo(const ITextRange& range) const {
  const int start = range.GetStartOffset();
  const int end = range.GetEndOffset();
  return (start == FStartOffset && end == FEndOffset) || (start == FEndOffset && end == FStartOffset);
}

bool TTextRange::IntersectsWith(const ITextRange& range) const {
  TSpan a = Normalised();
  TSpan b = NormalisedOf(range);
  // An open range covers its start offset only.
  if (a.End == cNoTextPosition) a.End = a.Start;
  if (b.End == cNoTextPosition) b.End = b.Start;
  return a.Start <= b.End && b.Start <= a.End;
}

bool TTextRange::IntersectsWith(int offset) const {
  const TSpan s = Normalised();
  return s.Start <= offset && offset <= s.End;
}

void TTextRange::Normalise() {
  const TSpan s = Normalised();
  FStartOffset = s.Start;
  FEndOffset = s.End;
  FIsNormalised = true;
}

ITextRangePtr TTextRange::NormalisedTextRange() const {
  const TSpan s = Normalised();
  return Create(s.Start, s.End);
}

String TTextRange::ToString() const { return u"(" + IntToStr(FStartOffset) + u"," + IntToStr(FEndOffset) + u")"; }

}  // namespace taskelo
