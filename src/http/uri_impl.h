// The URI object behind IUri and the two splitting helpers the parser uses.
#pragma once

#include <climits>
#include <vector>

#include "core/base/weak_reference.h"
#include "http/uri.h"

namespace taskelo {

enum class TStringSplitOptions { None, ExcludeEmpty };

// Cuts text at every separator character, producing at most count pieces. Empty pieces are kept
// unless ExcludeEmpty; text after the last separator is a final piece only when it is not empty
// (so a trailing separator adds nothing, while a leading one gives an empty first piece).
std::vector<String> Split(StringView text, std::initializer_list<char16_t> separators, int count = INT_MAX,
                          TStringSplitOptions options = TStringSplitOptions::None);

// "a=1&&b" gives (a,1), ("",""), (b,""); "a=b=c" gives (a,b). Nothing is decoded.
TQueryParams SplitQueryString(StringView query);

// A parsed or built URI. Not synchronised: one thread at a time.
class TUriImpl : public TInterfacedObject, public virtual IUri {
 public:
  explicit TUriImpl(String uriString);
  TUriImpl(String uriString, bool decoded, String scheme, String username, String password, String host,
           String path, String fragment, int port, TQueryParams queryParams, bool hasAuthority);

  // 80 for exactly "http", 443 for exactly "https", else -1.
  static int GetDefaultPortForScheme(StringView scheme);

  String GetOriginal() const override { return FOriginal; }
  String GetScheme() const override { return FScheme; }
  String GetUsername() const override { return FUsername; }
  String GetPassword() const override { return FPassword; }
  String GetHost() const override { return FHost; }
  int GetPort() const override { return FPort; }
  String GetFragment() const override { return FFragment; }
  TQueryParams GetQueryParams() const override { return FQueryParams; }
  bool GetHasAuthority() const override { return FHasAuthority; }
  bool GetIsEmpty() const override { return FScheme.empty(); }
  bool GetIsUnc() const override { return GetIsFile() && !FHost.empty(); }
  bool GetIsFile() const override { return FScheme == u"file"; }
  String GetAbsoluteUri() const override;
  String GetLocalPath() const override;
  String GetAbsolutePath() const override { return u"/" + FPath; }
  String GetQueryString() const override;
  String GetBaseUriString() const override;
  String GetPath() const override { return FPath; }
  String GetPathAndQuery() const override;
  void SetBaseUriString(const String& value) override;
  String ToString() const override { return GetAbsoluteUri(); }
  void SetScheme(const String& value) override { FScheme = value; }
  void SetUsername(const String& value) override { FUsername = value; }
  void SetPassword(const String& value) override { FPassword = value; }
  void SetHost(const String& value) override { FHost = value; }
  void SetPort(int value) override { FPort = value; }
  void SetPath(const String& value) override { FPath = value; }
  void SetFragment(const String& value) override { FFragment = value; }
  void SetQueryParams(const TQueryParams& value) override { FQueryParams = value; }
  void SetQueryString(const String& value) override { FQueryParams = SplitQueryString(value); }
  void SetPathAndQuery(const String& value) override;

  bool GetDecoded() const { return FDecoded; }

 private:
  String FOriginal;
  bool FDecoded = false;
  String FScheme;
  String FUsername;
  String FPassword;
  String FHost;   // an IPv6 literal keeps its brackets
  int FPort = 0;  // -1 when unknown
  String FPath;   // without the "/" that separates it from the authority
  String FFragment;
  TQueryParams FQueryParams;
  bool FHasAuthority = false;
};

}  // namespace taskelo
