/*
 * Keeps one stretch of the file in FBuffer and serves requests smaller than the buffer from it.
 * Sync is the hub: it writes a modified window back, restarts it at FFilePos and, if asked,
 * refills it. Read and Write call it when a small request does not fit the window; larger ones
 * flush first, then go through PRead or PWrite at FFilePos.
 */
#include "core/base/io/buffered_file_stream_rtl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/exceptions.h"
#include "core/base/scope_exit.h"

namespace taskelo {

namespace {

std::int64_t PRead(int fd, std::uint8_t* p, std::int64_t count, std::int64_t at) {
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, p + done, static_cast<std::size_t>(count - done), static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseLastOSError();
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Returns count or raises; a result of 0 counts as an error, as retrying it could loop forever.
std::int64_t PWrite(int fd, const std::uint8_t* p, std::int64_t count, std::int64_t at) {
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, static_cast<std::size_t>(count - done), static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseLastOSError(errno ? errno : EIO);
    done += n;
  }
  return done;
}

}  // namespace

TBufferedFileStream::TBufferedFileStream(const String& fileName, std::uint16_t mode, int bufferSize)
    : TBufferedFileStream(fileName, mode, 0666, bufferSize) {}

TBufferedFileStream::TBufferedFileStream(const String& fileName, std::uint16_t mode, std::uint32_t rights,
                                         int bufferSize)
    : TFileStream(fileName, mode, rights), FBufferSize(std::max(bufferSize, 1)) {
  FBuffer.resize(static_cast<std::size_t>(FBufferSize));
  FBuffered = true;
  Sync(true);
}

TBufferedFileStream::~TBufferedFileStream() {
  try {
    FlushBuffer();
  } catch (...) {
    // A destructor cannot report; FlushBuffer is where a failed write is seen.
  }
}

std::int64_t TBufferedFileStream::FileSize() const {
  struct stat st{};
  if (::fstat(FHandle, &st) != 0) RaiseLastOSError();
  return st.st_size;
}

void TBufferedFileStream::Sync(bool reRead) {
  // The old window goes out first because its place in the file is FBufStartPos, which is
  // overwritten below. If the write fails, FModified and the bounds stay as they were.
  if (FModified) {
    PWrite(FHandle, FBuffer.data(), FBufEndPos - FBufStartPos, FBufStartPos);
    FModified = false;
  }
  FBufStartPos = FFilePos;
  FBufEndPos = FFilePos;
  if (reRead) FBufEndPos += PRead(FHandle, FBuffer.data(), FBufferSize, FFilePos);
}

void TBufferedFileStream::FlushBuffer() { Sync(false); }

std::int64_t TBufferedFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (count >= FBufferSize) {
    FlushBuffer();
    std::int64_t n = PRead(FHandle, out, count, FFilePos);
    FFilePos += n;
    FBufStartPos = FBufEndPos = FFilePos;
    return n;
  }
  // With a 100-byte buffer holding 0 to 100, a 20-byte read at 90 reloads the window from 90. Near
  // the end of the file the refill may be short, and n shrinks to match.
  if (FFilePos < FBufStartPos || FFilePos + count > FBufEndPos) Sync(true);
  std::int64_t n = std::max<std::int64_t>(0, std::min(count, FBufEndPos - FFilePos));
  if (n > 0) std::memcpy(out, FBuffer.data() + (FFilePos - FBufStartPos), static_cast<std::size_t>(n));
  FFilePos += n;
  return n;
}

std::int64_t TBufferedFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  if (count >= FBufferSize) {
    // Older unwritten bytes go out first; flushed later, they could overwrite this newer data.
    FlushBuffer();
    std::int64_t n = PWrite(FHandle, in, count, FFilePos);
    FFilePos += n;
    FBufStartPos = FBufEndPos = FFilePos;
    return n;
  }
  // Seeks keep the position within the window's valid bytes; the check on FBufEndPos keeps
  // a gap of stale buffer bytes from ever being flushed should that change.
  if (FFilePos < FBufStartPos || FFilePos > FBufEndPos || FFilePos + count > FBufStartPos + FBufferSize)
    Sync(true);
  // The copy fits: after Sync the offset is 0 and count is below FBufferSize, and otherwise the
  // test above has checked it.
  std::memcpy(FBuffer.data() + (FFilePos - FBufStartPos), in, static_cast<std::size_t>(count));
  FModified = true;
  FFilePos += count;
  FBufEndPos = std::max(FBufEndPos, FFilePos);
  return count;
}

namespace {

void CheckRange(const TBytes& buffer, std::int64_t offset, std::int64_t count) {
  if (offset < 0 || count < 0 || offset + count > static_cast<std::int64_t>(buffer.size()))
    throw EArgumentOutOfRangeException(u"Argument out of range");
}

}  // namespace

std::int64_t TBufferedFileStream::Read(TBytes& buffer, std::int64_t offset, std::int64_t count) {
  CheckRange(buffer, offset, count);
  return Read(buffer.data() + offset, count);
}

std::int64_t TBufferedFileStream::Write(const TBytes& buffer, std::int64_t offset, std::int64_t count) {
  CheckRange(buffer, offset, count);
  return Write(buffer.data() + offset, count);
}

std::int64_t TBufferedFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (!FBuffered) return THandleStream::Seek(offset, origin);
  std::int64_t target;
  if (origin == soEnd) {
    // fstat sees only written bytes, so pending ones that lengthen the file must be flushed before
    // the size is taken.
    FlushBuffer();
    target = FileSize() + offset;
  } else {
    target = origin == soBeginning ? offset : FFilePos + offset;
  }
  if (target < 0) RaiseLastOSError(EINVAL);
  // A target equal to FBufEndPos stays in the window, so appending can go on there. Elsewhere the
  // window restarts empty at the target, which may lie past the end of the file.
  if (target < FBufStartPos || target > FBufEndPos) {
    FlushBuffer();
    FBufStartPos = FBufEndPos = target;
  }
  FFilePos = target;
  return FFilePos;
}

std::int64_t TBufferedFileStream::GetSize() {
  std::int64_t size = FileSize();
  // Unwritten bytes may reach past the file's end: a 100-byte file with a modified window ending
  // at 130 reports 130.
  return FModified ? std::max(size, FBufEndPos) : size;
}

void TBufferedFileStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) RaiseLastOSError(EINVAL);
  // A cut inside the window empties it, so bytes beyond newSize are not served or written back
  // later. FFilePos is not moved.
  if (newSize < FBufEndPos) FlushBuffer();
  FBuffered = false;
  const auto buffered = ScopeExit([this]() noexcept { FBuffered = true; });
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
}

}  // namespace taskelo
