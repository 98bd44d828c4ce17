// Output sinks of the YAML and JSON writers: an abstract line sink, one that encodes into a
// stream or file through a byte buffer, and one that collects the text in memory.
#pragma once

#include <memory>

#include "core/base/strings.h"
#include "core/base/io/encoding.h"

namespace taskelo {

class TStream;
class TMemoryStream;

class TYAMLWriter {
 public:
  virtual ~TYAMLWriter() = default;
  virtual void Write(const String& Value) = 0;
  virtual void WriteLine(const String& Value) = 0;
  virtual void WriteLine() = 0;
  virtual void Flush() = 0;
};

// Sets a writer's sink for the duration of one write and clears it again.
class TSinkScope {
 public:
  TSinkScope(TYAMLWriter*& slot, TYAMLWriter* sink) : slot_(slot) { slot_ = sink; }
  ~TSinkScope() { slot_ = nullptr; }
  TSinkScope(const TSinkScope&) = delete;
  TSinkScope& operator=(const TSinkScope&) = delete;

 private:
  TYAMLWriter*& slot_;
};

// Encodes text and writes it through a fixed buffer; the stream sees whole-buffer writes.
// A sink made for a file name collects the bytes and replaces the file on Close, so a
// failed write never leaves a half-written file behind.
class TYAMLStreamWriter : public TYAMLWriter {
 public:
  explicit TYAMLStreamWriter(TStream& Stream);
  TYAMLStreamWriter(TStream& Stream, int BufferSize, const TEncoding* Encoding, bool WriteBOM);
  explicit TYAMLStreamWriter(const String& Filename);
  TYAMLStreamWriter(const String& Filename, int BufferSize, const TEncoding* Encoding, bool WriteBOM);
  ~TYAMLStreamWriter() override;

  void Write(const String& Value) override;
  void WriteLine(const String& Value) override;
  void WriteLine() override;
  void Flush() override;
  // Flushes; a sink over a file name then writes the file. Raises on failure.
  void Close();
  void OwnStream() { FOwnsStream = true; }
  void WriteBytes(const TBytes& bytes);
  void WriteBytes(const std::uint8_t* data, std::size_t size);
  void SetNewLine(const String& text);
  void SetAutoFlush(bool value) { FAutoFlush = value; }

 private:
  void Init(int BufferSize, const TEncoding* Encoding, bool WriteBOM);

  TStream* FStream;
  bool FOwnsStream = false;
  const TEncoding* FEncoding = nullptr;
  TBytes FBuffer;
  std::size_t FBufferIndex = 0;
  String FNewLine16;
  TBytes FNewLineBytes;
  bool FAutoFlush = false;
  String FFileName;  // set for a sink made over a file name
  std::unique_ptr<TMemoryStream> FFileData;
  bool FClosed = false;
};

class TYAMLStringWriter : public TYAMLWriter {
 public:
  TYAMLStringWriter() { FStringBuilder.reserve(8192); }
  void Write(const String& Value) override { FStringBuilder += Value; }
  void WriteLine(const String& Value) override {
    FStringBuilder += Value;
    FStringBuilder += FNewLine;
  }
  // The writers never write a bare line break to a string sink; it is written all the same.
  void WriteLine() override { FStringBuilder += FNewLine; }
  void Flush() override {}
  void Close() {}
  String ToString() const { return FStringBuilder; }

 private:
  String FStringBuilder;
  String FNewLine = u"\r\n";
};

}  // namespace taskelo
