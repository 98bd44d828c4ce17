/*
 * Builds an HTTP request and decides, when asked, which body it carries. The constructors settle
 * the URI and hand it to Init, which takes over its query parameters and the client's time-outs;
 * the fluent methods then change fields and return the request so calls can be chained. GetBody
 * keeps a body it generates as owned content, so later calls return that same stream. Parameters
 * and files must therefore be complete before the first call of GetBody or GetContentLength, and
 * the headers are final only after it, because generating a form sets Content-Type.
 */
#include "http/http_request.h"

#include "core/base/exceptions.h"
#include "core/base/io/encoding.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "http/multipart_form_data.h"
#include "http/uri_impl.h"

namespace taskelo {
namespace {

// The base URI and the resource joined by exactly one "/".
String JoinUri(const String& base, const String& resource) {
  String text;
  if (base.empty()) {
    // With no base, the resource has to be a URI the parser accepts by itself.
    text = resource;
  } else {
    bool baseSlash = base.back() == u'/';
    bool resourceSlash = !resource.empty() && resource.front() == u'/';
    // "a" and "b" give "a/b", and so do "a/" and "/b", where the base loses its slash. An empty
    // resource turns "a" into "a/".
    if (!baseSlash && !resourceSlash) text = base + u"/" + resource;
    else if (baseSlash && resourceSlash) text = base.substr(0, base.size() - 1) + resource;
    else text = base + resource;
  }
  return text;
}

// The request's own URI, parsed from the base URI joined with the resource. A client is mostly
// asked for the same few resources again and again, so the last base and resource parsed on
// this thread are kept, and a request gets a copy of their parse (every request owns its URI
// and may change it).
IUriPtr ParseRequestUri(const String& base, const String& resource) {
  // Being per thread, the cache needs no lock.
  thread_local String lastBase, lastResource;
  thread_local std::shared_ptr<const TUriImpl> lastParsed;
  if (!lastParsed || resource != lastResource || base != lastBase) {
    IUriPtr uri;
    String error;
    // A failed parse raises before the cache is touched, so the previous entry stays usable.
    if (!TUriFactory::TryParseWithError(JoinUri(base, resource), true, uri, error))
      throw EArgumentException(u"Invalid Uri : " + error);
    auto parsed = std::dynamic_pointer_cast<const TUriImpl>(uri);
    // A URI of another class cannot be copied as a TUriImpl, so it goes straight to the caller and
    // is not cached.
    if (!parsed) return uri;
    lastParsed = std::move(parsed);
    lastBase = base;
    lastResource = resource;
  }
  // The first caller gets a copy too: SetResource changes the path in place and would otherwise
  // alter the cached parse.
  return std::make_shared<TUriImpl>(*lastParsed);
}

}  // namespace

String CharSetName(const TEncoding& encoding) {
  switch (encoding.CodePage()) {
    case 65001: return u"utf-8";
    case 1200: return u"utf-16le";
    case 1201: return u"utf-16be";
    case 20127: return u"us-ascii";
    case 1252: return u"windows-1252";
    default: return LowerCase(encoding.EncodingName());
  }
}

TRequest::TRequest(IHttpClient& client, const IUriPtr& uri) { Init(client, uri); }

TRequest::TRequest(IHttpClient& client, const String& resource) {
  auto* internal = dynamic_cast<IHttpClientInternal*>(&client);
  if (!internal) throw Exception(u"Client does not implement interface!");
  Init(client, ParseRequestUri(internal->GetBaseUri(), resource));
}

TRequest::TRequest(IHttpClient& client, const String& baseUri, const String& resource) {
  Init(client, ParseRequestUri(baseUri, resource));
}

void TRequest::Init(IHttpClient& client, const IUriPtr& uri) {
  if (!uri) throw EArgumentNilException(u"The request needs a URI");
  FURI = uri;
  for (const TQueryParam& param : uri->GetQueryParams()) WithParameter(param.Name, param.Value);
  // The time-outs are copied here, so a later change on the client does not reach this request.
  FConnectionTimeout = client.GetConnectionTimeout();
  FSendTimeout = client.GetSendTimeout();
  FResponseTimeout = client.GetResponseTimeout();
}

TRequest::~TRequest() { ReleaseContent(); }

// Frees the stream only when it is owned. Both fields are reset, so a repeated call does nothing.
void TRequest::ReleaseContent() noexcept {
  if (FOwnsContent) delete FContent;
  FContent = nullptr;
  FOwnsContent = false;
}

void TRequest::SetOwnedContent(std::unique_ptr<TStream> stream) {
  ReleaseContent();
  FContent = stream.release();
  FOwnsContent = true;
}

// Empty until WithBody or the URL-encoded form in GetBody sets an encoding; a multipart body
// leaves it as it was.
String TRequest::GetCharSet() const { return FEncoding ? CharSetName(*FEncoding) : String(); }

IHttpRequest& TRequest::WithAccept(const String& value) {
  SetAccept(value);
  return *this;
}
IHttpRequest& TRequest::WithAcceptEncoding(const String& value) {
  SetAcceptEncoding(value);
  return *this;
}
IHttpRequest& TRequest::WithAcceptCharSet(const String& value) {
  SetAcceptCharSet(value);
  return *this;
}
IHttpRequest& TRequest::WithAcceptLanguage(const String& value) {
  SetAcceptLanguage(value);
  return *this;
}
IHttpRequest& TRequest::WithContentType(const String& value, const String& charSet) {
  // "text/plain" with "utf-8" gives "text/plain; charset=utf-8".
  SetContentType(charSet.empty() ? value : value + u"; charset=" + charSet);
  return *this;
}
IHttpRequest& TRequest::WithHeader(const String& name, const String& value) {
  FHeaders.SetValue(name, value);
  return *this;
}

IHttpRequest& TRequest::WithBody(const String& value, const TEncoding* encoding) {
  // Only the pointer is kept, so the encoding must outlive the request.
  FEncoding = encoding ? encoding : TEncoding::UTF8();
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBytes(FEncoding->GetBytes(value));
  stream->SetPosition(0);
  SetOwnedContent(std::move(stream));
  return *this;
}

// Without ownership the caller must keep the stream alive while the request uses it. A null stream
// removes the explicit body, and GetBody falls back to the forms.
IHttpRequest& TRequest::WithBody(TStream* value, bool takeOwnership, const TEncoding* encoding) {
  ReleaseContent();
  FContent = value;
  FOwnsContent = takeOwnership && value;
  FEncoding = encoding;
  return *this;
}

IHttpRequest& TRequest::AddUrlSegement(const String& name, const String& value) {
  FUrlSegments.SetValue(name, value);
  return *this;
}
IHttpRequest& TRequest::WithParameter(const String& name, const String& value) {
  FRequestParams.SetValue(name, value);
  return *this;
}
IHttpRequest& TRequest::WithFile(const String& filePath, const String& fieldName, const String& contentType) {
  // An empty field name becomes the file's own name: "/tmp/a.pdf" is sent as "a.pdf".
  FFiles.push_back({fieldName.empty() ? ExtractFileName(filePath) : fieldName, filePath, contentType});
  return *this;
}
IHttpRequest& TRequest::WillSaveAsFile(const String& fileName) {
  FSaveAsFile = fileName;
  return *this;
}
IHttpRequest& TRequest::WillFollowRedirects() {
  FFollowRedirects = true;
  return *this;
}
IHttpRequest& TRequest::WillNotFollowRedirects() {
  FFollowRedirects = false;
  return *this;
}
IHttpRequest& TRequest::ForceFormData(bool value) {
  FForceFormData = value;
  return *this;
}

TStream* TRequest::GetBody() {
  // Tested before the content, which stays stored and is used if the method changes later.
  if (FHttpMethod == THttpMethod::GET) return nullptr;
  if (FContent) {
    // Rewinding lets the same body be sent again. A caller's stream is thus sent from its start,
    // wherever it stood.
    FContent->SetPosition(0);
    return FContent;
  }
  if (!FFiles.empty() || FForceFormData) {
    auto generator = TMultipartFormDataFactory::Create();
    for (int i = 0; i < FRequestParams.Count(); ++i)
      generator->AddField(FRequestParams.Names(i), FRequestParams.ValueFromIndex(i));
    for (const TFileEntry& file : FFiles) generator->AddFile(file.FieldName, file.FilePath, file.ContentType);
    SetOwnedContent(generator->Generate());
    // A multipart type names the boundary its body uses, so the header comes from the same
    // generator and replaces one set earlier.
    FHeaders.SetValue(u"Content-Type", generator->GetContentType());
    return FContent;
  }
  if (FRequestParams.Count() > 0) {
    FEncoding = TEncoding::UTF8();
    FHeaders.SetValue(u"Content-Type", u"application/x-www-form-urlencoded");
    String text;
    // Parameters a=1 and b=2 give "a=1&b=2". Names and values are encoded separately, so a "&" or
    // "=" inside them does not split a pair.
    for (int i = 0; i < FRequestParams.Count(); ++i) {
      if (i > 0) text += u'&';
      text += UrlEncode(FRequestParams.Names(i)) + u"=" + UrlEncode(FRequestParams.ValueFromIndex(i));
    }
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBytes(FEncoding->GetBytes(text));
    stream->SetPosition(0);
    SetOwnedContent(std::move(stream));
    return FContent;
  }
  return nullptr;
}

// Has the side effects of GetBody: it may generate the body, set Content-Type and rewind the
// stream.
std::int64_t TRequest::GetContentLength() {
  TStream* body = GetBody();
  return body ? body->Size() : 0;
}

}  // namespace taskelo
