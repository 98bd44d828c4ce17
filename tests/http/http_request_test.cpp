/*
 * Creates requests through a client from the factory and checks what they would send, without
 * sending them: URI, headers, body bytes and resource line. The client supplies the origin, and
 * the request collects headers, parameters, files and an optional explicit body. The HTTP method
 * then decides where parameters go: into the resource line for GET, into the body for POST. The
 * order of calls matters, because a body built from parameters is kept after its first use.
 */
#include <gtest/gtest.h>

#include "core/base/exceptions.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "http/curl_http_client.h"
#include "http/http_request.h"

namespace taskelo {
namespace {

std::string BodyOf(IHttpRequest& request) {
  TStream* body = request.GetBody();
  if (!body) return "<none>";
  TBytes bytes = body->ReadToEndBytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(HttpRequest, ResourceJoinsTheClientsOrigin) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"https://h/api");
  for (const char16_t* resource : {u"items/7", u"/items/7"}) {
    auto request = std::dynamic_pointer_cast<TRequest>(client->CreateRequest(resource));
    EXPECT_EQ(request->GetUri()->GetAbsoluteUri(), u"https://h/items/7");
    EXPECT_EQ(request->GetResource(), u"/items/7");
  }
  EXPECT_EQ(client->CreateRequest(u"x")->GetConnectionTimeout(), 60000);
  EXPECT_EQ(client->CreateRequest(u"x")->GetResponseTimeout(), 60000);
  try {
    THttpClientFactory::CreateClient(u"http://")->CreateRequest(u":x");
    ADD_FAILURE();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"Invalid Uri : Invalid url, found : but no port");
  }
}

// Requests for the same resource share a parse, never a URI object; a new base is parsed anew.
TEST(HttpRequest, RequestsForTheSameResourceOwnTheirUri) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h:81");
  IHttpRequestPtr first = client->CreateRequest(u"items?a=1");
  IHttpRequestPtr second = client->CreateRequest(u"items?a=1");
  // Changes both the path and the parameter list of the first request. If the second shared
  // either, the checks below would see "changed" or an empty list.
  first->SetResource(u"changed");
  first->GetParameters().Clear();
  EXPECT_EQ(second->GetResource(), u"/items");
  EXPECT_EQ(second->GetParameters().ToVector(), (std::vector<String>{u"a=1"}));
  EXPECT_EQ(std::dynamic_pointer_cast<TRequest>(client->CreateRequest(u"items?a=1"))->GetUri()->GetAbsoluteUri(),
            u"http://h:81/items?a=1");
  client->SetBaseUri(u"https://other");
  EXPECT_EQ(std::dynamic_pointer_cast<TRequest>(client->CreateRequest(u"items?a=1"))->GetUri()->GetAbsoluteUri(),
            u"https://other/items?a=1");
}

TEST(HttpRequest, QueryParametersOfTheUri) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h");
  IHttpRequestPtr request = client->CreateRequest(TUriFactory::Parse(u"http://h/p?a=1&b=", true));
  // A parameter with an empty value is not taken over, so b= is missing from the list and also
  // from the resource line.
  EXPECT_EQ(request->GetParameters().ToVector(), (std::vector<String>{u"a=1"}));
  EXPECT_EQ(THttpClient::GetResourceFromRequest(*request), u"/p?a=1");
}

TEST(HttpRequest, HeaderLists) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h");
  IHttpRequestPtr request = client->CreateRequest(u"x");
  // Header names match without regard to case. The second call replaces the first entry where it
  // stands and brings its own spelling, so X-One=1 turns into x-one=2.
  request->WithHeader(u"X-One", u"1").WithHeader(u"x-one", u"2").WithAccept(u"text/html");
  EXPECT_EQ(request->GetHeaders().ToVector(), (std::vector<String>{u"x-one=2", u"Accept=text/html"}));
  // Setting an empty value removes the header, again whatever the case of its name.
  request->WithHeader(u"X-ONE", u"");
  EXPECT_EQ(request->GetHeaders().IndexOfName(u"X-One"), -1);
  request->WithContentType(u"text/plain", u"utf-8");
  EXPECT_EQ(request->GetContentType(), u"text/plain; charset=utf-8");
  request->WithAcceptCharSet(u"utf-8").WithAcceptEncoding(u"gzip").WithAcceptLanguage(u"en");
  EXPECT_EQ(request->GetAcceptCharSet(), u"utf-8");
  EXPECT_EQ(request->GetAcceptEncoding(), u"gzip");
  EXPECT_EQ(request->GetAcceptLanguage(), u"en");
}

TEST(HttpRequest, FormBodyFromParameters) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h");
  IHttpRequestPtr request = client->CreateRequest(u"form");
  request->WithParameter(u"x", u"1").WithParameter(u"y", u"a b");
  // Asking for the body while the method is GET must not settle the matter: after the switch to
  // POST the same parameters still produce the form text.
  EXPECT_EQ(BodyOf(*request), "<none>") << "GET has no body";
  EXPECT_EQ(request->GetContentLength(), 0);
  request->SetHttpMethod(THttpMethod::POST);
  EXPECT_EQ(BodyOf(*request), "x=1&y=a+b");
  EXPECT_EQ(request->GetContentType(), u"application/x-www-form-urlencoded");
  EXPECT_EQ(request->GetCharSet(), u"utf-8");
  // The body, once built, stays.
  request->WithParameter(u"z", u"3");
  EXPECT_EQ(BodyOf(*request), "x=1&y=a+b");
  // Nine bytes is the length of x=1&y=a+b; with &z=3 added it would be 13.
  EXPECT_EQ(request->GetContentLength(), 9);
}

