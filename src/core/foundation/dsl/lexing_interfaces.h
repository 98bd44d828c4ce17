// Interfaces of the lexing layer shared by both languages of the system (the expression
// language and the text project language): the character cursor, text positions and ranges,
// tokens and lexers.
//
// Conventions: text is UTF-16; an offset is the 1-based index of a UTF-16 code unit in the whole
// text; lines are 1-based; characters are columns counted by the lexer base. The value -1
// (cNoTextPosition) in any of these fields means that there is no position.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

// "No position" in an offset, line or character field.
constexpr int cNoTextPosition = -1;

class ITextPosition;
class ITextPositionRange;
class ITextRange;
class ITextReader;
using ITextPositionPtr = std::shared_ptr<ITextPosition>;
using ITextPositionRangePtr = std::shared_ptr<ITextPositionRange>;
using ITextRangePtr = std::shared_ptr<ITextRange>;
using ITextReaderPtr = std::shared_ptr<ITextReader>;

// The content a reader reads. Shared, so that tokens made from it keep their text after the
// reader is gone or has been given other content.
using TTextOrigin = std::shared_ptr<const String>;

// One point of a text: offset, line and character, fixed at construction.
class ITextPosition : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITextPosition)
  TASKELO_INTERFACE_GUID("{6AC99637-5391-4FBE-A65D-01576CF4EA8B}")
  virtual int GetCharacter() const = 0;
  virtual int GetLine() const = 0;
  // The line is -1.
  virtual bool GetIsEmpty() const = 0;
  virtual int GetOffset() const = 0;
  virtual ITextPositionPtr Clone() const = 0;
  // By line, then character (the offset is not consulted): 0 equal, 1 when other lies after
  // this position, -1 otherwise.
  virtual int CompareTo(const ITextPosition& other) const = 0;
  // Same line and character (the offset is not consulted).
  virtual bool IsEqualTo(const ITextPosition& other) const = 0;
  virtual String ToString() const = 0;
};

// Two points of a text. The range holds its own clones of the positions it is given.
// Normalised means start before end, by line and then character.
class ITextPositionRange : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITextPositionRange)
  TASKELO_INTERFACE_GUID("{2096D610-2019-4F4E-B42D-1759BE169A6F}")
  virtual ITextPositionPtr GetEndPosition() const = 0;
  virtual void SetEndPosition(const ITextPositionPtr& p) = 0;
  // Raises "Not Implemented".
  virtual ITextPositionPtr GetFirstPosition() const = 0;
  // Both ends are empty positions.
  virtual bool GetIsEmpty() const = 0;
  virtual bool GetIsNormalised() const = 0;
  // Both ends have the same line and character.
  virtual bool GetIsZeroLength() const = 0;
  // Raises "Not Implemented".
  virtual ITextPositionPtr GetLastPosition() const = 0;
  // Absolute difference of the two line numbers.
  virtual int GetLines() const = 0;
  virtual ITextPositionPtr GetStartPosition() const = 0;
  virtual void SetStartPosition(const ITextPositionPtr& p) = 0;
  // End offset minus start offset of the normalised copy.
  virtual int GetLength() const = 0;
  // A normalised clone; this range is unchanged.
  virtual ITextPositionRangePtr NormalisedTextPositionRange() const = 0;
  // Raise "Not Implemented".
  virtual bool BordersOn(const ITextPositionPtr& position) const = 0;
  virtual bool BordersOn(const ITextPositionRangePtr& range) const = 0;
  // Clones of both ends, not marked normalised.
  virtual ITextPositionRangePtr Clone() const = 0;
  // Raise "Not Implemented".
  virtual bool Contains(const ITextPositionPtr& position) const = 0;
  virtual bool Contains(const ITextPositionRangePtr& range) const = 0;
  // On the normalised copy: an open end (-1) contains only the start offset; otherwise
  // start <= offset <= end.
  virtual bool Contains(int offset) const = 0;
  // Raise "Not Implemented".
  virtual bool EqualTo(const ITextPositionRangePtr& range) const = 0;
  virtual bool IntersectsWith(const ITextPositionPtr& position) const = 0;
  virtual bool IntersectsWith(const ITextPositionRangePtr& range) const = 0;
  // Swaps the ends when the end lies before the start; marks the range normalised.
  virtual void Normalise() = 0;
  // Raises "Not Implemented".
  virtual bool OverlapsWith(const ITextPositionRangePtr& range) const = 0;
  // "[" + start + "," + end + ")".
  virtual String ToString() const = 0;
};

