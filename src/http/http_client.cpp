/*
 * Turns the library's verbs, text values and error numbers into the strings used on the wire and
 * in messages, and builds clients with their starting time-outs. The conversions keep no state and
 * depend only on their arguments. Client creation takes either a parsed URI or text; the text form
 * parses first and then hands over to the other, so both give clients set up alike. Error texts
 * come from one switch, and a number it doesn't list still gives a readable message.
 */
#include "http/http_client.h"

#include <string>
#include <string_view>

#include "http/curl_http_client.h"
#include "http/http_errors.h"

namespace taskelo {

// Returns string literals, so the pointer stays valid for the whole run and the caller frees
// nothing.
const char* HttpMethodName(THttpMethod method) noexcept {
  switch (method) {
    case THttpMethod::GET: return "GET";
    case THttpMethod::POST: return "POST";
    case THttpMethod::PUT: return "PUT";
    case THttpMethod::PATCH: return "PATCH";
    case THttpMethod::DELETE: return "DELETE";
  }
  // Reached only by a value outside the enumeration, for instance one cast from an integer. With
  // no default label above, compilers that check enum switches can warn when a new verb has no
  // case.
  return "GET";
}

String HttpMethodToString(THttpMethod method) {
  const std::string_view name = HttpMethodName(method);
  // Widens char by char, which is correct only because the verb names are pure ASCII.
  return String(name.begin(), name.end());
}

// Encodes one name or value, not a whole URL: "/", "&", "=" and "%" are escaped too, so encoding
// twice changes the text ("%" gives "%25", then "%2525"). For example, "a b+é" becomes
// "a+b%2B%C3%A9".
String UrlEncode(StringView value) {
  static const char* const hex = "0123456789ABCDEF";
  std::string bytes = ToUTF8(value);
  String result;
  // A lower bound: each byte yields one or three characters, so the string may still grow.
  result.reserve(bytes.size());
  // The bytes must be read as unsigned: where char is signed, a byte above 0x7F would be negative
  // and index outside the hex digits below.
  for (unsigned char c : bytes) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      result += static_cast<char16_t>(c);
    } else if (c == ' ') {
      // Form-style encoding. A literal "+" takes the escape branch as "%2B", so the two stay
      // distinct.
      result += u'+';
    } else {
      result += u'%';
      // High half first, then low: 0xC3 gives digits 12 and 3, hence "%C3".
      result += static_cast<char16_t>(hex[c >> 4]);
      result += static_cast<char16_t>(hex[c & 0x0F]);
    }
  }
  return result;
}

