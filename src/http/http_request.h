// The request a caller fills before handing it to the client: verb, target, headers,
// parameters, URL segments, body or files, redirect rules and time-outs. It also decides the
// body that is sent: an explicit body, a multipart form (files, or ForceFormData), or a
// URL-encoded form made from the parameters. GET never sends a body.
#pragma once

#include <memory>
#include <vector>

#include "core/base/weak_reference.h"
#include "http/http_client.h"

namespace taskelo {

class TRequest : public TInterfacedObject, public virtual IHttpRequest {
 public:
  // Shares the URI object (not a copy); its query parameters become request parameters.
  TRequest(IHttpClient& client, const IUriPtr& uri);
  // The client's base URI (scheme, host, port) joined with the resource by one "/".
  TRequest(IHttpClient& client, const String& resource);
  // The same, with the base URI the client already gave.
  TRequest(IHttpClient& client, const String& baseUri, const String& resource);
  ~TRequest() override;

  TStringList& GetHeaders() override { return FHeaders; }
  TStringList& GetParameters() override { return FRequestParams; }
  TStringList& GetUrlSegments() override { return FUrlSegments; }
  String GetContentType() const override { return FHeaders.Values(u"Content-Type"); }
  String GetAccept() const override { return FHeaders.Values(u"Accept"); }
  String GetAcceptCharSet() const override { return FHeaders.Values(u"Accept-Charset"); }
  String GetAcceptEncoding() const override { return FHeaders.Values(u"Accept-Encoding"); }
  String GetAcceptLanguage() const override { return FHeaders.Values(u"Accept-Language"); }
  bool GetFollowRedirects() const override { return FFollowRedirects; }
  bool GetAllowHttpDowngrade() const override { return FAllowHttpDowngrade; }
  THttpMethod GetHttpMethod() const override { return FHttpMethod; }
  String GetSaveAsFile() const override { return FSaveAsFile; }
  String GetResource() const override { return FURI->GetAbsolutePath(); }
  int GetConnectionTimeout() const override { return FConnectionTimeout; }
  int GetSendTimeout() const override { return FSendTimeout; }
  int GetResponseTimeout() const override { return FResponseTimeout; }
  void SetAccept(const String& value) override { FHeaders.SetValue(u"Accept", value); }
  void SetAcceptCharSet(const String& value) override { FHeaders.SetValue(u"Accept-Charset", value); }
  void SetAcceptEncoding(const String& value) override { FHeaders.SetValue(u"Accept-Encoding", value); }
  void SetAcceptLanguage(const String& value) override { FHeaders.SetValue(u"Accept-Language", value); }
  void SetContentType(const String& value) override { FHeaders.SetValue(u"Content-Type", value); }
  void SetFollowRedirects(bool value) override { FFollowRedirects = value; }
  void SetAllowHttpDowngrade(bool value) override { FAllowHttpDowngrade = value; }
  void SetHttpMethod(THttpMethod value) override { FHttpMethod = value; }
  void SetSaveAsFile(const String& value) override { FSaveAsFile = value; }
  void SetResource(const String& value) override { FURI->SetPath(value); }
  void SetConnectionTimeout(int value) override { FConnectionTimeout = value; }
  void SetSendTimeout(int value) override { FSendTimeout = value; }
  void SetResponseTimeout(int value) override { FResponseTimeout = value; }
  std::int64_t GetContentLength() override;
  TStream* GetBody() override;
  String GetCharSet() const override;
  IHttpRequest& WithAccept(const String& value) override;
  IHttpRequest& WithAcceptEncoding(const String& value) override;
  IHttpRequest& WithAcceptCharSet(const String& value) override;
  IHttpRequest& WithAcceptLanguage(const String& value) override;
  IHttpRequest& WithContentType(const String& value, const String& charSet = String()) override;
  IHttpRequest& WithHeader(const String& name, const String& value) override;
  IHttpRequest& WithBody(const String& value, const TEncoding* encoding = nullptr) override;
  IHttpRequest& WithBody(TStream* value, bool takeOwnership, const TEncoding* encoding = nullptr) override;
  IHttpRequest& AddUrlSegement(const String& name, const String& value) override;
  IHttpRequest& WithParameter(const String& name, const String& value) override;
  IHttpRequest& WithFile(const String& filePath, const String& fieldName = String(),
                         const String& contentType = String()) override;
  IHttpRequest& WillSaveAsFile(const String& fileName) override;
  IHttpRequest& WillFollowRedirects() override;
  IHttpRequest& WillNotFollowRedirects() override;
  IHttpRequest& ForceFormData(bool value = true) override;

  const IUriPtr& GetUri() const { return FURI; }

 private:
  // One file to upload. Kept as three fields, so commas and "=" in names and paths survive.
  struct TFileEntry {
    String FieldName;
    String FilePath;
    String ContentType;
  };

  void Init(IHttpClient& client, const IUriPtr& uri);
  void SetOwnedContent(std::unique_ptr<TStream> stream);
  void ReleaseContent() noexcept;

  THttpMethod FHttpMethod = THttpMethod::GET;
  TStringList FHeaders;
  TStringList FRequestParams;
  std::vector<TFileEntry> FFiles;
  TStringList FUrlSegments;
  TStream* FContent = nullptr;
  bool FOwnsContent = false;
  String FSaveAsFile;
  const TEncoding* FEncoding = nullptr;
  bool FForceFormData = false;
  bool FFollowRedirects = true;
  bool FAllowHttpDowngrade = false;
  int FConnectionTimeout = 0;
  int FSendTimeout = 0;
  int FResponseTimeout = 0;
  IUriPtr FURI;
};

// The IANA name of an encoding for a charset parameter ("utf-8", "utf-16le", ...).
String CharSetName(const TEncoding& encoding);

}  // namespace taskelo
