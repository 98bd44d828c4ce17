// Character readers over strings, byte streams and files, with line and column positions,
// look-ahead and one saved position. The character #0 stands for "no character": every
// reading operation yields it past the end of the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/interface.h"
#include "core/base/io/encoding.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TStream;

class IInputReader : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IInputReader)
  TASKELO_INTERFACE_GUID("{F4D64EB1-939C-42DE-9C1A-EFD70FF60102}")
  virtual int Position() const = 0;
  virtual int Line() const = 0;
  virtual int Column() const = 0;
  virtual char16_t Current() const = 0;
  virtual char16_t Previous() const = 0;
  virtual bool IsEOF() const = 0;
  virtual char16_t Read() = 0;
  virtual char16_t Skip(int Count) = 0;
  virtual char16_t PeekNext() = 0;
  virtual char16_t Peek(int Offset) = 0;
  virtual void SavePosition() = 0;
  virtual void RestorePosition() = 0;
  virtual void ClearSavedPosition() = 0;
};
using IInputReaderPtr = std::shared_ptr<IInputReader>;

class TStringInputReader : public TInterfacedObject, public virtual IInputReader {
 public:
  explicit TStringInputReader(const String& theString);
  // Reads the caller's text where it stands, without the copy: for a caller that keeps the
  // text unchanged for the reader's whole life (the facade's loads from a string).
  struct TBorrowed {};
  TStringInputReader(StringView text, TBorrowed);
  // The hot calls are final, so that the lexer calls them without virtual dispatch.
  int Position() const final { return FPosition; }
  int Line() const final { return FLine; }
  int Column() const final { return FColumn; }
  char16_t Current() const final { return FIsAtEnd ? char16_t(0) : FInput[static_cast<std::size_t>(FPosition - 1)]; }
  char16_t Previous() const override;
  bool IsEOF() const final { return FIsAtEnd; }
  char16_t Read() final {
    if (FIsAtEnd) return 0;
    const char16_t c = FInput[static_cast<std::size_t>(FPosition - 1)];
    ++FPosition;
    if (c == u'\n') {
      ++FLine;
      FColumn = 1;
    } else if (c != u'\r') {
      ++FColumn;
    }
    if (FPosition > FLength) FIsAtEnd = true;
    return c;
  }
  char16_t Skip(int Count) override;
  char16_t PeekNext() override { return Peek(1); }
  char16_t Peek(int Offset) final;
  // The unread text from the current character on, so that a scanner can take a run of
  // characters at once instead of one call per character.
  std::u16string_view Rest() const {
    return FIsAtEnd ? std::u16string_view() : FInput.substr(static_cast<std::size_t>(FPosition - 1));
  }
  // Moves past count characters of Rest(), none of them a line break.
  void AdvanceInLine(int count) {
    FPosition += count;
    FColumn += count;
    if (FPosition > FLength) FIsAtEnd = true;
  }
  void SavePosition() override;
  void RestorePosition() override;
  void ClearSavedPosition() override {
    FSavedPosition = -1;
    FHasSaved = false;
  }

 private:
  void Start();
  String FOwned;       // the copy of the text, unless it is borrowed
  StringView FInput;   // the text read
  int FLength;
  int FPosition;
  int FLine;
  int FColumn;
  bool FIsAtEnd;
  int FSavedPosition = -1;
  int FSavedLine = 0;
  int FSavedColumn = 0;
  bool FSavedIsAtEnd = false;
  bool FHasSaved = false;
};

