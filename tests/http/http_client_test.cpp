// The client against a small HTTP server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <future>
#include <thread>

#include "core/foundation/messaging/cancellation_token.h"
#include "core/base/exceptions.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "core/base/scope_exit.h"
#include "http/curl_http_client.h"
#include "http/http_client.h"
#include "http/http_errors.h"
#include "http/http_response.h"
#include "test_http_server.h"

namespace taskelo {
namespace {

using testing::TReceivedRequest;
using testing::TTestHttpServer;

// Runs the HTTP client end to end against a loopback server. A test gives the server a lambda that
// turns a received request into raw reply text, sends through a client, then checks both the
// response or exception and the requests the server recorded. Clients keep their settings between
// requests, so where a test reuses one, the order of settings and sends matters, and so do the
// indexes into the recorded list. A handler that returns Hold leaves its request unanswered until
// Release, so such tests release the server before they end.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment's proxies must not see the loopback server.
    setenv("no_proxy", "*", 1);
    // libcurl looks up both spellings, so both are set; "*" exempts every host. There is no
    // TearDown, so the values stay in the process after the test.
    setenv("NO_PROXY", "*", 1);
  }

  // Shortens the three timeouts from the 60000 default that SettingsAndFactory checks, so a stuck
  // exchange ends sooner. A test can still override them on a single request.
  IHttpClientPtr ClientFor(const TTestHttpServer& server) {
    IHttpClientPtr client = THttpClientFactory::CreateClient(FromUTF8(server.BaseUrl()));
    client->SetResponseTimeout(10000);
    client->SetConnectionTimeout(10000);
    client->SetSendTimeout(10000);
    return client;
  }

  // Sends and returns the client error, failing the test when there is none.
  static EHttpClientException SendFailure(const IHttpClientPtr& client, const IHttpRequestPtr& request,
                                          const std::shared_ptr<ICancellationToken>& token = nullptr) {
    // Catches the client's own error class alone. Another exception type escapes and GoogleTest
    // reports it, so a passing caller has also proved the class.
    try {
      client->Send(request, token);
    } catch (const EHttpClientException& e) {
      // Returned by value, because the caught object ends with the handler.
      return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, which still has to return
    // something. The code 0 after it matches none of the codes that callers expect.
    ADD_FAILURE() << "the request did not fail";
    return EHttpClientException(u"", 0);
  }

  // Uploads and downloads are written below HOME, so the variable must name a writable directory.
  static String Home() { return GetEnvironmentVariable(u"HOME"); }
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  TTestHttpServer server([](const TReceivedRequest&) {
    // The body is 6 bytes for 5 characters, since the accented letter takes two bytes in UTF-8.
    // The hex escape ends at A9 because "l" is not a hex digit.
    return TTestHttpServer::Reply(200, "h\xC3\xA9llo", {"Content-Type: text/plain; charset=utf-8", "X-Post-Id: 5"});
  });
  IHttpClientPtr client = ClientFor(server);
  IHttpRequestPtr request = client->CreateRequest(u"items/{id}");
  // The segment name matches its placeholder regardless of case: ID fills {id}. On a GET the
  // parameters become the query, with a space written as "+", giving /items/7?a=1&b=x+y.
  request->AddUrlSegement(u"ID", u"7").WithParameter(u"a", u"1").WithParameter(u"b", u"x y");
  IHttpResponsePtr response = client->Get(request);
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(response->GetResponse(), u"h\u00e9llo");
  EXPECT_EQ(response->GetContentType(), u"text/plain; charset=utf-8");
  // Header lookup ignores case: the server wrote X-Post-Id.
  EXPECT_EQ(response->GetHeaders().Values(u"x-post-id"), u"5");
  // The length counts bytes as received, not decoded characters: 6, while the text above has 5.
  EXPECT_EQ(response->GetContentLength(), 6);
  EXPECT_EQ(response->GetErrorMessage(), u"");

  // An assertion rather than an expectation, since the next line indexes the list.
  ASSERT_EQ(server.Requests().size(), 1u);
  TReceivedRequest received = server.Requests()[0];
  EXPECT_EQ(received.Method, "GET");
  EXPECT_EQ(received.Target, "/items/7?a=1&b=x+y");
  EXPECT_EQ(received.Header("User-Agent"), "Keldra.HttpClient");
  // Only the request's own headers: no Accept or Expect added on its behalf.
  EXPECT_FALSE(received.HasHeader("Accept"));
  EXPECT_FALSE(received.HasHeader("Content-Length"));
}

TEST_F(HttpClientTest, PostSendsTheFormAndTheRequestsHeaders) {
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(201); });
  IHttpClientPtr client = ClientFor(server);
  client->SetUserAgent(u"Agent/2");
  // The leading slash makes no difference to the target: it is not doubled, and the GET test gets
  // the same form without one.
  IHttpRequestPtr request = client->CreateRequest(u"/items/{id}");
  request->AddUrlSegement(u"id", u"7").WithParameter(u"a", u"1").WithParameter(u"b", u"x y");
  request->WithHeader(u"X-Custom", u"v").WithAccept(u"application/json");
  IHttpResponsePtr response = client->Post(request);
  EXPECT_EQ(response->GetStatusCode(), 201);
  // at() throws when nothing was recorded, so a request that never arrived fails the test instead
  // of reading past the end.
  TReceivedRequest received = server.Requests().at(0);
  EXPECT_EQ(received.Method, "POST");
  // On a POST the parameters go to the form body and leave no query. The placeholder is expected
  // on the wire with its braces escaped as %7B and %7D.
  EXPECT_EQ(received.Target, "/items/%7Bid%7D");
  EXPECT_EQ(received.Body, "a=1&b=x+y");
  EXPECT_EQ(received.Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(received.Header("X-Custom"), "v");
  EXPECT_EQ(received.Header("Accept"), "application/json");
  // The user agent follows the client's setting on every request.
  EXPECT_EQ(received.Header("User-Agent"), "Agent/2");
}

