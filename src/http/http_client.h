// The public face of the HTTP client library: the client, request and response interfaces, the
// verbs and authentication kinds, the library's exception, the client factory and three
// helpers (UrlEncode, HttpMethodToString, ClientErrorToString).
//
// Failures raise EHttpClientException with a fixed English prefix, ": " and the fixed text of
// an error number (ClientErrorToString); ErrorCode carries the number. The numbers are those of
// the Windows HTTP service (12002 time-out, 12029 cannot connect, ...), kept so that callers
// can tell failures apart the same way on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "http/uri.h"

namespace taskelo {

class TStream;
class TEncoding;
class ICancellationToken;

enum class THttpMethod { GET, POST, PUT, PATCH, DELETE };
enum class THttpAuthType { None, Basic, NegotiateOrNtlm };

class EHttpClientException : public Exception {
 public:
  EHttpClientException(String message, std::uint32_t errorCode) : Exception(std::move(message)), FError(errorCode) {}
  const char16_t* ClassName() const noexcept override { return u"EHttpClientException"; }
  std::uint32_t ErrorCode() const noexcept { return FError; }

 private:
  std::uint32_t FError;
};

// Declared for IHttpClient::UseSerializer; nothing in the library implements or calls it.
class IRestSerializer : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IRestSerializer)
  TASKELO_INTERFACE_GUID("{80EFB40E-4D10-4E8C-8C61-D2E663391913}")
  virtual String GetContentType() = 0;
  virtual String Serialize(const IInterfacePtr& value) = 0;
  virtual IInterfacePtr Deserialize(const String& text) = 0;
};
using TUseSerializerFunc = std::function<std::shared_ptr<IRestSerializer>()>;

class IContentDisposition : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IContentDisposition)
  TASKELO_INTERFACE_GUID("{BC849CF0-F39F-4258-9964-C6A48FC9F0C2}")
  virtual String GetDispositionType() const = 0;
  virtual String GetFileName() const = 0;
};

// What a request carries. Setters named With.../Will... and ForceFormData return the request
// itself, for chaining. Headers, parameters and URL segments are name=value lists: names
// compare ignoring case, and an empty value removes the name.
class IHttpRequest : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IHttpRequest)
  TASKELO_INTERFACE_GUID("{6F143FFA-3F48-44C5-8462-4D8DF5B041BB}")
  virtual TStringList& GetHeaders() = 0;
  virtual TStringList& GetParameters() = 0;
  virtual TStringList& GetUrlSegments() = 0;
  virtual String GetContentType() const = 0;
  virtual String GetAccept() const = 0;
  virtual String GetAcceptCharSet() const = 0;
  virtual String GetAcceptEncoding() const = 0;
  virtual String GetAcceptLanguage() const = 0;
  virtual bool GetFollowRedirects() const = 0;
  virtual bool GetAllowHttpDowngrade() const = 0;
  virtual THttpMethod GetHttpMethod() const = 0;
  virtual String GetSaveAsFile() const = 0;
  virtual String GetResource() const = 0;
  virtual int GetConnectionTimeout() const = 0;
  virtual int GetSendTimeout() const = 0;
  virtual int GetResponseTimeout() const = 0;
  virtual void SetAccept(const String& value) = 0;
  virtual void SetAcceptCharSet(const String& value) = 0;
  virtual void SetAcceptEncoding(const String& value) = 0;
  virtual void SetAcceptLanguage(const String& value) = 0;
  virtual void SetContentType(const String& value) = 0;
  virtual void SetFollowRedirects(bool value) = 0;
  virtual void SetAllowHttpDowngrade(bool value) = 0;
  virtual void SetHttpMethod(THttpMethod value) = 0;
  virtual void SetSaveAsFile(const String& value) = 0;
  virtual void SetResource(const String& value) = 0;
  virtual void SetConnectionTimeout(int value) = 0;
  virtual void SetSendTimeout(int value) = 0;
  virtual void SetResponseTimeout(int value) = 0;
  virtual std::int64_t GetContentLength() = 0;
  // The body to send, owned by the request (or by the caller, see WithBody); null for none.
  virtual TStream* GetBody() = 0;
  virtual String GetCharSet() const = 0;
  virtual IHttpRequest& WithAccept(const String& value) = 0;
  virtual IHttpRequest& WithAcceptEncoding(const String& value) = 0;
  virtual IHttpRequest& WithAcceptCharSet(const String& value) = 0;
  virtual IHttpRequest& WithAcceptLanguage(const String& value) = 0;
  virtual IHttpRequest& WithContentType(const String& value, const String& charSet = String()) = 0;
  virtual IHttpRequest& WithHeader(const String& name, const String& value) = 0;
  // A text body in the encoding (UTF-8 when null), without a byte-order mark.
  virtual IHttpRequest& WithBody(const String& value, const TEncoding* encoding = nullptr) = 0;
  // A stream body, sent from its start; the request frees it only with takeOwnership.
  virtual IHttpRequest& WithBody(TStream* value, bool takeOwnership, const TEncoding* encoding = nullptr) = 0;
  virtual IHttpRequest& AddUrlSegement(const String& name, const String& value) = 0;
  virtual IHttpRequest& WithParameter(const String& name, const String& value) = 0;
  virtual IHttpRequest& WithFile(const String& filePath, const String& fieldName = String(),
                                 const String& contentType = String()) = 0;
  virtual IHttpRequest& WillSaveAsFile(const String& fileName) = 0;
  virtual IHttpRequest& WillFollowRedirects() = 0;
  virtual IHttpRequest& WillNotFollowRedirects() = 0;
  virtual IHttpRequest& ForceFormData(bool value = true) = 0;
};
using IHttpRequestPtr = std::shared_ptr<IHttpRequest>;

