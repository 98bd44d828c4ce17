// TBaseLexer<K>: the lexer base of both languages, K being the language's token-kind
// enumeration. A language derives from it and supplies Next (scan one token, finishing with
// CreateToken), IsNewLineToken and GetEndTokenID; the base keeps token numbers, lines and
// columns, and a stack of whole lexer states (pushed together with the reader's cursor) for
// look-ahead.
//
// Lines and characters of tokens are the lexer's own: a line is counted by each token created
// as a line-end token, and a character is the 1-based column in that line. The reader's own line
// counter is separate and is not used here.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/foundation/dsl/lexing_interfaces.h"
#include "core/foundation/dsl/lexing_token.h"
#include "core/base/scope_exit.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// The kind-independent part of TBaseLexer<K>.
class TBaseLexerCore : public TInterfacedObject, public virtual ILexerBase {
 public:
  struct TLexerState {
    int TokenIndex;                 // number the next token gets
    int TokenEndOffset_1B;          // reader offset just after the last token
    int TokenStartOffset_1B;        // reader offset where the next token starts
    int TokenLine;                  // line where the next token starts
    int TokenLineStartOffest_1B;    // offset of the first character of that line
    int CurrentLine;                // line of the reader's position
    int CurrentLineStartOffset_1B;  // offset where that line starts
  };

  // Raises EArgumentNilException for a null reader.
  explicit TBaseLexerCore(ITextReaderPtr AReader);
  // Wraps the text in a new TTextReader.
  explicit TBaseLexerCore(const String& AText);

  int GetCurrentLine() const override { return FState.CurrentLine; }
  int GetCurrentChar() const override;
  int GetOffset() const override;
  bool IsAtEnd() const override;
  bool IsAtStart() const override;
  TTextPosition TextPosition() const override;
  String SubString(int index, int count) const override;
  void Push() override;
  void Pop() override;
  void Drop() override;
  void Reset() override;

  const ITextReaderPtr& Reader() const noexcept { return FReader; }
  const TLexerState& State() const noexcept { return FState; }
  // Number of saved lexer states.
  std::size_t StackDepth() const noexcept { return FStack.size(); }

 protected:
  // For the language's scanner: the next token starts one character later (an opening quote
  // that is not part of the token) ...
  void IncTokenStart() noexcept { ++FState.TokenStartOffset_1B; }
  // ... or a line ends inside a token without being a line-end token.
  void IncLine();

  // The ends of the token that ends at the reader's offset, advancing the state past it
  // (CreateToken of TBaseLexer<K> builds the token around them). A line-end token moves the
  // current line on and ends at character 1 of the next line.
  TTokenSpan TakeTokenSpan(bool isLineEnd, int& tokenIndex) noexcept {
    return TakeTokenSpanAt(FReader->GetOffset(), isLineEnd, tokenIndex);
  }
  // The same for a scanner that knows the reader's offset (it has just set it). Inline, so that
  // the numbers go straight into the token being made.
  TTokenSpan TakeTokenSpanAt(int offset, bool isLineEnd, int& tokenIndex) noexcept {
    // Every field is read before any is written: a wide read of fields just written one by one
    // stalls the processor, and this runs once per token.
    const int tokenStart = FState.TokenStartOffset_1B;
    const int tokenLine = FState.TokenLine;
    const int startChar = tokenStart - FState.TokenLineStartOffest_1B + 1;
    const int index = FState.TokenIndex;
    int currentLine = FState.CurrentLine;
    int lineStart = FState.CurrentLineStartOffset_1B;
    int endChar = offset - lineStart;
    if (isLineEnd) {
      ++currentLine;
      lineStart = offset;
      endChar = 1;
    }
    tokenIndex = index;
    FState.TokenIndex = index + 1;
    FState.TokenEndOffset_1B = offset;
    FState.TokenStartOffset_1B = offset;
    FState.CurrentLine = currentLine;
    FState.TokenLine = currentLine;
    FState.CurrentLineStartOffset_1B = lineStart;
    // A token that spanned lines (IncLine) moved the current line: the next token starts on it.
    FState.TokenLineStartOffest_1B = lineStart;
    return TTokenSpan{tokenStart, tokenLine, startChar, offset, currentLine, endChar};
  }
  // The reader's text, kept by the lexer so that a token shares it without asking the reader
  // for a new reference each time (taken again if the reader's content was replaced).
  const TTextOrigin& CurrentOrigin() {
    if (!FOrigin || FOrigin.get() != &FReader->GetContent()) FOrigin = FReader->GetOrigin();
    return FOrigin;
  }
  // The text CurrentOrigin gave last, without asking the reader again.
  const TTextOrigin& LastOrigin() { return FOrigin ? FOrigin : CurrentOrigin(); }

 private:
  std::vector<TLexerState> FStack;
  TLexerState FState{};
  ITextReaderPtr FReader;  // never null
  TTextOrigin FOrigin;     // see CurrentOrigin
};

template <typename K>
class TBaseLexer : public TBaseLexerCore, public virtual ILexer<K> {
 public:
  using TBaseLexerCore::TBaseLexerCore;

  // The token Next would give: Push, Next, then Pop even when Next raises. Its index is the one
  // the real Next will give.
  TToken<K> PeekNext() override {
    Push();
    const auto popOnExit = ScopeExit([this]() noexcept { Pop(); });
    return this->Next();
  }

  K PeekNextID() override {
    const TToken<K> token = PeekNext();
    return token ? token.GetTokenKind() : K{};
  }

  // Whether kind is the language's line-end token.
  virtual bool IsNewLineToken(K kind) const = 0;

 protected:

  // Makes the token that ends at the reader's offset. Called by Next after it has read the
  // token's characters; isLineEnd advances the lexer's line.
  TToken<K> CreateToken(K kind, bool isLineEnd, String displayString) {
    int index = 0;
    const TTokenSpan span = TakeTokenSpan(isLineEnd, index);
    return TToken<K>(index, span, kind, CurrentOrigin(), std::move(displayString));
  }
  // A literal display text (or none) is kept by pointer.
  TToken<K> CreateToken(K kind, bool isLineEnd, const char16_t* displayLiteral = nullptr) {
    int index = 0;
    const TTokenSpan span = TakeTokenSpan(isLineEnd, index);
    return TToken<K>(index, span, kind, CurrentOrigin(), displayLiteral);
  }
  // CreateToken for a scanner that reads the text CurrentOrigin gave it and has just set the
  // reader's offset to offset (the text is not asked of the reader again).
  TToken<K> CreateTokenAt(int offset, K kind, bool isLineEnd, const char16_t* displayLiteral = nullptr) {
    int index = 0;
    const TTokenSpan span = TakeTokenSpanAt(offset, isLineEnd, index);
    return TToken<K>(index, span, kind, LastOrigin(), displayLiteral);
  }
};

}  // namespace taskelo
