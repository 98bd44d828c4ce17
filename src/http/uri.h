// URIs for the HTTP client: a factory that parses URI text (and Windows file paths) into a
// mutable URI object.
//
// Components are kept exactly as typed: nothing is percent-encoded or decoded. The parser is
// fed outside input, so it refuses texts longer than MaxUriLength and reports every failure as
// an exception naming what is wrong; it never reads past the text.
#pragma once

#include <memory>
#include <vector>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

struct TQueryParam {
  String Name;
  String Value;
  friend bool operator==(const TQueryParam&, const TQueryParam&) = default;
};

using TQueryParams = std::vector<TQueryParam>;

class IUri : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IUri)
  TASKELO_INTERFACE_GUID("{48515EE4-EA48-4BDB-B7B0-FB9D0A3E26CD}")
  virtual String GetOriginal() const = 0;
  virtual String GetScheme() const = 0;
  virtual String GetUsername() const = 0;
  virtual String GetPassword() const = 0;
  virtual String GetHost() const = 0;
  virtual int GetPort() const = 0;
  virtual String GetFragment() const = 0;
  virtual TQueryParams GetQueryParams() const = 0;
  virtual bool GetHasAuthority() const = 0;
  virtual bool GetIsEmpty() const = 0;
  virtual bool GetIsUnc() const = 0;
  virtual bool GetIsFile() const = 0;
  virtual String GetAbsoluteUri() const = 0;
  virtual String GetLocalPath() const = 0;
  virtual String GetAbsolutePath() const = 0;
  virtual String GetQueryString() const = 0;
  virtual String GetBaseUriString() const = 0;
  virtual String GetPath() const = 0;
  virtual String GetPathAndQuery() const = 0;
  virtual void SetBaseUriString(const String& value) = 0;
  virtual String ToString() const = 0;
  virtual void SetScheme(const String& value) = 0;
  virtual void SetUsername(const String& value) = 0;
  virtual void SetPassword(const String& value) = 0;
  virtual void SetHost(const String& value) = 0;
  virtual void SetPort(int value) = 0;
  virtual void SetPath(const String& value) = 0;
  virtual void SetFragment(const String& value) = 0;
  virtual void SetQueryParams(const TQueryParams& value) = 0;
  virtual void SetQueryString(const String& value) = 0;
  virtual void SetPathAndQuery(const String& value) = 0;
};

using IUriPtr = std::shared_ptr<IUri>;

class TUriFactory {
 public:
  // Longest URI text the parser accepts, in UTF-16 units.
  static constexpr std::size_t MaxUriLength = 65536;

  // Both give a URI with an empty text and empty scheme (GetIsEmpty true).
  static IUriPtr Create();
  static IUriPtr Empty();
  // Parses the text as given; raises EArgumentException or Exception with the reason.
  // decode is recorded only.
  static IUriPtr Parse(const String& uriString, bool decode);
  // Trims the text, then parses; false (value cleared) on any failure.
  static bool TryParse(const String& uriString, bool decode, IUriPtr& value);
  // As TryParse, with the parser's message in error on failure.
  static bool TryParseWithError(const String& uriString, bool decode, IUriPtr& value, String& error);
};

}  // namespace taskelo
