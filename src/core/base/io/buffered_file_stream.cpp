/*
 * Moves data between callers and a file descriptor through one page-sized buffer. Read and Write
 * loop over the pages a request spans: ChangePage selects a page, LoadPage fills it when its bytes
 * are needed, and WritePage puts it back. Write sends a page out once it is full; a partly filled
 * one waits for ChangePage, SetSize, Commit or the destructor. The size is measured at
 * construction and then follows this stream's own writes and SetSize, so growth caused elsewhere
 * goes unnoticed.
 */
#include "core/base/io/buffered_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/exceptions.h"
#include "core/base/io/path.h"

namespace taskelo {

namespace {

// Works in 64 bits so that adding 1023 cannot overflow: 1500 gives 2048, 40000 gives 32768, and
// zero or less gives 1024.
std::int32_t PageSizeFor(int bufferSize) {
  std::int64_t size = std::max(bufferSize, 1);
  size = (size + 1023) / 1024 * 1024;
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, 32768));
}

[[noreturn]] void RaiseErrno(int fallback) { RaiseLastOSError(errno ? errno : fallback); }

int OpenForPaging(const String& fileName, std::uint16_t mode) {
  std::string path = ToUTF8(fileName);
  int flags;
  if ((mode & 0xFF00) == fmCreate) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    int access = mode & 3;
    flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  }
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseLastOSError();
  return fd;
}

}  // namespace

TpsBufferedHandleStream::TpsBufferedHandleStream(int handle, int bufferSize)
    : TpsBufferedHandleStream(handle, bufferSize, false) {}

TpsBufferedHandleStream::TpsBufferedHandleStream(int handle, int bufferSize, bool ownsHandle)
    : bhsPageSize(PageSizeFor(bufferSize)), bhsHandle(handle), FOwnsHandle(ownsHandle) {
  // This moves the descriptor's own offset, which does not matter here: pread and pwrite take
  // explicit positions, and the stream starts at 0.
  off_t end = ::lseek(handle, 0, SEEK_END);
  if (end < 0) {
    // A constructor that throws gets no destructor call, so an owned handle is closed here; errno
    // is saved first because close may change it.
    int err = errno;
    if (FOwnsHandle) ::close(handle);
    RaiseLastOSError(err);
  }
  bhsSize = end;
  bhsPage.resize(static_cast<std::size_t>(bhsPageSize));
}

TpsBufferedHandleStream::~TpsBufferedHandleStream() {
  try {
    if (bhsDirty) WritePage();
  } catch (...) {
    // A destructor cannot report; Commit is where a failed write is seen.
  }
  if (FOwnsHandle && bhsHandle >= 0) ::close(bhsHandle);
}

