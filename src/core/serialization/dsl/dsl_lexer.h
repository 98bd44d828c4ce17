// TDSLLexer: turns text of the project language into tokens for TDSLParser. It never fails:
// every character sequence yields tokens, and an unterminated quoted text runs to the end.
//
// Between a "beginscript" token and the next "endscript" token a double quote is an ordinary
// text character (FReadingScript); that flag is saved and restored with the lexer's state, so
// look-ahead never leaves it changed.
#pragma once

#include <vector>

#include "core/foundation/dsl/lexing_base_lexer.h"
#include "core/serialization/dsl/dsl_types.h"

namespace taskelo {

class IDSLLexer : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDSLLexer)
  TASKELO_INTERFACE_GUID("{5D2C9B87-1907-41E8-8A64-6ECD9CC1A449}")
  // Raw script lines up to (not including) the line that starts with "endscript", the first
  // indent - 1 spaces of each line removed, joined with CR LF.
  virtual String ReadScript(int indent) = 0;
};

class TDSLLexer : public TBaseLexer<TDSLTokenKind>, public virtual IDSLLexer {
 public:
  using TBaseLexer::TBaseLexer;

  bool IsNewLineToken(TDSLTokenKind kind) const override { return kind == TDSLTokenKind::tkLineEnd; }
  TDSLTokenKind GetEndTokenID() const override { return TDSLTokenKind::tkEOF; }
  TToken<TDSLTokenKind> Next() override;
  String ReadScript(int indent) override;
  // The reader's offset before the line, and the characters up to the line break (which is
  // consumed, CR LF as one).
  void ReadLine(int& offset, String& line);

  void Push() override;
  void Pop() override;
  void Drop() override;
  void Reset() override;

  bool ReadingScript() const noexcept { return FReadingScript; }

 private:
  TToken<TDSLTokenKind> ReadQuotedText();
  // The run of text that starts at offset start of content (the reader's text), up to a blank
  // or line break; a keyword gets its kind, and "beginscript" / "endscript" switch the script
  // state.
  TToken<TDSLTokenKind> ReadText(const String& content, int start);

  bool FReadingScript = false;
  std::vector<bool> FScriptStack;  // FReadingScript of each saved state
};

}  // namespace taskelo
