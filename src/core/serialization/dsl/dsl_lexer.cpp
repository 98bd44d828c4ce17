#include "core/serialization/dsl/dsl_lexer.h"

namespace taskelo {

namespace {

constexpr char16_t cNul = u'\0';
constexpr char16_t cTab = u'\t';
constexpr char16_t cLF = u'\n';
constexpr char16_t cCR = u'\r';

using dsl_internal::EndsTextRun;

}  // namespace

TToken<TDSLTokenKind> TDSLLexer::Next() {
  // Scanned on the content itself: the reader is told only its new offset (and a counted line),
  // one call per token instead of one per character, for this is every token of a project.
  ITextReader& reader = *Reader();
  const String& content = *CurrentOrigin();
  const int length = static_cast<int>(content.size());
  const int start = reader.GetOffset();
  // The reader's Read: #0 outside the text, and then nothing is consumed.
  const char16_t ch = start >= 1 && start <= length ? content[static_cast<std::size_t>(start - 1)] : cNul;
  int end = start + 1;
  switch (ch) {
    case cNul:
      // Left unread: the end token is empty (its display text too), and every further call
      // answers the end again.
      return CreateTokenAt(start, TDSLTokenKind::tkEOF, false);
    case u' ':
    case cTab:
      while (end <= length && (content[static_cast<std::size_t>(end - 1)] == u' ' ||
                               content[static_cast<std::size_t>(end - 1)] == cTab))
        ++end;
      reader.SetOffset(end);
      return CreateTokenAt(end, TDSLTokenKind::tkWhiteSpace, false, u"White Space");
    case cCR:
    case cLF:
      if (ch == cCR) {
        reader.SetLine(reader.GetLine() + 1);  // the reader counts lines by carriage returns
        if (end <= length && content[static_cast<std::size_t>(end - 1)] == cLF) ++end;
      }
      reader.SetOffset(end);
      return CreateTokenAt(end, TDSLTokenKind::tkLineEnd, true, u"CRLF");
    case u'"':
      reader.SetOffset(end);
      if (!FReadingScript) return ReadQuotedText();
      return ReadText(content, start);
    case u'+':
      reader.SetOffset(end);
      return CreateTokenAt(end, TDSLTokenKind::tkPlus, false);
    case u'=':
      reader.SetOffset(end);
      return CreateTokenAt(end, TDSLTokenKind::tkEquals, false);
    case u'>':
      reader.SetOffset(end);
      return CreateTokenAt(end, TDSLTokenKind::tkGreaterThan, false);
    default:
      return ReadText(content, start);
  }
}

TToken<TDSLTokenKind> TDSLLexer::ReadQuotedText() {
  const ITextReaderPtr& reader = Reader();
  IncTokenStart();  // the opening quote is not part of the token
  // Scanned on the content itself, the reader's offset and line counter brought along only
  // where a line break needs them and at the end.
  const String& content = reader->GetContent();
  const int length = reader->GetLength();
  int position = reader->GetOffset();
  int carriageReturns = 0;
  int backslashes = 0;
  bool closed = false;
  while (position >= 1 && position <= length) {
    const char16_t ch = content[static_cast<std::size_t>(position - 1)];
    if (ch == u'"' && backslashes % 2 == 0) {
      closed = true;
      break;
    }
    ++position;
    backslashes = ch == u'\\' ? backslashes + 1 : 0;
    if (ch == cCR) ++carriageReturns;
    // Line breaks inside quotes belong to the text, but later tokens must still get their
    // right line numbers.
    if (ch == cLF || (ch == cCR && (position > length || content[static_cast<std::size_t>(position - 1)] != cLF))) {
      reader->SetOffset(position);
      IncLine();
    }
  }
  reader->SetOffset(position);
  if (carriageReturns != 0) reader->SetLine(reader->GetLine() + carriageReturns);
  TToken<TDSLTokenKind> token = CreateTokenAt(position, TDSLTokenKind::tkQuotedText, false);
  if (closed) {
    reader->SetOffset(position + 1);
    IncTokenStart();  // nor is the closing one
  }
  return token;
}

TToken<TDSLTokenKind> TDSLLexer::ReadText(const String& content, int start) {
  // A run holds no line break, so the reader's line counter has nothing to count; this is the
  // lexer's hottest loop.
  const int length = static_cast<int>(content.size());
  int end = start + 1;
  while (end <= length && !EndsTextRun(content[static_cast<std::size_t>(end - 1)])) ++end;
  Reader()->SetOffset(end);
  const TDSLTokenKind kind =
      GetKeyword(StringView(content).substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start)),
                 end <= 8);
  TToken<TDSLTokenKind> token = CreateTokenAt(end, kind, false);
  if (kind == TDSLTokenKind::tkBeginScript)
    FReadingScript = true;
  else if (kind == TDSLTokenKind::tkEndScript)
    FReadingScript = false;
  return token;
}

void TDSLLexer::ReadLine(int& offset, String& line) {
  const ITextReaderPtr& reader = Reader();
  offset = reader->GetOffset();
  line.clear();
  while (!reader->GetIsAtEnd()) {
    const char16_t ch = reader->Read();
    if (ch == cNul) {
      // The end of the text for this language: leave it for the next token.
      reader->SetOffset(reader->GetOffset() - 1);
      break;
    }
    if (ch == cCR || ch == cLF) {
      if (ch == cCR && reader->Peek() == cLF) reader->Read();
      break;
    }
    line += ch;
  }
  // The next token starts after what was read here. Lines are not counted: the base keeps the
  // column origin of a token's line only across line-end tokens, so a line counted here would
  // give the next token a broken range.
  for (int i = offset; i < reader->GetOffset(); ++i) IncTokenStart();
}

String TDSLLexer::ReadScript(int indent) {
  const ITextReaderPtr& reader = Reader();
  const std::size_t prefixLength = indent > 1 ? static_cast<std::size_t>(indent - 1) : 0;
  const String prefix(prefixLength, u' ');
  String result;
  bool first = true;
  while (!reader->GetIsAtEnd() && reader->Peek() != cNul) {
    int offset = 0;
    String line;
    Push();
    ReadLine(offset, line);
    if (line.compare(0, prefixLength, prefix) == 0) line.erase(0, prefixLength);
    const String trimmed = TrimLeft(line);
    if (trimmed.size() >= 9 && SameText(StringView(trimmed).substr(0, 9), u"endscript")) {
      // Read again as a token.
      Pop();
      break;
    }
    Drop();
    if (!first) result += u"\r\n";
    result += line;
    first = false;
  }
  return result;
}

void TDSLLexer::Push() {
  TBaseLexer::Push();
  FScriptStack.push_back(FReadingScript);
}

void TDSLLexer::Pop() {
  if (FScriptStack.empty()) return;
  TBaseLexer::Pop();
  FReadingScript = FScriptStack.back();
  FScriptStack.pop_back();
}

void TDSLLexer::Drop() {
  if (FScriptStack.empty()) return;
  TBaseLexer::Drop();
  FScriptStack.pop_back();
}

void TDSLLexer::Reset() {
  TBaseLexer::Reset();
  FReadingScript = false;
}

}  // namespace taskelo
