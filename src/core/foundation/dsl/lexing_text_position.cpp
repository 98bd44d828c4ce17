#include "core/foundation/dsl/lexing_text_position.h"

#include <cstdlib>
#include <memory>

#include "core/base/exceptions.h"

namespace taskelo {

namespace {

[[noreturn]] void RaiseNotImplemented() { throw Exception(u"Not Implemented"); }

ITextPositionPtr CloneOrEmpty(const ITextPositionPtr& p) { return p ? p->Clone() : TTextPosition::Empty(); }

// Compares by line, then character: <0 when a lies before b.
int Order(const ITextPosition& a, const ITextPosition& b) {
  if (a.GetLine() != b.GetLine()) return a.GetLine() < b.GetLine() ? -1 : 1;
  if (a.GetCharacter() != b.GetCharacter()) return a.GetCharacter() < b.GetCharacter() ? -1 : 1;
  return 0;
}

}  // namespace

// --- TTextPosition ---

ITextPositionPtr TTextPosition::Create(int AOffset, int ALine, int ACharacter) {
  return std::make_shared<TTextPosition>(AOffset, ALine, ACharacter);
}

ITextPositionPtr TTextPosition::Empty() { return Create(cNoTextPosition, cNoTextPosition, cNoTextPosition); }

ITextPositionPtr TTextPosition::Zero() { return Create(0, 0, 0); }

ITextPositionPtr TTextPosition::First(const ITextPositionPtr& position1, const ITextPositionPtr& position2) {
  if (!position1 || !position2) return position1 ? position1 : position2;
  return Order(*position2, *position1) < 0 ? position2 : position1;
}

ITextPositionPtr TTextPosition::Last(const ITextPositionPtr& position1, const ITextPositionPtr& position2) {
  if (!position1 || !position2) return position2 ? position2 : position1;
  return Order(*position1, *position2) > 0 ? position1 : position2;
}

ITextPositionPtr TTextPosition::Clone() const { return Create(FOffset, FLine, FCharacter); }

int TTextPosition::CompareTo(const ITextPosition& other) const {
  const int order = Order(*this, other);
  if (order == 0) return 0;
  return order < 0 ? 1 : -1;
}

bool TTextPosition::IsEqualTo(const ITextPosition& other) const { return Order(*this, other) == 0; }

String TTextPosition::ToString() const {
  return u"( Char :" + IntToStr(FCharacter) + u", Line:" + IntToStr(FLine) + u", Offset:" + IntToStr(FOffset) +
         u") ";
}

// --- TTextPositionRange ---

TTextPositionRange::TTextPositionRange(const ITextPositionPtr& AStartPosition)
    : FStartPosition(CloneOrEmpty(AStartPosition)), FEndPosition(CloneOrEmpty(AStartPosition)) {}

TTextPositionRange::TTextPositionRange(const ITextPositionPtr& AStartPosition, const ITextPositionPtr& AEndPosition)
    : FStartPosition(CloneOrEmpty(AStartPosition)), FEndPosition(CloneOrEmpty(AEndPosition)) {}

TTextPositionRange::TTextPositionRange(int AStartOffset, int AStartLine, int AStartChar, int AEndOffset, int AEndLine,
                                       int AEndChar)
    : FStartPosition(TTextPosition::Create(AStartOffset, AStartLine, AStartChar)),
      FEndPosition(TTextPosition::Create(AEndOffset, AEndLine, AEndChar)) {}

ITextPositionRangePtr TTextPositionRange::Create(const ITextPositionPtr& AStartPosition,
                                                 const ITextPositionPtr& AEndPosition) {
  return std::make_shared<TTextPositionRange>(AStartPosition, AEndPosition);
}

ITextPositionRangePtr TTextPositionRange::Create(int AStartOffset, int AStartLine, int AStartChar, int AEndOffset,
                                                 int AEndLine, int AEndChar) {
  return std::make_shared<TTextPositionRange>(AStartOffset, AStartLine, AStartChar, AEndOffset, AEndLine, AEndChar);
}

ITextPositionRangePtr TTextPositionRange::Union(const ITextPositionRange& range1, const ITextPositionRange& range2) {
  const auto first = range1.NormalisedTextPositionRange();
  const auto last = range2.NormalisedTextPositionRange();
  return Create(first->GetStartPosition(), last->GetEndPosition());
}

void TTextPositionRange::SetEndPosition(const ITextPositionPtr& p) {
  FEndPosition = CloneOrEmpty(p);
  FIsNormalised = false;
}

void TTextPositionRange::SetStartPosition(const ITextPositionPtr& p) {
  FStartPosition = CloneOrEmpty(p);
  FIsNormalised = false;
}

ITextPositionPtr TTextPositionRange::GetFirstPosition() const { RaiseNotImplemented(); }
ITextPositionPtr TTextPositionRange::GetLastPosition() const { RaiseNotImplemented(); }

bool TTextPositionRange::GetIsEmpty() const { return FStartPosition->GetIsEmpty() && FEndPosition->GetIsEmpty(); }

bool TTextPositionRange::GetIsZeroLength() const { return FStartPosition->IsEqualTo(*FEndPosition); }

int TTextPositionRange::GetLines() const { return std::abs(FEndPosition->GetLine() - FStartPosition->GetLine()); }

bool TTextPositionRange::EndsReversed() const {
  // An empty end (line -1) is "no end", not a point before the start: swapping it would make
  // the range reach from -1 to the start.
  if (FStartPosition->GetIsEmpty() || FEndPosition->GetIsEmpty()) return false;
  return Order(*FEndPosition, *FStartPosition) < 0;
}

int TTextPositionRange::GetLength() const {
  if (FIsNormalised || !EndsReversed()) return FEndPosition->GetOffset() - FStartPosition->GetOffset();
  return FStartPosition->GetOffset() - FEndPosition->GetOffset();
}

ITextPositionRangePtr TTextPositionRange::NormalisedTextPositionRange() const {
  auto copy = std::make_shared<TTextPositionRange>(FStartPosition, FEndPosition);
  copy->Normalise();
  return copy;
}

bool TTextPositionRange::BordersOn(const ITextPositionPtr&) const { RaiseNotImplemented(); }
bool TTextPositionRange::BordersOn(const ITextPositionRangePtr&) const { RaiseNotImplemented(); }

ITextPositionRangePtr TTextPositionRange::Clone() const {
  return std::make_shared<TTextPositionRange>(FStartPosition, FEndPosition);
}

bool TTextPositionRange::Contains(const ITextPositionPtr&) const { RaiseNotImplemented(); }
bool TTextPositionRange::Contains(const ITextPositionRangePtr&) const { RaiseNotImplemented(); }

bool TTextPositionRange::Contains(int offset) const {
  const bool swap = !FIsNormalised && EndsReversed();
  const int start = (swap ? FEndPosition : FStartPosition)->GetOffset();
  const int end = (swap ? FStartPosition : FEndPosition)->GetOffset();
  if (end == cNoTextPosition) return offset == start;
  return start <= offset && offset <= end;
}

bool TTextPositionRange::EqualTo(const ITextPositionRangePtr&) const { RaiseNotImplemented(); }
bool TTextPositionRange::IntersectsWith(const ITextPositionPtr&) const { RaiseNotImplemented(); }
bool TTextPositionRange::IntersectsWith(const ITextPositionRangePtr&) const { RaiseNotImplemented(); }

void TTextPositionRange::Normalise() {
  if (FIsNormalised) return;
  if (EndsReversed()) std::swap(FStartPosition, FEndPosition);
  FIsNormalised = true;
}

bool TTextPositionRange::OverlapsWith(const ITextPositionRangePtr&) const { RaiseNotImplemented(); }

String TTextPositionRange::ToString() const {
  return u"[" + FStartPosition->ToString() + u"," + FEndPosition->ToString() + u")";
}

}  // namespace taskelo