TEST_F(HttpClientTest, VerbsAndBodies) {
  // Echoes verb and body, so one comparison of the response proves both.
  TTestHttpServer server([](const TReceivedRequest& r) { return TTestHttpServer::Reply(200, r.Method + ":" + r.Body); });
  IHttpClientPtr client = ClientFor(server);
  IHttpRequestPtr put = client->CreateRequest(u"p");
  put->WithBody(u"text").WithContentType(u"text/plain", u"utf-8");
  EXPECT_EQ(client->Put(put)->GetResponse(), u"PUT:text");
  // A charset already in the header is not written twice.
  EXPECT_EQ(server.Requests().at(0).Header("Content-Type"), "text/plain; charset=utf-8");
  // Nothing follows the colon: a PATCH or DELETE without a body is still sent, with an empty one.
  EXPECT_EQ(client->Patch(client->CreateRequest(u"p"))->GetResponse(), u"PATCH:");
  EXPECT_EQ(client->Delete(client->CreateRequest(u"p"))->GetResponse(), u"DELETE:");
  IHttpRequestPtr get = client->CreateRequest(u"p");
  // A GET drops the body it was given, so the echo ends at the colon.
  get->WithBody(u"ignored");
  EXPECT_EQ(client->Get(get)->GetResponse(), u"GET:");
}

// The client reuses one libcurl handle and sets only what changed since the last request:
// nothing of one request (verb, body, headers, user agent, proxy, credentials) reaches the next.
TEST_F(HttpClientTest, NothingCarriesOverToTheNextRequest) {
  // Answers /secret with a Basic challenge until the expected credentials arrive; other targets
  // echo the verb.
  TTestHttpServer server([](const TReceivedRequest& r) {
    if (r.Target == "/secret" && r.Header("Authorization") != "Basic dXNlcjpwdw==")
      return TTestHttpServer::Reply(401, "", {"WWW-Authenticate: Basic realm=\"x\""});
    return TTestHttpServer::Reply(200, r.Method);
  });
  IHttpClientPtr client = ClientFor(server);
  // The PUT goes first because it sets the most state: verb, body, content type and an extra
  // header. The GETs and the DELETE after it would show what was left behind.
  IHttpRequestPtr put = client->CreateRequest(u"a");
  put->WithBody(u"text").WithContentType(u"text/plain").WithHeader(u"X-Once", u"1");
  EXPECT_EQ(client->Put(put)->GetResponse(), u"PUT");
  EXPECT_EQ(client->Get(client->CreateRequest(u"a"))->GetResponse(), u"GET");
  EXPECT_EQ(client->Delete(client->CreateRequest(u"a"))->GetResponse(), u"DELETE");
  EXPECT_EQ(client->Get(client->CreateRequest(u"a"))->GetResponse(), u"GET");
  client->SetAuthType(THttpAuthType::Basic);
  client->SetUserName(u"user");
  client->SetPassword(u"pw");
  // This one call makes two exchanges, the challenged one and the repeat with credentials.
  // Together with the four before and the one after, the server sees 4 + 2 + 1 = 7 requests.
  EXPECT_EQ(client->Get(client->CreateRequest(u"secret"))->GetStatusCode(), 200);
  client->SetAuthType(THttpAuthType::None);
  client->SetUserAgent(u"Agent/3");
  // User name and password are still set on the client; with the type back at None they are not
  // used, and the 401 comes back as a plain response.
  EXPECT_EQ(client->Get(client->CreateRequest(u"secret"))->GetStatusCode(), 401);

  std::vector<TReceivedRequest> received = server.Requests();
  ASSERT_EQ(received.size(), 7u);
  EXPECT_EQ(received[0].Body, "text");
  EXPECT_EQ(received[0].Header("X-Once"), "1");
  // Indexes 1 and 3 are the GETs that follow the PUT and the DELETE.
  for (std::size_t i : {1u, 3u}) {
    EXPECT_EQ(received[i].Method, "GET");
    EXPECT_EQ(received[i].Body, "");
    EXPECT_FALSE(received[i].HasHeader("Content-Length"));
    EXPECT_FALSE(received[i].HasHeader("Content-Type"));
    EXPECT_FALSE(received[i].HasHeader("X-Once"));
  }
  // A DELETE without a body announces a length of zero, whereas the GETs above send no length
  // header.
  EXPECT_EQ(received[2].Header("Content-Length"), "0");
  EXPECT_FALSE(received[4].HasHeader("Authorization"));  // credentials wait for the challenge
  EXPECT_TRUE(received[5].HasHeader("Authorization"));
  EXPECT_FALSE(received[6].HasHeader("Authorization"));
  EXPECT_EQ(received[6].Header("User-Agent"), "Agent/3");
  EXPECT_EQ(received[6].Target, "/secret");

  // A proxy that refuses, then none: the next request goes straight to the server again. The
  // environment's proxy settings are out of the way, so a proxy left on the handle would show.
  const char* const proxyVariables[] = {"no_proxy", "NO_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"};
  // Holds copies of the values, because the pointer from getenv may not survive the unsetenv that
  // follows.
  std::vector<std::pair<const char*, std::string>> saved;
  for (const char* name : proxyVariables) {
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    unsetenv(name);
  }
  // Puts the variables back however the test ends. Those that were not set before stay unset. The
  // lambda refers to saved, which is declared earlier and so outlives it.
  auto restore = ScopeExit([&]() noexcept {
    for (const auto& [name, value] : saved) setenv(name, value.c_str(), 1);
  });
  int closedPort;
  {
    // Started just to obtain a port number. The server is gone at the end of the block, so
    // connecting to that port should be refused.
    TTestHttpServer closed([](const TReceivedRequest&) { return std::string(); });
    closedPort = closed.Port();
  }
  client->SetProxyUrl(u"http://127.0.0.1:" + IntToStr(closedPort));
  // The target server is still running, so this failure has to come from the proxy.
  EXPECT_EQ(SendFailure(client, client->CreateRequest(u"a")).ErrorCode(), 12029u);
  // An empty URL removes the proxy from the client.
  client->SetProxyUrl(u"");
  EXPECT_EQ(client->Get(client->CreateRequest(u"a"))->GetResponse(), u"GET");
}

