// Token kinds and keywords of the text project language (".qxp5" files): the lexer produces
// these kinds, and the writer asks the same keyword table whether a bare value would read back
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

// The keyword kind of text, ignoring case; tkText when it is no keyword, and also for
// "project" unless allowProject is set.
TDSLTokenKind GetKeyword(StringView text, bool allowProject);

}  // namespace taskelo
