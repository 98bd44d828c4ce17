// The stream family every file reader and writer of the system uses: an abstract byte stream
// with 64-bit positions, a stream over a file descriptor, a file stream that opens by name,
// and a growable memory stream.
//
// Open modes keep the platform's values so that callers can pass them through unchanged. The
// share bits are accepted and ignored: Linux has no mandatory sharing, and cross-process
// exclusion is the file mutex's job.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/strings.h"
#include "core/base/io/encoding.h"

namespace taskelo {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes count bytes; returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t GetSize();
  // Raises EStreamError "Stream does not support SetSize" unless a stream overrides it.
  virtual void SetSize(std::int64_t newSize);

  std::int64_t Size() { return GetSize(); }
  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }

  // Whole transfers: raise EReadError "Stream read error" / EWriteError "Stream write error"
  // when fewer bytes move.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  void WriteBytes(const TBytes& bytes) { WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size())); }
  // Copies count bytes from source's position; count 0 copies the whole source from its start.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
  // Every byte from the position to the end.
  TBytes ReadToEndBytes();
};

// A stream over a file descriptor it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  int Handle() const noexcept { return FHandle; }

 protected:
  int FHandle;
};

// A file opened by name with an open mode; owns and closes its descriptor. Raises
// EFCreateError "Cannot create file "<name>". <reason>" or EFOpenError "Cannot open file
// "<name>". <reason>".
class TFileStream : public THandleStream {
 public:
  TFileStream(const String& fileName, std::uint16_t mode, std::uint32_t rights = 0666);
  ~TFileStream() override;
  const String& FileName() const noexcept { return FFileName; }
  // Pushes written bytes to the disk (fsync); raises the operating-system error.
  void FlushToDisk();

 private:
  String FFileName;
};

// Opens fileName with the open mode and returns the descriptor; raises as TFileStream does.
// rights are the permission bits of a file that fmCreate makes (before the umask).
int FileOpenWithMode(const String& fileName, std::uint16_t mode, std::uint32_t rights = 0666);

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }
  void SetSize(std::int64_t newSize) override;

  void Clear() noexcept {
    FData.clear();
    FPos = 0;
  }
  // Room for size bytes in all, so writes up to there never reallocate.
  void Reserve(std::int64_t size) {
    if (size > 0) FData.reserve(static_cast<std::size_t>(size));
  }
  const std::uint8_t* Memory() const noexcept { return FData.data(); }
  std::uint8_t* Memory() noexcept { return FData.data(); }
  const TBytes& Bytes() const noexcept { return FData; }
  // Replaces the content by the whole of the stream or file; the position becomes 0.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const String& fileName);
  void SaveToStream(TStream& dest) const;
  // Written through WriteFileAtomic, so a failed save leaves the old file.
  void SaveToFile(const String& fileName) const;

 private:
  TBytes FData;
  std::int64_t FPos = 0;
};

// A memory stream over a copy of some bytes, positioned at 0.
class TBytesStream : public TMemoryStream {
 public:
  explicit TBytesStream(const TBytes& bytes);
};

class TEncoding;

// A memory stream holding text in one encoding (UTF-8 when none is given): the text is stored
// as that encoding's bytes, without a byte-order mark, and DataString decodes them back.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(StringView text = {}, const TEncoding* encoding = nullptr);
  const TEncoding* Encoding() const noexcept { return FEncoding; }
  String DataString() const;
  void WriteString(StringView text);

 private:
  const TEncoding* FEncoding;
};

}  // namespace taskelo
