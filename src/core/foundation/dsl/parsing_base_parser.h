// TBaseParser<K,N,E>: the parser base of both languages (K token kinds, N node types, E error
// types). A language derives from it and supplies CreateLexer, DoParse (its grammar) and
// GetErrorString; the base runs a parse, keeps the current and previous token and a stack of
// saved tokens for back-tracking, and records errors.
//
// Errors are recorded, never raised. Each has the description "[Expression Error]: " + message +
// " " + a context window "[before prev‸current after]" of at most about 50 characters around the
// fault. An error that starts before the end of the previously recorded error is dropped, so that
// one fault does not produce a cascade.
//
// Limits: a parse refuses text longer than GetMaxInputLength (default cDefaultMaxInputLength
// UTF-16 units) without running the grammar, and the grammar brackets each recursive rule with a
// TNestingScope, which fails beyond GetMaxNestingDepth levels (default cDefaultMaxNestingDepth).
// Both record an error of the type GetLimitErrorType. A parser is not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/foundation/dsl/lexing_interfaces.h"
#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/lexing_text_range.h"
#include "core/foundation/dsl/lexing_text_reader.h"
#include "core/foundation/dsl/parsing_interfaces.h"
#include "core/foundation/dsl/parsing_parse_data.h"
#include "core/foundation/dsl/parsing_parse_error.h"
#include "core/base/exceptions.h"
#include "core/base/scope_exit.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// The prefix of every recorded description; the same in both languages.
inline constexpr char16_t cParseErrorPrefix[] = u"[Expression Error]: ";

// The context window of an error: up to d characters before the previous token, the previous
// token's text, the caret "‸", the current token's text and up to d characters after it, in
// square brackets, where d = (50 - both texts' lengths) / 2. Either token may be "no token".
String ParseErrorContext(const ILexerBase& lexer, const TTokenBase& prevToken, const TTokenBase& currentToken);
// The messages of the limit errors.
String NestingLimitMessage(int maxDepth);
String InputLimitMessage(int length, int maxLength);

template <typename K, typename N, typename E>
class TBaseParser : public TInterfacedObject, public virtual IParser<N, E> {
 public:
  using TTokenTestProc = std::function<bool(K)>;

  static constexpr int cDefaultMaxNestingDepth = 256;
  static constexpr int cDefaultMaxInputLength = 64 * 1024 * 1024;

  // Runs one parse: a new result and a new lexer (which starts at offset 1), DoParse, then the
  // result's text range from the reader's offset before the parse to its offset after. An
  // exception raised by DoParse propagates.
  IParseDataPtr<N, E> Parse(const ITextReaderPtr& reader) override {
    if (!reader) throw EArgumentNilException(u"Parse needs a text reader");
    auto result = std::make_shared<TParseResult<N, E>>();
    FParseData = result;
    const auto clearOnExit = ScopeExit([this]() noexcept { FParseData = nullptr; });
    // Tokens of an earlier parse would put foreign text into this parse's error context.
    FCurrentToken = TToken<K>();
    FPrevToken = TToken<K>();
    FStack.clear();
    FNestingDepth = 0;
    const int startOffset = reader->GetOffset();
    FLexer = CreateLexer(reader);
    if (!FLexer) throw EInvalidOperation(u"CreateLexer returned no lexer");
    if (reader->GetLength() > FMaxInputLength) {
      RecordError(GetLimitErrorType(), InputLimitMessage(reader->GetLength(), FMaxInputLength),
                  TTextPosition(1, 1, 1), FLexer->TextPosition());
    } else {
      DoParse(result);
    }
    result->SetTextRange(TTextRange(startOffset, reader->GetOffset()));
    return result;
  }
  IParseDataPtr<N, E> Parse(const ITextReaderPtr& reader, int line, int offset) override {
    if (!reader) throw EArgumentNilException(u"Parse needs a text reader");
    reader->SetOffset(offset);
    reader->SetLine(line);
    return Parse(reader);
  }
  IParseDataPtr<N, E> Parse(const String& text) override {
    return Parse(static_cast<ITextReaderPtr>(TTextReader::Create(text)));
  }

  int GetMaxNestingDepth() const noexcept { return FMaxNestingDepth; }
  void SetMaxNestingDepth(int value) noexcept { FMaxNestingDepth = value; }
  int GetMaxInputLength() const noexcept { return FMaxInputLength; }
  void SetMaxInputLength(int value) noexcept { FMaxInputLength = value; }

 protected:
  // One level of grammar recursion. Fails (after recording a limit error) beyond the maximum
  // depth; the rule then answers false, which ends the parse like any syntax error.
  //   TNestingScope nesting(*this);
  //   if (!nesting) return false;
  class TNestingScope {
   public:
    explicit TNestingScope(TBaseParser& parser) : FParser(parser), FEntered(parser.EnterNesting()) {}
    ~TNestingScope() { --FParser.FNestingDepth; }
    TNestingScope(const TNestingScope&) = delete;
    TNestingScope& operator=(const TNestingScope&) = delete;
    explicit operator bool() const noexcept { return FEntered; }

   private:
    TBaseParser& FParser;
    const bool FEntered;
  };

  // --- What the language supplies ---
  virtual ILexerPtr<K> CreateLexer(const ITextReaderPtr& reader) = 0;
  virtual void DoParse(const IParseDataPtr<N, E>& parseData) = 0;
  // The message of an error; tokenText is the display text of the token at fault.
  virtual String GetErrorString(E errorType, const String& tokenText, const String& data) = 0;
  // The type recorded for the limit errors; a language may pick a better fitting value.
  virtual E GetLimitErrorType() const { return E{}; }

