/*
 * Sends HTTP requests through one libcurl session and returns the answer as a response object.
 * Send admits one request at a time; DoSend then takes a snapshot of the settings, fills the
 * transfer options and runs the transfer in a loop. After each round Classify decides whether the
 * answer is final, a redirect or a demand for credentials. In the last two cases the options are
 * changed in place and the same request runs again. The setters may be called during a transfer,
 * as they touch only the live settings under their own lock; the running request keeps its
 * snapshot.
 */
#include "http/curl_http_client.h"

#include <charconv>
#include <new>
#include <string>
#include <vector>

#include "core/foundation/messaging/cancellation_token.h"
#include "core/base/exceptions.h"
#include "core/base/sync.h"
#include "core/base/io/streams.h"
#include "http/curl_transfer.h"
#include "http/http_errors.h"
#include "http/http_request.h"
#include "http/http_response.h"

namespace taskelo {
namespace {

constexpr int MaxRedirects = 10;

// Being noreturn, it lets the switch cases in DoSend end with a call to it and no break. The code
// is cast to signed for the text only; the exception carries it unsigned.
[[noreturn]] void Fail(StringView prefix, std::uint32_t code) {
  throw EHttpClientException(ClientErrorToString(prefix, static_cast<std::int32_t>(code)), code);
}

// The text of an error number without prefix ("Invalid header").
String ErrorText(std::uint32_t code) { return ClientErrorToString(u"", static_cast<std::int32_t>(code)).substr(2); }

// Decides in AppendEscapedResource whether a "%" already begins an escape; both letter cases
// count.
bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The bytes that may stand in a URL as they are.
struct TUrlCharTable {
  bool Allowed[256] = {};
  constexpr TUrlCharTable() {
    for (const char* p = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?[]"; *p; ++p)
      Allowed[static_cast<unsigned char>(*p)] = true;
  }
};
// Built at compile time, so the test is one index per byte. "%" and "#" are left out on purpose: a
// "#" would begin a fragment, and a "%" is kept only after a look at the two characters behind it.
constexpr TUrlCharTable cUrlChars;

// Appends the resource as it may stand in a URL: characters that may not appear there (blanks,
// controls, non-ASCII, "#", quotes, braces ...) are percent-encoded as UTF-8 bytes. A "%" that
// already starts an escape is kept, so parameters encoded by UrlEncode arrive encoded once.
// bytes is room for the resource's UTF-8 form.
void AppendEscapedResource(std::string& out, const String& resource, std::string& bytes) {
  static const char* const hex = "0123456789ABCDEF";
  // The caller passes the same scratch string for each request; clearing rather than replacing it
  // lets its memory be used again.
  bytes.clear();
  AppendUTF8(bytes, resource);
  // A lower bound only: each escaped byte takes three characters, so the text may still grow.
  out.reserve(out.size() + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool keep = cUrlChars.Allowed[c];
    // Both digits must lie inside the text. "%20" stays as it is, while "a%4" has just one
    // character after the sign and becomes "a%254".
    if (c == '%' && i + 2 < bytes.size() && IsHex(static_cast<char16_t>(bytes[i + 1])) &&
        IsHex(static_cast<char16_t>(bytes[i + 2])))
      keep = true;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a blank (0x20) gives "%20", and a two-byte character such as C3 A9 gives
      // "%C3%A9".
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
}


// Independent of the locale, unlike std::tolower, so header names compare alike on every system.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Header names and auth schemes compare with ASCII case folding.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(s[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

// Strips blanks and control characters, which includes the "\r" left at the end of a line split at
// "\n". The cast to unsigned matters: where char is signed, bytes from 0x80 up would be negative
// and be trimmed as well.
std::string_view TrimAscii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Calls visit with every value of the header in raw header text, trimmed, until it returns false.
template <typename TVisit>
void ForEachHeaderValue(std::string_view raw, std::string_view name, TVisit visit) {
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    // The last line may lack its line break; it then runs to the end of the text.
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    // The length test comes first so that the index is valid. The colon must follow the name
    // directly, which keeps a longer name with the same beginning from matching.
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name) &&
        !visit(TrimAscii(line.substr(name.size() + 1))))
      return;
    start = end + 1;
  }
}

// Every value of the header in raw header text.
std::vector<std::string> HeaderValues(std::string_view raw, std::string_view name) {
  std::vector<std::string> values;
  ForEachHeaderValue(raw, name, [&](std::string_view value) {
    values.emplace_back(value);
    return true;
  });
  return values;
}

// The body length a response announces: its one Content-Length header, if it has exactly one.
bool AnnouncedLength(std::string_view raw, std::uint64_t& length) {
  // A view into raw, not a copy, so it can be read after the walk without an allocation.
  std::string_view text;
  int count = 0;
  ForEachHeaderValue(raw, "Content-Length", [&](std::string_view value) {
    text = value;
    // The second header of this name ends the walk, and a count of two makes the result false:
    // with two lengths neither is used.
    return ++count < 2;
  });
  return count == 1 && std::from_chars(text.data(), text.data() + text.size(), length).ec == std::errc();
}

// The schemes a challenge header offers, as a bit set.
std::uint32_t OfferedSchemes(const std::string& raw, std::string_view header) {
  std::uint32_t schemes = 0;
  // A header may hold several challenges, and their parameters are separated by commas too. The
  // value is cut at every comma and the first word of each piece compared: 'Negotiate, Basic
  // realm="a"' gives the words "Negotiate" and "Basic", so both bits are set. A piece such as
  // 'charset="x"' matches no scheme and is passed over.
  for (const std::string& value : HeaderValues(raw, header)) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      std::string_view item = TrimAscii(std::string_view(value).substr(start, comma - start));
      std::string_view word = item.substr(0, item.find(' '));
      // The prefix test together with the exact length makes this a comparison of the whole word
      // in any letter case.
      if (StartsWithNoCase(word, "Basic") && word.size() == 5) schemes |= AuthSchemeBasic;
      else if (StartsWithNoCase(word, "NTLM") && word.size() == 4) schemes |= AuthSchemeNtlm;
      else if (StartsWithNoCase(word, "Negotiate") && word.size() == 9) schemes |= AuthSchemeNegotiate;
      start = comma + 1;
    }
  }
  return schemes;
}

