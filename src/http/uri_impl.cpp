/*
 * Cuts URI and query text into pieces, and keeps a URI as separate parts that are joined into text
 * again whenever a caller asks for it. The part setters just store what they are given, while
 * SetBaseUriString and SetPathAndQuery send text through TUriFactory and copy parts from the
 * parsed result. The text builders read the current parts, so they follow later changes; FOriginal
 * stays as the constructor received it. Paths are stored without their leading "/", which the
 * builders put back. Nothing is encoded or decoded on the way.
 */
#include "http/uri_impl.h"

#include <algorithm>
#include <charconv>

#include "core/base/exceptions.h"

namespace taskelo {

std::vector<String> Split(StringView text, std::initializer_list<char16_t> separators, int count,
                          TStringSplitOptions options) {
  // Text beyond the limit is dropped, not joined to the last piece: "a,b,c" cut at ',' with count
  // 2 gives "a" and "b". Pieces skipped by ExcludeEmpty do not use up the count.
  std::vector<String> result;
  if (count <= 0) return result;
  auto isSeparator = [&](char16_t c) { return std::find(separators.begin(), separators.end(), c) != separators.end(); };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size() && static_cast<int>(result.size()) < count; ++i) {
    if (!isSeparator(text[i])) continue;
    String piece(text.substr(start, i - start));
    if (!piece.empty() || options == TStringSplitOptions::None) result.push_back(std::move(piece));
    // Moves past the separator even when the piece was skipped, or the next piece would begin with
    // that separator.
    start = i + 1;
  }
  if (start < text.size() && static_cast<int>(result.size()) < count) result.emplace_back(text.substr(start));
  return result;
}

TQueryParams SplitQueryString(StringView query) {
  TQueryParams params;
  if (query.empty()) return params;
  for (const String& piece : Split(query, {u'&'})) {
    // An empty piece gives no parts at all and "a=" gives just one, so both sizes are tested
    // before the name and value are taken.
    std::vector<String> parts = Split(piece, {u'='});
    TQueryParam param;
    if (!parts.empty()) param.Name = parts[0];
    if (parts.size() > 1) param.Value = parts[1];
    params.push_back(std::move(param));
  }
  return params;
}

// Nothing is parsed here: the scheme stays empty, so GetIsEmpty answers true until a scheme is
// set.
TUriImpl::TUriImpl(String uriString) : FOriginal(std::move(uriString)) {}

TUriImpl::TUriImpl(String uriString, bool decoded, String scheme, String username, String password, String host,
                   String path, String fragment, int port, TQueryParams queryParams, bool hasAuthority)
    : FOriginal(std::move(uriString)),
      FDecoded(decoded),
      FScheme(std::move(scheme)),
      FUsername(std::move(username)),
      FPassword(std::move(password)),
      FHost(std::move(host)),
      FPort(port),
      FPath(std::move(path)),
      FFragment(std::move(fragment)),
      FQueryParams(std::move(queryParams)),
      FHasAuthority(hasAuthority) {}

int TUriImpl::GetDefaultPortForScheme(StringView scheme) {
  if (scheme == u"http") return 80;
  if (scheme == u"https") return 443;
  return -1;
}

// Writes "=" even for a parameter without a value, so "a=1&&b" split and joined again reads
// "a=1&=&b=".
String TUriImpl::GetQueryString() const {
  String result;
  for (std::size_t i = 0; i < FQueryParams.size(); ++i) {
    if (i > 0) result += u'&';
    result += FQueryParams[i].Name + u"=" + FQueryParams[i].Value;
  }
  return result;
}

String TUriImpl::GetAbsoluteUri() const {
  String result;
  // Without an authority the scheme is followed by ":" alone and the path gets no "/": scheme
  // "urn" and path "isbn:1" give "urn:isbn:1".
  if (!FScheme.empty()) result = FHasAuthority ? LowerCase(FScheme) + u"://" : FScheme + u":";
  if (!FUsername.empty()) {
    result += FUsername;
    // A password is written only behind a username; on its own it is left out.
    if (!FPassword.empty()) result += u":" + FPassword;
    result += u'@';
  }
  result += FHost;
  // Only the two web schemes ever show a port, and only a non-default one.
  if (FPort > 0 && FPort != GetDefaultPortForScheme(FScheme) && (FScheme == u"http" || FScheme == u"https"))
    result += u":" + IntToStr(FPort);
  if (!FPath.empty()) result += FHasAuthority ? u"/" + FPath : FPath;
  if (!FQueryParams.empty()) result += u"?" + GetQueryString();
  if (!FFragment.empty()) result += u"#" + FFragment;
  return result;
}

String TUriImpl::GetBaseUriString() const {
  const bool showPort = (FScheme == u"http" && FPort != 80) || (FScheme == u"https" && FPort != 443);
  // Written into place in one piece: a base URI is asked for with every request.
  char digits[16];
  std::size_t digitCount = 0;
  if (showPort) digitCount = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, FPort).ptr - digits);
  // The string is created at its final length, filled with ':', so the colon before the port needs
  // no write of its own. For "http", host "h" and port 8080 that is 4 + 3 + 1 + 5 = 13 characters.
  // The copies below must add up to this length.
  String result(FScheme.size() + 3 + FHost.size() + (showPort ? 1 + digitCount : 0), u':');
  char16_t* out = std::copy(FScheme.begin(), FScheme.end(), result.data());
  out = std::copy_n(u"://", 3, out);
  out = std::copy(FHost.begin(), FHost.end(), out);
  if (showPort) std::copy_n(digits, digitCount, out + 1);  // after the ':' already there
  return result;
}

String TUriImpl::GetPathAndQuery() const {
  String result = GetAbsolutePath();
  String query = GetQueryString();
  // A single parameter gives at least "=", so an empty text means there are no parameters and no
  // "?" is due.
  if (!query.empty()) result += u"?" + query;
  if (!FFragment.empty()) result += u"#" + FFragment;
  return result;
}

String TUriImpl::GetLocalPath() const {
  if (!GetIsFile()) return u"/" + FPath;
  // A file path takes backslashes, and a host turns it into a UNC path: host "srv" with path
  // "share/f" gives "\\srv\share\f".
  String path = ReplaceAll(FPath, u"/", u"\\");
  if (!FHost.empty()) path = u"\\\\" + FHost + u"\\" + path;
  return path;
}

void TUriImpl::SetBaseUriString(const String& value) {
  IUriPtr parsed;
  String error;
  // A text that fails to parse raises before the first assignment, so the URI keeps its old parts.
  // On success only scheme, host and port change.
  if (!TUriFactory::TryParseWithError(value, true, parsed, error))
    throw EArgumentOutOfRangeException(u"Invalid baseuri : " + error);
  FScheme = parsed->GetScheme();
  FHost = parsed->GetHost();
  FPort = parsed->GetPort();
}

void TUriImpl::SetPathAndQuery(const String& value) {
  // The value is parsed as part of a whole URI, built on the current base, so that the parser
  // separates path, query and fragment. Username and password are not in that text and keep their
  // values.
  String text = GetBaseUriString();
  if (!value.empty()) text += u"/" + value;
  IUriPtr parsed;
  String error;
  if (!TUriFactory::TryParseWithError(text, true, parsed, error))
    throw EArgumentOutOfRangeException(u"Invalid baseuri : " + error);
  FScheme = parsed->GetScheme();
  FHost = parsed->GetHost();
  FPort = parsed->GetPort();
  FPath = parsed->GetPath();
  FFragment = parsed->GetFragment();
  FQueryParams = parsed->GetQueryParams();
}

}  // namespace taskelo
