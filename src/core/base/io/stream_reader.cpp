/*
 * Turns blocks of bytes into characters that the reading methods take from one buffer. FillBuffer
 * is the sole place that reads the stream: it puts the carried bytes in front, handles a
 * byte-order mark once, and appends the decoded text to FBufferedData. FStart marks how far that
 * text is consumed, and FNoDataInStream stops further filling. The stream runs ahead of the
 * characters handed out, so moving it directly calls for DiscardBufferedData, or Rewind to start
 * over.
 */
#include "core/base/io/stream_reader.h"

#include <algorithm>
#include <cstring>

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

namespace {

TStream* OpenOwned(const String& fileName) { return new TFileStream(fileName, fmOpenRead | fmShareDenyWrite); }

}  // namespace

TStreamReader::TStreamReader(TStream* stream) { Init(stream, TEncoding::UTF8(), true, 4096); }

TStreamReader::TStreamReader(TStream* stream, bool detectBOM) { Init(stream, TEncoding::UTF8(), detectBOM, 4096); }

TStreamReader::TStreamReader(TStream* stream, const TEncoding* encoding, bool detectBOM, int bufferSize) {
  Init(stream, encoding, detectBOM, bufferSize);
}

TStreamReader::TStreamReader(const String& fileName) : TStreamReader(fileName, TEncoding::UTF8(), true, 4096) {}

TStreamReader::TStreamReader(const String& fileName, bool detectBOM)
    : TStreamReader(fileName, TEncoding::UTF8(), detectBOM, 4096) {}

TStreamReader::TStreamReader(const String& fileName, const TEncoding* encoding, bool detectBOM, int bufferSize) {
  if (!encoding) throw EArgumentNilException(Format(u"Parameter %s cannot be nil", {u"Encoding"}));
  // Holds the stream while Init may throw, because the destructor does not run for an object whose
  // constructor failed. Ownership passes over only after that.
  std::unique_ptr<TStream> stream(OpenOwned(fileName));
  Init(stream.get(), encoding, detectBOM, bufferSize);
  FOwnsStream = true;
  stream.release();
}

void TStreamReader::Init(TStream* stream, const TEncoding* encoding, bool detectBOM, int bufferSize) {
  if (!stream) throw EArgumentNilException(Format(u"Parameter %s cannot be nil", {u"Stream"}));
  if (!encoding) throw EArgumentNilException(Format(u"Parameter %s cannot be nil", {u"Encoding"}));
  FStream = stream;
  FEncoding = encoding;
  FDetectBOM = detectBOM;
  FSkipPreamble = !detectBOM;
  // Blocks are never smaller than 128 bytes, whatever the caller asks for, zero and negative sizes
  // included.
  FBufferSize = std::max(bufferSize, 128);
}

TStreamReader::~TStreamReader() {
  // An exception leaving a destructor would end the program, so a failure while closing is
  // dropped.
  try {
    Close();
  } catch (...) {
  }
}

void TStreamReader::Close() {
  if (FOwnsStream) delete FStream;
  FStream = nullptr;
  FOwnsStream = false;
  FBufferedData.clear();
  FStart = 0;
  FCarry.clear();
  // Later reads then report the end instead of reaching for the missing stream.
  FNoDataInStream = true;
}