// Other 3xx codes, 304 among them, are not followed and reach the caller as the answer.
bool IsRedirectStatus(int status) {
  return status == kHttpStatusMovedPermanently || status == kHttpStatusFound || status == kHttpStatusSeeOther ||
         status == kHttpStatusTemporaryRedirect || status == kHttpStatusPermanentRedirect;
}

// Lower-cased so that Classify can compare with plain literals; a text without a colon gives an
// empty scheme.
std::string SchemeOf(const std::string& url) {
  std::size_t colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Scheme, host and port of an absolute URL.
std::string OriginOf(const std::string& url) {
  std::size_t start = url.find("://");
  if (start == std::string::npos) return url;
  // The search starts behind the "://" so that its slashes do not end the origin. With no path,
  // query or fragment the whole text is the origin. Nothing is folded: a different letter case or
  // a written-out default port makes a different origin.
  std::size_t end = url.find_first_of("/?#", start + 3);
  return url.substr(0, end);
}

// Uses the first Location header and resolves it against the address just asked, so a relative
// target works. Empty when the header is missing or blank.
std::string RedirectTarget(const std::string& rawHeaders, const std::string& url) {
  std::vector<std::string> location = HeaderValues(rawHeaders, "Location");
  if (location.empty() || location.front().empty()) return std::string();
  return TCurlSession::ResolveUrl(url, location.front());
}

// The request headers as lines; 12153 (invalid header) when a name or value could break the
// header block (line breaks, NUL) or a name is empty.
std::uint32_t BuildHeaders(IHttpRequest& request, bool sendsBody, std::vector<std::string>& lines) {
  // Lines are appended to whatever the list holds, so the caller has to clear it first.
  TStringList& headers = request.GetHeaders();
  String charSet = request.GetCharSet();
  bool hasAccept = false, hasExpect = false, hasContentType = false;
  for (int i = 0; i < headers.Count(); ++i) {
    String name = headers.Names(i);
    String value = headers.ValueFromIndex(i);
    if (Trim(name).empty() || name.find_first_of(u"\r\n:\0", 0, 4) != String::npos ||
        value.find_first_of(u"\r\n\0", 0, 3) != String::npos)
      return kHttpErrorInvalidHeader;
    // A charset already written into the value is not repeated.
    if (name == u"Content-Type" && !charSet.empty() && !ContainsText(value, u"charset="))
      value += u"; charset=" + charSet;
    hasAccept = hasAccept || SameText(Trim(name), u"Accept");
    hasExpect = hasExpect || SameText(Trim(name), u"Expect");
    hasContentType = hasContentType || SameText(Trim(name), u"Content-Type");
    lines.push_back(ToUTF8(name) + ": " + ToUTF8(value));
  }
  // Only the headers of the request are sent: none of libcurl's defaults.
  if (!hasAccept) lines.push_back("Accept:");
  // In a libcurl header list, a name with nothing after its colon removes the header libcurl would
  // add itself. For Expect this also spares the pause before a larger body while libcurl waits for
  // a 100 answer.
  if (!hasExpect) lines.push_back("Expect:");
  // Otherwise libcurl would label a POST body as form data, although the request named no type.
  if (sendsBody && !hasContentType) lines.push_back("Content-Type:");
  return 0;
}

}  // namespace

