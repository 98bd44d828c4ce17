// TTextReader: the one character cursor both languages of the system lex through. It reads
// UTF-16 text forward and backward, counts lines by carriage returns, and keeps a stack of
// saved (offset, line) pairs so that lexers can look ahead any number of characters and tokens.
//
// Offsets are 1-based; the offset is length + 1 at the end and -1 for empty content. A reader
// belongs to one parse and is not thread-safe.
#pragma once

#include <vector>

#include "core/foundation/dsl/lexing_interfaces.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TStream;

class TTextReader : public TInterfacedObject, public virtual ITextReader {
 public:
  // The longest text a reader takes: offsets are 32-bit and the end offset is length + 1.
  static constexpr int cMaxTextLength = 0x7FFFFFFE;

  struct TStackData {
    int Position;
    int Line;
  };

  // Raise EArgumentOutOfRangeException for text longer than cMaxTextLength.
  explicit TTextReader(String theString);
  TTextReader(String theString, int lineIndex, int offset);
  // Reads every byte from the stream's position to its end. The encoding comes from a
  // byte-order mark (UTF-8, UTF-16LE, UTF-16BE); without one, bytes that are valid UTF-8 are
  // UTF-8 and others are in the ANSI code page. Raises EReadError when the text would be longer than cMaxTextLength.
  explicit TTextReader(TStream& stream);

  static ITextReaderPtr Create(String theString);
  static ITextReaderPtr Create(TStream& stream);

  bool GetHasStackEntries() const override { return !FStack.empty(); }
  bool GetIsAtEnd() const override { return FLength < FPosition; }
  bool GetIsAtStart() const override { return FPosition < 2; }
  int GetLength() const override { return FLength; }
  int GetOffset() const override { return FPosition; }
  void SetOffset(int value) override { FPosition = value; }
  int GetLine() const override { return FLine; }
  void SetLine(int value) override { FLine = value; }
  const String& GetContent() const override { return *FString; }
  void SetContent(const String& text) override;
  TTextOrigin GetOrigin() const override { return FString; }
  String SubString(int index, int count) const override;
  char16_t Peek() override;
  char16_t Peek(int count) override;
  char16_t PeekReverse(int count) const override;
  char16_t PeekReverse() const override { return PeekReverse(1); }
  bool Pop() override;
  bool PopAll() override;
  void Push() override { FStack.push_back({FPosition, FLine}); }
  void Drop() override;
  char16_t Current() const override;
  char16_t Read() override;
  char16_t ReadReverse() override;
  void ReadReverseTo(char16_t ch) override;
  void ReadReverseTo(char16_t ch, String& data) override;
  bool ReadTo(char16_t ch) override;
  void ReadTo(char16_t ch, String& data) override;

 private:
  // SetContent without copying the text.
  void TakeContent(String&& text);
  // The character at a 1-based offset; #0 outside the text.
  char16_t CharAt(int offset) const noexcept;

  TTextOrigin FString;  // never null
  std::vector<TStackData> FStack;
  int FPosition = cNoTextPosition;
  int FLine = 1;
  int FLength = 0;
};

}  // namespace taskelo