  // --- Reporting ---
  // At the current token: from its start to the lexer's position, with its display text.
  virtual void ReportError(E errorType) { ReportError(errorType, String()); }
  virtual void ReportError(E errorType, const String& data) {
    if (!FLexer) return;
    const TTextPosition end = FLexer->TextPosition();
    const TTextPosition start = FCurrentToken ? FCurrentToken.GetStartPosition() : end;
    const String tokenText = FCurrentToken ? FCurrentToken.ToDisplayString() : String();
    ReportError(errorType, start, end, tokenText, data);
  }
  virtual void ReportError(E errorType, const TTextPosition& startPosition, const TTextPosition& endPosition,
                           const String& tokenText, const String& data) {
    if (!CanRecordAt(startPosition)) return;
    String message;
    try {
      message = GetErrorString(errorType, tokenText, data);
    } catch (const std::exception& e) {
      // Reporting never raises; a message that cannot be made is reported as its failure.
      message = ExceptionMessage(e);
    }
    RecordError(errorType, message, startPosition, endPosition);
  }

  // --- Moving through the tokens ---
  const TToken<K>& AdvanceToNext() {
    if (FCurrentToken) FPrevToken = std::move(FCurrentToken);
    FCurrentToken = FLexer->Next();
    return FCurrentToken;
  }
  // Consumes the current token when it is of kind.
  bool AdvanceToNextIf(K kind) {
    if (!FCurrentToken || !FCurrentToken.IsKind(kind)) return false;
    FPrevToken = std::move(FCurrentToken);
    FCurrentToken = FLexer->Next();
    return true;
  }
  // Moves on when test accepts the kind of the look-ahead token, which becomes current.
  bool AdvanceToNextIf(const TTokenTestProc& test) {
    if (!test) return false;
    const TToken<K> next = FLexer->PeekNext();
    if (!next || !test(next.GetTokenKind())) return false;
    FPrevToken = std::move(FCurrentToken);
    FCurrentToken = FLexer->Next();
    return true;
  }
  // Skips tokens until the look-ahead token is of kind (true, not consumed) or the lexer is at
  // its end (false). The previous token is not updated.
  bool AdvanceToNext(K kind) {
    while (!FLexer->IsAtEnd()) {
      const TToken<K> next = FLexer->PeekNext();
      if (next && next.IsKind(kind)) return true;
      FCurrentToken = FLexer->Next();
    }
    return false;
  }
  bool Expect(K kind) const { return FCurrentToken && FCurrentToken.IsKind(kind); }
  TToken<K> LookAheadToken() { return FLexer->PeekNext(); }
  K GetPrevTokenKind() const { return FPrevToken ? FPrevToken.GetTokenKind() : FLexer->GetEndTokenID(); }
  // Saves the current token ("no token" allowed) and the lexer state; Pop and Drop undo one Push.
  // The previous token is not saved.
  void Push() {
    FStack.push_back(FCurrentToken);
    FLexer->Push();
  }
  void Pop() {
    FLexer->Pop();
    if (!FStack.empty()) {
      FCurrentToken = FStack.back();
      FStack.pop_back();
    }
  }
  void Drop() {
    FLexer->Drop();
    if (!FStack.empty()) FStack.pop_back();
  }
  bool IsAtEnd() const { return FLexer->IsAtEnd(); }
  bool IsAtStart() const { return FLexer->IsAtStart(); }
  String TokenString(const TToken<K>& token) const {
    return token ? FLexer->SubString(token.GetStartOffset(), token.GetLength()) : String();
  }
  int GetNestingDepth() const noexcept { return FNestingDepth; }

  // Records an error whose description the language made whole, with a label and a context of
  // its own; dropped like any error that starts before the end of the previous one.
  void RecordDescribedError(E errorType, String description, const TTextPosition& startPosition,
                            const TTextPosition& endPosition) {
    if (!CanRecordAt(startPosition)) return;
    FParseData->GetErrors()->Add(
        std::make_shared<TParseError<E>>(std::move(description), startPosition, endPosition, errorType));
  }

  IParseDataPtr<N, E> FParseData;  // set only while Parse runs
  ILexerPtr<K> FLexer;
  TToken<K> FCurrentToken;
  TToken<K> FPrevToken;
  std::vector<TToken<K>> FStack;

 private:
  // An error is recorded only at or after the end of the previous one.
  bool CanRecordAt(const TTextPosition& startPosition) const {
    if (!FParseData) return false;
    const IParseErrorsPtr<E> errors = FParseData->GetErrors();
    const int count = errors->GetCount();
    if (count == 0) return true;
    return errors->GetItem(count - 1)->GetTextPositionRange().GetEndPosition().GetOffset() <= startPosition.GetOffset();
  }

  void RecordError(E errorType, const String& message, const TTextPosition& startPosition,
                   const TTextPosition& endPosition) {
    if (!CanRecordAt(startPosition)) return;
    String description = String(cParseErrorPrefix) + message + u" " +
                         ParseErrorContext(*FLexer, FPrevToken, FCurrentToken);
    FParseData->GetErrors()->Add(
        std::make_shared<TParseError<E>>(std::move(description), startPosition, endPosition, errorType));
  }

  bool EnterNesting() {
    ++FNestingDepth;
    if (FNestingDepth <= FMaxNestingDepth) return true;
    const TTextPosition end = FLexer->TextPosition();
    RecordError(GetLimitErrorType(), NestingLimitMessage(FMaxNestingDepth),
                FCurrentToken ? FCurrentToken.GetStartPosition() : end, end);
    return false;
  }

  int FNestingDepth = 0;
  int FMaxNestingDepth = cDefaultMaxNestingDepth;
  int FMaxInputLength = cDefaultMaxInputLength;
};

}  // namespace taskelo