THttpClient::THttpClient(const IUriPtr& uri) : FUri(uri), FOptions(std::make_unique<TTransferOptions>()) {
  if (!FUri) throw EArgumentNilException(u"The client needs a URI");
}

// Defined here, where curl_transfer.h is included, because destroying the owned TTransferOptions
// needs the complete type.
THttpClient::~THttpClient() = default;

// Getters return a copy made under the lock. Every call of a setter raises the generation, even
// with an unchanged value; PrepareSettings compares that number to see whether its snapshot is
// stale, so a setter that left it alone would have no effect on later requests.
#define TASKELO_SETTING(Type, Name, Field)                  \
  Type THttpClient::Get##Name() const {                     \
    std::lock_guard<std::mutex> guard(FSettingsLock);       \
    return FSettings.Field;                                 \
  }                                                         \
  void THttpClient::Set##Name(Type value) {                 \
    std::lock_guard<std::mutex> guard(FSettingsLock);       \
    FSettings.Field = value;                                \
    ++FSettingsGeneration;                                  \
  }
// The same pair for texts, taking the new value by reference.
#define TASKELO_TEXT_SETTING(Name, Field)                   \
  String THttpClient::Get##Name() const {                   \
    std::lock_guard<std::mutex> guard(FSettingsLock);       \
    return FSettings.Field;                                 \
  }                                                         \
  void THttpClient::Set##Name(const String& value) {        \
    std::lock_guard<std::mutex> guard(FSettingsLock);       \
    FSettings.Field = value;                                \
    ++FSettingsGeneration;                                  \
  }

// DoSend does not use the three timeouts from here: it reads them from the request.
TASKELO_SETTING(bool, AllowSelfSignedCertificates, AllowSelfSignedCertificates)
TASKELO_SETTING(THttpAuthType, AuthType, AuthType)
TASKELO_SETTING(bool, UseHttp2, UseHttp2)
TASKELO_SETTING(bool, EnableTLS1_3, EnableTLS1_3)
TASKELO_SETTING(bool, EnableCertificateRevocationCheck, EnableCertificateRevocationCheck)
TASKELO_SETTING(int, ConnectionTimeout, ConnectionTimeout)
TASKELO_SETTING(int, SendTimeout, SendTimeout)
TASKELO_SETTING(int, ResponseTimeout, ResponseTimeout)
TASKELO_TEXT_SETTING(UserAgent, UserAgent)
TASKELO_TEXT_SETTING(UserName, UserName)
TASKELO_TEXT_SETTING(Password, Password)
TASKELO_TEXT_SETTING(ProxyUserName, ProxyUserName)
TASKELO_TEXT_SETTING(ProxyPassword, ProxyPassword)
TASKELO_TEXT_SETTING(ProxyUrl, ProxyUrl)
TASKELO_TEXT_SETTING(ProxyBypass, ProxyBypass)
#undef TASKELO_SETTING
#undef TASKELO_TEXT_SETTING