bool TStreamReader::FillBuffer() {
  if (!FStream) {
    FNoDataInStream = true;
    return false;
  }
  // If a three-byte character was cut after two bytes, those two lead the new block and up to 4096
  // fresh bytes follow at the default size.
  TBytes block(FCarry);
  std::size_t kept = block.size();
  block.resize(kept + static_cast<std::size_t>(FBufferSize));
  std::int64_t n = FStream->Read(block.data() + kept, FBufferSize);
  block.resize(kept + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  FCarry.clear();
  if (n <= 0) {
    FNoDataInStream = true;
    // What was kept back can no longer be completed: decode it as it is.
    if (!block.empty()) FBufferedData += FEncoding->GetString(block);
    return false;
  }
  std::size_t start = 0;
  if (FDetectBOM) {
    std::size_t markLength = 0;
    if (const TEncoding* e = TEncoding::DetectBOM(block.data(), block.size(), markLength)) {
      FEncoding = e;
      start = markLength;
    }
    // Cleared even when no mark was found, so that later blocks are not searched for one.
    FDetectBOM = false;
  } else if (FSkipPreamble) {
    start = FEncoding->PreambleLengthAt(block.data(), block.size());
    FSkipPreamble = false;
  }
  std::size_t size = block.size() - start;
  std::size_t tail = FEncoding->IncompleteTailLength(block.data() + start, size);
  if (tail > 0) FCarry.assign(block.end() - static_cast<std::ptrdiff_t>(tail), block.end());
  FBufferedData += FEncoding->GetString(block.data() + start, size - tail);
  // True means bytes arrived, not characters: a short block may go wholly into FCarry. Callers
  // therefore loop on their own condition.
  return true;
}

void TStreamReader::EnsureAvailable(std::size_t wanted) {
  while (Available() < wanted && !FNoDataInStream) FillBuffer();
}

void TStreamReader::Compact() {
  // Erasing shifts the remaining text, so it waits until more than one block's worth is consumed
  // rather than happening at every read.
  if (FStart > static_cast<std::size_t>(FBufferSize)) {
    FBufferedData.erase(0, FStart);
    FStart = 0;
  }
}

int TStreamReader::Peek() {
  EnsureAvailable(1);
  return Available() ? FBufferedData[FStart] : -1;
}

int TStreamReader::Read() {
  EnsureAvailable(1);
  if (!Available()) return -1;
  int c = FBufferedData[FStart++];
  Compact();
  return c;
}

int TStreamReader::Read(char16_t* buffer, int index, int count) {
  // Tested before count, so the end gives -1 even for a count of zero.
  if (EndOfStream()) return -1;
  if (count <= 0) return 0;
  EnsureAvailable(static_cast<std::size_t>(count));
  std::size_t n = std::min(Available(), static_cast<std::size_t>(count));
  std::memcpy(buffer + index, FBufferedData.data() + FStart, n * sizeof(char16_t));
  FStart += n;
  Compact();
  return static_cast<int>(n);
}

int TStreamReader::ReadBlock(char16_t* buffer, int index, int count) { return Read(buffer, index, count); }

String TStreamReader::ReadLine() {
  std::size_t i = FStart;
  for (;;) {
    // FillBuffer only appends, so i and FStart stay valid across it.
    if (i >= FBufferedData.size()) {
      if (FNoDataInStream) break;
      FillBuffer();
      continue;
    }
    char16_t c = FBufferedData[i];
    if (c == u'\r' || c == u'\n') {
      String line = FBufferedData.substr(FStart, i - FStart);
      if (c == u'\r') {
        // Make the following character available, so a CR LF split by a block end is one end.
        while (i + 1 >= FBufferedData.size() && !FNoDataInStream) FillBuffer();
        // For "a\r\nb", i moves from 1 to 2 and the next line starts at 3. A lone CR ends the line
        // by itself.
        if (i + 1 < FBufferedData.size() && FBufferedData[i + 1] == u'\n') ++i;
      }
      FStart = i + 1;
      Compact();
      return line;
    }
    ++i;
  }
  // The last line may lack an end mark. At the end this is empty, just like a blank line, so
  // callers need EndOfStream to tell them apart.
  String line = FBufferedData.substr(FStart);
  FBufferedData.clear();
  FStart = 0;
  return line;
}

String TStreamReader::ReadToEnd() {
  while (!FNoDataInStream) FillBuffer();
  String all = FBufferedData.substr(FStart);
  FBufferedData.clear();
  FStart = 0;
  return all;
}

bool TStreamReader::EndOfStream() {
  // An empty buffer proves nothing before a read has been tried.
  EnsureAvailable(1);
  return FNoDataInStream && Available() == 0;
}

void TStreamReader::DiscardBufferedData() {
  FBufferedData.clear();
  FStart = 0;
  // Carried bytes belong to the old position and would corrupt the first character read from a new
  // one.
  FCarry.clear();
  FNoDataInStream = false;
}

void TStreamReader::Rewind() {
  DiscardBufferedData();
  // Once a block has been read, the chosen encoding stays and only its own mark is skipped. If
  // detection is still pending, it is left to run.
  if (!FDetectBOM) FSkipPreamble = true;
  if (FStream) FStream->SetPosition(0);
  else FNoDataInStream = true;
}

}  // namespace taskelo
