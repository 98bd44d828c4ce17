#include "http/http_client.h"

#include <string>

#include "http/curl_http_client.h"

namespace taskelo {

String HttpMethodToString(THttpMethod method) {
  switch (method) {
    case THttpMethod::GET: return u"GET";
    case THttpMethod::POST: return u"POST";
    case THttpMethod::PUT: return u"PUT";
    case THttpMethod::PATCH: return u"PATCH";
    case THttpMethod::DELETE: return u"DELETE";
  }
  return u"GET";
}

String UrlEncode(StringView value) {
  static const char* const hex = "0123456789ABCDEF";
  std::string bytes = ToUTF8(value);
  String result;
  result.reserve(bytes.size());
  for (unsigned char c : bytes) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      result += static_cast<char16_t>(c);
    } else if (c == ' ') {
      result += u'+';
    } else {
      result += u'%';
      result += static_cast<char16_t>(hex[c >> 4]);
      result += static_cast<char16_t>(hex[c & 0x0F]);
    }
  }
  return result;
}

namespace {

const char16_t* ClientErrorText(std::int32_t code) {
  switch (code) {
    case 12001: return u"Out of handles.";
    case 12002: return u"Timeout.";
    case 12004: return u"Internal error.";
    case 12005: return u"Invalid url.";
    case 12006: return u"Unrecognized scheme.";
    case 12007: return u"Name not resolved.";
    case 12009: return u"Invalid option.";
    case 12011: return u"Option not settable.";
    case 12012: return u"Shutdown.";
    case 12015: return u"Login failure.";
    case 12017: return u"Operation cancelled.";
    case 12018: return u"Incorrect handle type.";
    case 12019: return u"Incorrect handle state.";
    case 12029: return u"Cannot connect.";
    case 12030: return u"Connection error.";
    case 12032: return u"Resend Request.";
    case 12037: return u"A required certificate is not within its validity period.";
    case 12038: return u"A certificate CN name does not match the passed value.";
    case 12044: return u"The server requires SSL client Authentication.";
    case 12045:
      return u"A certificate chain was processed, but terminated in a root certificate that is not trusted by the "
             u"trust provider.";
    case 12057: return u"Certificate revocation cannot be checked because the revocation server was offline.";
    case 12100: return u"Cannot call before open.";
    case 12101: return u"Cannot call before send.";
    case 12102: return u"Cannot call after send.";
    case 12103: return u"Cannot call after open.";
    case 12150: return u"Header not found.";
    case 12152: return u"Invalid server response.";
    case 12153: return u"Invalid header";
    case 12154: return u"Invalid query request.";
    case 12155: return u"Header already exists";
    case 12156: return u"Redirect failed.";
    case 12157: return u"An error occurred with a secure channel.";
    case 12166:
      return u"An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file.";
    case 12167: return u"The PAC file cannot be downloaded.";
    case 12169: return u"Invalid certificate.";
    case 12170: return u"A certificate has been revoked";
    case 12172: return u"Not Initialized.";
    case 12175:
      return u"One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server.";
    case 12178: return u"A proxy for the specified URL cannot be located.";
    case 12179: return u"A certificate is not valid for the requested usage";
    case 12180: return u"a proxy for the specified URL cannot be located.";
    case 12181: return u"A larger number of headers were present in a response than WinHTTP could receive.";
    case 12182: return u"The size of headers received exceeds the limit for the request handle";
    case 12183: return u"An overflow condition is encountered in the course of parsing chunked encoding.";
    case 12184: return u"An incoming response exceeds an internal WinHTTP size limit.";
    case 12185:
      return u"The context for the SSL client certificate does not have a private key associated with it. The "
             u"client certificate may have been imported to the computer without the private key.";
    case 12186:
      return u"The application does not have the required privileges to access the private key associated with "
             u"the client certificate.";
    case -2147418113: return u"Unexpected value";
    default: return nullptr;
  }
}

}  // namespace

String ClientErrorToString(StringView prefix, std::int32_t errorCode) {
  const char16_t* text = ClientErrorText(errorCode);
  String message = text ? String(text) : u"Unknown Error 0x" + IntToHex(static_cast<std::uint32_t>(errorCode), 8);
  return String(prefix) + u": " + message;
}

IHttpClientPtr THttpClientFactory::CreateClient(const IUriPtr& uri) {
  auto client = std::make_shared<THttpClient>(uri);
  client->SetConnectionTimeout(DefaultTimeout);
  client->SetSendTimeout(DefaultTimeout);
  client->SetResponseTimeout(DefaultTimeout);
  return client;
}

IHttpClientPtr THttpClientFactory::CreateClient(const String& uri) {
  IUriPtr parsed;
  String error;
  if (!TUriFactory::TryParseWithError(uri, true, parsed, error))
    throw EArgumentOutOfRangeException(u"Invalid Uri : " + error);
  return CreateClient(parsed);
}

}  // namespace taskelo