// The client's URI may change between requests, through SetBaseUri or on the URI object itself;
// the next request goes where it points now.
TEST_F(HttpClientTest, TheNextRequestFollowsTheBaseUri) {
  TTestHttpServer first([](const TReceivedRequest&) { return TTestHttpServer::Reply(200, "first"); });
  TTestHttpServer second([](const TReceivedRequest&) { return TTestHttpServer::Reply(200, "second"); });
  IHttpClientPtr client = ClientFor(first);
  EXPECT_EQ(client->Get(client->CreateRequest(u"a"))->GetResponse(), u"first");
  // The URI object is reached through the internal interface. Changing its port bypasses the
  // client's setters, so the client must read the URI afresh for the next request.
  std::dynamic_pointer_cast<IHttpClientInternal>(client)->GetUri()->SetPort(second.Port());
  EXPECT_EQ(client->Get(client->CreateRequest(u"a"))->GetResponse(), u"second");
  // Replaces the whole base, which also undoes the port change made on the URI object.
  client->SetBaseUri(FromUTF8(first.BaseUrl()));
  EXPECT_EQ(client->Get(client->CreateRequest(u"a"))->GetResponse(), u"first");
}

TEST_F(HttpClientTest, MultipartUpload) {
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(200); });
  String path = Home() + u"/upload.txt";
  WriteFileAtomic(path, TBytes{'d', 'a', 't', 'a'});
  IHttpClientPtr client = ClientFor(server);
  IHttpRequestPtr request = client->CreateRequest(u"upload");
  // The file is added before the parameter, yet the body expected below has the parameter's part
  // first.
  request->WithFile(path).WithParameter(u"name", u"value");
  client->Post(request);
  TReceivedRequest received = server.Requests().at(0);
  std::string type = received.Header("Content-Type");
  // rfind with position 0 tests for a prefix. It is asserted because the boundary is cut out of
  // this string next.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
  std::string boundary = type.substr(type.find('=') + 1);
  // The boundary differs by request, so the expected body is built from the one received. The file
  // name serves as both field name and filename, and the last boundary ends in "--".
  EXPECT_EQ(received.Body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nvalue\r\n--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"upload.txt\"; filename=\"upload.txt\"\r\n"
                               "Content-Type: text/plain\r\n\r\ndata\r\n--" +
                               boundary + "--\r\n");
}

