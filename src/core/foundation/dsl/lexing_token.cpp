#include "core/foundation/dsl/lexing_token.h"

namespace taskelo {

namespace {

TTextOrigin OriginOrEmpty(TTextOrigin value) {
  return value ? std::move(value) : std::make_shared<const String>();
}

}  // namespace

TTextOrigin TTokenBase::EmptyOrigin() { return std::make_shared<const String>(); }

TTokenBase::TTokenBase(int AIndex, const TTokenSpan& ASpan, TTextOrigin AValue, String ADisplayString)
    : FTokenIndex(AIndex),
      FSpan(ASpan),
      FString(OriginOrEmpty(std::move(AValue))),
      FDisplayString(std::move(ADisplayString)) {}

int TTokenBase::GetLength() const noexcept {
  // The length of the token's position range: end minus start offset of its normalised copy.
  bool reversed = false;
  if (FSpan.StartLine != cNoTextPosition && FSpan.EndLine != cNoTextPosition)
    reversed = FSpan.EndLine != FSpan.StartLine ? FSpan.EndLine < FSpan.StartLine : FSpan.EndChar < FSpan.StartChar;
  return reversed ? FSpan.StartOffset - FSpan.EndOffset : FSpan.EndOffset - FSpan.StartOffset;
}

StringView TTokenBase::TextView() const noexcept {
  const int start = GetStartOffset();
  const int length = GetLength();
  // A token made outside the text (no position, or past its end) has no characters.
  if (!FString || start < 1 || length <= 0 || static_cast<std::size_t>(start) > FString->size()) return StringView();
  return StringView(*FString).substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

String TTokenBase::ToDisplayString() const {
  if (FDisplayLiteral && *FDisplayLiteral) return String(FDisplayLiteral);
  return FDisplayString.empty() ? GetText() : FDisplayString;
}

}  // namespace taskelo