TEST(HttpRequest, ExplicitBodies) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h");
  IHttpRequestPtr request = client->CreateRequest(u"b");
  // Text given without an encoding is sent as UTF-8, so this one character becomes the two bytes
  // C3 A9 once the method allows a body.
  request->WithBody(u"\u00e9");
  EXPECT_EQ(request->GetContentLength(), 0) << "GET ignores the body";
  request->SetHttpMethod(THttpMethod::PUT);
  EXPECT_EQ(BodyOf(*request), "\xC3\xA9");
  request->WithBody(u"ab", TEncoding::Unicode());
  // UTF-16LE stores each of these letters as the letter followed by a zero byte. The length 4 is
  // passed explicitly because the string would otherwise end at the first zero.
  EXPECT_EQ(BodyOf(*request), std::string("a\0b\0", 4));
  EXPECT_EQ(request->GetCharSet(), u"utf-16le");
  TBytesStream callers(TBytes{'s'});
  // With false the stream stays the caller's, which is essential for an object on the stack; the
  // heap stream further down is handed over with true. A stream carries no charset, so the one
  // from the previous body must be gone.
  request->WithBody(&callers, false);
  EXPECT_EQ(BodyOf(*request), "s");
  EXPECT_EQ(request->GetCharSet(), u"");
  request->WithBody(new TBytesStream(TBytes{'o'}), true);
  EXPECT_EQ(request->GetContentLength(), 1);
}

TEST(HttpRequest, MultipartBodies) {
  String folder = GetEnvironmentVariable(u"HOME") + u"/request";
  ForceDirectories(folder);
  // A path with "=" and a field name with "," are kept whole.
  String path = folder + u"/a=b.txt";
  WriteFileAtomic(path, TBytes{'F'});
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h");
  IHttpRequestPtr request = client->CreateRequest(u"up");
  request->SetHttpMethod(THttpMethod::POST);
  request->WithFile(path, u"f,1").WithParameter(u"p", u"v");
  std::string body = BodyOf(*request);
  std::size_t field = body.find("name=\"p\"\r\n\r\nv\r\n");
  // Only the last part of the path is sent as the filename. No content type was passed to
  // WithFile, yet the part is labelled text/plain.
  std::size_t file = body.find("name=\"f,1\"; filename=\"a=b.txt\"\r\nContent-Type: text/plain\r\n\r\nF\r\n");
  ASSERT_NE(field, std::string::npos);
  ASSERT_NE(file, std::string::npos);
  // Parameters come before files in the body, although the file was added first.
  EXPECT_LT(field, file);
  EXPECT_TRUE(StartsStr(u"multipart/form-data; boundary=-----------", request->GetContentType()));

  IHttpRequestPtr forced = client->CreateRequest(u"up");
  forced->SetHttpMethod(THttpMethod::POST);
  // There is no file here, so the parameter would normally be sent urlencoded; ForceFormData makes
  // it a multipart field instead.
  forced->WithParameter(u"p", u"v").ForceFormData();
  EXPECT_NE(BodyOf(*forced).find("name=\"p\""), std::string::npos);

  IHttpRequestPtr missing = client->CreateRequest(u"up");
  missing->SetHttpMethod(THttpMethod::POST);
  // Adding a file that does not exist has to succeed, as this call is outside the expectation; the
  // error comes when the body is built.
  missing->WithFile(folder + u"/none.bin");
  EXPECT_THROW(missing->GetBody(), EArgumentException);
}

TEST(HttpRequest, ResourceLineForGet) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h");
  IHttpRequestPtr request = client->CreateRequest(u"/items/{ID}/{id}");
  // Segment names match without regard to case, so the single value for id fills both {ID} and
  // {id}.
  request->AddUrlSegement(u"id", u"7").WithParameter(u"a", u"1").WithParameter(u"b", u"x y");
  EXPECT_EQ(THttpClient::GetResourceFromRequest(*request), u"/items/7/7?a=1&b=x+y");
  request->SetHttpMethod(THttpMethod::POST);
  // With POST the parameters move to the body and the line is the resource as first given, which
  // also shows that the earlier GET call did not alter the stored text.
  EXPECT_EQ(THttpClient::GetResourceFromRequest(*request), u"/items/{ID}/{id}");
  EXPECT_EQ(BodyOf(*request), "a=1&b=x+y");
}

TEST(HttpRequest, EmptyResourceSharesTheClientsUri) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://h/start");
  IHttpRequestPtr request = client->CreateRequest(u"");
  // For an empty resource the request holds the client's own URI object, not a copy, so this
  // change shows up in the client. The path is stored exactly as given, with no slash added.
  request->SetResource(u"changed");
  EXPECT_EQ(std::dynamic_pointer_cast<IHttpClientInternal>(client)->GetUri()->GetPath(), u"changed");
}

}  // namespace
}  // namespace taskelo
