// A buffered text reader that decodes a byte stream into characters and lines.
//
// Bytes are read in blocks of FBufferSize and decoded with FEncoding; a character cut by the
// end of a block is kept back and decoded with the next block, so it never arrives in pieces.
// A byte-order mark at the start either chooses the encoding (detection on) or is skipped when
// it is the encoding's own (detection off). Lines end at CR, LF or CR LF.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"

namespace taskelo {

class TStreamReader {
 public:
  // UTF-8 with detection on and 4096-byte blocks, unless given. The stream is not owned
  // (see OwnStream). A null stream or encoding raises EArgumentNilException
  // "Parameter Stream cannot be nil" / "Parameter Encoding cannot be nil".
  explicit TStreamReader(TStream* stream);
  TStreamReader(TStream* stream, bool detectBOM);
  TStreamReader(TStream* stream, const TEncoding* encoding, bool detectBOM = false, int bufferSize = 4096);
  // The file is opened for reading and owned.
  explicit TStreamReader(const String& fileName);
  TStreamReader(const String& fileName, bool detectBOM);
  TStreamReader(const String& fileName, const TEncoding* encoding, bool detectBOM = false, int bufferSize = 4096);
  TStreamReader(const TStreamReader&) = delete;
  TStreamReader& operator=(const TStreamReader&) = delete;
  virtual ~TStreamReader();

  virtual void Close();
  // The next character as a number, or -1 at the end; Read consumes it.
  virtual int Peek();
  virtual int Read();
  // Up to count characters into buffer[index...]; the number copied, or -1 when already at
  // the end.
  virtual int Read(char16_t* buffer, int index, int count);
  virtual int ReadBlock(char16_t* buffer, int index, int count);
  // The next line without its end; empty at the end.
  virtual String ReadLine();
  virtual String ReadToEnd();

  bool EndOfStream();
  void DiscardBufferedData();
  // Back to the stream's start, skipping the byte-order mark again.
  void Rewind();
  void OwnStream() noexcept { FOwnsStream = true; }
  const TEncoding* CurrentEncoding() const noexcept { return FEncoding; }
  TStream* BaseStream() const noexcept { return FStream; }

 private:
  void Init(TStream* stream, const TEncoding* encoding, bool detectBOM, int bufferSize);
  // Reads and decodes one block; false when the stream gave nothing.
  bool FillBuffer();
  // Fills until at least `wanted` characters are buffered or the stream is exhausted.
  void EnsureAvailable(std::size_t wanted);
  std::size_t Available() const noexcept { return FBufferedData.size() - FStart; }
  void Compact();

  int FBufferSize = 4096;
  bool FDetectBOM = true;
  const TEncoding* FEncoding = nullptr;
  bool FOwnsStream = false;
  bool FSkipPreamble = false;
  TStream* FStream = nullptr;
  String FBufferedData;   // decoded characters; those before FStart are consumed
  std::size_t FStart = 0;
  TBytes FCarry;          // bytes of a character cut by the previous block's end
  bool FNoDataInStream = false;
};

}  // namespace taskelo