class IHttpResponse : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IHttpResponse)
  TASKELO_INTERFACE_GUID("{CAF07179-6432-4AFA-8157-CC8DE8600EA9}")
  virtual String GetContentType() const = 0;
  // The body; null after a body written to a file is finished.
  virtual TStream* GetResponseStream() = 0;
  virtual String GetResponse() = 0;
  virtual int GetStatusCode() const = 0;
  virtual TStringList& GetHeaders() = 0;
  virtual bool GetIsStringResponse() const = 0;
  virtual String GetFileName() = 0;
  virtual std::int64_t GetContentLength() = 0;
  virtual std::shared_ptr<IContentDisposition> GetContentDisposition() const = 0;
  virtual String GetErrorMessage() const = 0;
  virtual void SaveTo(const String& folder, const String& fileName) = 0;
};
using IHttpResponsePtr = std::shared_ptr<IHttpResponse>;

class IHttpClient : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IHttpClient)
  TASKELO_INTERFACE_GUID("{27ED69B0-7294-45F8-9DE8-DD0648B2EA80}")
  virtual bool GetAllowSelfSignedCertificates() const = 0;
  virtual void SetAllowSelfSignedCertificates(bool value) = 0;
  virtual String GetBaseUri() const = 0;
  virtual void SetBaseUri(const String& value) = 0;
  virtual String GetUserAgent() const = 0;
  virtual void SetUserAgent(const String& value) = 0;
  virtual void SetAuthType(THttpAuthType value) = 0;
  virtual THttpAuthType GetAuthType() const = 0;
  virtual bool GetUseHttp2() const = 0;
  virtual void SetUseHttp2(bool value) = 0;
  virtual bool GetEnableTLS1_3() const = 0;
  virtual void SetEnableTLS1_3(bool value) = 0;
  virtual bool GetEnableCertificateRevocationCheck() const = 0;
  virtual void SetEnableCertificateRevocationCheck(bool value) = 0;
  virtual String GetUserName() const = 0;
  virtual void SetUserName(const String& value) = 0;
  virtual String GetPassword() const = 0;
  virtual void SetPassword(const String& value) = 0;
  virtual String GetProxyUserName() const = 0;
  virtual void SetProxyUserName(const String& value) = 0;
  virtual String GetProxyPassword() const = 0;
  virtual void SetProxyPassword(const String& value) = 0;
  virtual String GetProxyUrl() const = 0;
  virtual void SetProxyUrl(const String& value) = 0;
  virtual String GetProxyBypass() const = 0;
  virtual void SetProxyBypass(const String& value) = 0;
  virtual int GetConnectionTimeout() const = 0;
  virtual void SetConnectionTimeout(int value) = 0;
  virtual int GetSendTimeout() const = 0;
  virtual void SetSendTimeout(int value) = 0;
  virtual int GetResponseTimeout() const = 0;
  virtual void SetResponseTimeout(int value) = 0;
  virtual std::int64_t GetMaxResponseSize() const = 0;
  virtual void SetMaxResponseSize(std::uint64_t value) = 0;
  virtual IHttpRequestPtr CreateRequest(const String& resource) = 0;
  virtual IHttpRequestPtr CreateRequest(const IUriPtr& uri) = 0;
  virtual void UseSerializer(const TUseSerializerFunc& func) = 0;
  virtual void UseSerializer(const std::shared_ptr<IRestSerializer>& serializer) = 0;
  using TokenPtr = std::shared_ptr<ICancellationToken>;
  virtual IHttpResponsePtr Get(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) = 0;
  virtual IHttpResponsePtr Post(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) = 0;
  virtual IHttpResponsePtr Patch(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) = 0;
  virtual IHttpResponsePtr Put(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) = 0;
  virtual IHttpResponsePtr Delete(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) = 0;
  // Sends with the request's own verb; blocks the caller. One request at a time per client.
  virtual IHttpResponsePtr Send(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) = 0;
};
using IHttpClientPtr = std::shared_ptr<IHttpClient>;

class IHttpClientInternal : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IHttpClientInternal)
  TASKELO_INTERFACE_GUID("{1F09A9A8-A32E-41F3-811B-BA7D5B352185}")
  virtual IHttpResponsePtr Send(const IHttpRequestPtr& request,
                                const std::shared_ptr<ICancellationToken>& token = nullptr) = 0;
  virtual String GetBaseUri() const = 0;
  virtual IUriPtr GetUri() const = 0;
};

class THttpClientFactory {
 public:
  static constexpr int DefaultTimeout = 60000;
  // A client for the URI object itself, with 60000 ms connection, send and response time-outs.
  static IHttpClientPtr CreateClient(const IUriPtr& uri);
  // Parses the text first; raises EArgumentOutOfRangeException "Invalid Uri : " + reason.
  static IHttpClientPtr CreateClient(const String& uri);
};

String HttpMethodToString(THttpMethod method);
// The same name as ASCII, as it goes on the wire.
const char* HttpMethodName(THttpMethod method) noexcept;
// UTF-8 bytes; A-Z a-z 0-9 - . _ ~ stay, space becomes "+", any other byte "%XX".
String UrlEncode(StringView value);
// prefix + ": " + the text of the error number ("Unknown Error 0x%.8X" when it has none).
String ClientErrorToString(StringView prefix, std::int32_t errorCode);

}  // namespace taskelo
