// Interfaces of the lexing layer shared by both languages of the system (the expression
// language and the text project language): the character cursor and the lexers. Text
// positions, ranges and tokens are plain values (lexing_text_position.h, lexing_text_range.h,
// lexing_token.h), made and copied without a heap object each.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/lexing_text_range.h"
#include "core/foundation/dsl/lexing_token.h"

namespace taskelo {

class ITextReader;
using ITextReaderPtr = std::shared_ptr<ITextReader>;

// A character cursor over UTF-16 text with a stack of saved cursor states. Reading past the
// end, or on empty content, yields #0 instead of failing; scanners treat #0 as end of input.
class ITextReader : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITextReader)
  TASKELO_INTERFACE_GUID("{DD16EBA8-3DE1-4708-B06C-2B27EA553D5C}")
  virtual bool GetHasStackEntries() const = 0;
  virtual bool GetIsAtEnd() const = 0;
  virtual bool GetIsAtStart() const = 0;
  virtual int GetLength() const = 0;
  // Offset of the next character to read; length + 1 at the end; -1 for empty content.
  virtual int GetOffset() const = 0;
  // The line is not recomputed.
  virtual void SetOffset(int value) = 0;
  virtual int GetLine() const = 0;
  virtual void SetLine(int value) = 0;
  virtual const String& GetContent() const = 0;
  // Offset 1 (-1 for empty text), line 1; the stack is kept.
  virtual void SetContent(const String& text) = 0;
  virtual TTextOrigin GetOrigin() const = 0;
  // Up to count characters from index, clipped at the end; empty when index is outside.
  virtual String SubString(int index, int count) const = 0;
  // The character Read would return; the cursor does not move.
  virtual char16_t Peek() = 0;
  // The count-th character ahead (#0 for count <= 0); the cursor does not move.
  virtual char16_t Peek(int count) = 0;
  // The character at offset - count - 1, #0 outside the text; the cursor does not move.
  virtual char16_t PeekReverse(int count) const = 0;
  // The character before the one most recently read.
  virtual char16_t PeekReverse() const = 0;
  virtual bool Pop() = 0;
  virtual bool PopAll() = 0;
  virtual void Push() = 0;
  virtual void Drop() = 0;
  virtual char16_t Current() const = 0;
  // The character at the cursor, then one forward; a CR counts a line.
  virtual char16_t Read() = 0;
  // The character at the cursor, then one back; an LF uncounts a line.
  virtual char16_t ReadReverse() = 0;
  // Raise "Not Implemented!".
  virtual void ReadReverseTo(char16_t ch) = 0;
  virtual void ReadReverseTo(char16_t ch, String& data) = 0;
  // Reads until the character just read is ch or #0; whether it is ch.
  virtual bool ReadTo(char16_t ch) = 0;
  // Raises "Not Implemented!".
  virtual void ReadTo(char16_t ch, String& data) = 0;
};

// The kind-independent part of a lexer: positions, look-ahead stack and the reader's text.
class ILexerBase : public virtual IInterface {
 public:
  virtual int GetCurrentLine() const = 0;
  // Reader offset minus the offset where the current line starts.
  virtual int GetCurrentChar() const = 0;
  virtual int GetOffset() const = 0;
  virtual bool IsAtEnd() const = 0;
  virtual bool IsAtStart() const = 0;
  // The reader offset, the current line and the current character.
  virtual TTextPosition TextPosition() const = 0;
  virtual String SubString(int index, int count) const = 0;
  // Save and restore the whole lexer state together with the reader's cursor.
  virtual void Push() = 0;
  virtual void Pop() = 0;
  virtual void Drop() = 0;
  // Back to offset 1, token 1, line 1; the state stack is kept.
  virtual void Reset() = 0;
};

template <typename K>
class ILexer : public virtual ILexerBase {
 public:
  // Scans one token.
  virtual TToken<K> Next() = 0;
  // The token Next would give; lexer and reader are left as they were.
  virtual TToken<K> PeekNext() = 0;
  // The kind of PeekNext's token (K{} when there is none).
  virtual K PeekNextID() = 0;
  // The kind that marks the end of input.
  virtual K GetEndTokenID() const = 0;
};
template <typename K>
using ILexerPtr = std::shared_ptr<ILexer<K>>;

}  // namespace taskelo