std::int64_t THttpClient::GetMaxResponseSize() const {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  return FSettings.MaxResponseSize;
}

void THttpClient::SetMaxResponseSize(std::uint64_t value) {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  // A larger value is capped, since the plain cast would turn it negative; DoSend casts the stored
  // number back to unsigned.
  FSettings.MaxResponseSize = value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
  ++FSettingsGeneration;
}

String THttpClient::GetBaseUri() const {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  return FUri->GetBaseUriString();
}

void THttpClient::SetBaseUri(const String& value) {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  // The generation is not raised here, because PrepareSettings compares the base text itself on
  // each request. The settings lock guards FUri's text as well.
  FUri->SetBaseUriString(value);
}

std::uint32_t THttpClient::GetSecureProtocols() const { return SecureProtocolFlags(GetEnableTLS1_3()); }

IHttpRequestPtr THttpClient::CreateRequest(const String& resource) {
  if (resource.empty()) return std::make_shared<TRequest>(*this, FUri);
  return std::make_shared<TRequest>(*this, GetBaseUri(), resource);
}

IHttpRequestPtr THttpClient::CreateRequest(const IUriPtr& uri) { return std::make_shared<TRequest>(*this, uri); }

void THttpClient::UseSerializer(const TUseSerializerFunc&) { throw ENotImplemented(u"Serialization not implemented yet"); }
void THttpClient::UseSerializer(const std::shared_ptr<IRestSerializer>&) {
  throw ENotImplemented(u"Serialization not implemented yet");
}

IHttpResponsePtr THttpClient::Get(const IHttpRequestPtr& request, const TokenPtr& token) {
  // The method is written into the caller's request and stays there after the call; DoSend reads
  // it back. Post, Patch, Put and Delete work the same way.
  request->SetHttpMethod(THttpMethod::GET);
  return Send(request, token);
}
IHttpResponsePtr THttpClient::Post(const IHttpRequestPtr& request, const TokenPtr& token) {
  request->SetHttpMethod(THttpMethod::POST);
  return Send(request, token);
}
IHttpResponsePtr THttpClient::Patch(const IHttpRequestPtr& request, const TokenPtr& token) {
  request->SetHttpMethod(THttpMethod::PATCH);
  return Send(request, token);
}
IHttpResponsePtr THttpClient::Put(const IHttpRequestPtr& request, const TokenPtr& token) {
  request->SetHttpMethod(THttpMethod::PUT);
  return Send(request, token);
}
IHttpResponsePtr THttpClient::Delete(const IHttpRequestPtr& request, const TokenPtr& token) {
  request->SetHttpMethod(THttpMethod::DELETE);
  return Send(request, token);
}

String THttpClient::GetResourceFromRequest(IHttpRequest& request) {
  String resource = request.GetResource();
  // Only a GET has its segments and parameters written into the address; for the other methods the
  // resource is used as it stands.
  if (request.GetHttpMethod() != THttpMethod::GET) return resource;
  TStringList& segments = request.GetUrlSegments();
  for (int i = 0; i < segments.Count(); ++i) {
    String placeholder = LowerCase(u"{" + segments.Names(i) + u"}");
    String value = segments.ValueFromIndex(i);
    String result;
    String lower = LowerCase(resource);  // ASCII folding keeps positions
    std::size_t from = 0;
    // The search runs on the lower-cased copy while the pieces are cut from the original. With
    // "/a/{ID}/b" and id=7 the match is at 3, the result becomes "/a/7", from moves to 7, and the
    // rest "/b" is added after the loop. An inserted value is not searched again for the same
    // name, but the segments after it do see it.
    for (std::size_t at = lower.find(placeholder); at != String::npos; at = lower.find(placeholder, from)) {
      result += resource.substr(from, at - from) + value;
      from = at + placeholder.size();
    }
    resource = result + resource.substr(from);
  }
  TStringList& params = request.GetParameters();
  for (int i = 0; i < params.Count(); ++i)
    resource += (i == 0 ? u"?" : u"&") + UrlEncode(params.Names(i)) + u"=" + UrlEncode(params.ValueFromIndex(i));
  return resource;
}

