// TToken<K>: one token of a lexer run, K being the language's token-kind enumeration. A token
// knows its sequence number, its kind, its start and end positions and the text it was cut
// from; its own text is the run of characters from its start offset up to (not including) its
// end offset. The text is shared with the reader, so a token stays valid on its own.
//
// A lexer makes a token for every few characters, so a token keeps its two positions as plain
// numbers and builds its position range (and the position objects) only when someone asks for
// them; from then on the range is the token's positions, as it was made with one.
#pragma once

#include "core/foundation/dsl/lexing_interfaces.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// Offset, line and character of both ends of a token.
struct TTokenSpan {
  int StartOffset = cNoTextPosition;
  int StartLine = cNoTextPosition;
  int StartChar = cNoTextPosition;
  int EndOffset = cNoTextPosition;
  int EndLine = cNoTextPosition;
  int EndChar = cNoTextPosition;
};

// The kind-independent part of every token.
class TTokenBase : public TInterfacedObject, public virtual ITokenBase {
 public:
  TTokenBase(int AIndex, const ITextPositionRangePtr& ATextPositionRange, TTextOrigin AValue, String ADisplayString);
  // A display text that is a literal is kept as its pointer (no copy per token).
  TTokenBase(int AIndex, const TTokenSpan& ASpan, TTextOrigin AValue, const char16_t* ADisplayLiteral) noexcept;
  TTokenBase(int AIndex, const TTokenSpan& ASpan, TTextOrigin AValue, String ADisplayString) noexcept;

  int GetStartOffset() const override;
  int GetEndOffset() const override;
  int GetLength() const override;
  String GetText() const override;
  int GetTokenIndex() const override { return FTokenIndex; }
  int GetLine() const override;
  int GetCharacter() const override;
  ITextRangePtr GetTextRange() const override;
  ITextPositionRangePtr GetTextPositionRange() const override;
  String ToString() const override { return GetText(); }
  String ToDisplayString() const override;
  ITextPositionPtr GetStartPosition() const override;
  ITextPositionPtr GetEndPosition() const override;

  // The token's characters without copying them (valid while the token lives).
  StringView TextView() const noexcept;

 protected:
  // Makes a token nobody else holds any more into a new one (the lexer reuses its tokens).
  void Renew(int AIndex, const TTokenSpan& ASpan, const TTextOrigin& AValue, const char16_t* ADisplayLiteral);

 private:
  // Whether the ends are out of order (by line, then character); never when either is empty.
  bool EndsReversed() const noexcept;

  int FTokenIndex;
  TTextOrigin FString;  // the whole lexed text, never null
  TTokenSpan FSpan;     // the positions while FTextPositionRange is not built
  const char16_t* FDisplayLiteral = nullptr;
  String FDisplayString;
  mutable ITextPositionRangePtr FTextPositionRange;  // built on first use
};

template <typename K>
class TToken : public TTokenBase, public virtual IToken<K> {
 public:
  TToken(int AIndex, const ITextPositionRangePtr& ATextPositionRange, K ATokenKind, TTextOrigin AValue,
         String ADisplayString)
      : TTokenBase(AIndex, ATextPositionRange, std::move(AValue), std::move(ADisplayString)), FTokenKind(ATokenKind) {}
  TToken(int AIndex, const TTokenSpan& ASpan, K ATokenKind, TTextOrigin AValue, const char16_t* ADisplayLiteral) noexcept
      : TTokenBase(AIndex, ASpan, std::move(AValue), ADisplayLiteral), FTokenKind(ATokenKind) {}
  TToken(int AIndex, const TTokenSpan& ASpan, K ATokenKind, TTextOrigin AValue, String ADisplayString) noexcept
      : TTokenBase(AIndex, ASpan, std::move(AValue), std::move(ADisplayString)), FTokenKind(ATokenKind) {}

  K GetTokenKind() const override { return FTokenKind; }
  bool IsKind(K kind) const override { return FTokenKind == kind; }

  void Renew(int AIndex, const TTokenSpan& ASpan, K ATokenKind, const TTextOrigin& AValue,
             const char16_t* ADisplayLiteral) {
    TTokenBase::Renew(AIndex, ASpan, AValue, ADisplayLiteral);
    FTokenKind = ATokenKind;
  }

 private:
  K FTokenKind;
};

}  // namespace taskelo
