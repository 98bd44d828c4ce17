#include "core/foundation/dsl/lexing_token.h"

#include <memory>

#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/lexing_text_range.h"

namespace taskelo {

namespace {

TTextOrigin OriginOrEmpty(TTextOrigin value) {
  return value ? std::move(value) : std::make_shared<const String>();
}

}  // namespace

TTokenBase::TTokenBase(int AIndex, const ITextPositionRangePtr& ATextPositionRange, TTextOrigin AValue,
                       String ADisplayString)
    : FTokenIndex(AIndex),
      FString(OriginOrEmpty(std::move(AValue))),
      FDisplayString(std::move(ADisplayString)),
      FTextPositionRange(ATextPositionRange ? ATextPositionRange
                                            : std::make_shared<TTextPositionRange>(TTextPosition::Empty())) {}

TTokenBase::TTokenBase(int AIndex, const TTokenSpan& ASpan, TTextOrigin AValue,
                       const char16_t* ADisplayLiteral) noexcept
    : FTokenIndex(AIndex), FString(std::move(AValue)), FSpan(ASpan), FDisplayLiteral(ADisplayLiteral) {}

TTokenBase::TTokenBase(int AIndex, const TTokenSpan& ASpan, TTextOrigin AValue, String ADisplayString) noexcept
    : FTokenIndex(AIndex), FString(std::move(AValue)), FSpan(ASpan), FDisplayString(std::move(ADisplayString)) {}

void TTokenBase::Renew(int AIndex, const TTokenSpan& ASpan, const TTextOrigin& AValue,
                       const char16_t* ADisplayLiteral) {
  FTokenIndex = AIndex;
  if (FString != AValue) FString = AValue;
  FSpan = ASpan;
  FDisplayLiteral = ADisplayLiteral;
  FDisplayString.clear();
  FTextPositionRange = nullptr;
}

bool TTokenBase::EndsReversed() const noexcept {
  if (FSpan.StartLine == cNoTextPosition || FSpan.EndLine == cNoTextPosition) return false;
  if (FSpan.EndLine != FSpan.StartLine) return FSpan.EndLine < FSpan.StartLine;
  return FSpan.EndChar < FSpan.StartChar;
}

int TTokenBase::GetStartOffset() const {
  return FTextPositionRange ? FTextPositionRange->GetStartPosition()->GetOffset() : FSpan.StartOffset;
}

int TTokenBase::GetEndOffset() const {
  return FTextPositionRange ? FTextPositionRange->GetEndPosition()->GetOffset() : FSpan.EndOffset;
}

int TTokenBase::GetLength() const {
  if (FTextPositionRange) return FTextPositionRange->GetLength();
  return EndsReversed() ? FSpan.StartOffset - FSpan.EndOffset : FSpan.EndOffset - FSpan.StartOffset;
}

StringView TTokenBase::TextView() const noexcept {
  const int start = GetStartOffset();
  const int length = GetLength();
  // A token made outside the text (no position, or past its end) has no characters.
  if (!FString || start < 1 || length <= 0 || static_cast<std::size_t>(start) > FString->size()) return StringView();
  return StringView(*FString).substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

String TTokenBase::GetText() const { return String(TextView()); }

int TTokenBase::GetLine() const {
  return FTextPositionRange ? FTextPositionRange->GetStartPosition()->GetLine() : FSpan.StartLine;
}

int TTokenBase::GetCharacter() const {
  return FTextPositionRange ? FTextPositionRange->GetStartPosition()->GetCharacter() : FSpan.StartChar;
}

ITextPositionRangePtr TTokenBase::GetTextPositionRange() const {
  if (!FTextPositionRange)
    FTextPositionRange = TTextPositionRange::Create(FSpan.StartOffset, FSpan.StartLine, FSpan.StartChar,
                                                    FSpan.EndOffset, FSpan.EndLine, FSpan.EndChar);
  return FTextPositionRange;
}

ITextRangePtr TTokenBase::GetTextRange() const { return TTextRange::Create(GetStartOffset(), GetEndOffset()); }

String TTokenBase::ToDisplayString() const {
  if (FDisplayLiteral && *FDisplayLiteral) return String(FDisplayLiteral);
  return FDisplayString.empty() ? GetText() : FDisplayString;
}

ITextPositionPtr TTokenBase::GetStartPosition() const { return GetTextPositionRange()->GetStartPosition(); }

ITextPositionPtr TTokenBase::GetEndPosition() const { return GetTextPositionRange()->GetEndPosition(); }

}  // namespace taskelo
