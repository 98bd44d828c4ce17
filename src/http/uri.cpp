/*
 * Turns URI text into TUriImpl objects by cutting it at its delimiters. Parse rewrites Windows
 * paths as file URIs and runs again on the result, then isolates the scheme; text with "//" after
 * the colon goes on to ParseAuthority, and the rest becomes a plain path. Failures are raised as
 * exceptions, which the two Try methods turn into a false result.
 */
#include "http/uri.h"

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "http/uri_impl.h"

namespace taskelo {
namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Parses the authority form; pos is just after the "//".
IUriPtr ParseAuthority(const String& s, bool decode, const String& scheme, std::size_t pos) {
  String username, password, host, path, fragment;
  TQueryParams query;
  // -1 means no port was given; the scheme's default replaces it at the end.
  int port = -1;

  // "file:///C:/x": no host, and the rest is the path as it stands.
  if (scheme == u"file" && pos < s.size() && s[pos] == u'/')
    return std::make_shared<TUriImpl>(s, decode, scheme, username, password, host, s.substr(pos + 1), fragment, port,
                                      query, true);

  std::size_t delim = s.find_first_of(u"/,?#", pos);
  String authority = s.substr(pos, delim == String::npos ? String::npos : delim - pos);
  // With no delimiter nothing is left after the authority.
  std::size_t p = delim == String::npos ? s.size() : delim;

  if (!authority.empty()) {
    String rest = authority;
    std::size_t at = rest.find(u'@');
    if (at != String::npos) {
      String userInfo = rest.substr(0, at);
      // Only a single colon separates name from password: "a:b" gives both, while "a:b:c" is kept
      // whole as the username.
      std::vector<String> parts = Split(userInfo, {u':'});
      if (parts.size() == 2) {
        username = parts[0];
        password = parts[1];
      } else {
        username = userInfo;
      }
      rest.erase(0, at + 1);
    }
    bool bracketed = false;
    // The bracketed address is cut off before the port search because it contains colons itself.
    // "[::1]:8080" gives host "[::1]", brackets kept, and leaves ":8080".
    if (!rest.empty() && rest[0] == u'[') {
      std::size_t close = rest.rfind(u']');
      if (close == String::npos) throw Exception(u"Missing closing ] for ipv6 address");
      host = rest.substr(0, close + 1);
      rest.erase(0, close + 1);
      bracketed = true;
    }
    std::size_t colon = rest.rfind(u':');
    if (colon != String::npos) {
      std::size_t end = colon + 1;
      while (end < rest.size() && IsAsciiDigit(rest[end])) ++end;
      if (end == colon + 1) throw Exception(u"Invalid url, found : but no port");
      port = StrToIntDef(rest.substr(colon + 1, end - colon - 1), -1);
      rest.erase(colon, end - colon);
    }
    if (!bracketed) {
      host = rest;
      if (host.empty()) throw Exception(u"No host segment found");
    }
  }

  // Past a "/" (or ",") delimiter; a "?" or "#" right after the host starts the query or
  // fragment, so "http://host?x=1" has the parameter x.
  if (p < s.size() && s[p] != u'?' && s[p] != u'#') ++p;
  std::size_t end = s.size();
  std::size_t hash = s.rfind(u'#');
  if (hash != String::npos && hash >= p) {
    fragment = s.substr(hash + 1);
    end = hash;
  }
  // Skips the search when nothing precedes the fragment, which leaves query and path empty.
  if (end > p) {
    std::size_t question = s.rfind(u'?', end - 1);
    if (question != String::npos && question >= p) {
      String queryText = s.substr(question + 1, end - question - 1);
      if (!queryText.empty()) query = SplitQueryString(queryText);
      end = question;
    }
  }
  if (end > p) path = s.substr(p, end - p);
  if (port == -1) port = TUriImpl::GetDefaultPortForScheme(scheme);
  return std::make_shared<TUriImpl>(s, decode, scheme, username, password, host, path, fragment, port, query, true);
}

}  // namespace

// A new object each time, since URIs are mutable and a shared one would carry changes between
// callers.
IUriPtr TUriFactory::Create() { return std::make_shared<TUriImpl>(String()); }
IUriPtr TUriFactory::Empty() { return std::make_shared<TUriImpl>(String()); }

IUriPtr TUriFactory::Parse(const String& s, bool decode) {
  // Comes before any look at the first character.
  if (s.empty()) throw EArgumentException(u"Empty uri string");
  if (s.size() > MaxUriLength)
    throw EArgumentException(Format(u"Uri too long: %d characters, at most %d are accepted",
                                    {static_cast<int>(s.size()), static_cast<int>(MaxUriLength)}));
  // A UNC path, \\server\share\f, is the file URI file://server/share/f.
  if (s.size() >= 2 && s[0] == u'\\' && s[1] == u'\\') return Parse(u"file:" + ReplaceAll(s, u"\\", u"/"), decode);
  // A drive path, C:\dir\f, is the file URI file:///C:/dir/f.
  if (s.size() >= 3 && (IsAsciiLetter(s[0]) || s[0] == u'_') && s[1] == u':' && s[2] == u'\\')
    return Parse(u"file:///" + ReplaceAll(s, u"\\", u"/"), decode);
  // The Windows forms must be handled above this: a UNC path would fail here, and "C:\dir" would
  // be read as scheme "C".
  if (!IsAsciiLetter(s[0]) && s[0] != u'_')
    throw EArgumentException(u"Uri must start with alpha character [a..z,A..Z]");

  // Stops at the first colon, so later ones, as before a port, do not matter.
  std::size_t colon = String::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u':') {
      if (i == 0) throw EArgumentException(u"Empty Uri Scheme : " + s);
      colon = i;
      break;
    }
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
      throw EArgumentException(u"Non scheme characters found in scheme.");
  }
  if (colon == String::npos) throw EArgumentException(u"Invalid Uri : " + s);
  String scheme = s.substr(0, colon);

  // Text that ends at the colon is fine: comparing there finds no "//", and the path is empty.
  if (s.compare(colon + 1, 2, u"//") == 0) return ParseAuthority(s, decode, scheme, colon + 3);
  // No authority: everything after the colon is the path, "?" and "#" included.
  return std::make_shared<TUriImpl>(s, decode, scheme, String(), String(), String(), s.substr(colon + 1), String(), -1,
                                    TQueryParams(), false);
}

bool TUriFactory::TryParse(const String& uriString, bool decode, IUriPtr& value) {
  value.reset();
  try {
    value = Parse(Trim(uriString), decode);
    return true;
  } catch (...) {
    value.reset();
    return false;
  }
}

// Both outputs are cleared first, so error is empty after a success and no earlier value survives
// a failure.
bool TUriFactory::TryParseWithError(const String& uriString, bool decode, IUriPtr& value, String& error) {
  value.reset();
  error.clear();
  try {
    value = Parse(Trim(uriString), decode);
    return true;
  } catch (const Exception& e) {
    value.reset();
    error = e.Message();
    return false;
  }
}

}  // namespace taskelo
