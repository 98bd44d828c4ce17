#include "core/foundation/dsl/parsing_base_parser.h"

#include <algorithm>

#include "core/base/format.h"

namespace taskelo {

String ParseErrorContext(const ILexerBase& lexer, const TTokenBase& prevToken, const TTokenBase& currentToken) {
  // A token of a huge value is quoted in part, as every message quotes a value.
  const String prevText = prevToken ? MessageValue(prevToken.GetText()) : String();
  const String currentText = currentToken ? MessageValue(currentToken.GetText()) : String();
  // Integer division truncates toward zero, so long tokens leave no room (d <= 0).
  const int d = (50 - static_cast<int>(prevText.size()) - static_cast<int>(currentText.size())) / 2;
  String before;
  String after;
  if (d > 0) {
    if (prevToken) {
      const int p = prevToken.GetStartOffset();
      before = lexer.SubString(std::max(1, p - d), std::min(p - 1, d));
    }
    if (currentToken) after = lexer.SubString(std::max(1, currentToken.GetEndOffset()), d);
  }
  return u"[" + before + prevText + u"\u2038" + currentText + after + u"]";
}

String NestingLimitMessage(int maxDepth) {
  return Format(u"The text nests deeper than %d levels.", {maxDepth});
}

String InputLimitMessage(int length, int maxLength) {
  return Format(u"The text of %d characters is longer than the limit of %d characters.", {length, maxLength});
}

}  // namespace taskelo