// Two offsets. An end offset of -1 means "open": the range has a start only. Queries work on a
// normalised view and never change the range; only Normalise does.
class ITextRange : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITextRange)
  TASKELO_INTERFACE_GUID("{14305503-0F0F-4252-86A4-4518728905F5}")
  // 0 for an open range; otherwise |end - start|.
  virtual int GetAbsoluteLength() const = 0;
  virtual int GetEndOffset() const = 0;
  virtual int GetStartOffset() const = 0;
  virtual bool GetIsNormalised() const = 0;
  virtual int GetFirstOffset() const = 0;
  virtual int GetLastOffset() const = 0;
  // 0 for an open range; otherwise end - start as stored (may be negative).
  virtual int GetLength() const = 0;
  virtual bool GetIsZeroLength() const = 0;
  // range's start is this end, or range's end is this start.
  virtual bool BordersOn(const ITextRange& range) const = 0;
  // offset is this start or this end.
  virtual bool BordersOn(int offset) const = 0;
  virtual ITextRangePtr Clone() const = 0;
  // By normalised start offsets: 0 equal, 1 when this start is smaller, -1 otherwise.
  virtual int CompareTo(const ITextRange& range) const = 0;
  // Normalised: an open range contains only its start; otherwise start <= offset <= end.
  virtual bool Contains(int offset) const = 0;
  // Same ends, in either order.
  virtual bool IsEqualTo(const ITextRange& range) const = 0;
  // The two normalised spans share at least one offset.
  virtual bool IntersectsWith(const ITextRange& range) const = 0;
  // Normalised: start <= offset <= end.
  virtual bool IntersectsWith(int offset) const = 0;
  // Swaps the ends when the end is smaller than the start; marks the range normalised.
  virtual void Normalise() = 0;
  virtual ITextRangePtr NormalisedTextRange() const = 0;
  // The same as IntersectsWith(range).
  virtual bool OverlapsWith(const ITextRange& range) const = 0;
  // "(" + start + "," + end + ")".
  virtual String ToString() const = 0;
};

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

// The kind-independent part of a token.
class ITokenBase : public virtual IInterface {
 public:
  virtual int GetStartOffset() const = 0;
  // The offset just after the token.
  virtual int GetEndOffset() const = 0;
  virtual int GetLength() const = 0;
  // The characters of the token in the lexed text.
  virtual String GetText() const = 0;
  // 1-based sequence number in its lexer run.
  virtual int GetTokenIndex() const = 0;
  virtual int GetLine() const = 0;
  virtual int GetCharacter() const = 0;
  virtual ITextRangePtr GetTextRange() const = 0;
  virtual ITextPositionRangePtr GetTextPositionRange() const = 0;
  // The token's text.
  virtual String ToString() const = 0;
  // The fixed text the lexer gave the token, or its text when there is none.
  virtual String ToDisplayString() const = 0;
  virtual ITextPositionPtr GetStartPosition() const = 0;
  virtual ITextPositionPtr GetEndPosition() const = 0;
};

template <typename K>
class IToken : public virtual ITokenBase {
 public:
  virtual K GetTokenKind() const = 0;
  virtual bool IsKind(K kind) const = 0;
};
template <typename K>
using ITokenPtr = std::shared_ptr<IToken<K>>;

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
  virtual ITextPositionPtr TextPosition() const = 0;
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
  virtual ITokenPtr<K> Next() = 0;
  // The token Next would give; lexer and reader are left as they were.
  virtual ITokenPtr<K> PeekNext() = 0;
  // The kind of PeekNext's token (K{} when there is none).
  virtual K PeekNextID() = 0;
  // The kind that marks the end of input.
  virtual K GetEndTokenID() const = 0;
};
template <typename K>
using ILexerPtr = std::shared_ptr<ILexer<K>>;

}  // namespace taskelo
