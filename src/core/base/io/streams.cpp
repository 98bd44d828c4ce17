/*
 * Builds complete transfers on top of the virtual Read, Write and Seek, then supplies those three
 * for descriptors and for memory. ReadBuffer and WriteBuffer turn partial transfers into whole
 * ones or an exception, and CopyFrom, SaveToStream and the byte and text streams go through them.
 * A descriptor stream's position lives in the kernel's open file, while a memory stream keeps FPos
 * beside FData. Failed system calls in the descriptor streams surface as exceptions, so a short
 * count means the end of data or no progress.
 */
#include "core/base/io/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/io/encoding.h"
#include "core/base/io/files.h"

namespace taskelo {

std::int64_t TStream::GetSize() {
  // The size is measured by moving to the end and back, so this default needs a seekable stream.
  std::int64_t pos = Seek(0, soCurrent);
  std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError(u"Stream does not support SetSize"); }

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t n = Read(p + done, count - done);
    // A return of 0 is a failure here because exactly count bytes were asked for; bytes that did
    // arrive stay in buffer and the position stays advanced.
    if (n <= 0) throw EReadError(u"Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t n = Write(p + done, count - done);
    // No progress must end the loop, or a stream that accepts nothing would keep it spinning.
    if (n <= 0) throw EWriteError(u"Stream write error");
    done += n;
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::int64_t left = count;
  // A count of 10 gives a 10-byte buffer; 200000 gives 65536 bytes and four rounds, the last of
  // 3392. The lower bound of 1 keeps a negative count from becoming a huge unsigned size.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(count, 1), 65536)));
  while (left > 0) {
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
    // Throws when source ends before count bytes; chunks written earlier remain in this stream.
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

TBytes TStream::ReadToEndBytes() {
  TBytes out;
  std::uint8_t buf[65536];
  for (;;) {
    std::int64_t n = Read(buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// --- THandleStream ---

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      // A signal arrived before a byte moved, so the same request is simply repeated.
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    // End of file. On a pipe the loop waits until count bytes have come or the other end closes.
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  // Pipes and sockets cannot seek, so Position, Size and SetPosition raise on them too.
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (r < 0) RaiseLastOSError();
  return r;
}

void THandleStream::SetSize(std::int64_t newSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
  // ftruncate leaves the file offset alone. With the position at 100 and a new size of 40, the
  // next write would otherwise leave a gap of 60 zero bytes.
  if (Position() > newSize) Seek(newSize, soBeginning);
}

// --- TFileStream ---

int FileOpenWithMode(const String& fileName, std::uint16_t mode, std::uint32_t rights) {
  std::string path = ToUTF8(fileName);
  int fd;
  if ((mode & 0xFF00) == fmCreate) {
    // An existing file is emptied but keeps its permissions, since rights apply to a newly made
    // file. O_CLOEXEC keeps programs started by exec from inheriting the descriptor.
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(rights));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Saved at once, because building the message may make calls that change errno.
      int err = errno;
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {fileName, SysErrorMessage(err)}));
    }
    return fd;
  }
  int access = mode & 3;
  // The mask has dropped the share bits: 0x0022 & 3 is 2, which gives O_RDWR. The unassigned value
  // 3 falls through to O_RDONLY.
  int flags = (access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {fileName, SysErrorMessage(err)}));
  }
  struct stat st{};
  // Linux lets a directory be opened for reading, so it is refused here instead of failing at the
  // first read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {fileName, SysErrorMessage(EISDIR)}));
  }
  return fd;
}

// The open runs before the base is built, so a failure throws with no object made and no
// destructor to close a bad handle.
TFileStream::TFileStream(const String& fileName, std::uint16_t mode, std::uint32_t rights)
    : THandleStream(FileOpenWithMode(fileName, mode, rights)), FFileName(fileName) {}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::FlushToDisk() {
  if (::fsync(FHandle) != 0) RaiseLastOSError();
}

// --- TMemoryStream ---

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // Seek may have put FPos past the end: with 10 bytes and FPos 15, avail is -5 and n is clamped
  // to 0.
  std::int64_t avail = static_cast<std::int64_t>(FData.size()) - FPos;
  std::int64_t n = std::max<std::int64_t>(0, std::min(count, avail));
  if (n > 0) std::memcpy(buffer, FData.data() + FPos, static_cast<std::size_t>(n));
  FPos += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t end = FPos + count;
  // Room for twice what the stream will hold: growing a large buffer by doubling its capacity
  // took fresh pages (and their faults) on every save, where this size is served again.
  if (static_cast<std::size_t>(end) > FData.capacity()) FData.reserve(static_cast<std::size_t>(end) * 2);
  if (FPos == static_cast<std::int64_t>(FData.size())) {
    // Appending: copy straight in, without zero-filling the new room first.
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    FData.insert(FData.end(), p, p + count);
    FPos = end;
    return count;
  }
  // The resize zero-fills any gap: 10 bytes, FPos 15 and count 4 give end 19, with bytes 10 to 14
  // zero. A write inside the data leaves the size alone.
  if (end > static_cast<std::int64_t>(FData.size())) FData.resize(static_cast<std::size_t>(end));
  std::memcpy(FData.data() + FPos, buffer, static_cast<std::size_t>(count));
  FPos = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : static_cast<std::int64_t>(FData.size());
  std::int64_t target = base + offset;
  if (target < 0) throw EStreamError(u"Invalid stream position");
  FPos = target;  // beyond the end is allowed; a write there fills the gap with zeros
  return FPos;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError(u"Invalid stream size");
  FData.resize(static_cast<std::size_t>(newSize));
  if (FPos > newSize) FPos = newSize;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  // FData is assigned after the read has finished, so a source that throws leaves the old content
  // in place.
  FData = source.ReadToEndBytes();
  FPos = 0;
}

void TMemoryStream::LoadFromFile(const String& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  dest.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const String& fileName) const { WriteFileAtomic(fileName, FData); }

TBytesStream::TBytesStream(const TBytes& bytes) {
  WriteBytes(bytes);
  SetPosition(0);
}

TStringStream::TStringStream(StringView text, const TEncoding* encoding)
    : FEncoding(encoding ? encoding : TEncoding::UTF8()) {
  WriteString(text);
  SetPosition(0);
}

// Decodes the whole buffer, whatever the position.
String TStringStream::DataString() const { return FEncoding->GetString(Bytes()); }

// Writes at the current position, which is 0 after construction: UTF-8 "abcd" followed by
// WriteString of "xy" holds "xycd".
void TStringStream::WriteString(StringView text) { WriteBytes(FEncoding->GetBytes(text)); }

}  // namespace taskelo
