/*
 * Turns strings into bytes of the chosen encoding and gathers them in one buffer, which Flush
 * hands to the target stream. Text and line breaks both pass through the pointer form of
 * WriteBytes, so output keeps its call order. For a file name the target is a memory stream, and
 * Close passes its bytes to WriteFileAtomic. Close has to come last, because it may drop the
 * stream.
 */
#include "yaml/yaml_stream_writer.h"

#include <algorithm>
#include <cstring>

#include "core/base/io/files.h"
#include "core/base/io/streams.h"

namespace taskelo {

TYAMLStreamWriter::TYAMLStreamWriter(TStream& Stream) : FStream(&Stream) { Init(8192, TEncoding::UTF8(), false); }

TYAMLStreamWriter::TYAMLStreamWriter(TStream& Stream, int BufferSize, const TEncoding* Encoding, bool WriteBOM)
    : FStream(&Stream) {
  Init(BufferSize, Encoding, WriteBOM);
}

TYAMLStreamWriter::TYAMLStreamWriter(const String& Filename) : TYAMLStreamWriter(Filename, 8192, TEncoding::UTF8(), false) {}

TYAMLStreamWriter::TYAMLStreamWriter(const String& Filename, int BufferSize, const TEncoding* Encoding, bool WriteBOM)
    : FFileName(Filename), FFileData(std::make_unique<TMemoryStream>()) {
  FStream = FFileData.get();
  Init(BufferSize, Encoding, WriteBOM);
}

void TYAMLStreamWriter::Init(int BufferSize, const TEncoding* Encoding, bool WriteBOM) {
  // The encoding has to be set before SetNewLine and the preamble, since both encode through it.
  FEncoding = Encoding ? Encoding : TEncoding::UTF8();
  // At least 128 bytes: with an empty buffer the loop in WriteBytes would copy nothing and spin
  // forever.
  FBuffer.resize(static_cast<std::size_t>(std::max(BufferSize, 128)));
  SetNewLine(u"\r\n");
  // A stream already positioned past its start gets no byte order mark, which would otherwise land
  // in the middle of its content.
  if (WriteBOM && FStream->Position() == 0) WriteBytes(FEncoding->GetPreamble());
}

TYAMLStreamWriter::~TYAMLStreamWriter() {
  try {
    Close();
  } catch (...) {
    // Destructors never throw; callers that need the outcome call Close themselves.
  }
}

void TYAMLStreamWriter::Write(const String& Value) {
  if (Value.empty()) return;
  WriteBytes(FEncoding->GetBytes(Value));
}

void TYAMLStreamWriter::WriteLine(const String& Value) {
  Write(Value);
  WriteBytes(FNewLineBytes);
}

void TYAMLStreamWriter::WriteLine() { WriteBytes(FNewLineBytes); }

void TYAMLStreamWriter::WriteBytes(const TBytes& bytes) { WriteBytes(bytes.data(), bytes.size()); }

void TYAMLStreamWriter::WriteBytes(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, FBuffer.size() - FBufferIndex);
    std::memcpy(FBuffer.data() + FBufferIndex, data, n);
    FBufferIndex += n;
    data += n;
    size -= n;
    // Emptying a full buffer at once guarantees room on the next pass, so each pass copies at
    // least one byte.
    if (FBufferIndex == FBuffer.size()) Flush();
  }
  if (FAutoFlush) Flush();
}

void TYAMLStreamWriter::Flush() {
  if (FBufferIndex == 0) return;
  const std::size_t n = FBufferIndex;
  FBufferIndex = 0;  // empty even when the write fails
  FStream->WriteBuffer(FBuffer.data(), static_cast<std::int64_t>(n));
}

void TYAMLStreamWriter::SetNewLine(const String& text) {
  FNewLine16 = text;
  FNewLineBytes = FEncoding->GetBytes(text);
}

void TYAMLStreamWriter::Close() {
  if (FClosed) return;
  // Set before Flush, so that when the flush or file write throws, the destructor's second Close
  // returns at once instead of trying again.
  FClosed = true;
  Flush();
  if (FFileData) {
    WriteFileAtomic(FFileName, FFileData->Bytes());
    FFileData.reset();
    FStream = nullptr;
  } else if (FOwnsStream) {
    delete FStream;
    FStream = nullptr;
  }
}

}  // namespace taskelo
