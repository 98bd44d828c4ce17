/*
 * Feeds responses by hand and checks what they make of headers and body. Header text enters
 * through the constructor, SetHeaders or SetRawHeaders, and body bytes through WriteBuffer. The
 * bytes stay in the response or, when the constructor was given a file name, end up in that file.
 * FinalizeContent closes the body: the tests read the text only after it, and a target file
 * appears only then. Content-Disposition links the two sides, since it supplies a file name for
 * SaveTo and decides whether the body counts as text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "core/base/exceptions.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "http/http_headers.h"
#include "http/http_response.h"

namespace taskelo {
namespace {

// Creates the folder if needed and returns its path. Each test passes its own name, so tests do
// not meet each other's files.
String TempFolder(const String& name) {
  String folder = GetEnvironmentVariable(u"HOME") + u"/http-response/" + name;
  ForceDirectories(folder);
  return folder;
}

std::string ReadFile(const String& path) {
  TFileStream file(path, fmOpenRead);
  TBytes bytes = file.ReadToEndBytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(HttpResponse, RawHeaders) {
  THttpResponse response(0, u"", u"", u"");
  response.SetHeaders(
      u"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: Mon, 01 Jan 2024 10:00:00 GMT\r\n"
      u"Post-Check: 1\r\nnot a header\r\n\r\n");
  TStringList& headers = response.GetHeaders();
  // Of the five non-empty lines three remain: the status line and the line without a colon are
  // skipped.
  ASSERT_EQ(headers.Count(), 3);
  // The line is split at its first colon only, so the colons in 10:00:00 stay in the value.
  EXPECT_EQ(headers.Values(u"date"), u"Mon, 01 Jan 2024 10:00:00 GMT");
  EXPECT_EQ(response.GetContentType(), u"text/plain; charset=utf-8");
  // A header whose name merely starts like a verb is still a header.
  EXPECT_EQ(headers.Values(u"Post-Check"), u"1");
  // Without the header the result is null, not an empty object, so callers have to check before
  // using it.
  EXPECT_EQ(response.GetContentDisposition(), nullptr);
  EXPECT_TRUE(response.GetIsStringResponse());
}

// The client hands over the header block as received; it is read on first use, as SetHeaders
// reads it, and keeps its place before headers set later.
TEST(HttpResponse, RawHeadersAreReadWhenFirstAskedFor) {
  THttpResponse response(0, u"", u"", u"");
  // The block is bytes, not text: values are decoded as UTF-8 and trimmed, so the spaces around
  // the name in X-Name disappear.
  response.SetRawHeaders(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Name:  caf\xC3\xA9 \r\n"
      "Content-Disposition: attachment; filename=\"r.pdf\"\r\n\r\n");
  EXPECT_EQ(response.GetContentType(), u"text/plain");
  response.SetHeaders(u"X-Later: 1\r\n");
  EXPECT_EQ(response.GetHeaders().ToVector(),
            (std::vector<String>{u"Content-Type=text/plain", u"X-Name=caf\u00e9",
                                 u"Content-Disposition=attachment; filename=\"r.pdf\"", u"X-Later=1"}));

  // Each reader of the headers sees them without asking for the list first.
  using TRead = std::function<void(THttpResponse&)>;
  const std::vector<TRead> readers = {
      [](THttpResponse& r) { EXPECT_EQ(r.GetContentDisposition()->GetFileName(), u"r.pdf"); },
      [](THttpResponse& r) { EXPECT_FALSE(r.GetIsStringResponse()); },
      [](THttpResponse& r) { EXPECT_EQ(r.GetFileName(), u"r.pdf"); },
      [](THttpResponse& r) { EXPECT_EQ(r.GetHeaders().Values(u"x-name"), u"caf\u00e9"); },
  };
  // Each reader gets a new response, because the first read parses the block and would hide a
  // later reader that fails to do so itself.
  for (const TRead& read : readers) {
    THttpResponse fresh(200, u"", u"", u"");
    fresh.SetRawHeaders("HTTP/1.1 200 OK\r\nX-Name: caf\xC3\xA9\r\nContent-Disposition: attachment; filename=r.pdf\r\n");
    read(fresh);
  }
}

// Lines end at CR LF, a lone CR or a lone LF, the last one needs none; a name that repeats is
// kept each time, in order.
TEST(HttpResponse, RawHeaderLineBreaksAndRepeatedNames) {
  THttpResponse response(0, u"", u"", u"");
  // The empty line in the middle does not end the headers; X-Last after it is still read.
  response.SetRawHeaders("HTTP/1.1 200 OK\rSet-Cookie: a=1\nSet-Cookie: b=2\r\n\r\nX-Last:  end ");
  EXPECT_EQ(response.GetHeaders().ToVector(),
            (std::vector<String>{u"Set-Cookie=a=1", u"Set-Cookie=b=2", u"X-Last=end"}));
}

TEST(HttpResponse, ConstructorHeaderText) {
  // Constructor text follows other rules than SetHeaders: a line without a colon is kept as a bare
  // "=", and a line that already holds "=" keeps the space after its colon.
  THttpResponse response(200, u"", u"A: 1\r\nB=2: x\r\nplain", u"");
  EXPECT_EQ(response.GetHeaders().ToVector(), (std::vector<String>{u"A=1", u"B=2= x", u"="}));
}

TEST(HttpResponse, ContentDisposition) {
  TContentDisposition cd(u"attachment; filename=\"report 1.pdf\"");
  EXPECT_EQ(cd.GetDispositionType(), u"attachment");
  EXPECT_EQ(cd.GetFileName(), u"report 1.pdf");
  // Parameter names match without regard to case, and the first of two file names wins.
  EXPECT_EQ(TContentDisposition(u"inline; FileName=a.txt; filename=b.txt").GetFileName(), u"a.txt");
  EXPECT_EQ(TContentDisposition(u"").GetDispositionType(), u"");

  THttpResponse response(200, u"", u"", u"");
  // The body arrives before the headers here, and the disposition must still take effect: the
  // three bytes are counted, but an attachment is not offered as text.
  response.WriteBuffer("abc", 3);
  response.SetHeaders(u"HTTP/1.1 200 OK\r\ncontent-disposition: attachment; filename=\"report 1.pdf\"\r\n");
  response.FinalizeContent();
  EXPECT_FALSE(response.GetIsStringResponse());
  EXPECT_EQ(response.GetResponse(), u"");
  EXPECT_EQ(response.GetFileName(), u"report 1.pdf");
  EXPECT_EQ(response.GetContentLength(), 3);
}

TEST(HttpResponse, SizeLimit) {
  THttpResponse response(200, u"", u"", u"");
  response.SetMaxResponseSize(10);
  response.WriteBuffer("123456", 6);
  try {
    // 6 + 5 = 11 passes the limit of 10. The write is refused as a whole, so the text stays
    // "123456" and is not filled up to ten.
    response.WriteBuffer("78901", 5);
    FAIL();
  } catch (const EHttpClientException& e) {
    EXPECT_EQ(e.ErrorCode(), 122u);
    EXPECT_EQ(e.Message(), u"Response size exceeds maximum allowed size");
  }
  response.FinalizeContent();
  EXPECT_EQ(response.GetResponse(), u"123456");
}

TEST(HttpResponse, BodyAsTextAndErrorMessages) {
  THttpResponse response(200, u"", u"", u"");
  // The byte FF cannot occur in UTF-8, so it decodes to U+FFFD while the valid bytes before it are
  // kept.
  response.WriteBuffer("h\xC3\xA9\xFF", 4);
  response.FinalizeContent();
  EXPECT_EQ(response.GetResponse(), u"h\u00e9\uFFFD");
  EXPECT_EQ(response.GetErrorMessage(), u"");
  EXPECT_EQ(THttpResponse(404, u"", u"", u"").GetErrorMessage(), u"Not Found");
  // A message given to the constructor wins over the standard text for the code. Success codes
  // yield no message, even one like 299 that has no common name.
  EXPECT_EQ(THttpResponse(404, u"given", u"", u"").GetErrorMessage(), u"given");
  EXPECT_EQ(THttpResponse(299, u"", u"", u"").GetErrorMessage(), u"");
  EXPECT_TRUE(THttpResponse(299, u"", u"", u"").IsSuccess());
  EXPECT_FALSE(THttpResponse(300, u"", u"", u"").IsSuccess());
  EXPECT_EQ(THttpResponse::HttpResultString(416), u"Range Not Satisfiaable");
  EXPECT_EQ(THttpResponse::HttpResultString(999), u"Unknown error.");
}

TEST(HttpResponse, SaveToNeedsAName) {
  THttpResponse response(200, u"", u"", u"");
  try {
    response.SaveTo(TempFolder(u"noname"), u"");
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"Filename parameter is empty and content-disposition header did not provide a filename");
  }
}

TEST(HttpResponse, SaveToKeepsTheServersNameInsideTheFolder) {
  String folder = TempFolder(u"save");
  THttpResponse response(200, u"", u"", u"");
  response.WriteBuffer("body", 4);
  // The name tries to climb two levels; SaveTo keeps only its last part, escape.txt, and creates
  // the missing folder sub.
  response.SetHeaders(u"Content-Disposition: attachment; filename=\"../../escape.txt\"\r\n");
  response.FinalizeContent();
  response.SaveTo(folder + u"/sub", u"");
  EXPECT_EQ(ReadFile(folder + u"/sub/escape.txt"), "body");
  // From folder/sub, two levels up is the parent of folder, so that is where the file would land
  // if the dots were followed.
  EXPECT_FALSE(FileExists(ExtractFileDir(folder) + u"/escape.txt"));
  // A name passed by the caller takes precedence over the one in the header.
  response.SaveTo(folder, u"named.bin");
  EXPECT_EQ(ReadFile(folder + u"/named.bin"), "body");
}

TEST(HttpResponse, FileBodyAppearsOnlyWhenComplete) {
  String folder = TempFolder(u"file");
  String target = folder + u"/deep/er/out.bin";
  {
    THttpResponse response(0, u"", u"", target);
    response.WriteBuffer("partial", 7);
    // Until FinalizeContent the bytes must not be visible under the target name, so nobody can
    // mistake a partial download for a finished one.
    EXPECT_FALSE(FileExists(target));
  }  // abandoned: nothing is left behind
  EXPECT_FALSE(FileExists(target));
  // The folders made for the target remain even though the body was abandoned.
  EXPECT_TRUE(TPathUtils::DirectoryExists(folder + u"/deep/er"));

  THttpResponse response(0, u"", u"", target);
  response.WriteBuffer("complete", 8);
  response.FinalizeContent();
  EXPECT_EQ(ReadFile(target), "complete");
  // Once finalized, the body lives in the file alone: the response has no stream, reports length 0
  // and gives empty text.
  EXPECT_EQ(response.GetResponseStream(), nullptr);
  EXPECT_EQ(response.GetContentLength(), 0);
  EXPECT_EQ(response.GetResponse(), u"");
  EXPECT_EQ(response.GetFileName(), target);
  // The finished file can still be saved elsewhere.
  response.SaveTo(folder, u"copy.bin");
  EXPECT_EQ(ReadFile(folder + u"/copy.bin"), "complete");
  // Null is accepted after the file is finished, while real content is refused with an exception.
  EXPECT_NO_THROW(response.SetContent(nullptr));
  TBytesStream more(TBytes{'x'});
  EXPECT_THROW(response.SetContent(&more), EInvalidOperation);
}

}  // namespace
}  // namespace taskelo
