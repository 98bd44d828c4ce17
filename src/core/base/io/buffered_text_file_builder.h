// A write-only text file built piece by piece through a windowed buffered stream (the run
// log's text export), in a chosen encoding with its byte-order mark written first.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/interface.h"
#include "core/base/io/encoding.h"

namespace taskelo {

class TBufferedFileStream;

class IBufferedTextFileBuilder : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IBufferedTextFileBuilder)
  virtual void Write(const String& text) = 0;
  // The text followed by CR LF.
  virtual void WriteLine(const String& text) = 0;
  virtual void WriteChar(char16_t c) = 0;
  // Nothing written after the byte-order mark. Raises "File is Closed!" after Close.
  virtual bool IsEmpty() = 0;
  virtual String GetFileName() = 0;
  // The size while open; after Close, the size recorded at the last flush or close.
  virtual std::int64_t GetSize() = 0;
  // Raise "File is Closed!" after Close.
  virtual std::int64_t GetPosition() = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // Both do nothing once closed.
  virtual void Flush() = 0;
  virtual void Close() = 0;
};

// Opens the file with the open mode (fmCreate makes or truncates it); a null encoding is the
// ANSI code page. With deleteOnClose the file is deleted when the builder goes; a failed
// delete is reported on the standard error stream, never raised.
std::shared_ptr<IBufferedTextFileBuilder> CreateBufferedTextFileBuilder(const String& fileName, std::uint16_t mode,
                                                                        int bufferSize, bool deleteOnClose,
                                                                        const TEncoding* encoding);

class TBufferedTextFileBuilder final : public IBufferedTextFileBuilder {
 public:
  TBufferedTextFileBuilder(const String& fileName, std::uint16_t mode, int bufferSize, bool deleteOnClose,
                           const TEncoding* encoding);
  ~TBufferedTextFileBuilder() override;

  void Write(const String& text) override;
  void WriteLine(const String& text) override;
  void WriteChar(char16_t c) override;
  bool IsEmpty() override;
  String GetFileName() override { return FFileName; }
  std::int64_t GetSize() override;
  std::int64_t GetPosition() override;
  void SetPosition(std::int64_t position) override;
  void Flush() override;
  void Close() override;

 private:
  TBufferedFileStream& Open();

  std::unique_ptr<TBufferedFileStream> FFileStream;  // empty once closed
  bool FDeleteOnClose;
  String FFileName;
  std::int64_t FFileSize = 0;
  const TEncoding* FEncoding;
  std::int64_t FPreambleLength = 0;
};

}  // namespace taskelo
