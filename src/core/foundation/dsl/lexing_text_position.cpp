/*
 * Orders text positions and derives the length, containment and normal form of ranges built from
 * two of them. Order decides by line and character, and the comparisons and EndsReversed rest on
 * it; offsets are used only for measuring, once the order of the ends is known. Ranges may be
 * stored reversed, so the measuring methods swap the ends in local terms and leave the object
 * unchanged, while Normalise swaps them in place.
 */
#include "core/foundation/dsl/lexing_text_position.h"

#include <cstdlib>
#include <utility>

#include "core/base/exceptions.h"

namespace taskelo {

namespace {

// Being noreturn, it lets the value-returning methods below consist of this call alone.
[[noreturn]] void RaiseNotImplemented() { throw Exception(u"Not Implemented"); }

// Compares by line, then character: <0 when a lies before b.
int Order(const TTextPosition& a, const TTextPosition& b) noexcept {
  if (a.GetLine() != b.GetLine()) return a.GetLine() < b.GetLine() ? -1 : 1;
  if (a.GetCharacter() != b.GetCharacter()) return a.GetCharacter() < b.GetCharacter() ? -1 : 1;
  return 0;
}

}  // namespace

// --- TTextPosition ---

TTextPosition TTextPosition::First(const TTextPosition& position1, const TTextPosition& position2) noexcept {
  return Order(position2, position1) < 0 ? position2 : position1;
}

TTextPosition TTextPosition::Last(const TTextPosition& position1, const TTextPosition& position2) noexcept {
  return Order(position1, position2) > 0 ? position1 : position2;
}

int TTextPosition::CompareTo(const TTextPosition& other) const noexcept {
  const int order = Order(*this, other);
  if (order == 0) return 0;
  return order < 0 ? 1 : -1;
}

bool TTextPosition::IsEqualTo(const TTextPosition& other) const noexcept { return Order(*this, other) == 0; }

String TTextPosition::ToString() const {
  return u"( Char :" + IntToStr(FCharacter) + u", Line:" + IntToStr(FLine) + u", Offset:" + IntToStr(FOffset) +
         u") ";
}

// --- TTextPositionRange ---

TTextPositionRange TTextPositionRange::Union(const TTextPositionRange& range1,
                                             const TTextPositionRange& range2) noexcept {
  // Each range is put in order separately, but the two are not compared with each other, and the
  // result is not marked normalised.
  return TTextPositionRange(range1.NormalisedTextPositionRange().GetStartPosition(),
                            range2.NormalisedTextPositionRange().GetEndPosition());
}

TTextPosition TTextPositionRange::GetFirstPosition() const { RaiseNotImplemented(); }
TTextPosition TTextPositionRange::GetLastPosition() const { RaiseNotImplemented(); }

int TTextPositionRange::GetLines() const noexcept {
  return std::abs(FEndPosition.GetLine() - FStartPosition.GetLine());
}

bool TTextPositionRange::EndsReversed() const noexcept {
  // An empty end (line -1) is "no end", not a point before the start: swapping it would make
  // the range reach from -1 to the start.
  if (FStartPosition.GetIsEmpty() || FEndPosition.GetIsEmpty()) return false;
  return Order(FEndPosition, FStartPosition) < 0;
}

int TTextPositionRange::GetLength() const noexcept {
  if (FIsNormalised || !EndsReversed()) return FEndPosition.GetOffset() - FStartPosition.GetOffset();
  return FStartPosition.GetOffset() - FEndPosition.GetOffset();
}

TTextPositionRange TTextPositionRange::NormalisedTextPositionRange() const noexcept {
  // Built from the two ends rather than copied whole, so the flag starts false and Normalise does
  // its check.
  TTextPositionRange copy(FStartPosition, FEndPosition);
  copy.Normalise();
  return copy;
}

bool TTextPositionRange::BordersOn(const TTextPosition&) const { RaiseNotImplemented(); }
bool TTextPositionRange::BordersOn(const TTextPositionRange&) const { RaiseNotImplemented(); }

bool TTextPositionRange::Contains(const TTextPosition&) const { RaiseNotImplemented(); }
bool TTextPositionRange::Contains(const TTextPositionRange&) const { RaiseNotImplemented(); }

bool TTextPositionRange::Contains(int offset) const noexcept {
  const bool swap = !FIsNormalised && EndsReversed();
  const int start = (swap ? FEndPosition : FStartPosition).GetOffset();
  const int end = (swap ? FStartPosition : FEndPosition).GetOffset();
  // Without this case an open end of -1 would fail the test below for every real offset, even the
  // start itself.
  if (end == cNoTextPosition) return offset == start;
  // Both ends count: a range from 5 to 9 contains 9.
  return start <= offset && offset <= end;
}

bool TTextPositionRange::EqualTo(const TTextPositionRange&) const { RaiseNotImplemented(); }
bool TTextPositionRange::IntersectsWith(const TTextPosition&) const { RaiseNotImplemented(); }
bool TTextPositionRange::IntersectsWith(const TTextPositionRange&) const { RaiseNotImplemented(); }

void TTextPositionRange::Normalise() noexcept {
  // The flag can be relied on because both setters clear it.
  if (FIsNormalised) return;
  if (EndsReversed()) std::swap(FStartPosition, FEndPosition);
  FIsNormalised = true;
}

bool TTextPositionRange::OverlapsWith(const TTextPositionRange&) const { RaiseNotImplemented(); }

String TTextPositionRange::ToString() const {
  return u"[" + FStartPosition.ToString() + u"," + FEndPosition.ToString() + u")";
}

}  // namespace taskelo
