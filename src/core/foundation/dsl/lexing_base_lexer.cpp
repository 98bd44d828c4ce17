/*
 * Tracks token and line numbers beside the reader's cursor. Both constructors end in Reset, and
 * Push, Pop and Drop move the lexer's stack and the reader's together, so look-ahead restores
 * both.
 */
#include "core/foundation/dsl/lexing_base_lexer.h"

#include "core/foundation/dsl/lexing_text_reader.h"
#include "core/base/exceptions.h"

namespace taskelo {

TBaseLexerCore::TBaseLexerCore(ITextReaderPtr AReader) : FReader(std::move(AReader)) {
  if (!FReader) throw EArgumentNilException(u"A lexer needs a text reader");
  Reset();
}

TBaseLexerCore::TBaseLexerCore(const String& AText) : TBaseLexerCore(TTextReader::Create(AText)) {}

// Counts the characters already passed on the line: with the line starting at offset 11 and the
// reader at 14, it gives 3.
int TBaseLexerCore::GetCurrentChar() const { return FReader->GetOffset() - FState.CurrentLineStartOffset_1B; }

int TBaseLexerCore::GetOffset() const { return FReader->GetOffset(); }

bool TBaseLexerCore::IsAtEnd() const { return FReader->GetIsAtEnd(); }

bool TBaseLexerCore::IsAtStart() const { return FReader->GetIsAtStart(); }

TTextPosition TBaseLexerCore::TextPosition() const {
  return TTextPosition(FReader->GetOffset(), FState.CurrentLine, GetCurrentChar());
}

String TBaseLexerCore::SubString(int index, int count) const { return FReader->SubString(index, count); }

void TBaseLexerCore::Push() {
  FStack.push_back(FState);
  FReader->Push();
}

void TBaseLexerCore::Pop() {
  // With nothing saved, the reader's own stack is left alone too.
  if (FStack.empty()) return;
  FState = FStack.back();
  FStack.pop_back();
  FReader->Pop();
}

void TBaseLexerCore::Drop() {
  if (FStack.empty()) return;
  FStack.pop_back();
  FReader->Drop();
}

void TBaseLexerCore::Reset() {
  FReader->SetOffset(1);
  FState.TokenIndex = 1;
  FState.TokenStartOffset_1B = 1;
  FState.TokenEndOffset_1B = 0;
  FState.CurrentLine = 1;
  FState.CurrentLineStartOffset_1B = 1;
  FState.TokenLine = 1;
  FState.TokenLineStartOffest_1B = 1;
}

// Call it once the reader is past the line break, because its offset becomes the new line's start.
// TokenLine stays, so a multi-line token keeps its starting line.
void TBaseLexerCore::IncLine() {
  ++FState.CurrentLine;
  FState.CurrentLineStartOffset_1B = FReader->GetOffset();
}

}  // namespace taskelo