namespace {

// Null means the number has no text, and the caller must test for it before building a string.
// Punctuation varies between entries, so code that extends a message can't count on a closing full
// stop.
const char16_t* ClientErrorText(std::int32_t code) {
  switch (code) {
    case kHttpErrorOutOfHandles: return u"Out of handles.";
    case kHttpErrorTimeout: return u"Timeout.";
    case kHttpErrorInternalError: return u"Internal error.";
    case kHttpErrorInvalidUrl: return u"Invalid url.";
    case kHttpErrorUnrecognizedScheme: return u"Unrecognized scheme.";
    case kHttpErrorNameNotResolved: return u"Name not resolved.";
    case kHttpErrorInvalidOption: return u"Invalid option.";
    case kHttpErrorOptionNotSettable: return u"Option not settable.";
    case kHttpErrorShutdown: return u"Shutdown.";
    case kHttpErrorLoginFailure: return u"Login failure.";
    case kHttpErrorOperationCancelled: return u"Operation cancelled.";
    case kHttpErrorIncorrectHandleType: return u"Incorrect handle type.";
    case kHttpErrorIncorrectHandleState: return u"Incorrect handle state.";
    case kHttpErrorCannotConnect: return u"Cannot connect.";
    case kHttpErrorConnectionError: return u"Connection error.";
    case kHttpErrorResendRequest: return u"Resend Request.";
    case kHttpErrorSecureCertDateInvalid: return u"A required certificate is not within its validity period.";
    case kHttpErrorSecureCertCNInvalid: return u"A certificate CN name does not match the passed value.";
    case kHttpErrorClientAuthCertNeeded: return u"The server requires SSL client Authentication.";
    case kHttpErrorSecureInvalidCA:
      return u"A certificate chain was processed, but terminated in a root certificate that is not trusted by the "
             u"trust provider.";
    case kHttpErrorSecureCertRevFailed:
      return u"Certificate revocation cannot be checked because the revocation server was offline.";
    case kHttpErrorCannotCallBeforeOpen: return u"Cannot call before open.";
    case kHttpErrorCannotCallBeforeSend: return u"Cannot call before send.";
    case kHttpErrorCannotCallAfterSend: return u"Cannot call after send.";
    case kHttpErrorCannotCallAfterOpen: return u"Cannot call after open.";
    case kHttpErrorHeaderNotFound: return u"Header not found.";
    case kHttpErrorInvalidServerResponse: return u"Invalid server response.";
    case kHttpErrorInvalidHeader: return u"Invalid header";
    case kHttpErrorInvalidQueryRequest: return u"Invalid query request.";
    case kHttpErrorHeaderAlreadyExists: return u"Header already exists";
    case kHttpErrorRedirectFailed: return u"Redirect failed.";
    case kHttpErrorSecureChannelError: return u"An error occurred with a secure channel.";
    case kHttpErrorBadAutoProxyScript:
      return u"An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file.";
    case kHttpErrorUnableToDownloadScript: return u"The PAC file cannot be downloaded.";
    case kHttpErrorSecureInvalidCert: return u"Invalid certificate.";
    case kHttpErrorSecureCertRevoked: return u"A certificate has been revoked";
    case kHttpErrorNotInitialized: return u"Not Initialized.";
    case kHttpErrorSecureFailure:
      return u"One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server.";
    case kHttpErrorAutoProxyServiceError: return u"A proxy for the specified URL cannot be located.";
    case kHttpErrorSecureCertWrongUsage: return u"A certificate is not valid for the requested usage";
    case kHttpErrorAutodetectionFailed: return u"a proxy for the specified URL cannot be located.";
    case kHttpErrorHeaderCountExceeded:
      return u"A larger number of headers were present in a response than WinHTTP could receive.";
    case kHttpErrorHeaderSizeOverflow: return u"The size of headers received exceeds the limit for the request handle";
    case kHttpErrorChunkedEncodingHeaderSizeOverflow:
      return u"An overflow condition is encountered in the course of parsing chunked encoding.";
    case kHttpErrorResponseDrainOverflow: return u"An incoming response exceeds an internal WinHTTP size limit.";
    case kHttpErrorClientCertNoPrivateKey:
      return u"The context for the SSL client certificate does not have a private key associated with it. The "
             u"client certificate may have been imported to the computer without the private key.";
    case kHttpErrorClientCertNoAccessPrivateKey:
      return u"The application does not have the required privileges to access the private key associated with "
             u"the client certificate.";
    case kHttpErrorUnexpected: return u"Unexpected value";
    case kHttpErrorNotEnoughMemory: return u"Not enough memory.";
    default: return nullptr;
  }
}

}  // namespace

String ClientErrorToString(StringView prefix, std::int32_t errorCode) {
  const char16_t* text = ClientErrorText(errorCode);
  // The cast makes a negative number print as its 32-bit pattern: an unlisted -1 ends in
  // "0xFFFFFFFF".
  String message = text ? String(text) : u"Unknown Error 0x" + IntToHex(static_cast<std::uint32_t>(errorCode), 8);
  return String(prefix) + u": " + message;
}

IHttpClientPtr THttpClientFactory::CreateClient(const IUriPtr& uri) {
  auto client = std::make_shared<THttpClient>(uri);
  // Set on the new client before it is returned, so a caller's own values, set afterwards, replace
  // these.
  client->SetConnectionTimeout(DefaultTimeout);
  client->SetSendTimeout(DefaultTimeout);
  client->SetResponseTimeout(DefaultTimeout);
  return client;
}

IHttpClientPtr THttpClientFactory::CreateClient(const String& uri) {
  IUriPtr parsed;
  String error;
  // Bad text is reported here, before any client exists, with the parser's reason appended.
  if (!TUriFactory::TryParseWithError(uri, true, parsed, error))
    throw EArgumentOutOfRangeException(u"Invalid Uri : " + error);
  // The argument is already an IUriPtr, so this picks the other overload and does not recurse.
  return CreateClient(parsed);
}

}  // namespace taskelo