// Decodes a byte stream block by block (UTF-8 unless a byte-order mark says otherwise).
// While a position is saved, the decoded characters after it stay buffered so that a restore
// delivers them again.
class TStreamInputReader : public TInterfacedObject, public virtual IInputReader {
 public:
  explicit TStreamInputReader(TStream* stream);
  ~TStreamInputReader() override;
  TStreamInputReader(const TStreamInputReader&) = delete;
  TStreamInputReader& operator=(const TStreamInputReader&) = delete;
  // The hot calls are final, so that the lexer calls them without virtual dispatch.
  int Position() const final { return FPosition; }
  int Line() const final { return FLine; }
  int Column() const final { return FColumn; }
  char16_t Current() const final { return FCurrentChar; }
  char16_t Previous() const override { return FPreviousChar; }
  bool IsEOF() const final { return FAtEnd; }
  char16_t Read() final {
    if (FAtEnd) return 0;
    const char16_t c = FCurrentChar;
    Advance();
    return c;
  }
  char16_t Skip(int Count) override;
  char16_t PeekNext() override { return Peek(1); }
  char16_t Peek(int Offset) final {
    // The usual look-ahead of one character already buffered, without a call.
    if (Offset == 1 && !FAtEnd && FStart < FBuffer.size()) return FBuffer[FStart];
    return PeekSlow(Offset);
  }
  // The current character and the decoded ones after it, as one view (empty when the buffer no
  // longer holds the current character); valid until the reader moves.
  std::u16string_view Rest() const {
    if (FAtEnd || FStart == 0) return std::u16string_view();
    return std::u16string_view(FBuffer).substr(FStart - 1);
  }
  // Moves past count characters of Rest() (none of them a line break), leaving at least one:
  // the new current character is the one after them, still buffered.
  void AdvanceInLine(int count) {
    FStart += static_cast<std::size_t>(count);
    FPreviousChar = FBuffer[FStart - 2];
    FCurrentChar = FBuffer[FStart - 1];
    FPosition += count;
    FColumn += FCurrentChar == u'\r' ? count - 1 : count;
  }
  void SavePosition() override;
  void RestorePosition() override;
  void ClearSavedPosition() override { FSavedPosition = -1; }

 protected:
  // ownsStream: the reader frees the stream (also when the constructor fails).
  TStreamInputReader(TStream* stream, bool ownsStream);
  TStream* FStream;
  std::unique_ptr<TStream> FOwnedStream;

 private:
  static constexpr std::size_t FBufferSize = 8192;
  bool FillBuffer();
  char16_t PeekSlow(int Offset);
  // Moves to the next character; the common case (buffered, no line break involved) inline.
  void Advance() {
    if (!FAtEnd && FStart < FBuffer.size() && FStart < FBufferSize) {
      const char16_t c = FBuffer[FStart];
      if (c != u'\r' && FCurrentChar != u'\n' && FCurrentChar != u'\r') {
        FPreviousChar = FCurrentChar;
        FCurrentChar = c;
        ++FStart;
        ++FPosition;
        ++FColumn;
        return;
      }
    }
    AdvanceSlow();
  }
  void AdvanceSlow();
  std::size_t Unread() const { return FBuffer.size() - FStart; }
  void TrimBuffer();

  bool FDetectBOM = true;
  const TEncoding* FEncoding;
  String FBuffer;          // decoded characters; FStart is the next unread one
  std::size_t FStart = 0;
  bool FNoDataInStream = false;
  int FPosition = -1;
  int FLine = -1;
  int FColumn = -1;
  char16_t FCurrentChar = 0;
  char16_t FPreviousChar = 0;
  bool FAtEnd = true;
  int FSavedPosition = -1;
  int FSavedLine = 0;
  int FSavedColumn = 0;
  char16_t FSavedCurrentChar = 0;
  char16_t FSavedPreviousChar = 0;
  bool FSavedAtEnd = false;
  std::size_t FSavedBufferStart = 0;
};

class TFileInputReader : public TStreamInputReader {
 public:
  explicit TFileInputReader(const String& filename);
};

class TInputReaderFactory {
 public:
  TInputReaderFactory() = delete;
  static IInputReaderPtr CreateFromString(const String& value);
  static IInputReaderPtr CreateFromStream(TStream& stream);
  static IInputReaderPtr CreateFromFile(const String& fileName);
};

}  // namespace taskelo
