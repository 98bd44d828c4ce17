// TVariableSenseLexer: cuts an expandable text into the tokens of the expression language.
// Punctuation characters that may start or end a reference are tokens of their own; every other
// run of characters is text. "!" is a token only where a token starts: inside a run of text it
// is ordinary text. At the end of the text every further Next gives another zero-length tkEOF.
#pragma once

#include <cstdint>

#include "core/foundation/dsl/lexing_base_lexer.h"
#include "core/base/type_info.h"

namespace taskelo {

TASKELO_SCOPED_ENUM(TTokenKind, std::uint8_t, tkText, tkSingleQuote, tkDoubleQuote, tkPercent, tkDollar,
                    tkOpenBracket, tkCloseBracket, tkOpenParenthesis, tkCloseParenthesis, tkDot, tkComma,
                    tkExclamation, tkEscape, tkWhiteSpace, tkLineEnd, tkEOF);
using TTokenKinds = TEnumSet<TTokenKind>;

class TVariableSenseLexer : public TBaseLexer<TTokenKind> {
 public:
  using TBaseLexer::TBaseLexer;  // from a text reader or from a text

  bool IsNewLineToken(TTokenKind kind) const override { return kind == TTokenKind::tkLineEnd; }
  TTokenKind GetEndTokenID() const override { return TTokenKind::tkEOF; }
  TToken<TTokenKind> Next() override;

 protected:
  // A run of text up to the next stop character.
  TToken<TTokenKind> TextProc();
  // A run of tabs and spaces; ch is the first, already read.
  TToken<TTokenKind> WhiteSpaceProc(char16_t ch);
  // CR, LF, or CR LF; ch is the first, already read.
  TToken<TTokenKind> CRLFProc(char16_t ch);
};

}  // namespace taskelo
