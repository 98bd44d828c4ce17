// TToken<K>: one token of a lexer run, K being the language's token-kind enumeration. A token
// knows its sequence number, its kind, its start and end positions and the text it was cut
// from; its own text is the run of characters from its start offset up to (not including) its
// end offset. The text is shared with the reader, so a token stays valid on its own.
//
// A token is a plain value: lexers return it by value and parsers copy it, so a lexer run makes
// no heap object per token. It keeps its two positions as plain numbers and builds position and
// range values only when asked. A default-made token is "no token" (false in a test).
#pragma once

#include <memory>

#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/lexing_text_range.h"

namespace taskelo {

// The content a reader reads. Shared, so that tokens made from it keep their text after the
// reader is gone or has been given other content.
using TTextOrigin = std::shared_ptr<const String>;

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
class TTokenBase {
 public:
  // No token.
  TTokenBase() noexcept = default;
  // A display text that is a literal is kept as its pointer (no copy per token).
  TTokenBase(int AIndex, const TTokenSpan& ASpan, TTextOrigin AValue, const char16_t* ADisplayLiteral)
      : FTokenIndex(AIndex),
        FSpan(ASpan),
        FString(AValue ? std::move(AValue) : EmptyOrigin()),
        FDisplayLiteral(ADisplayLiteral) {}
  TTokenBase(int AIndex, const TTokenSpan& ASpan, TTextOrigin AValue, String ADisplayString);

  // Whether this is a token (a default-made one is not).
  explicit operator bool() const noexcept { return FString != nullptr; }

  int GetStartOffset() const noexcept { return FSpan.StartOffset; }
  // The offset just after the token.
  int GetEndOffset() const noexcept { return FSpan.EndOffset; }
  int GetLength() const noexcept;
  // The characters of the token in the lexed text.
  String GetText() const { return String(TextView()); }
  // 1-based sequence number in its lexer run.
  int GetTokenIndex() const noexcept { return FTokenIndex; }
  int GetLine() const noexcept { return FSpan.StartLine; }
  int GetCharacter() const noexcept { return FSpan.StartChar; }
  TTextRange GetTextRange() const noexcept { return TTextRange(FSpan.StartOffset, FSpan.EndOffset); }
  TTextPositionRange GetTextPositionRange() const noexcept {
    return TTextPositionRange(FSpan.StartOffset, FSpan.StartLine, FSpan.StartChar, FSpan.EndOffset, FSpan.EndLine,
                              FSpan.EndChar);
  }
  // The token's text.
  String ToString() const { return GetText(); }
  // The fixed text the lexer gave the token, or its text when there is none.
  String ToDisplayString() const;
  TTextPosition GetStartPosition() const noexcept {
    return TTextPosition(FSpan.StartOffset, FSpan.StartLine, FSpan.StartChar);
  }
  TTextPosition GetEndPosition() const noexcept { return TTextPosition(FSpan.EndOffset, FSpan.EndLine, FSpan.EndChar); }

  // The token's characters without copying them (valid while the token or its text lives).
  StringView TextView() const noexcept;

 private:
  // A shared empty text, for a token made without one.
  static TTextOrigin EmptyOrigin();

  int FTokenIndex = 0;
  TTokenSpan FSpan;
  TTextOrigin FString;  // the whole lexed text; null only in "no token"
  const char16_t* FDisplayLiteral = nullptr;
  String FDisplayString;
};

template <typename K>
class TToken : public TTokenBase {
 public:
  // No token.
  TToken() noexcept = default;
  TToken(int AIndex, const TTokenSpan& ASpan, K ATokenKind, TTextOrigin AValue, const char16_t* ADisplayLiteral)
      : TTokenBase(AIndex, ASpan, std::move(AValue), ADisplayLiteral), FTokenKind(ATokenKind) {}
  TToken(int AIndex, const TTokenSpan& ASpan, K ATokenKind, TTextOrigin AValue, String ADisplayString)
      : TTokenBase(AIndex, ASpan, std::move(AValue), std::move(ADisplayString)), FTokenKind(ATokenKind) {}

  K GetTokenKind() const noexcept { return FTokenKind; }
  bool IsKind(K kind) const noexcept { return FTokenKind == kind; }

 private:
  K FTokenKind{};
};

}  // namespace taskelo
