/*
 * Compares the bytes of a generated multipart/form-data body with the expected text, and checks
 * the content type picked from a file name and the calls that are refused. Tests add parts to a
 * generator from the factory and then drain its stream through one helper into a string.
 * Boundaries differ between generators, so the expected text is built around the boundary read
 * back from the same object. Parts must be added before the body is generated, because generating
 * closes the generator to further parts.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/base/exceptions.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "http/multipart_form_data.h"

namespace taskelo {
namespace {

// Calls Generate, so it works once per generator: a second call throws EInvalidOperation. The
// position check makes sure that reading to the end yields the body from its first byte.
std::string Body(IMultipartFormDataGenerator& generator) {
  std::unique_ptr<TStream> stream = generator.Generate();
  EXPECT_EQ(stream->Position(), 0);
  TBytes bytes = stream->ReadToEndBytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(MultipartFormData, OneFieldLayout) {
  auto generator = TMultipartFormDataFactory::Create();
  generator->AddField(u"a", u"1");
  std::string b = ToUTF8(generator->GetBoundary());
  EXPECT_EQ(Body(*generator), "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b + "--\r\n");
  EXPECT_EQ(generator->GetContentType(), u"multipart/form-data; boundary=" + generator->GetBoundary());
}

TEST(MultipartFormData, TwoStreamsInARow) {
  auto generator = TMultipartFormDataFactory::Create();
  TBytesStream first(TBytes{'x', 'y'});
  TBytesStream second(TBytes{'z'});
  first.SetPosition(2);  // the whole stream is copied, wherever it stands
  generator->AddStream(u"f1", first, u"report.PDF", u"");
  // With neither a file name nor a type, the filename attribute is left out and the type falls
  // back to application/octet-stream.
  generator->AddStream(u"f2", second, u"", u"");
  std::string b = ToUTF8(generator->GetBoundary());
  EXPECT_EQ(Body(*generator), "--" + b +
                                  "\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"report.PDF\"\r\n"
                                  "Content-Type: application/pdf\r\n\r\nxy\r\n--" +
                                  b +
                                  "\r\nContent-Disposition: form-data; name=\"f2\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\nz\r\n--" +
                                  b + "--\r\n");
}

TEST(MultipartFormData, ContentTypeLookup) {
  // "trailing." has an empty extension and the dot in "dir.d/file" belongs to a directory, so both
  // get the fallback type. Upper-case "PDF" shows that the lookup ignores letter case.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"report.PDF", u"application/pdf"},
      {u"archive.unknownext", u"application/octet-stream"},
      {u"noext", u"application/octet-stream"},
      {u"trailing.", u"application/octet-stream"},
      {u"dir.d/file", u"application/octet-stream"},
      {u"a.txt", u"text/plain"},
      {u"a.zip", u"multipart/x-zip"},
      {u"a.jpg", u"image/pjpeg"},
      {u"a.html", u"application/octet-stream"},
      {u"a.j", u"text/ecmascript"},
      {u"C:\\x\\a.mp3", u"video/x-mpeg"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(TMultipartFormData::GetMimeType(name), type) << ToUTF8(name);
}

TEST(MultipartFormData, BoundaryShapeAndUniqueness) {
  auto a = TMultipartFormDataFactory::Create();
  auto b = TMultipartFormDataFactory::Create();
  std::regex shape("-{11}[0-9A-F]{32}-{11}");
  EXPECT_TRUE(std::regex_match(ToUTF8(a->GetBoundary()), shape));
  // 11 dashes, 32 hex digits and 11 dashes make 54 characters.
  EXPECT_EQ(a->GetBoundary().size(), 54u);
  EXPECT_NE(a->GetBoundary(), b->GetBoundary());
}

TEST(MultipartFormData, FilesAndMisuse) {
  String folder = GetEnvironmentVariable(u"HOME") + u"/multipart";
  ForceDirectories(folder);
  String path = folder + u"/data.txt";
  WriteFileAtomic(path, TBytes{'h', 'i'});
  auto generator = TMultipartFormDataFactory::Create();
  generator->AddFile(u"upload", path, u"");
  try {
    // The failed add must leave the generator usable: the body generated below still holds the
    // part added before it.
    generator->AddFile(u"x", folder + u"/missing.bin", u"");
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"File not found: " + folder + u"/missing.bin");
  }
  std::string body = Body(*generator);
  EXPECT_NE(body.find("name=\"upload\"; filename=\"data.txt\"\r\nContent-Type: text/plain\r\n\r\nhi\r\n"),
            std::string::npos);
  // A generator that handed out its body takes no more parts.
  EXPECT_THROW(generator->AddField(u"late", u"x"), EInvalidOperation);
  EXPECT_THROW(generator->Generate(), EInvalidOperation);
  DeleteFile(path);
}

}  // namespace
}  // namespace taskelo
