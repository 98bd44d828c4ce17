/*
 * Serves text one character at a time from a string or a byte stream, with lookahead, line and
 * column tracking and a single saved point to go back to. The string reader indexes its text
 * directly. The stream reader decodes blocks into FBuffer through FillBuffer, AdvanceSlow moves
 * the next character into FCurrentChar, and PeekSlow looks further ahead without consuming. A
 * pending save keeps consumed characters in FBuffer, because restoring rewinds the buffer index
 * and not the stream.
 */
#include "yaml/yaml_io.h"

#include <vector>

#include "core/base/exceptions.h"
#include "core/base/io/streams.h"

namespace taskelo {

// ---- string reader ----

TStringInputReader::TStringInputReader(const String& theString) : FOwned(theString), FInput(FOwned) { Start(); }

TStringInputReader::TStringInputReader(StringView text, TBorrowed) : FInput(text) { Start(); }

void TStringInputReader::Start() {
  FLength = static_cast<int>(FInput.size());
  if (FLength > 0) {
    FPosition = FLine = FColumn = 1;
    FIsAtEnd = false;
  } else {
    FPosition = FLine = FColumn = -1;
    FIsAtEnd = true;
  }
}

// FPosition is 1-based, so the current character sits at FPosition - 1 and the one before it at
// FPosition - 2. At position 3 this returns index 1.
char16_t TStringInputReader::Previous() const {
  if (FIsAtEnd || FPosition <= 1) return 0;
  return FInput[static_cast<std::size_t>(FPosition - 2)];
}

char16_t TStringInputReader::Skip(int Count) {
  if (Count < 0) throw EArgumentException(u"Input reader cannot read backwards");
  char16_t c = 0;
  for (int i = 0; i < Count; ++i) {
    c = Read();
    if (c == 0) break;
  }
  return c;
}

char16_t TStringInputReader::Peek(int Offset) {
  if (Offset < 0 || FIsAtEnd) return 0;
  // Widened to 64 bits so that a large Offset cannot overflow int before the length check.
  const std::int64_t p = static_cast<std::int64_t>(FPosition) - 1 + Offset;
  return p < FLength ? FInput[static_cast<std::size_t>(p)] : char16_t(0);
}

// A second save silently replaces the first here, whereas the stream reader throws.
void TStringInputReader::SavePosition() {
  FHasSaved = true;
  FSavedPosition = FPosition;
  FSavedLine = FLine;
  FSavedColumn = FColumn;
  FSavedIsAtEnd = FIsAtEnd;
}

void TStringInputReader::RestorePosition() {
  if (!FHasSaved) throw Exception(u"No saved position");
  FPosition = FSavedPosition;
  FLine = FSavedLine;
  FColumn = FSavedColumn;
  FIsAtEnd = FSavedIsAtEnd;
  FSavedPosition = -1;
  FHasSaved = false;
}

// ---- stream reader ----

TStreamInputReader::TStreamInputReader(TStream* stream) : TStreamInputReader(stream, false) {}

TStreamInputReader::TStreamInputReader(TStream* stream, bool ownsStream)
    : FStream(stream), FOwnedStream(ownsStream ? stream : nullptr), FEncoding(TEncoding::UTF8()) {
  if (!stream) throw EArgumentNilException(u"Argument \"Stream\" must not be nil");
  FBuffer.reserve(FBufferSize * 2);
  // A block can decode to no characters, for example when it holds only a byte order mark, so one
  // successful fill is not enough.
  while (Unread() == 0 && FillBuffer()) {
  }
  if (Unread() > 0) {
    // The current character lives outside the unread part: FStart already points at the one after
    // it.
    FCurrentChar = FBuffer[FStart++];
    FPosition = FLine = FColumn = 1;
    FAtEnd = false;
  }
}

TStreamInputReader::~TStreamInputReader() = default;

// Reads and decodes one block; false when the stream had nothing more.
bool TStreamInputReader::FillBuffer() {
  if (FNoDataInStream) return false;
  std::vector<std::uint8_t> bytes(FBufferSize + 4);
  std::int64_t n = FStream->Read(bytes.data(), static_cast<std::int64_t>(FBufferSize));
  if (n <= 0) {
    FNoDataInStream = true;
    return false;
  }
  std::size_t start = 0;
  std::size_t count = static_cast<std::size_t>(n);
  if (FDetectBOM) {
    // A mark may straddle a tiny first read; make sure at least three bytes are examined.
    while (count < 3) {
      const std::int64_t m = FStream->Read(bytes.data() + count, 1);
      if (m <= 0) break;
      ++count;
    }
    std::size_t markLength = 0;
    if (const TEncoding* e = TEncoding::DetectBOM(bytes.data(), count, markLength)) {
      FEncoding = e;
      start = markLength;
    }
    FDetectBOM = false;
  }
  // Keep a character cut at the end of the block for the next block.
  std::size_t tail = FEncoding->IncompleteTailLength(bytes.data() + start, count - start);
  if (tail > 0) {
    // Complete the cut character with single bytes, as far as the stream has them.
    int extra = 0;
    // If a block ends after the first byte of a three-byte UTF-8 character, two single-byte reads
    // complete it. The cap on extra bounds the loop for malformed input.
    while (tail > 0 && extra < FEncoding->MaxBytesPerChar()) {
      if (count + 1 > bytes.size()) bytes.resize(bytes.size() + 4);
      const std::int64_t m = FStream->Read(bytes.data() + count, 1);
      if (m <= 0) break;
      ++count;
      ++extra;
      tail = FEncoding->IncompleteTailLength(bytes.data() + start, count - start);
    }
  }
  // A pending save holds an index into FBuffer, so the buffer may be emptied only when there is
  // none.
  if (Unread() == 0 && FSavedPosition == -1) {
    FBuffer.clear();
    FStart = 0;
  }
  // Bytes still incomplete at the end of the stream are decoded along with the rest. True means
  // bytes were read, not that characters were added.
  FBuffer += FEncoding->GetString(bytes.data() + start, count - start);
  return true;
}

void TStreamInputReader::TrimBuffer() {
  if (FSavedPosition != -1) return;  // the characters after a saved point must stay
  if (FStart > FBufferSize) {
    FBuffer.erase(0, FStart);
    FStart = 0;
  }
}

void TStreamInputReader::AdvanceSlow() {
  if (FAtEnd) return;
  FPreviousChar = FCurrentChar;
  while (Unread() == 0 && FillBuffer()) {
  }
  if (Unread() == 0) {
    FCurrentChar = 0;
    FAtEnd = true;
    return;
  }
  FCurrentChar = FBuffer[FStart++];
  if (FStart > FBufferSize) TrimBuffer();
  ++FPosition;
  if (FPreviousChar == u'\n' || (FPreviousChar == u'\r' && FCurrentChar != u'\n')) {
    ++FLine;
    FColumn = 1;
  } else if (FCurrentChar != u'\r') {
    ++FColumn;
  }
}

char16_t TStreamInputReader::Skip(int Count) {
  if (Count < 0) throw EArgumentException(u"Input reader cannot read backwards");
  char16_t c = 0;
  for (int i = 0; i < Count; ++i) {
    c = Read();
    if (c == 0) break;
  }
  return c;
}

char16_t TStreamInputReader::PeekSlow(int Offset) {
  if (Offset < 0 || FAtEnd) return 0;
  if (Offset == 0) return FCurrentChar;
  const std::size_t want = static_cast<std::size_t>(Offset);
  // Offset 1 is the first unread character, so Offset characters must be buffered, which may take
  // several blocks.
  while (Unread() < want && FillBuffer()) {
  }
  return Unread() >= want ? FBuffer[FStart + want - 1] : char16_t(0);
}

void TStreamInputReader::SavePosition() {
  if (FSavedPosition != -1) throw Exception(u"Nested save detected - not supported");
  // -1 in FSavedPosition means no save, so a position of -1 is stored as 0 and translated back on
  // restore.
  FSavedPosition = FPosition == -1 ? 0 : FPosition;
  FSavedLine = FLine;
  FSavedColumn = FColumn;
  FSavedCurrentChar = FCurrentChar;
  FSavedPreviousChar = FPreviousChar;
  FSavedAtEnd = FAtEnd;
  FSavedBufferStart = FStart;
}

void TStreamInputReader::RestorePosition() {
  if (FSavedPosition == -1) throw Exception(u"No saved position");
  FPosition = FSavedPosition == 0 ? -1 : FSavedPosition;
  FLine = FSavedLine;
  FColumn = FSavedColumn;
  FCurrentChar = FSavedCurrentChar;
  FPreviousChar = FSavedPreviousChar;
  FAtEnd = FSavedAtEnd;
  FStart = FSavedBufferStart;
  FSavedPosition = -1;
}

TFileInputReader::TFileInputReader(const String& filename)
    : TStreamInputReader(new TFileStream(filename, fmOpenRead | fmShareDenyWrite), true) {}

IInputReaderPtr TInputReaderFactory::CreateFromString(const String& value) {
  return std::make_shared<TStringInputReader>(value);
}

// The reader does not own the stream, so the caller must keep it alive while reading.
IInputReaderPtr TInputReaderFactory::CreateFromStream(TStream& stream) {
  return std::make_shared<TStreamInputReader>(&stream);
}

IInputReaderPtr TInputReaderFactory::CreateFromFile(const String& fileName) {
  return std::make_shared<TFileInputReader>(fileName);
}

}  // namespace taskelo