// Short reads are continued until the page is full or the file ends. bhsByteCount is set last, so
// a failed read leaves the page marked as not loaded.
void TpsBufferedHandleStream::LoadPage() {
  std::int32_t got = 0;
  while (got < bhsPageSize) {
    ssize_t n = ::pread(bhsHandle, bhsPage.data() + got, static_cast<std::size_t>(bhsPageSize - got),
                        static_cast<off_t>(bhsPageStart + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseLastOSError();
    if (n == 0) break;
    got += static_cast<std::int32_t>(n);
  }
  if (got == 0) RaiseErrno(EIO);  // called only for pages that start before the end
  bhsByteCount = got;
}

// Writes the page's valid bytes from the first, not just the changed ones. bhsDirty is cleared
// only at the end, so a failed write leaves the page dirty.
void TpsBufferedHandleStream::WritePage() {
  std::int32_t done = 0;
  while (done < bhsByteCount) {
    ssize_t n = ::pwrite(bhsHandle, bhsPage.data() + done, static_cast<std::size_t>(bhsByteCount - done),
                         static_cast<off_t>(bhsPageStart + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseErrno(EIO);
    done += static_cast<std::int32_t>(n);
  }
  bhsDirty = false;
}

void TpsBufferedHandleStream::ChangePage(std::int64_t newStart) {
  if (newStart == bhsPageStart) return;
  if (bhsDirty) WritePage();
  bhsPageStart = newStart;
  bhsPosInPage = 0;
  bhsByteCount = 0;
}

std::int64_t TpsBufferedHandleStream::Read(void* buffer, std::int64_t count) {
  std::int64_t avail = bhsSize - (bhsPageStart + bhsPosInPage);
  count = std::min(count, avail);
  if (count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    if (bhsPosInPage == bhsPageSize) ChangePage(bhsPageStart + bhsPageSize);
    if (bhsByteCount == 0) LoadPage();
    std::int64_t n = std::min<std::int64_t>(count - done, bhsByteCount - bhsPosInPage);
    if (n <= 0) RaiseErrno(EIO);  // the file is shorter than this stream believes
    std::memcpy(out + done, bhsPage.data() + bhsPosInPage, static_cast<std::size_t>(n));
    bhsPosInPage += static_cast<std::int32_t>(n);
    done += n;
  }
  return done;
}

std::int64_t TpsBufferedHandleStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    if (bhsPosInPage == bhsPageSize) ChangePage(bhsPageStart + bhsPageSize);
    // A page with bytes in the file must be loaded before part of it is changed, or WritePage
    // would put stale buffer bytes back around the new ones. A page starting at the end has
    // nothing to load.
    if (bhsByteCount == 0 && bhsPageStart < bhsSize) LoadPage();
    std::int64_t n = std::min<std::int64_t>(count - done, bhsPageSize - bhsPosInPage);
    std::memcpy(bhsPage.data() + bhsPosInPage, in + done, static_cast<std::size_t>(n));
    bhsDirty = true;
    bhsPosInPage += static_cast<std::int32_t>(n);
    done += n;
    bhsByteCount = std::max(bhsByteCount, bhsPosInPage);
    bhsSize = std::max(bhsSize, bhsPageStart + bhsByteCount);
    if (bhsPosInPage == bhsPageSize) {
      WritePage();
      ChangePage(bhsPageStart + bhsPageSize);
    }
  }
  return done;
}

std::int64_t TpsBufferedHandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t current = bhsPageStart + bhsPosInPage;
  std::int64_t target;
  switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = current + offset; break;
    case soEnd: target = bhsSize + offset; break;
    default: RaiseLastOSError(EINVAL);
  }
  if (target < 0 || target > bhsSize) RaiseLastOSError(EINVAL);
  if (target == current) return current;
  // With 2048-byte pages, target 5000 selects the page at 4096 and offset 904. A target inside the
  // current page keeps its loaded bytes.
  ChangePage(target - target % bhsPageSize);
  bhsPosInPage = static_cast<std::int32_t>(target - bhsPageStart);
  return target;
}

void TpsBufferedHandleStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) RaiseLastOSError(EINVAL);
  // Must come before bhsByteCount is zeroed, or WritePage would find nothing to write.
  if (bhsDirty) WritePage();
  if (bhsPageStart + bhsPosInPage > newSize) {
    // A position past the new end is pulled back to it: with 1024-byte pages, newSize 1500 gives
    // page 1024 and offset 476.
    bhsPageStart = newSize - newSize % bhsPageSize;
    bhsPosInPage = static_cast<std::int32_t>(newSize - bhsPageStart);
  }
  bhsByteCount = 0;  // the page's bytes may have been cut or extended
  if (::ftruncate(bhsHandle, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
  bhsSize = newSize;
}

void TpsBufferedHandleStream::Commit() {
  if (bhsDirty) WritePage();
  if (::fsync(bhsHandle) != 0) RaiseLastOSError();
}

// The base owns the opened handle, so its destructor closes the file even if expanding the name
// throws.
TpsBufferedFileStream::TpsBufferedFileStream(const String& fileName, std::uint16_t mode, int bufferSize)
    : TpsBufferedHandleStream(OpenForPaging(fileName, mode), bufferSize, true),
      bfsFileName(TPathUtils::ExpandRelativePath(fileName, String())) {}

}  // namespace taskelo
