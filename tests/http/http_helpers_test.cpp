/*
 * Pins the plain text helpers of the HTTP client against literal expected values: query-style
 * percent encoding, the wording of transport errors and the verb strings. Each helper is called
 * directly, so no client or request object is needed.
 */
#include <gtest/gtest.h>

#include "http/http_client.h"

namespace taskelo {
namespace {

TEST(HttpHelpers, UrlEncode) {
  // A space becomes + and a literal + becomes %2B, so the two stay distinct. Characters outside
  // ASCII are escaped byte by byte from their UTF-8 form.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"~a-b_c.d", u"~a-b_c.d"}, {u"a b", u"a+b"},          {u"a+b", u"a%2Bb"}, {u"/", u"%2F"},
      {u"\u00e9", u"%C3%A9"},     {u"\u20ac", u"%E2%82%AC"}, {u"a b&c", u"a+b%26c"}, {u"", u""},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(UrlEncode(value), expected) << ToUTF8(value);
}

TEST(HttpHelpers, ClientErrorToString) {
  EXPECT_EQ(ClientErrorToString(u"Timed out", 12002), u"Timed out: Timeout.");
  // A code without a known text is shown as its 32-bit pattern in eight hex digits, so 1 gives
  // 0x00000001 and -1 gives 0xFFFFFFFF. An empty prefix still leaves the colon.
  EXPECT_EQ(ClientErrorToString(u"", 1), u": Unknown Error 0x00000001");
  EXPECT_EQ(ClientErrorToString(u"Error connecting", 12029), u"Error connecting: Cannot connect.");
  EXPECT_EQ(ClientErrorToString(u"", 12015), u": Login failure.");
  EXPECT_EQ(ClientErrorToString(u"x", 12180), u"x: a proxy for the specified URL cannot be located.");
  EXPECT_EQ(ClientErrorToString(u"x", -2147418113), u"x: Unexpected value");
  EXPECT_EQ(ClientErrorToString(u"x", -1), u"x: Unknown Error 0xFFFFFFFF");
}

TEST(HttpHelpers, MethodNames) {
  EXPECT_EQ(HttpMethodToString(THttpMethod::GET), u"GET");
  EXPECT_EQ(HttpMethodToString(THttpMethod::POST), u"POST");
  EXPECT_EQ(HttpMethodToString(THttpMethod::PUT), u"PUT");
  EXPECT_EQ(HttpMethodToString(THttpMethod::PATCH), u"PATCH");
  EXPECT_EQ(HttpMethodToString(THttpMethod::DELETE), u"DELETE");
}

}  // namespace
}  // namespace taskelo