IHttpResponsePtr THttpClient::Send(const IHttpRequestPtr& request, const TokenPtr& token) {
  // A second caller fails at once instead of waiting. This lock is what protects the session, the
  // options and the prepared snapshot, which DoSend uses without any other lock.
  std::unique_lock<std::mutex> lock(FRequestLock, std::try_to_lock);
  if (!lock.owns_lock()) throw Exception(u"A request is in progress.. winhttp is not reentrant!");
  if (!request) throw EArgumentNilException(u"No request to send");
  try {
    return DoSend(request, token);
  } catch (const std::bad_alloc&) {
    // Memory ran out (a body the memory cannot hold): the caller gets the client's own error.
    Fail(u"", kHttpErrorNotEnoughMemory);
  }
}

// Asked twice per answer: by AcceptBody when the headers are in, and by the loop in DoSend after
// the transfer. Both must reach the same verdict, or the body of a final answer would be refused,
// so the result depends on the arguments alone and not on the live settings.
THttpClient::TAnswer THttpClient::Classify(const TSettings& settings, IHttpRequest& request, int status,
                                           const std::string& rawHeaders, const std::string& url) const {
  if (status == kHttpStatusProxyAuthenticationRequired) return TAnswer::ProxyAuth;
  // Without an authentication type a 401 is an ordinary final answer; a 407 is handled whatever
  // the type.
  if (status == kHttpStatusUnauthorized && settings.AuthType != THttpAuthType::None) return TAnswer::ServerAuth;
  if (IsRedirectStatus(status) && request.GetFollowRedirects()) {
    std::vector<std::string> location = HeaderValues(rawHeaders, "Location");
    if (location.empty() || location.front().empty()) return TAnswer::Final;
    std::string target = RedirectTarget(rawHeaders, url);
    // Leaving https for http needs the request's permission; without it the redirect itself
    // is the answer.
    if (SchemeOf(url) == "https" && SchemeOf(target) == "http" && !request.GetAllowHttpDowngrade())
      return TAnswer::Final;
    return TAnswer::Redirect;
  }
  return TAnswer::Final;
}

std::uint32_t THttpClient::HandleAccessDeniedResponse(const TSettings& settings, TRequestState& state,
                                                      const std::string& rawHeaders, TTransferOptions& options) {
  // A 401 straight after credentials were set for a 401 means they were refused; trying the same
  // ones again would not end.
  if (state.LastStatusCode == kHttpStatusUnauthorized) return kHttpErrorLoginFailure;
  std::uint32_t offered = OfferedSchemes(rawHeaders, "WWW-Authenticate");
  std::uint32_t scheme = 0;
  if (settings.AuthType == THttpAuthType::Basic) {
    // The configured type limits the choice: Basic is used only when chosen, and a server that
    // offers only Basic fails under NegotiateOrNtlm. There, Negotiate goes before NTLM.
    if (offered & AuthSchemeBasic) scheme = AuthSchemeBasic;
  } else if (settings.AuthType == THttpAuthType::NegotiateOrNtlm) {
    if (offered & AuthSchemeNegotiate) scheme = AuthSchemeNegotiate;
    else if (offered & AuthSchemeNtlm) scheme = AuthSchemeNtlm;
  }
  if (!scheme || settings.UserName.empty()) return kHttpErrorLoginFailure;
  if (state.ProxyAuthScheme && settings.ProxyUserName.empty()) return kHttpErrorLoginFailure;
  state.ServerAuthScheme = scheme;
  options.ServerAuth = {scheme, ToUTF8(settings.UserName), ToUTF8(settings.Password)};
  // Marks that credentials are now in the options, which the check at the top relies on in the
  // next round.
  state.LastStatusCode = kHttpStatusUnauthorized;
  return 0;
}