TEST_F(HttpClientTest, ResourceCharactersAreEscapedOnce) {
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(200); });
  IHttpClientPtr client = ClientFor(server);
  IHttpRequestPtr request = client->CreateRequest(u"x");
  // Covers one case per character: the space becomes %20; a "%" without two hex digits after it
  // becomes %25; %41 is already an escape and stays; the accented letter becomes its two UTF-8
  // bytes; "#" becomes %23 so that it does not start a fragment.
  request->SetResource(u"a b/100%/x%41/\u00e9#");
  // In a parameter the "%" is plain data and is escaped: 50% becomes 50%25.
  request->WithParameter(u"q", u"50%");
  client->Get(request);
  EXPECT_EQ(server.Requests().at(0).Target, "/a%20b/100%25/x%41/%C3%A9%23?q=50%25");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponse) {
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(404, "missing"); });
  IHttpClientPtr client = ClientFor(server);
  // An HTTP error status does not throw. The status text is in the error message and the body
  // stays readable.
  IHttpResponsePtr response = client->Get(client->CreateRequest(u"nothing"));
  EXPECT_EQ(response->GetStatusCode(), 404);
  EXPECT_EQ(response->GetErrorMessage(), u"Not Found");
  EXPECT_EQ(response->GetResponse(), u"missing");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOrReturned) {
  TTestHttpServer server([](const TReceivedRequest& r) {
    if (r.Target == "/old") return TTestHttpServer::Reply(302, "moved", {"Location: /new?x=1"});
    if (r.Target == "/form") return TTestHttpServer::Reply(303, "", {"Location: /done"});
    return TTestHttpServer::Reply(200, r.Method + " " + r.Target + " " + r.Body);
  });
  IHttpClientPtr client = ClientFor(server);
  IHttpResponsePtr followed = client->Get(client->CreateRequest(u"old"));
  EXPECT_EQ(followed->GetStatusCode(), 200);
  // The trailing space is part of the echo: verb, space, target, space and then an empty body.
  EXPECT_EQ(followed->GetResponse(), u"GET /new?x=1 ");

  // The switch belongs to the request, so the same client follows one redirect and returns the
  // next with its 302 status, body and Location intact.
  IHttpRequestPtr stay = client->CreateRequest(u"old");
  stay->WillNotFollowRedirects();
  IHttpResponsePtr returned = client->Get(stay);
  EXPECT_EQ(returned->GetStatusCode(), 302);
  EXPECT_EQ(returned->GetResponse(), u"moved");
  EXPECT_EQ(returned->GetHeaders().Values(u"Location"), u"/new?x=1");

  // After a 303 the POST continues as a GET without its form. The last recorded request is the one
  // to /done, and the form's content type must be gone from it too.
  IHttpRequestPtr form = client->CreateRequest(u"form");
  form->WithParameter(u"a", u"1");
  IHttpResponsePtr seeOther = client->Post(form);
  EXPECT_EQ(seeOther->GetResponse(), u"GET /done ");
  EXPECT_FALSE(server.Requests().back().HasHeader("Content-Type"));
}

TEST_F(HttpClientTest, CallerCredentialHeadersStayWithTheirOrigin) {
  // Created before the other server because its URL is needed for the redirect, and the handler
  // below refers to that string.
  TTestHttpServer other([](const TReceivedRequest&) { return TTestHttpServer::Reply(200, "there"); });
  const std::string elsewhere = other.BaseUrl() + "/landing";
  TTestHttpServer server([&](const TReceivedRequest& r) {
    if (r.Target == "/same") return TTestHttpServer::Reply(302, "", {"Location: /here"});
    if (r.Target == "/away") return TTestHttpServer::Reply(302, "", {"Location: " + elsewhere});
    return TTestHttpServer::Reply(200, "here");
  });
  IHttpClientPtr client = ClientFor(server);
  // Builds a fresh request with three credential headers and one ordinary header for comparison.
  auto withCredentials = [&](const String& resource) {
    IHttpRequestPtr request = client->CreateRequest(resource);
    request->WithHeader(u"Authorization", u"Bearer t0ken")
        .WithHeader(u"Cookie", u"session=1")
        .WithHeader(u"Proxy-Authorization", u"Basic eDp5")
        .WithHeader(u"X-Trace", u"7");
    return request;
  };
  EXPECT_EQ(client->Get(withCredentials(u"same"))->GetResponse(), u"here");
  // The last recorded request is the redirected one to /here, not the one the test sent.
  const TReceivedRequest kept = server.Requests().back();
  EXPECT_EQ(kept.Header("Authorization"), "Bearer t0ken");
  EXPECT_EQ(kept.Header("Cookie"), "session=1");

  // The second server has the same host but another port, which is enough to count as a different
  // origin. X-Trace must still arrive, showing that the credential headers alone are held back.
  EXPECT_EQ(client->Get(withCredentials(u"away"))->GetResponse(), u"there");
  const TReceivedRequest moved = other.Requests().at(0);
  EXPECT_FALSE(moved.HasHeader("Authorization"));
  EXPECT_FALSE(moved.HasHeader("Cookie"));
  EXPECT_FALSE(moved.HasHeader("Proxy-Authorization"));
  EXPECT_EQ(moved.Header("X-Trace"), "7");
}

