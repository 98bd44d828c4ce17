// The response the client fills while a request runs: status, headers, and the body in memory
// or in a file.
//
// A body bound for a file is written to a temporary file beside it and renamed over the target
// only when the body is complete (FinalizeContent); a request that fails leaves no partial file
// and an existing file untouched.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/weak_reference.h"
#include "http/http_client.h"

namespace taskelo {

class THandleStream;

// What only the client may do to a response while it fills it.
class IHttpResponseInternal : public virtual IHttpResponse {
 public:
  TASKELO_INTERFACE(IHttpResponseInternal)
  TASKELO_INTERFACE_GUID("{CD23F38C-69E8-40F5-99B6-6308B57C2F34}")
  // Appends the stream's content from its position, then positions the body at its start.
  virtual void SetContent(TStream* stream) = 0;
  // Raw response headers: the status line and one "Name: value" line each.
  virtual void SetHeaders(const String& rawHeaders) = 0;
  virtual void SetStatusCode(int value) = 0;
  // 0: no limit.
  virtual void SetMaxResponseSize(std::uint64_t value) = 0;
  // Appends body bytes; raises EHttpClientException (122) past the size limit, writing nothing.
  virtual void WriteBuffer(const void* buffer, std::int64_t count) = 0;
  // The body is complete: a file body is closed and moved into place; a memory body rewound.
  virtual void FinalizeContent() = 0;
  // The announced body length: a memory body makes room for it (within the size limit and a
  // cap, since the header comes from the server).
  virtual void ReserveBody(std::uint64_t length) = 0;
};

class THttpResponse : public TInterfacedObject, public virtual IHttpResponseInternal {
 public:
  // headers: "Name: value" lines. A non-empty fileName sends the body to that file (its
  // folder is created when missing).
  THttpResponse(int httpResult, const String& errorMsg, const String& headers, const String& fileName);
  ~THttpResponse() override;

  String GetContentType() const override { return FHeaders.Values(u"Content-Type"); }
  TStream* GetResponseStream() override { return FStream.get(); }
  String GetResponse() override;
  int GetStatusCode() const override { return FStatusCode; }
  TStringList& GetHeaders() override { return FHeaders; }
  bool GetIsStringResponse() const override;
  String GetFileName() override;
  std::int64_t GetContentLength() override;
  std::shared_ptr<IContentDisposition> GetContentDisposition() const override { return FContentDisposition; }
  String GetErrorMessage() const override;
  void SaveTo(const String& folder, const String& fileName) override;

  void SetContent(TStream* stream) override;
  void SetHeaders(const String& rawHeaders) override;
  void SetStatusCode(int value) override { FStatusCode = value; }
  void SetMaxResponseSize(std::uint64_t value) override;
  void WriteBuffer(const void* buffer, std::int64_t count) override;
  void FinalizeContent() override;
  void ReserveBody(std::uint64_t length) override;

  // Status 200 to 299.
  bool IsSuccess() const { return FStatusCode >= 200 && FStatusCode <= 299; }
  String HttpResultString() const { return HttpResultString(FStatusCode); }
  static String HttpResultString(int statusCode);

 private:
  void DiscardTempFile() noexcept;

  TStringList FHeaders;
  std::unique_ptr<TStream> FStream;
  int FStatusCode = 0;
  String FFileName;
  String FErrorMessage;
  std::shared_ptr<IContentDisposition> FContentDisposition;
  std::int64_t FMaxResponseSize = 0;
  std::int64_t FTotalBytesReceived = 0;
  String FTempFileName;  // the file body being written; empty once moved into place
};

}  // namespace taskelo
