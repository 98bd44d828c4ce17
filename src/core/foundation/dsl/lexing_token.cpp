#include "core/foundation/dsl/lexing_token.h"

#include <memory>

#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/lexing_text_range.h"

namespace taskelo {

TTokenBase::TTokenBase(int AIndex, const ITextPositionRangePtr& ATextPositionRange, TTextOrigin AValue,
                       String ADisplayString)
    : FTokenIndex(AIndex),
      FString(AValue ? std::move(AValue) : std::make_shared<const String>()),
      FDisplayString(std::move(ADisplayString)),
      FTextPositionRange(ATextPositionRange ? ATextPositionRange
                                            : std::make_shared<TTextPositionRange>(TTextPosition::Empty())) {}

int TTokenBase::GetStartOffset() const { return FTextPositionRange->GetStartPosition()->GetOffset(); }

int TTokenBase::GetEndOffset() const { return FTextPositionRange->GetEndPosition()->GetOffset(); }

int TTokenBase::GetLength() const { return FTextPositionRange->GetLength(); }

String TTokenBase::GetText() const {
  const int start = GetStartOffset();
  const int length = GetLength();
  // A token made outside the text (no position, or past its end) has no characters.
  if (start < 1 || length <= 0 || static_cast<std::size_t>(start) > FString->size()) return String();
  return FString->substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

int TTokenBase::GetLine() const { return FTextPositionRange->GetStartPosition()->GetLine(); }

int TTokenBase::GetCharacter() const { return FTextPositionRange->GetStartPosition()->GetCharacter(); }

ITextRangePtr TTokenBase::GetTextRange() const { return TTextRange::Create(GetStartOffset(), GetEndOffset()); }

String TTokenBase::ToDisplayString() const { return FDisplayString.empty() ? GetText() : FDisplayString; }

ITextPositionPtr TTokenBase::GetStartPosition() const { return FTextPositionRange->GetStartPosition(); }

ITextPositionPtr TTokenBase::GetEndPosition() const { return FTextPositionRange->GetEndPosition(); }

}  // namespace taskelo