TEST_F(HttpClientTest, EndlessRedirectsFail) {
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(307, "", {"Location: /loop"}); });
  IHttpClientPtr client = ClientFor(server);
  EHttpClientException e = SendFailure(client, client->CreateRequest(u"loop"));
  EXPECT_EQ(e.ErrorCode(), 12156u);
  EXPECT_EQ(e.Message(), u": Redirect failed.");
  // The first request plus ten followed redirects makes 11; the next redirect is refused.
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST_F(HttpClientTest, BasicAuthenticationAnswersOneChallenge) {
  // Accepts one exact header value, the one the client must send for the user name and password
  // set below.
  TTestHttpServer server([](const TReceivedRequest& r) {
    if (r.Header("Authorization") == "Basic dXNlcjpwdw==") return TTestHttpServer::Reply(200, "welcome");
    return TTestHttpServer::Reply(401, "denied", {"WWW-Authenticate: Basic realm=\"x\""});
  });
  IHttpClientPtr client = ClientFor(server);
  // Without an authentication type the 401 is the answer.
  IHttpResponsePtr plain = client->Get(client->CreateRequest(u"a"));
  EXPECT_EQ(plain->GetStatusCode(), 401);
  EXPECT_EQ(plain->GetResponse(), u"denied");

  client->SetAuthType(THttpAuthType::Basic);
  client->SetUserName(u"user");
  client->SetPassword(u"pw");
  IHttpResponsePtr ok = client->Get(client->CreateRequest(u"a"));
  EXPECT_EQ(ok->GetStatusCode(), 200);
  EXPECT_EQ(ok->GetResponse(), u"welcome");
  // Index 0 is the request without an authentication type, 1 the first attempt after it was set,
  // and 2 the repeat with credentials.
  EXPECT_FALSE(server.Requests().at(1).HasHeader("Authorization")) << "credentials wait for the challenge";

  // Once an authentication type is set, a rejected login is an exception, unlike the plain 401
  // response at the start of the test.
  client->SetPassword(u"wrong");
  EHttpClientException e = SendFailure(client, client->CreateRequest(u"a"));
  EXPECT_EQ(e.ErrorCode(), 12015u);
  EXPECT_EQ(e.Message(), u": Login failure.");

  // An empty user name ends in the same error code as a wrong password.
  client->SetUserName(u"");
  EXPECT_EQ(SendFailure(client, client->CreateRequest(u"a")).ErrorCode(), 12015u);
}

TEST_F(HttpClientTest, ChallengeWithoutAnAllowedSchemeFails) {
  TTestHttpServer server([](const TReceivedRequest&) {
    return TTestHttpServer::Reply(401, "", {"WWW-Authenticate: Basic realm=\"x\""});
  });
  IHttpClientPtr client = ClientFor(server);
  // The server offers Basic alone, which this setting does not allow. With no scheme in common the
  // client fails without a second attempt, hence the single recorded request.
  client->SetAuthType(THttpAuthType::NegotiateOrNtlm);
  client->SetUserName(u"user");
  EHttpClientException e = SendFailure(client, client->CreateRequest(u"a"));
  EXPECT_EQ(e.ErrorCode(), 12015u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, ProxyChallengeWithoutProxyUserFails) {
  TTestHttpServer server([](const TReceivedRequest&) {
    return TTestHttpServer::Reply(407, "", {"Proxy-Authenticate: Basic realm=\"p\""});
  });
  IHttpClientPtr client = ClientFor(server);
  // No authentication type is set here either, but a 407 is an error, whereas a 401 in that state
  // is returned as a response.
  EHttpClientException e = SendFailure(client, client->CreateRequest(u"a"));
  EXPECT_EQ(e.ErrorCode(), 12015u);
  EXPECT_EQ(e.Message(), u": Login failure.");
}

TEST_F(HttpClientTest, NegativeTimeoutIsRefusedBeforeSending) {
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(200); });
  IHttpClientPtr client = ClientFor(server);
  IHttpRequestPtr request = client->CreateRequest(u"a");
  request->SetSendTimeout(-1);
  EHttpClientException e = SendFailure(client, request);
  EXPECT_EQ(e.ErrorCode(), 87u);
  EXPECT_EQ(e.Message(), u"Timeout values must be non-negative");
  // The value is checked before anything goes out, so the server has seen nothing.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, ResponseTimeout) {
  TTestHttpServer server([](const TReceivedRequest&) { return std::string(TTestHttpServer::Hold); });
  IHttpClientPtr client = ClientFor(server);
  IHttpRequestPtr request = client->CreateRequest(u"slow");
  // Overrides the client's 10000 for this request alone.
  request->SetResponseTimeout(300);
  EHttpClientException e = SendFailure(client, request);
  EXPECT_EQ(e.ErrorCode(), 12002u);
  EXPECT_EQ(e.Message(), u"Timed out: Timeout.");
  // The handler is still holding the request; this ends the hold before the server is destroyed.
  server.Release();
}

