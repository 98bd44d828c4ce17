// The HTTP client: holds the connection settings (base URI, user agent, credentials, proxy,
// TLS options, time-outs, body size limit) and sends one request at a time over libcurl,
// answering authentication challenges and following redirects itself.
//
// Send blocks the calling thread; a second Send on the same client while one runs fails at once.
// Settings may be changed from any thread; a request uses the values read when it starts.
#pragma once

#include <memory>
#include <mutex>

#include "core/base/weak_reference.h"
#include "http/http_client.h"

namespace taskelo {

class TCurlSession;
struct TTransferOptions;
class THttpResponse;

class THttpClient : public TInterfacedObject, public virtual IHttpClient, public virtual IHttpClientInternal {
 public:
  // Shares the URI object; time-outs start at 0 (the factory sets 60000 each).
  explicit THttpClient(const IUriPtr& uri);
  ~THttpClient() override;

  bool GetAllowSelfSignedCertificates() const override;
  void SetAllowSelfSignedCertificates(bool value) override;
  String GetBaseUri() const override;
  void SetBaseUri(const String& value) override;
  String GetUserAgent() const override;
  void SetUserAgent(const String& value) override;
  void SetAuthType(THttpAuthType value) override;
  THttpAuthType GetAuthType() const override;
  bool GetUseHttp2() const override;
  void SetUseHttp2(bool value) override;
  bool GetEnableTLS1_3() const override;
  void SetEnableTLS1_3(bool value) override;
  bool GetEnableCertificateRevocationCheck() const override;
  void SetEnableCertificateRevocationCheck(bool value) override;
  String GetUserName() const override;
  void SetUserName(const String& value) override;
  String GetPassword() const override;
  void SetPassword(const String& value) override;
  String GetProxyUserName() const override;
  void SetProxyUserName(const String& value) override;
  String GetProxyPassword() const override;
  void SetProxyPassword(const String& value) override;
  String GetProxyUrl() const override;
  void SetProxyUrl(const String& value) override;
  String GetProxyBypass() const override;
  void SetProxyBypass(const String& value) override;
  int GetConnectionTimeout() const override;
  void SetConnectionTimeout(int value) override;
  int GetSendTimeout() const override;
  void SetSendTimeout(int value) override;
  int GetResponseTimeout() const override;
  void SetResponseTimeout(int value) override;
  std::int64_t GetMaxResponseSize() const override;
  void SetMaxResponseSize(std::uint64_t value) override;
  IHttpRequestPtr CreateRequest(const String& resource) override;
  IHttpRequestPtr CreateRequest(const IUriPtr& uri) override;
  void UseSerializer(const TUseSerializerFunc& func) override;
  void UseSerializer(const std::shared_ptr<IRestSerializer>& serializer) override;
  IHttpResponsePtr Get(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) override;
  IHttpResponsePtr Post(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) override;
  IHttpResponsePtr Patch(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) override;
  IHttpResponsePtr Put(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) override;
  IHttpResponsePtr Delete(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) override;
  IHttpResponsePtr Send(const IHttpRequestPtr& request, const TokenPtr& token = nullptr) override;
  IUriPtr GetUri() const override { return FUri; }

  // The secure-protocol flags a request uses: 0x800 (TLS 1.2), 0x2800 with TLS 1.3 enabled.
  std::uint32_t GetSecureProtocols() const;
  // The resource line a request is sent with: for GET, URL segments filled in and the
  // parameters appended as a URL-encoded query.
  static String GetResourceFromRequest(IHttpRequest& request);

 private:
  struct TSettings {
    String UserAgent = u"Keldra.HttpClient";
    THttpAuthType AuthType = THttpAuthType::None;
    String UserName, Password;
    String ProxyUserName, ProxyPassword;
    String ProxyUrl, ProxyBypass;
    int ConnectionTimeout = 0, SendTimeout = 0, ResponseTimeout = 0;
    std::int64_t MaxResponseSize = 0;
    bool UseHttp2 = false;
    bool EnableTLS1_3 = false;
    bool EnableCertificateRevocationCheck = false;
    bool AllowSelfSignedCertificates = false;
  };
  // What one Send tracks between attempts; touched only by the thread holding FRequestLock.
  struct TRequestState {
    std::uint32_t LastStatusCode = 0;
    std::uint32_t ProxyAuthScheme = 0;
    std::uint32_t ServerAuthScheme = 0;
  };
  enum class TAnswer { Final, ProxyAuth, ServerAuth, Redirect };

  IHttpResponsePtr DoSend(const IHttpRequestPtr& request, const TokenPtr& token);
  // What a response asks of the client; only a Final response's body is kept.
  TAnswer Classify(const TSettings& settings, IHttpRequest& request, int status, const std::string& rawHeaders,
                   const std::string& url) const;
  std::uint32_t HandleAccessDeniedResponse(const TSettings& settings, TRequestState& state,
                                           const std::string& rawHeaders, TTransferOptions& options);
  std::uint32_t HandleProxyAuthResponse(const TSettings& settings, TRequestState& state,
                                        const std::string& rawHeaders, TTransferOptions& options);

  // The settings a request runs with, and their texts in libcurl's form (UTF-8). Most clients
  // send many requests with unchanged settings, so these are rebuilt only when a setting changed
  // since the last request (or the base URI's text differs from the one converted).
  struct TPrepared {
    std::uint64_t Generation = 0;  // FSettingsGeneration they were taken at; 0: never
    TSettings Settings;
    String BaseText;
    std::string Base;  // BaseText in UTF-8
    std::string UserAgent, ProxyUrl, ProxyBypass, ProxyUserName, ProxyPassword;
    std::string Scratch;  // room for a resource's UTF-8 bytes, reused from request to request
  };
  void PrepareSettings();

  const IUriPtr FUri;
  mutable std::mutex FSettingsLock;
  TSettings FSettings;                   // guarded by FSettingsLock
  std::uint64_t FSettingsGeneration = 1;  // guarded by FSettingsLock; counts changes of FSettings
  // Held for the whole of Send; a second caller fails instead of waiting.
  std::mutex FRequestLock;
  std::unique_ptr<TCurlSession> FSession;  // guarded by FRequestLock; opened on first use
  std::string FCheckedBase;                // guarded by FRequestLock; the last base URL found valid
  TPrepared FPrepared;                     // guarded by FRequestLock
  // The options of the request being sent, kept from one request to the next so that their
  // texts reuse their room; every field is set afresh by each request. Guarded by FRequestLock.
  std::unique_ptr<TTransferOptions> FOptions;
};

}  // namespace taskelo
