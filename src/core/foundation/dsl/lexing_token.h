// TToken<K>: one token of a lexer run, K being the language's token-kind enumeration. A token
// knows its sequence number, its kind, its start and end positions and the text it was cut
// from; its own text is the run of characters from its start offset up to (not including) its
// end offset. The text is shared with the reader, so a token stays valid on its own.
#pragma once

#include "core/foundation/dsl/lexing_interfaces.h"
#include "core/foundation/weak_reference.h"

namespace taskelo {

// The kind-independent part of every token.
class TTokenBase : public TInterfacedObject, public virtual ITokenBase {
 public:
  TTokenBase(int AIndex, const ITextPositionRangePtr& ATextPositionRange, TTextOrigin AValue, String ADisplayString);

  int GetStartOffset() const override;
  int GetEndOffset() const override;
  int GetLength() const override;
  String GetText() const override;
  int GetTokenIndex() const override { return FTokenIndex; }
  int GetLine() const override;
  int GetCharacter() const override;
  ITextRangePtr GetTextRange() const override;
  ITextPositionRangePtr GetTextPositionRange() const override { return FTextPositionRange; }
  String ToString() const override { return GetText(); }
  String ToDisplayString() const override;
  ITextPositionPtr GetStartPosition() const override;
  ITextPositionPtr GetEndPosition() const override;

 private:
  const int FTokenIndex;
  const TTextOrigin FString;  // the whole lexed text, never null
  const String FDisplayString;
  const ITextPositionRangePtr FTextPositionRange;  // never null
};

template <typename K>
class TToken : public TTokenBase, public virtual IToken<K> {
 public:
  TToken(int AIndex, const ITextPositionRangePtr& ATextPositionRange, K ATokenKind, TTextOrigin AValue,
         String ADisplayString)
      : TTokenBase(AIndex, ATextPositionRange, std::move(AValue), std::move(ADisplayString)), FTokenKind(ATokenKind) {}

  K GetTokenKind() const override { return FTokenKind; }
  bool IsKind(K kind) const override { return FTokenKind == kind; }

 private:
  const K FTokenKind;
};

}  // namespace taskelo