TEST_F(HttpClientTest, CancellationEndsTheWait) {
  TTestHttpServer server([](const TReceivedRequest&) { return std::string(TTestHttpServer::Hold); });
  IHttpClientPtr client = ClientFor(server);
  auto source = TCancellationTokenSourceFactory::Create();
  // Send blocks the test's own thread, so another one cancels. It waits until the server has the
  // request, so that the cancellation meets an exchange in progress. If the request never arrives
  // nothing is cancelled, and the client's timeouts end the send with another code.
  std::thread canceller([&] {
    if (server.WaitForRequests(1)) source->Cancel();
  });
  EHttpClientException e = SendFailure(client, client->CreateRequest(u"slow"), source->Token());
  // Joined before source and server go out of scope, since the thread refers to both.
  canceller.join();
  EXPECT_EQ(e.ErrorCode(), 12017u);
  EXPECT_EQ(e.Message(), u"Request cancelled");
  server.Release();
}

TEST_F(HttpClientTest, OneRequestAtATime) {
  TTestHttpServer server([](const TReceivedRequest& r) {
    return r.Target == "/slow" ? std::string(TTestHttpServer::Hold) : TTestHttpServer::Reply(200, "second");
  });
  IHttpClientPtr client = ClientFor(server);
  auto busy = std::async(std::launch::async, [&] {
    IHttpRequestPtr request = client->CreateRequest(u"slow");
    request->SetResponseTimeout(0);  // waits without limit: the server's release ends it
    // How the held request ends does not matter here. An exception left uncaught would be rethrown
    // by busy.get().
    try {
      client->Send(request);
    } catch (const Exception&) {
    }
  });
  // Without this wait the second send could start first and the test would prove nothing.
  ASSERT_TRUE(server.WaitForRequests(1));
  // The refusal is expected as a plain Exception, not as the client's error class, so the narrower
  // handler comes first to tell them apart.
  try {
    client->Send(client->CreateRequest(u"other"));
    ADD_FAILURE() << "a second request ran";
  } catch (const EHttpClientException&) {
    ADD_FAILURE() << "wrong exception class";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"A request is in progress.. winhttp is not reentrant!");
  }
  // Has to come before busy.get(): the slow request has no response timeout, so the wait would not
  // end by itself.
  server.Release();
  busy.get();
  // The client is free again afterwards.
  EXPECT_EQ(client->Get(client->CreateRequest(u"other"))->GetResponse(), u"second");
}

TEST_F(HttpClientTest, SizeLimitKeepsItsCode) {
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(200, std::string(100, 'x')); });
  IHttpClientPtr client = ClientFor(server);
  client->SetMaxResponseSize(10);
  EHttpClientException e = SendFailure(client, client->CreateRequest(u"big"));
  EXPECT_EQ(e.ErrorCode(), 122u);
  EXPECT_EQ(e.Message(), u"Response size exceeds maximum allowed size");
  // The limit is inclusive: 100 bytes pass a limit of 100. It also shows that the client works
  // again after the refusal.
  client->SetMaxResponseSize(100);
  EXPECT_EQ(client->Get(client->CreateRequest(u"big"))->GetContentLength(), 100);
}

// A body held in memory has a limit even when the caller set none; the announced length is
// checked before any byte is read, and bytes are counted as they arrive whatever was announced.
TEST_F(HttpClientTest, BodiesInMemoryAreBoundedHoweverTheServerAnnouncesThem) {
  // One byte over the default, the smallest length that must be refused.
  const std::string huge = std::to_string(kDefaultMaxResponseSizeInMemory + 1);
  TTestHttpServer server([&](const TReceivedRequest& r) {
    // Announces more than the default limit, sends 10 bytes and closes.
    if (r.Target == "/lying") return "HTTP/1.1 200 OK\r\nContent-Length: " + huge + "\r\nConnection: close\r\n\r\n0123456789";
    // No length at all: read until the connection closes.
    if (r.Target == "/unannounced") return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'x');
    return TTestHttpServer::Reply(200, std::string(5000, 'x'));
  }, 16);
  struct TCase {
    const char16_t* Resource;
    std::uint64_t Limit;  // 0: the client's default
    bool ToFile;
    std::uint32_t Error;
  };
  // Each row pairs a reply with a limit and the error it must end in. For example, the unannounced
  // body of 5000 bytes gives no length to check, so the limit of 1000 can be noticed only while
  // reading.
  const TCase cases[] = {
      {u"lying", 0, false, kHttpErrorInsufficientBuffer},    // over the default: refused before reading
      {u"lying", 1ull << 40, false, kHttpErrorConnectionError},  // raised: read, and the lie shows
      {u"lying", 0, true, kHttpErrorConnectionError},         // a file has no default limit
      {u"unannounced", 1000, false, kHttpErrorInsufficientBuffer},
      {u"honest", 1000, false, kHttpErrorInsufficientBuffer},
      {u"honest", 1000, true, kHttpErrorInsufficientBuffer},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Resource) + " limit " + std::to_string(c.Limit) + (c.ToFile ? " to a file" : ""));
    // A new client for each case, so that a limit set by one row does not reach the next.
    IHttpClientPtr client = ClientFor(server);
    if (c.Limit) client->SetMaxResponseSize(c.Limit);
    IHttpRequestPtr request = client->CreateRequest(c.Resource);
    const String target = Home() + u"/bounded/out.bin";
    if (c.ToFile) request->WillSaveAsFile(target);
    EHttpClientException e = SendFailure(client, request);
    EXPECT_EQ(e.ErrorCode(), c.Error) << ToUTF8(e.Message());
    // A refused or broken download must leave no file behind, not even a partial one. The rows
    // share the target, so a file left by one would also fail those after it.
    EXPECT_FALSE(FileExists(target));
  }
}