std::uint32_t THttpClient::HandleProxyAuthResponse(const TSettings& settings, TRequestState& state,
                                                   const std::string& rawHeaders, TTransferOptions& options) {
  // The Basic credentials that DoSend may send up front do not set this mark, so the first 407 can
  // still move on to another scheme.
  if (state.LastStatusCode == kHttpStatusProxyAuthenticationRequired) return kHttpErrorLoginFailure;
  std::uint32_t offered = OfferedSchemes(rawHeaders, "Proxy-Authenticate");
  std::uint32_t scheme = 0;
  // Takes the first scheme offered in the order Negotiate, NTLM, Basic. AuthType has no say here,
  // as it concerns the server only.
  if (offered & AuthSchemeNegotiate) scheme = AuthSchemeNegotiate;
  else if (offered & AuthSchemeNtlm) scheme = AuthSchemeNtlm;
  else if (offered & AuthSchemeBasic) scheme = AuthSchemeBasic;
  if (!scheme) return kHttpErrorLoginFailure;
  state.ProxyAuthScheme = scheme;
  if (settings.ProxyUserName.empty()) return kHttpErrorLoginFailure;
  options.ProxyAuth = {scheme, ToUTF8(settings.ProxyUserName), ToUTF8(settings.ProxyPassword)};
  state.LastStatusCode = kHttpStatusProxyAuthenticationRequired;
  return 0;
}

// Brings the snapshot up to date and does the UTF-8 conversions once per change rather than once
// per request. The base text and the other settings are checked separately, since only the latter
// are covered by the generation.
void THttpClient::PrepareSettings() {
  TPrepared& prepared = FPrepared;
  std::lock_guard<std::mutex> guard(FSettingsLock);
  String baseText = FUri->GetBaseUriString();
  if (baseText != prepared.BaseText || prepared.Generation == 0) {
    prepared.Base = ToUTF8(baseText);
    prepared.BaseText = std::move(baseText);
  }
  if (prepared.Generation == FSettingsGeneration) return;
  prepared.Settings = FSettings;
  prepared.Generation = FSettingsGeneration;
  prepared.UserAgent = ToUTF8(FSettings.UserAgent);
  prepared.ProxyUrl = ToUTF8(FSettings.ProxyUrl);
  prepared.ProxyBypass = ToUTF8(FSettings.ProxyBypass);
  prepared.ProxyUserName = ToUTF8(FSettings.ProxyUserName);
  prepared.ProxyPassword = ToUTF8(FSettings.ProxyPassword);
}

