/*
 * Pins how URI text is split into components and put together again, how bad text is reported, and
 * what the setters replace. Most tests parse a literal through the factory and compare getters on
 * the result. Failures are checked in both styles: Parse throws, while the TryParse calls return
 * false, clear the result pointer and can hand back the message. The setter test changes one
 * object step by step, so its checks depend on their order.
 */
#include <gtest/gtest.h>

#include "core/base/exceptions.h"
#include "http/uri.h"
#include "http/uri_impl.h"

namespace taskelo {
namespace {

TEST(UriParse, FullUriKeepsEveryComponent) {
  IUriPtr uri = TUriFactory::Parse(u"http://user:pw@host:8080/a/b?x=1&y=2#top", false);
  EXPECT_EQ(uri->GetScheme(), u"http");
  EXPECT_EQ(uri->GetUsername(), u"user");
  EXPECT_EQ(uri->GetPassword(), u"pw");
  EXPECT_EQ(uri->GetHost(), u"host");
  EXPECT_EQ(uri->GetPort(), 8080);
  // The slash after the host is a separator and not part of the path; GetPathAndQuery puts it back
  // and also appends the fragment.
  EXPECT_EQ(uri->GetPath(), u"a/b");
  EXPECT_EQ(uri->GetFragment(), u"top");
  EXPECT_EQ(uri->GetQueryParams(), (TQueryParams{{u"x", u"1"}, {u"y", u"2"}}));
  EXPECT_TRUE(uri->GetHasAuthority());
  EXPECT_EQ(uri->GetAbsoluteUri(), u"http://user:pw@host:8080/a/b?x=1&y=2#top");
  EXPECT_EQ(uri->ToString(), uri->GetAbsoluteUri());
  EXPECT_EQ(uri->GetPathAndQuery(), u"/a/b?x=1&y=2#top");
  EXPECT_EQ(uri->GetOriginal(), u"http://user:pw@host:8080/a/b?x=1&y=2#top");
}

struct TDerivedCase {
  const char16_t* text;
  int port;
  const char16_t* absolute;
  const char16_t* base;
};

TEST(UriParse, PortsAndDerivedForms) {
  // The absolute form writes the scheme in lower case but keeps the host's letters, while the base
  // form keeps the scheme as typed. A path that is just "/" leaves no slash behind. In the third
  // case 8080 is missing from both forms, although GetPort still returns it.
  const TDerivedCase cases[] = {
      {u"http://host", 80, u"http://host", u"http://host"},
      {u"https://host:443/", 443, u"https://host", u"https://host"},
      {u"HTTP://Host:8080/x", 8080, u"http://Host/x", u"HTTP://Host"},
      {u"ftp://host:21/f", 21, u"ftp://host/f", u"ftp://host"},
      {u"https://[::1]:8443/p", 8443, u"https://[::1]:8443/p", u"https://[::1]:8443"},
      {u"http://", 80, u"http://", u"http://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.text));
    IUriPtr uri = TUriFactory::Parse(c.text, true);
    EXPECT_EQ(uri->GetPort(), c.port);
    EXPECT_EQ(uri->GetAbsoluteUri(), c.absolute);
    EXPECT_EQ(uri->GetBaseUriString(), c.base);
  }
  EXPECT_EQ(TUriFactory::Parse(u"HTTP://Host:8080/x", true)->GetScheme(), u"HTTP");
  EXPECT_EQ(TUriFactory::Parse(u"https://[::1]:8443/p", true)->GetHost(), u"[::1]");
  EXPECT_EQ(TUriFactory::Parse(u"http://", true)->GetHost(), u"");
}

TEST(UriParse, PathAndQueryShapes) {
  IUriPtr p = TUriFactory::Parse(u"http://host/p", false);
  EXPECT_EQ(p->GetPath(), u"p");
  EXPECT_EQ(p->GetAbsolutePath(), u"/p");
  IUriPtr q = TUriFactory::Parse(u"http://host/?x=1", false);
  EXPECT_EQ(q->GetPath(), u"");
  EXPECT_EQ(q->GetQueryString(), u"x=1");
  // Two slashes after the host keep one in the path.
  EXPECT_EQ(TUriFactory::Parse(u"http://host//a", false)->GetPath(), u"/a");
  // A query or fragment right after the host is recognised.
  IUriPtr direct = TUriFactory::Parse(u"http://host?x=1#f", false);
  EXPECT_EQ(direct->GetPath(), u"");
  EXPECT_EQ(direct->GetQueryString(), u"x=1");
  EXPECT_EQ(direct->GetFragment(), u"f");
  // User info with two colons is not split: the whole text becomes the user name and the password
  // stays empty.
  IUriPtr user = TUriFactory::Parse(u"http://a:b:c@h/", false);
  EXPECT_EQ(user->GetUsername(), u"a:b:c");
  EXPECT_EQ(user->GetPassword(), u"");
}

TEST(UriParse, QueryParameters) {
  // The empty piece between the two ampersands is kept as a pair with empty name and value, so
  // positions in the list match the text.
  EXPECT_EQ(TUriFactory::Parse(u"http://h/p?a=1&&b", false)->GetQueryParams(),
            (TQueryParams{{u"a", u"1"}, {u"", u""}, {u"b", u""}}));
  EXPECT_EQ(TUriFactory::Parse(u"http://h/p?x=", false)->GetQueryParams(), (TQueryParams{{u"x", u""}}));
  // The value ends at the second "=", so c is dropped.
  EXPECT_EQ(SplitQueryString(u"a=b=c"), (TQueryParams{{u"a", u"b"}}));
  EXPECT_TRUE(SplitQueryString(u"").empty());
  // The "=" is written for an empty value too.
  EXPECT_EQ(TUriFactory::Parse(u"http://h/p?x=", false)->GetAbsoluteUri(), u"http://h/p?x=");
}

TEST(UriParse, SplitKeepsLeadingAndDropsTrailingEmptyPieces) {
  // Empty pieces at the start and in the middle stay, while the one after the last comma goes.
  EXPECT_EQ(Split(u",a,,b,", {u','}), (std::vector<String>{u"", u"a", u"", u"b"}));
  EXPECT_EQ(Split(u",a,,b,", {u','}, INT_MAX, TStringSplitOptions::ExcludeEmpty), (std::vector<String>{u"a", u"b"}));
  // The limit cuts the list: c is dropped and not joined to the second piece.
  EXPECT_EQ(Split(u"a,b,c", {u','}, 2), (std::vector<String>{u"a", u"b"}));
  EXPECT_TRUE(Split(u"", {u','}).empty());
}

TEST(UriParse, FilePaths) {
  IUriPtr drive = TUriFactory::Parse(u"C:\\dir\\f.txt", false);
  // GetOriginal returns the file URI made from the path, not the text passed in. The host is
  // empty, which gives three slashes in a row.
  EXPECT_EQ(drive->GetOriginal(), u"file:///C:/dir/f.txt");
  EXPECT_EQ(drive->GetHost(), u"");
  EXPECT_EQ(drive->GetPath(), u"C:/dir/f.txt");
  EXPECT_EQ(drive->GetPort(), -1);
  EXPECT_TRUE(drive->GetIsFile());
  EXPECT_FALSE(drive->GetIsUnc());
  EXPECT_EQ(drive->GetLocalPath(), u"C:\\dir\\f.txt");

  IUriPtr unc = TUriFactory::Parse(u"\\\\server\\share\\f.txt", false);
  EXPECT_EQ(unc->GetOriginal(), u"file://server/share/f.txt");
  // The server name of a UNC path becomes the host, and GetLocalPath puts the two together again
  // with backslashes.
  EXPECT_EQ(unc->GetHost(), u"server");
  EXPECT_EQ(unc->GetPath(), u"share/f.txt");
  EXPECT_TRUE(unc->GetIsUnc());
  EXPECT_EQ(unc->GetLocalPath(), u"\\\\server\\share\\f.txt");

  IUriPtr mail = TUriFactory::Parse(u"mailto:someone", false);
  // Without "//" there is no authority, and the port is -1 rather than a default. The last check
  // below shows that "?" then stays in the path instead of starting a query.
  EXPECT_FALSE(mail->GetHasAuthority());
  EXPECT_EQ(mail->GetPort(), -1);
  EXPECT_EQ(mail->GetPath(), u"someone");
  EXPECT_EQ(mail->GetAbsoluteUri(), u"mailto:someone");
  EXPECT_EQ(TUriFactory::Parse(u"mailto:a?b", false)->GetPath(), u"a?b");
}

struct TErrorCase {
  const char16_t* text;
  const char16_t* message;
  bool argument;  // EArgumentException rather than the plain Exception
};

TEST(UriParse, FailuresNameTheirReason) {
  // The first six cases raise EArgumentException, the last three, which fail in the host part, a
  // plain Exception. Parse does not trim, so a leading space fails, unlike in TryParse. "_x:y"
  // gets the message about scheme characters, not the one about the first character.
  const TErrorCase cases[] = {
      {u"", u"Empty uri string", true},
      {u"1http://h", u"Uri must start with alpha character [a..z,A..Z]", true},
      {u" http://h", u"Uri must start with alpha character [a..z,A..Z]", true},
      {u"ht_tp://h", u"Non scheme characters found in scheme.", true},
      {u"_x:y", u"Non scheme characters found in scheme.", true},
      {u"nocolon", u"Invalid Uri : nocolon", true},
      {u"http://host:/p", u"Invalid url, found : but no port", false},
      {u"http://u@/p", u"No host segment found", false},
      {u"https://[::1/p", u"Missing closing ] for ipv6 address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.text));
    try {
      TUriFactory::Parse(c.text, false);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
      // The catch above takes both kinds of exception, so the cast tells them apart.
      EXPECT_EQ(dynamic_cast<const EArgumentException*>(&e) != nullptr, c.argument);
    }
  }
}

TEST(UriParse, OverlongTextIsRefused) {
  String text = u"http://h/" + String(TUriFactory::MaxUriLength, u'a');
  EXPECT_THROW(TUriFactory::Parse(text, false), EArgumentException);
  IUriPtr uri;
  String error;
  EXPECT_FALSE(TUriFactory::TryParseWithError(text, false, uri, error));
  EXPECT_TRUE(StartsText(u"Uri too long", error));
}

TEST(UriParse, TryParseTrimsAndNeverRaises) {
  // Starts out non-null, so the nullptr after the failed call below proves that failure resets the
  // pointer.
  IUriPtr uri = TUriFactory::Create();
  EXPECT_TRUE(TUriFactory::TryParse(u"  http://h/p  ", false, uri));
  EXPECT_EQ(uri->GetHost(), u"h");
  EXPECT_FALSE(TUriFactory::TryParse(u"1x", false, uri));
  EXPECT_EQ(uri, nullptr);
  String error = u"old";
  EXPECT_FALSE(TUriFactory::TryParseWithError(u"nocolon", false, uri, error));
  EXPECT_EQ(error, u"Invalid Uri : nocolon");
  EXPECT_TRUE(TUriFactory::TryParseWithError(u"http://h", false, uri, error));
  EXPECT_EQ(error, u"");
  EXPECT_TRUE(TUriFactory::Create()->GetIsEmpty());
  EXPECT_TRUE(TUriFactory::Empty()->GetIsEmpty());
  // A URI that was just created has port 0, not the -1 of a parsed URI without a port.
  EXPECT_EQ(TUriFactory::Create()->GetPort(), 0);
}

TEST(UriSetters, BaseAndPathAndQuery) {
  IUriPtr uri = TUriFactory::Parse(u"http://u:p@old:81/keep?q=1#f", false);
  // Replaces scheme, host and port; user info, path, query and fragment stay.
  uri->SetBaseUriString(u"https://new:8443");
  EXPECT_EQ(uri->GetAbsoluteUri(), u"https://u:p@new:8443/keep?q=1#f");
  // The fragment is replaced too, from f to g, while the host stays.
  uri->SetPathAndQuery(u"a/b?x=2#g");
  EXPECT_EQ(uri->GetPath(), u"a/b");
  EXPECT_EQ(uri->GetQueryString(), u"x=2");
  EXPECT_EQ(uri->GetFragment(), u"g");
  EXPECT_EQ(uri->GetHost(), u"new");
  try {
    uri->SetBaseUriString(u"9bad");
    FAIL();
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.Message(), u"Invalid baseuri : Uri must start with alpha character [a..z,A..Z]");
  }
  // A refused base leaves the URI as it was.
  EXPECT_EQ(uri->GetHost(), u"new");
  uri->SetQueryString(u"a=1&b");
  EXPECT_EQ(uri->GetQueryParams(), (TQueryParams{{u"a", u"1"}, {u"b", u""}}));
  uri->SetPath(u"/x");
  // SetPath stores the slash as given and GetAbsolutePath adds its own, so a path meant to have
  // one slash is set without it.
  EXPECT_EQ(uri->GetAbsolutePath(), u"//x");
}

}  // namespace
}  // namespace taskelo
