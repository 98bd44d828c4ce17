/*
 * Encodes text and passes the bytes to a buffered file stream; whether that stream is held is also
 * the open or closed state. Write is the one path for text: WriteLine and WriteChar go through it,
 * and it asks Open for the stream, which raises once Close has let it go. Close runs Flush first,
 * so that GetSize still has a recorded size to give afterwards.
 */
#include "core/base/io/buffered_text_file_builder.h"

#include <unistd.h>

#include <cerrno>

#include "core/base/exceptions.h"
#include "core/base/output.h"
#include "core/base/io/buffered_file_stream_rtl.h"

namespace taskelo {

std::shared_ptr<IBufferedTextFileBuilder> CreateBufferedTextFileBuilder(const String& fileName, std::uint16_t mode,
                                                                        int bufferSize, bool deleteOnClose,
                                                                        const TEncoding* encoding) {
  return std::make_shared<TBufferedTextFileBuilder>(fileName, mode, bufferSize, deleteOnClose, encoding);
}

TBufferedTextFileBuilder::TBufferedTextFileBuilder(const String& fileName, std::uint16_t mode, int bufferSize,
                                                   bool deleteOnClose, const TEncoding* encoding)
    : FFileStream(std::make_unique<TBufferedFileStream>(fileName, mode, bufferSize)),
      FDeleteOnClose(deleteOnClose),
      FFileName(fileName),
      FEncoding(TEncoding::OrDefault(encoding, TEncoding::ANSI())) {
  TBytes mark = FEncoding->GetPreamble();
  // Kept for IsEmpty, because positions count the mark too: in a new UTF-8 file the text starts at
  // 3.
  FPreambleLength = static_cast<std::int64_t>(mark.size());
  FFileStream->WriteBytes(mark);
}

TBufferedTextFileBuilder::~TBufferedTextFileBuilder() {
  try {
    // An exception must not leave a destructor, so a failed last flush is reported instead.
    Close();
  } catch (const std::exception& e) {
    WriteOutput(TOutputKind::okError,
                u"Text file \"" + FFileName + u"\" could not be completed: " + FromUTF8(e.what()) + u"\n");
  }
  // When its flush throws, Close leaves the stream in place; it has to go before the file is
  // deleted.
  FFileStream.reset();
  // A file that is already gone (ENOENT) counts as deleted.
  if (FDeleteOnClose && ::unlink(ToUTF8(FFileName).c_str()) != 0 && errno != ENOENT) {
    WriteOutput(TOutputKind::okError,
                u"Text file \"" + FFileName + u"\" could not be deleted: " + SysErrorMessage(errno) + u"\n");
  }
}

TBufferedFileStream& TBufferedTextFileBuilder::Open() {
  if (!FFileStream) throw Exception(u"File is Closed!");
  return *FFileStream;
}

void TBufferedTextFileBuilder::Write(const String& text) { Open().WriteBytes(FEncoding->GetBytes(text)); }

void TBufferedTextFileBuilder::WriteLine(const String& text) { Write(text + u"\r\n"); }

void TBufferedTextFileBuilder::WriteChar(char16_t c) { Write(String(1, c)); }

bool TBufferedTextFileBuilder::IsEmpty() { return Open().Position() == FPreambleLength; }

std::int64_t TBufferedTextFileBuilder::GetSize() { return FFileStream ? FFileStream->Size() : FFileSize; }

std::int64_t TBufferedTextFileBuilder::GetPosition() { return Open().Position(); }

void TBufferedTextFileBuilder::SetPosition(std::int64_t position) { Open().SetPosition(position); }

void TBufferedTextFileBuilder::Flush() {
  if (!FFileStream) return;
  FFileStream->FlushBuffer();
  // Taken after the buffer has gone out; if that throws, the size recorded earlier stays.
  FFileSize = FFileStream->Size();
}

void TBufferedTextFileBuilder::Close() {
  if (!FFileStream) return;
  Flush();
  FFileStream.reset();
}

}  // namespace taskelo
