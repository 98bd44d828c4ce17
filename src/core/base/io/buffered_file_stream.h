// A paged buffered stream over a file descriptor, for large sequential files: one page of at
// most 32 KB is held in memory; positions and sizes are 64-bit throughout.
//
// Invariants: the current page starts at bhsPageStart, a multiple of the page size; the
// position is bhsPageStart + bhsPosInPage (bhsPosInPage may equal the page size, meaning the
// next page is current but not yet chosen); bhsByteCount bytes of the page are valid (0: not
// loaded); a dirty page is always written before another page becomes current.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/io/streams.h"

namespace taskelo {

class TpsBufferedHandleStream : public TStream {
 public:
  // The page size is bufferSize rounded up to a multiple of 1024, at most 32768. The handle is
  // not owned. Raises the operating-system error when the size cannot be found.
  TpsBufferedHandleStream(int handle, int bufferSize);
  // Writes a dirty page; errors are swallowed here (call Commit to see them).
  ~TpsBufferedHandleStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A target below 0 or beyond the size raises the operating-system error (EINVAL).
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return bhsSize; }
  void SetSize(std::int64_t newSize) override;
  // Writes a dirty page and flushes the operating system's buffers to disk.
  void Commit();

  int PageSize() const noexcept { return bhsPageSize; }

 protected:
  TpsBufferedHandleStream(int handle, int bufferSize, bool ownsHandle);
  void LoadPage();
  void WritePage();
  // Makes the page at newStart current (not loaded), writing a dirty page first.
  void ChangePage(std::int64_t newStart);

  std::vector<std::uint8_t> bhsPage;
  std::int32_t bhsPageSize = 0;
  std::int64_t bhsPageStart = 0;
  std::int32_t bhsPosInPage = 0;
  std::int32_t bhsByteCount = 0;
  std::int64_t bhsSize = 0;
  int bhsHandle = -1;
  bool bhsDirty = false;
  bool FOwnsHandle = false;
};

// The paged stream over a file it opens by name (fmCreate creates or truncates it) and closes.
class TpsBufferedFileStream : public TpsBufferedHandleStream {
 public:
  // Raises the operating-system error when the file cannot be created or opened.
  TpsBufferedFileStream(const String& fileName, std::uint16_t mode, int bufferSize);
  const String& FileName() const noexcept { return bfsFileName; }

 private:
  String bfsFileName;
};

}  // namespace taskelo