IHttpResponsePtr THttpClient::DoSend(const IHttpRequestPtr& request, const TokenPtr& token) {
  PrepareSettings();
  const TSettings& settings = FPrepared.Settings;
  TRequestState state;
  if (!FSession) FSession = std::make_unique<TCurlSession>();

  // Only the client's scheme, host and port are used; the request supplies the resource.
  const std::string& base = FPrepared.Base;
  // A base that passed is not checked again until it changes. It is remembered only after the
  // check, so a bad one fails on every request.
  if (base != FCheckedBase) {
    if (std::uint32_t error = TCurlSession::CheckUrl(base)) Fail(u"Error parsing Uri", error);
    FCheckedBase = base;
  }

  // Zero is allowed; for the response timeout it means no deadline.
  if (request->GetConnectionTimeout() < 0 || request->GetSendTimeout() < 0 || request->GetResponseTimeout() < 0)
    throw EHttpClientException(u"Timeout values must be non-negative", kHttpErrorInvalidParameter);

  // Builds the body, and with it the Content-Type header, before the headers are written.
  std::int64_t contentLength = request->GetContentLength();
  THttpMethod method = request->GetHttpMethod();
  // Every method but GET counts as sending a body, even an empty one, which then goes out with
  // null data and length 0.
  bool sendsBody = method != THttpMethod::GET;

  TTransferOptions& options = *FOptions;
  // The options outlive the request, so lines from the previous one must go first.
  options.Headers.clear();
  if (std::uint32_t error = BuildHeaders(*request, sendsBody, options.Headers))
    throw Exception(u"Could not configure request : " + ErrorText(error));

  // A body in memory is sent from where it is; another stream is read once into a buffer.
  const std::uint8_t* data = nullptr;
  // Declared outside the block below because options.Data points into it until the last round
  // ends, including repeats after a 401, a 407 or a redirect.
  std::unique_ptr<std::uint8_t[]> bodyCopy;
  if (sendsBody && contentLength > 0) {
    TStream* stream = request->GetBody();
    auto* memory = dynamic_cast<TMemoryStream*>(stream);
    // The stream's own memory is used only if its size is exactly the announced length; it must
    // then stay unchanged while the request runs.
    if (memory && memory->Size() == contentLength) {
      data = memory->Memory();
    } else {
      // The stream may stand anywhere, for example at its end after an earlier send.
      stream->SetPosition(0);
      bodyCopy = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(contentLength));
      stream->ReadBuffer(bodyCopy.get(), contentLength);
      data = bodyCopy.get();
    }
  }

  options.Url = base;
  AppendEscapedResource(options.Url, GetResourceFromRequest(*request), FPrepared.Scratch);
  options.Method = HttpMethodName(method);
  options.SendBody = sendsBody;
  options.Data = data;
  options.DataLength = data ? static_cast<std::size_t>(contentLength) : 0;
  options.UserAgent = FPrepared.UserAgent;
  options.ConnectionTimeout = request->GetConnectionTimeout();
  options.SendTimeout = request->GetSendTimeout();
  options.UseHttp2 = settings.UseHttp2;
  options.SecureProtocols = SecureProtocolFlags(settings.EnableTLS1_3);
  options.EnableCertificateRevocationCheck = settings.EnableCertificateRevocationCheck;
  options.AllowSelfSignedCertificates = settings.AllowSelfSignedCertificates;
  options.ProxyUrl = FPrepared.ProxyUrl;
  options.ProxyBypass = FPrepared.ProxyBypass;
  // Clears what a previous request left behind; server credentials are sent only after a 401 has
  // asked for them.
  options.ServerAuth = TTransferCredentials();
  if (!options.ProxyUrl.empty() && !settings.ProxyUserName.empty())
    options.ProxyAuth = {AuthSchemeBasic, FPrepared.ProxyUserName, FPrepared.ProxyPassword};
  else
    options.ProxyAuth = TTransferCredentials();

  auto response = std::make_shared<THttpResponse>(0, String(), String(), request->GetSaveAsFile());
  response->SetMaxResponseSize(static_cast<std::uint64_t>(settings.MaxResponseSize));

  // What the callbacks need, behind one pointer: a callback that small is held without a
  // separate allocation.
  struct TCallbackContext {
    // These refer to locals of DoSend, so the callbacks must not be called once it has returned.
    THttpClient& Client;
    const TSettings& Settings;
    IHttpRequest& Request;
    const TTransferOptions& Options;
    THttpResponse& Response;
  } context{*this, settings, *request, options, *response};
  TTransferEvents events;
  // Refusing the body of a redirect or a challenge keeps it out of the response, which is shared
  // by all rounds. Options is read through the reference, so after a redirect the address is the
  // current one.
  events.AcceptBody = [ctx = &context](int status, const std::string& rawHeaders) {
    if (ctx->Client.Classify(ctx->Settings, ctx->Request, status, rawHeaders, ctx->Options.Url) != TAnswer::Final)
      return false;
    // Room for the whole body at once: no regrowth and copying as a large body arrives.
    std::uint64_t length = 0;
    if (AnnouncedLength(rawHeaders, length)) ctx->Response.ReserveBody(length);
    return true;
  };
  events.OnData = [ctx = &context](const char* data, std::size_t size) {
    ctx->Response.WriteBuffer(data, static_cast<std::int64_t>(size));
  };
  int cancelHandle = token ? token->GetHandle() : -1;
  std::function<bool()> isCancelled;
  if (token) isCancelled = [&token] { return token->IsCancelled(); };
  int responseTimeout = request->GetResponseTimeout();
  // Worked out once before the loop, so it covers all rounds together: with 30000 ms, a redirect
  // that arrives after 20000 leaves 10000 for the rest.
  std::uint64_t deadline = responseTimeout > 0 ? MonotonicMs() + static_cast<std::uint64_t>(responseTimeout) : 0;

  // Left only by the return or an exception. Inside the switches "continue" starts the next round,
  // while "break" merely leaves the switch and goes on below it.
  for (int redirects = 0;;) {
    TTransferResult result = FSession->Run(options, events, cancelHandle, isCancelled, deadline);
    switch (result.Outcome) {
      case TTransferOutcome::Cancelled: throw EHttpClientException(u"Request cancelled", kHttpErrorOperationCancelled);
      case TTransferOutcome::TimedOut: Fail(u"Timed out", kHttpErrorTimeout);
      case TTransferOutcome::Failed:
        if (result.Exception) {
          try {
            // Rethrown to sort it by type. An exception outside the Exception family passes both
            // handlers; std::bad_alloc thus reaches Send, which turns it into the client's own
            // memory error.
            std::rethrow_exception(result.Exception);
          } catch (const EHttpClientException&) {
            throw;  // the size limit keeps its own message and code
          } catch (const Exception&) {
            Fail(u"", 1);
          }
        }
        Fail(u"", result.Error);
      case TTransferOutcome::Completed: break;
    }
    // Overwritten in each round, so the caller sees the status of the last answer.
    response->SetStatusCode(result.Status);
    std::uint32_t error = 0;
    switch (Classify(settings, *request, result.Status, result.RawHeaders, options.Url)) {
      case TAnswer::ProxyAuth:
        // On success the handler has put credentials into options, and the next round repeats the
        // request with the same address and body.
        if ((error = HandleProxyAuthResponse(settings, state, result.RawHeaders, options))) Fail(u"", error);
        continue;
      case TAnswer::ServerAuth:
        if ((error = HandleAccessDeniedResponse(settings, state, result.RawHeaders, options))) Fail(u"", error);
        continue;
      case TAnswer::Redirect: {
        std::string target = RedirectTarget(result.RawHeaders, options.Url);
        // Counted before the comparison: the tenth redirect is followed, the eleventh fails.
        // Rounds for credentials do not count.
        if (++redirects > MaxRedirects || target.empty() || TCurlSession::CheckUrl(target) != 0)
          Fail(u"", kHttpErrorRedirectFailed);
        // Credentials go only to the origin that asked for them: the client's own and the
        // caller's credential headers alike.
        if (OriginOf(target) != OriginOf(options.Url)) {
          // The colon belongs to each prefix, so a header whose name merely begins with "Cookie"
          // stays. Removed lines are not put back, even if a later redirect returns to the first
          // origin.
          std::erase_if(options.Headers, [](const std::string& line) {
            return StartsWithNoCase(line, "Authorization:") || StartsWithNoCase(line, "Cookie:") ||
                   StartsWithNoCase(line, "Proxy-Authorization:");
          });
          options.ServerAuth = TTransferCredentials();
          state.ServerAuthScheme = 0;
          // Lets a 401 from the new origin count as a first demand rather than as a refusal.
          state.LastStatusCode = 0;
        }
        // 303, and 301/302 after a POST, continue as a GET without body.
        if (result.Status == kHttpStatusSeeOther ||
            ((result.Status == kHttpStatusMovedPermanently || result.Status == kHttpStatusFound) &&
             options.Method == "POST")) {
          // Any other case keeps method and body: a POST answered with 307, or a PUT answered with
          // 302, is sent again in full.
          options.Method = "GET";
          options.SendBody = false;
          options.Data = nullptr;
          options.DataLength = 0;
          std::erase_if(options.Headers, [](const std::string& line) { return StartsWithNoCase(line, "Content-Type:"); });
        }
        // Replaced only now, because the origin comparison above still needs the old address.
        options.Url = target;
        continue;
      }
      case TAnswer::Final: break;
    }
    state.LastStatusCode = static_cast<std::uint32_t>(result.Status);
    // The headers can be moved out, as nothing reads the transfer result after this.
    response->SetRawHeaders(std::move(result.RawHeaders));
    response->FinalizeContent();
    return response;
  }
}

}  // namespace taskelo
