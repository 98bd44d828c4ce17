#include "core/foundation/dsl/lexing_text_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/io/encoding.h"
#include "core/base/io/files.h"
#include "core/base/io/streams.h"

namespace taskelo {

namespace {

constexpr char16_t cNul = u'\0';
constexpr char16_t cCR = u'\r';
constexpr char16_t cLF = u'\n';

[[noreturn]] void RaiseReaderNotImplemented() { throw Exception(u"Not Implemented!"); }

// Text of plain ASCII (most project files): every decoding gives the same characters, so it is
// widened directly, eight bytes at a time, instead of being checked for UTF-8 and then decoded.
bool WidenIfASCII(const std::uint8_t* data, std::size_t size, String& out) {
  constexpr std::uint64_t cHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    high |= word;
  }
  for (; i < size; ++i) high |= data[i];
  if ((high & cHighBits) != 0) return false;
  out = String(data, data + size);  // each byte widened as it is copied, without zero-filling first
  return true;
}

String DecodeStream(TStream& stream) {
  // Checked before reading so that an oversized stream is refused without loading it; a
  // UTF-16 text of cMaxTextLength units is at most twice that many bytes plus its mark.
  constexpr std::int64_t maxBytes = 2 * static_cast<std::int64_t>(TTextReader::cMaxTextLength) + 3;
  const std::int64_t remaining = stream.Size() - stream.Position();
  if (remaining > maxBytes)
    throw EReadError(Format(u"Text stream of %d bytes is too large to read (limit %d bytes)", {remaining, maxBytes}));
  const auto decode = [](const std::uint8_t* data, std::size_t size) {
    std::size_t markLength = 0;
    const TEncoding* encoding = TEncoding::DetectBOM(data, size, markLength);
    String ascii;
    if ((!encoding || encoding == TEncoding::UTF8()) && WidenIfASCII(data + markLength, size - markLength, ascii))
      return ascii;
    // Without a mark, text that is valid UTF-8 is UTF-8 (what editors write today); anything
    // else stays in the ANSI code page, as older files were written.
    if (!encoding)
      encoding = TByteInfo::DetectUTF8Encoding(data, size) == TByteInfo::udUTF8 ? TEncoding::UTF8() : TEncoding::ANSI();
    return encoding->GetString(data + markLength, size - markLength);
  };
  // A memory stream is decoded where it lies, read to its end like any other.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    const std::int64_t position = std::clamp<std::int64_t>(memory->Position(), 0, memory->Size());
    memory->Seek(0, soEnd);
    return decode(memory->Memory() + position, static_cast<std::size_t>(memory->Size() - position));
  }
  // Read straight into room for the size the stream gave (not zero-filled: every byte is read
  // over), one byte more so that the end shows without growing; a stream that holds more than it
  // said is read on to its end.
  std::size_t capacity = static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0)) + 1;
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(2 * capacity);
      std::memcpy(larger.get(), bytes.get(), size);
      bytes = std::move(larger);
      capacity *= 2;
    }
    const std::int64_t n = stream.Read(bytes.get() + size, static_cast<std::int64_t>(capacity - size));
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  return decode(bytes.get(), size);
}

void CheckLength(std::size_t length) {
  if (length > static_cast<std::size_t>(TTextReader::cMaxTextLength))
    throw EArgumentOutOfRangeException(Format(u"Text of %d characters is too long for a text reader (limit %d characters)",
                                              {length, TTextReader::cMaxTextLength}));
}

}  // namespace

// TakeContent sets FString; a text it refuses leaves no reader behind.
TTextReader::TTextReader(String theString) {
  TakeContent(std::move(theString));
}

TTextReader::TTextReader(String theString, int lineIndex, int offset) : TTextReader(std::move(theString)) {
  FLine = lineIndex;
  FPosition = offset;
}

TTextReader::TTextReader(TStream& stream) {
  String text = DecodeStream(stream);
  if (text.size() > static_cast<std::size_t>(cMaxTextLength))
    throw EReadError(Format(u"Text of %d characters is too long to read (limit %d characters)",
                            {text.size(), cMaxTextLength}));
  TakeContent(std::move(text));
}

ITextReaderPtr TTextReader::Create(String theString) { return std::make_shared<TTextReader>(std::move(theString)); }

ITextReaderPtr TTextReader::Create(TStream& stream) { return std::make_shared<TTextReader>(stream); }

void TTextReader::SetContent(const String& text) {
  CheckLength(text.size());
  TakeContent(String(text));
}

void TTextReader::TakeContent(String&& text) {
  CheckLength(text.size());
  FLength = static_cast<int>(text.size());
  FString = std::make_shared<const String>(std::move(text));
  FPosition = FLength == 0 ? cNoTextPosition : 1;
  FLine = 1;
}

char16_t TTextReader::CharAt(int offset) const noexcept {
  if (offset < 1 || offset > FLength) return cNul;
  return (*FString)[static_cast<std::size_t>(offset - 1)];
}

String TTextReader::SubString(int index, int count) const {
  if (index < 1 || index > FLength || count <= 0) return String();
  return FString->substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

char16_t TTextReader::Peek() {
  const int position = FPosition;
  const int line = FLine;
  const char16_t ch = Read();
  FPosition = position;
  FLine = line;
  return ch;
}

char16_t TTextReader::Peek(int count) {
  if (count <= 0) return cNul;
  Push();
  char16_t ch = cNul;
  for (int i = 0; i < count; ++i) {
    ch = Read();
    if (ch == cNul && GetIsAtEnd()) break;  // nothing more to read; avoids spinning on a huge count
  }
  Pop();
  return ch;
}

char16_t TTextReader::PeekReverse(int count) const {
  if (FLength == 0) return cNul;
  const long long offset = static_cast<long long>(FPosition) - count - 1;
  if (offset < 1 || offset > FLength) return cNul;
  return CharAt(static_cast<int>(offset));
}

bool TTextReader::Pop() {
  if (FStack.empty()) return false;
  FPosition = FStack.back().Position;
  FLine = FStack.back().Line;
  FStack.pop_back();
  return true;
}

bool TTextReader::PopAll() {
  bool result = false;
  while (!FStack.empty()) result = Pop();
  return result;
}

void TTextReader::Drop() {
  if (!FStack.empty()) FStack.pop_back();
}

char16_t TTextReader::Current() const { return CharAt(FPosition); }

char16_t TTextReader::Read() {
  if (FLength == 0 || FPosition > FLength || FPosition < 1) return cNul;
  const char16_t ch = CharAt(FPosition);
  ++FPosition;
  // Lines follow carriage returns, so that CR LF counts once and ReadReverse can undo it by LF.
  if (ch == cCR) ++FLine;
  return ch;
}

char16_t TTextReader::ReadReverse() {
  if (FLength == 0 || FPosition < 1) return cNul;
  const char16_t ch = CharAt(FPosition);  // #0 at the end position
  --FPosition;
  if (ch == cLF) --FLine;
  return ch;
}

void TTextReader::ReadReverseTo(char16_t) { RaiseReaderNotImplemented(); }
void TTextReader::ReadReverseTo(char16_t, String&) { RaiseReaderNotImplemented(); }

bool TTextReader::ReadTo(char16_t ch) {
  char16_t last;
  do {
    last = Read();
  } while (last != ch && last != cNul);
  return last == ch;
}

void TTextReader::ReadTo(char16_t, String&) { RaiseReaderNotImplemented(); }

}  // namespace taskelo
