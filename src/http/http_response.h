// The response the client fills while a request runs: status, headers, and the body in memory
// or in a file.
//
// A body bound for a file is written to a temporary file beside it and renamed over the target
// only when the body is complete (FinalizeContent); a request that fails leaves no partial file
// and an existing file untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/weak_reference.h"
#include "http/http_client.h"

namespace taskelo {

class THandleStream;
class TMemoryStream;

// What only the client may do to a response while it fills it.
// The largest body held in memory when the caller set no size limit of its own: a server cannot
// make a request take all the memory there is. A caller raises it with SetMaxResponseSize; a
// body sent to a file is bounded by the disk and has no default limit.
inline constexpr std::int64_t kDefaultMaxResponseSizeInMemory = 256LL * 1024 * 1024;

class IHttpResponseInternal : public virtual IHttpResponse {
 public:
  TASKELO_INTERFACE(IHttpResponseInternal)
  TASKELO_INTERFACE_GUID("{CD23F38C-69E8-40F5-99B6-6308B57C2F34}")
  // Appends the stream's content from its position, then positions the body at its start.
  virtual void SetContent(TStream* stream) = 0;
  // Raw response headers: the status line and one "Name: value" line each.
  virtual void SetHeaders(const String& rawHeaders) = 0;
  virtual void SetStatusCode(int value) = 0;
  // 0: no limit of the caller's; a body held in memory still stops at
  // kDefaultMaxResponseSizeInMemory.
  virtual void SetMaxResponseSize(std::uint64_t value) = 0;
  // Appends body bytes; raises EHttpClientException (122) past the size limit, writing nothing.
  virtual void WriteBuffer(const void* buffer, std::int64_t count) = 0;
  // The body is complete: a file body is closed and moved into place; a memory body rewound.
  virtual void FinalizeContent() = 0;
  // The announced body length: a length over the size limit raises the size-limit error before
  // any byte is read; otherwise a memory body makes room for it (within a cap, since the header
  // comes from the server, and only where the memory is to be had).
  virtual void ReserveBody(std::uint64_t length) = 0;
};

class THttpResponse : public TInterfacedObject, public virtual IHttpResponseInternal {
 public:
  // headers: "Name: value" lines. A non-empty fileName sends the body to that file (its
  // folder is created when missing).
  THttpResponse(int httpResult, const String& errorMsg, const String& headers, const String& fileName);
  ~THttpResponse() override;

  String GetContentType() const override;
  TStream* GetResponseStream() override { return FStream.get(); }
  String GetResponse() override;
  int GetStatusCode() const override { return FStatusCode; }
  TStringList& GetHeaders() override;
  bool GetIsStringResponse() const override;
  String GetFileName() override;
  std::int64_t GetContentLength() override;
  std::shared_ptr<IContentDisposition> GetContentDisposition() const override;
  String GetErrorMessage() const override;
  void SaveTo(const String& folder, const String& fileName) override;

  void SetContent(TStream* stream) override;
  void SetHeaders(const String& rawHeaders) override;
  void SetStatusCode(int value) override { FStatusCode = value; }
  void SetMaxResponseSize(std::uint64_t value) override;
  void WriteBuffer(const void* buffer, std::int64_t count) override;
  void FinalizeContent() override;
  void ReserveBody(std::uint64_t length) override;
  // The raw header block as received (UTF-8), as SetHeaders takes it. Most callers never look at
  // the headers, so they are read into the list only when first asked for.
  void SetRawHeaders(std::string rawHeaders);

  // Status 200 to 299.
  bool IsSuccess() const { return FStatusCode >= 200 && FStatusCode <= 299; }
  String HttpResultString() const { return HttpResultString(FStatusCode); }
  static String HttpResultString(int statusCode);

 private:
  void DiscardTempFile() noexcept;
  // The limit in force: the caller's, else the default for a body held in memory; 0: none.
  std::int64_t SizeLimit() const;
  // Reads headers set raw and not yet read into FHeaders (and the Content-Disposition).
  void ReadPendingHeaders() const;
  void AddHeaderLines(StringView rawHeaders) const;

  // The headers: raw text waiting to be read, then the list. Readers of a const response fill
  // the list, so it is guarded by FHeadersLock until then.
  mutable std::mutex FHeadersLock;
  mutable std::string FPendingHeaders;
  mutable TStringList FHeaders;
  mutable std::shared_ptr<IContentDisposition> FContentDisposition;
  std::unique_ptr<TStream> FStream;
  TMemoryStream* FMemory = nullptr;  // FStream, while the body is held in memory
  int FStatusCode = 0;
  String FFileName;
  String FErrorMessage;
  std::int64_t FMaxResponseSize = 0;  // the caller's limit; 0: none set
  std::int64_t FTotalBytesReceived = 0;
  String FTempFileName;  // the file body being written; empty once moved into place
};

}  // namespace taskelo
