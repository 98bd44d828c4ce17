/*
 * Compares, measures and combines spans of text held as two offsets that may be stored in either
 * order. Union, containment, intersection and absolute length first take an ordered copy from
 * Normalised, so the stored offsets stay as given. Only Normalise writes that order back.
 */
#include "core/foundation/dsl/lexing_text_range.h"

#include <algorithm>

namespace taskelo {

TTextRange::TSpan TTextRange::Normalised() const noexcept {
  // An end of -1 is smaller than a real start, so it needs its own test to avoid being swapped
  // into the start; (9, 4) becomes {4, 9}.
  if (FIsNormalised || FEndOffset == cNoTextPosition || FEndOffset >= FStartOffset) return {FStartOffset, FEndOffset};
  return {FEndOffset, FStartOffset};
}

TTextRange TTextRange::Union(const TTextRange& range1, const TTextRange& range2) {
  const TSpan a = range1.Normalised();
  const TSpan b = range2.Normalised();
  return Create(std::min(a.Start, b.Start), std::max(a.End, b.End));
}

int TTextRange::GetAbsoluteLength() const {
  // Without this, an open range at 7 would measure -1 - 7 = -8.
  if (FEndOffset == cNoTextPosition) return 0;
  const TSpan s = Normalised();
  return s.End - s.Start;
}

int TTextRange::GetFirstOffset() const { return std::min(FStartOffset, FEndOffset); }

int TTextRange::GetLastOffset() const { return std::max(FStartOffset, FEndOffset); }

int TTextRange::GetLength() const {
  if (FEndOffset == cNoTextPosition) return 0;
  // Signed, unlike GetAbsoluteLength: (9, 4) gives -5 here and 5 there.
  return FEndOffset - FStartOffset;
}

bool TTextRange::BordersOn(const TTextRange& range) const {
  return range.GetStartOffset() == FEndOffset || range.GetEndOffset() == FStartOffset;
}

bool TTextRange::BordersOn(int offset) const { return offset == FStartOffset || offset == FEndOffset; }

int TTextRange::CompareTo(const TTextRange& range) const {
  const int mine = Normalised().Start;
  const int theirs = range.Normalised().Start;
  if (mine == theirs) return 0;
  return mine < theirs ? 1 : -1;
}

bool TTextRange::Contains(int offset) const {
  const TSpan s = Normalised();
  if (s.End == cNoTextPosition) return offset == s.Start;
  // Both ends count, so (4, 9) contains 9 although its length is 5.
  return s.Start <= offset && offset <= s.End;
}

bool TTextRange::IsEqualTo(const TTextRange& range) const {
  const int start = range.GetStartOffset();
  const int end = range.GetEndOffset();
  return (start == FStartOffset && end == FEndOffset) || (start == FEndOffset && end == FStartOffset);
}

bool TTextRange::IntersectsWith(const TTextRange& range) const {
  TSpan a = Normalised();
  TSpan b = range.Normalised();
  // An open range covers its start offset only.
  if (a.End == cNoTextPosition) a.End = a.Start;
  if (b.End == cNoTextPosition) b.End = b.Start;
  // Closed intervals that merely touch also intersect: (2, 5) and (5, 8) share 5.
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

TTextRange TTextRange::NormalisedTextRange() const {
  const TSpan s = Normalised();
  // Create works the flag out again, so an empty or open copy is not marked normalised, whereas
  // Normalise always marks.
  return Create(s.Start, s.End);
}

String TTextRange::ToString() const { return u"(" + IntToStr(FStartOffset) + u"," + IntToStr(FEndOffset) + u")"; }

}  // namespace taskelo
