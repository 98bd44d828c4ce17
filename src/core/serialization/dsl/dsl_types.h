// Token kinds and keywords of the text project language (".qxp5" files): the lexer produces
// these kinds, and the writer asks the same keyword test whether a bare value would read back
// as a keyword.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

// Ordinals are fixed; tkDoubleQuote and tkUnknown are never produced.
enum class TDSLTokenKind : std::uint8_t {
  tkProject,      // "project" as the very first characters of the text
  tkDoubleQuote,
  tkEquals,       // "=" at the start of a token
  tkText,         // any other run up to white space or a line end
  tkQuotedText,   // the text between double quotes, escapes still in it
  tkBegin,
  tkBeginScript,
  tkEnd,
  tkEndScript,
  tkWhiteSpace,   // spaces and tabs
  tkLineEnd,      // CR LF, lone CR or lone LF
  tkGreaterThan,  // ">" at the start of a token
  tkPlus,         // "+" at the start of a token
  tkEOF,          // end of text or a NUL character
  tkUnknown
};

namespace dsl_internal {

// Whether text is word (lower-case ASCII letters), ignoring ASCII case: or-ing in the case bit
// maps exactly a word's letter and its capital onto the letter.
inline bool IsWord(StringView text, StringView word) noexcept {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<char16_t>(text[i] | 0x20) != word[i]) return false;
  return true;
}

// What ends a run of text: a blank, a line break or a NUL (the lexer and the parser's fast
// scanner cut words alike).
inline bool EndsTextRun(char16_t c) noexcept {
  return c <= u' ' && (c == u' ' || c == u'\r' || c == u'\n' || c == u'\t' || c == u'\0');
}

}  // namespace dsl_internal

// The keyword kind of text, ignoring case; tkText when it is no keyword, and also for
// "project" unless allowProject is set. Inline: the scanners ask it for many words.
inline TDSLTokenKind GetKeyword(StringView text, bool allowProject) noexcept {
  using dsl_internal::IsWord;
  // Each keyword has a length of its own.
  switch (text.size()) {
    case 3: return IsWord(text, u"end") ? TDSLTokenKind::tkEnd : TDSLTokenKind::tkText;
    case 5: return IsWord(text, u"begin") ? TDSLTokenKind::tkBegin : TDSLTokenKind::tkText;
    case 7: return allowProject && IsWord(text, u"project") ? TDSLTokenKind::tkProject : TDSLTokenKind::tkText;
    case 9: return IsWord(text, u"endscript") ? TDSLTokenKind::tkEndScript : TDSLTokenKind::tkText;
    case 11: return IsWord(text, u"beginscript") ? TDSLTokenKind::tkBeginScript : TDSLTokenKind::tkText;
    default: return TDSLTokenKind::tkText;
  }
}

}  // namespace taskelo
