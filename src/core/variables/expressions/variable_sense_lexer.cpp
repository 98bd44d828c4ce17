/*
 * Splits a text into tokens, one per call of Next. Next consumes one character, and that character
 * alone decides the kind: punctuation is finished at once, while blanks, line breaks and text go
 * on to a helper that peeks with Current and consumes with Read. No helper consumes the character
 * that stops it, so the following call starts there.
 */
#include "core/variables/expressions/variable_sense_lexer.h"

namespace taskelo {

namespace {

// The characters that end a run of text. "!" is not among them.
bool IsStopChar(char16_t c) {
  switch (c) {
    // The zero character has to be in this set: it marks the end of the text, and the loop in
    // TextProc has no other test that would stop it there.
    case u'\0': case u'\t': case u'\n': case u'\r': case u' ': case u'"': case u'$': case u'%': case u'\'':
    case u'(': case u')': case u',': case u'.': case u'[': case u'\\': case u']':
      return true;
    default:
      return false;
  }
}

}  // namespace

TToken<TTokenKind> TVariableSenseLexer::Next() {
  using K = TTokenKind;
  const char16_t ch = Reader()->Read();
  switch (ch) {
    case u'\0': return CreateToken(K::tkEOF, false, u"EOF");
    case u'\t': case u' ': return WhiteSpaceProc(ch);
    case u'\n': case u'\r': return CRLFProc(ch);
    case u'!': return CreateToken(K::tkExclamation, false);
    case u'"': return CreateToken(K::tkDoubleQuote, false);
    case u'$': return CreateToken(K::tkDollar, false);
    case u'%': return CreateToken(K::tkPercent, false);
    case u'\'': return CreateToken(K::tkSingleQuote, false);
    case u'(': return CreateToken(K::tkOpenParenthesis, false);
    case u')': return CreateToken(K::tkCloseParenthesis, false);
    case u',': return CreateToken(K::tkComma, false);
    case u'.': return CreateToken(K::tkDot, false);
    case u'[': return CreateToken(K::tkOpenBracket, false);
    case u'\\': return CreateToken(K::tkEscape, false);
    case u']': return CreateToken(K::tkCloseBracket, false);
    default: return TextProc();
  }
}

TToken<TTokenKind> TVariableSenseLexer::TextProc() {
  const ITextReaderPtr& reader = Reader();
  while (!IsStopChar(reader->Current())) reader->Read();
  return CreateToken(TTokenKind::tkText, false);
}

TToken<TTokenKind> TVariableSenseLexer::WhiteSpaceProc(char16_t) {
  const ITextReaderPtr& reader = Reader();
  while (reader->Current() == u' ' || reader->Current() == u'\t') reader->Read();
  return CreateToken(TTokenKind::tkWhiteSpace, false, u" ");
}

TToken<TTokenKind> TVariableSenseLexer::CRLFProc(char16_t ch) {
  // CR LF counts as one line end, whereas LF CR gives two, since only a CR looks at its follower.
  if (ch == u'\r' && Reader()->Current() == u'\n') Reader()->Read();
  return CreateToken(TTokenKind::tkLineEnd, true, u"CRLF");
}

}  // namespace taskelo