// A process whose memory runs out while a body arrives: the caller gets the client's exception,
// not std::bad_alloc. Address-space limits and the sanitizers' shadow memory do not mix.
#if defined(__SANITIZE_ADDRESS__)
#define TASKELO_HTTP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines a macro for the sanitizer, while Clang answers through __has_feature. The test is
// nested because a preprocessor without __has_feature could not parse the call in the same
// condition.
#define TASKELO_HTTP_TEST_ASAN 1
#endif
#endif
TEST_F(HttpClientTest, RunningOutOfMemoryIsTheClientsError) {
#ifdef TASKELO_HTTP_TEST_ASAN
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
  // A server that streams up to 1 GiB without holding it: one 1 MiB block sent again and again.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Also closes the socket when one of the assertions below leaves the test early.
  const auto closeListener = ScopeExit([&]() noexcept { ::close(listener); });
  // The port stays zero, so bind picks a free one; getsockname then reads it back for the client's
  // URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  std::thread streamer([listener] {
    // Gives up after 20 seconds without a connection, so that the join at the end cannot wait for
    // ever.
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Ten seconds for a send or receive, so a stalled peer does not keep the thread alive.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char request[4096];
    if (::recv(fd, request, sizeof request, 0) > 0) {
      // With no length announced, the client cannot refuse the body up front and has to take it in
      // as it arrives.
      const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
      const std::string block(1 << 20, 'x');
      bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (int i = 0; open && i < 1024; ++i)
        for (std::size_t sent = 0; open && sent < block.size();) {
          // A send may take just part of the block, so sent records where to go on. MSG_NOSIGNAL
          // turns a vanished client into an error return; otherwise SIGPIPE would end the test
          // process.
          ssize_t n = ::send(fd, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
          open = n > 0;
          if (open) sent += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
  });
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://127.0.0.1:" + IntToStr(ntohs(addr.sin_port)));
  // With a lower limit the size check could throw the same exception class first, and the test
  // would pass without memory running out.
  client->SetMaxResponseSize(1ull << 40);  // the caller allows far more than there is memory for
  // Built before the cap, so that creating the request does not draw on the 64 MiB.
  IHttpRequestPtr request = client->CreateRequest(u"endless");
  // In a child process: 64 MiB more address space than now, which the body outgrows long before
  // the server stops.
  const auto getUnderACap = [&] {
    // The first field of statm is the process's address space in pages. With 100000 pages of 4096
    // bytes the cap is 409600000 + 67108864 = 476708864 bytes.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (64ull << 20);
    ::setrlimit(RLIMIT_AS, &limit);
    // The exit code carries the result out of the child: 0 for the client's exception, 1 when
    // nothing was thrown, 2 when bad_alloc got through.
    int code = 1;
    try {
      client->Get(request);
    } catch (const EHttpClientException&) {
      code = 0;
    } catch (const std::bad_alloc&) {
      code = 2;
    }
    // Leaves at once, without destructors or exit handlers, which belong to the parent's state and
    // might need memory that the child no longer has.
    std::_Exit(code);
  };
  // The limit applies to the child process alone, while the streaming thread keeps running in the
  // parent. The empty pattern accepts whatever is on the error output.
  EXPECT_EXIT(getUnderACap(), ::testing::ExitedWithCode(0), "");
  ::shutdown(listener, SHUT_RDWR);
  // The shutdown above wakes the thread if it is still polling for a connection. It must be joined
  // before the thread object is destroyed.
  streamer.join();
#endif
}

TEST_F(HttpClientTest, SaveAsFile) {
  TTestHttpServer server([](const TReceivedRequest& r) {
    return r.Target == "/big" ? TTestHttpServer::Reply(200, std::string(100, 'x')) : TTestHttpServer::Reply(200, "file");
  });
  IHttpClientPtr client = ClientFor(server);
  // The test does not create these directories itself; that is left to the client.
  String target = Home() + u"/downloads/sub/out.txt";
  IHttpRequestPtr request = client->CreateRequest(u"f");
  request->WillSaveAsFile(target);
  IHttpResponsePtr response = client->Get(request);
  EXPECT_EQ(response->GetFileName(), target);
  // With the body saved to a file there is no stream to read it from.
  EXPECT_EQ(response->GetResponseStream(), nullptr);
  TFileStream file(target, fmOpenRead);
  TBytes bytes = file.ReadToEndBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "file");

  // A failed download leaves the earlier file as it was.
  client->SetMaxResponseSize(10);
  IHttpRequestPtr failing = client->CreateRequest(u"big");
  failing->WillSaveAsFile(target);
  // The returned error is not examined, but the helper still fails the test if the download
  // succeeds: 100 bytes against a limit of 10.
  SendFailure(client, failing);
  // Opened anew, because the earlier stream could go on showing the old contents even if the path
  // now held another file.
  TFileStream again(target, fmOpenRead);
  bytes = again.ReadToEndBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "file");
}

