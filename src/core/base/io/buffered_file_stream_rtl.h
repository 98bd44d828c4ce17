// A file stream that keeps a window of the file in memory: small reads and writes go through
// the window, reads and writes of at least the window's size go straight to the file.
//
// Invariants: the window holds the file's bytes [FBufStartPos, FBufEndPos) (with this
// stream's unwritten changes when FModified); FFilePos is the logical position, and a small
// write lands in the window only where it keeps the window's bytes contiguous.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/io/streams.h"

namespace taskelo {

class TBufferedFileStream : public TFileStream {
 public:
  TBufferedFileStream(const String& fileName, std::uint16_t mode, int bufferSize = 32768);
  TBufferedFileStream(const String& fileName, std::uint16_t mode, std::uint32_t rights, int bufferSize);
  // Writes unwritten bytes; errors are swallowed here (call FlushBuffer to see them).
  ~TBufferedFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // The byte-array forms: count bytes at buffer[offset]; a range outside the array raises
  // EArgumentOutOfRangeException.
  std::int64_t Read(TBytes& buffer, std::int64_t offset, std::int64_t count);
  std::int64_t Write(const TBytes& buffer, std::int64_t offset, std::int64_t count);
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t newSize) override;
  // Writes the window's unwritten bytes and empties the window.
  void FlushBuffer();

 private:
  void Sync(bool reRead);
  std::int64_t FileSize() const;

  std::int64_t FFilePos = 0;
  std::int64_t FBufStartPos = 0;
  std::int64_t FBufEndPos = 0;
  std::vector<std::uint8_t> FBuffer;
  std::int32_t FBufferSize = 0;
  bool FModified = false;
  bool FBuffered = false;
};

}  // namespace taskelo