TEST_F(HttpClientTest, ConnectionRefused) {
  int port;
  {
    // Lends a port number and closes again, so that nothing should be listening when the client
    // connects.
    TTestHttpServer closed([](const TReceivedRequest&) { return std::string(); });
    port = closed.Port();
  }
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"http://127.0.0.1:" + IntToStr(port));
  EHttpClientException e = SendFailure(client, client->CreateRequest(u"x"));
  EXPECT_EQ(e.ErrorCode(), 12029u);
  EXPECT_EQ(e.Message(), u": Cannot connect.");
}

TEST_F(HttpClientTest, BadBaseUriAndHeaders) {
  // The factory accepts a URI without a host, and an ftp one below; both are refused when a
  // request is sent.
  IHttpClientPtr noHost = THttpClientFactory::CreateClient(u"http://");
  EHttpClientException e = SendFailure(noHost, noHost->CreateRequest(u""));
  EXPECT_EQ(e.ErrorCode(), 12005u);
  EXPECT_EQ(e.Message(), u"Error parsing Uri: Invalid url.");
  IHttpClientPtr ftp = THttpClientFactory::CreateClient(u"ftp://host");
  EXPECT_EQ(SendFailure(ftp, ftp->CreateRequest(u"")).ErrorCode(), 12006u);

  // A header value cannot smuggle in further header lines.
  TTestHttpServer server([](const TReceivedRequest&) { return TTestHttpServer::Reply(200); });
  IHttpClientPtr client = ClientFor(server);
  IHttpRequestPtr request = client->CreateRequest(u"h");
  request->WithHeader(u"X-A", u"1\r\nX-Injected: 2");
  // Handled here and not through SendFailure, which lets exceptions outside the client's error
  // class escape.
  try {
    client->Send(request);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Could not configure request : Invalid header");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, SettingsAndFactory) {
  IHttpClientPtr client = THttpClientFactory::CreateClient(u"https://h:8443/api");
  // The base URI keeps scheme, host and port; the path /api is not part of it.
  EXPECT_EQ(client->GetBaseUri(), u"https://h:8443");
  EXPECT_EQ(client->GetUserAgent(), u"Keldra.HttpClient");
  EXPECT_EQ(client->GetConnectionTimeout(), 60000);
  EXPECT_EQ(client->GetSendTimeout(), 60000);
  EXPECT_EQ(client->GetResponseTimeout(), 60000);
  EXPECT_EQ(client->GetAuthType(), THttpAuthType::None);
  // The protocol mask is read through the concrete class.
  auto impl = std::dynamic_pointer_cast<THttpClient>(client);
  EXPECT_EQ(impl->GetSecureProtocols(), 0x800u);
  client->SetEnableTLS1_3(true);
  // Enabling TLS 1.3 adds a bit and keeps the earlier one: 0x800 | 0x2000 = 0x2800.
  EXPECT_EQ(impl->GetSecureProtocols(), 0x2800u);
  client->SetBaseUri(u"http://other");
  EXPECT_EQ(client->GetBaseUri(), u"http://other");
  try {
    // The typed empty argument selects the overload; the shared_ptr call below covers the other
    // one. Both must throw.
    client->UseSerializer(TUseSerializerFunc());
    FAIL();
  } catch (const ENotImplemented& e) {
    EXPECT_EQ(e.Message(), u"Serialization not implemented yet");
  }
  EXPECT_THROW(client->UseSerializer(std::shared_ptr<IRestSerializer>()), ENotImplemented);
  try {
    // Unlike the missing host, a first character that is not a letter is refused by the factory
    // itself, before there is a client.
    THttpClientFactory::CreateClient(u"9x");
    FAIL();
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.Message(), u"Invalid Uri : Uri must start with alpha character [a..z,A..Z]");
  }
}

}  // namespace
}  // namespace taskelo
