/*
 * Checks the XML helpers: cleaning and escaping text, indenting a tree, collecting namespaces,
 * saving and loading, running a stylesheet into an HTML file, and rendering unit test results.
 * Many tests compare exact text, so spaces and CRLF line ends count. The stylesheet tests write
 * their inputs to one folder per process and tell the outcomes apart by the returned flag, the
 * start of the error text and what is left on disk.
 */
#include "core/foundation/xml/xml_utils.h"
#include "core/base/io/streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/foundation/xml/unit_test_xml.h"

namespace taskelo {
namespace {

std::string TempDir() {
  // The process id keeps parallel runs apart. Tests within one process share the folder, so they
  // use different file names.
  auto dir = std::filesystem::path(std::getenv("HOME")) / ("xmlu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(StripInvalidXML, ReplacesDisallowedUnitsKeepingLength) {
  // The zero unit is added as a character because a literal would end at it. The emoji takes two
  // UTF-16 units, a surrogate pair, and both must survive, although half a pair alone would be
  // invalid. Each bad unit turns into exactly one space, which keeps the length.
  const String in = String(u"a\fb") + char16_t(0) + u"c" + char16_t(0xFFFE) + u"\U0001F600\t\r\n" + char16_t(0xFFFF);
  const String out = StripInvalidXML(in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out, String(u"a b c ") + u"\U0001F600\t\r\n ");
}

// One row of the escaping table. When cdata is set the quotes flag has no effect: the row with
// both set keeps its apostrophe, and only the section end ]]> is treated.
struct EscapeCase {
  const char16_t* text;
  bool quotes;
  bool cdata;
  const char16_t* expected;
};

TEST(EscapeForXML, Table) {
  // In CDATA mode ]]> is cut in two: ]] stays in the first section, ]]> closes it, and a new
  // section opens with the > left over. For ]]]> the extra bracket comes first, which makes five
  // brackets in a row.
  const EscapeCase cases[] = {
      {u"a&b<c>'d\"", true, false, u"a&amp;b&lt;c&gt;&#39;d&quot;"},
      {u"a&b<c>'d\"", false, false, u"a&amp;b&lt;c&gt;'d\""},
      {u"&amp;", true, false, u"&amp;amp;"},
      {u"&lt;", false, false, u"&amp;lt;"},
      {u"a&b<c>]]>'", true, true, u"a&b<c>]]]]><![CDATA[>'"},
      {u"]]]>", false, true, u"]]]]]><![CDATA[>"},
      // A literal marker in user text is no longer corrupted.
      {u"[[-xy-amp--]]", true, false, u"[[-xy-amp--]]"},
      {u"x\x01y", false, false, u"x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForXML(c.text, c.quotes, c.cdata), c.expected) << ToUTF8(c.text);
}

TEST(UnEscapeForXML, ReversesTheEscapeAndNormalisesLineBreaks) {
  EXPECT_EQ(UnEscapeForXML(u"&amp;amp;"), u"&amp;");
  // Only one level of escaping may go. Decoding the ampersand first and the other entities
  // afterwards would turn this into a bare < sign.
  EXPECT_EQ(UnEscapeForXML(u"&amp;lt;"), u"&lt;");
  EXPECT_EQ(UnEscapeForXML(u"&quot;&#39;&gt;&lt;&amp;"), u"\"'><&");
  // A lone \n grows to \r\n, an existing \r\n is not doubled, and a lone \r stays.
  EXPECT_EQ(UnEscapeForXML(u"a\nb\r\nc\rd"), u"a\r\nb\r\nc\rd");
  // Of the numeric references tested, &#39; is decoded above but &#60; is left as it is.
  EXPECT_EQ(UnEscapeForXML(u"&#60;"), u"&#60;");
  EXPECT_EQ(UnEscapeForXML(u"[[-xy-amp--]]"), u"[[-xy-amp--]]");
  // The line break sample already uses \r\n; a lone \n would come back as \r\n and break the round
  // trip.
  const String samples[] = {u"a & b", u"<tag attr='x'>", u"&amp; &lt;", u"[[-xy-amp--]] & more", u"line1\r\nline2"};
  for (const String& s : samples) EXPECT_EQ(UnEscapeForXML(EscapeForXML(s, true, false)), s) << ToUTF8(s);
}

TEST(PrettyFormatXML, IndentsAsDocumented) {
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<root><a><c/></a><b/></root>"));
  int level = 0;
  PrettyFormatXML(doc->DocumentElement(), 2, level);
  // The level must be back at its starting value, because the same variable is passed to the next
  // call.
  EXPECT_EQ(level, 0);
  // Two spaces per level: c sits two levels below the root and gets four, while the closing root
  // tag gets none.
  const String expected = u"<root>\r\n  <a>\r\n    <c/>\r\n  </a>\r\n  <b/>\r\n</root>";
  EXPECT_EQ(doc->DocumentElement().Xml(), expected);
  PrettyFormatXML(doc->DocumentElement(), 2, level);  // formatting again changes nothing
  EXPECT_EQ(doc->DocumentElement().Xml(), expected);
  // Saved and loaded, the formatting whitespace goes and comes back the same.
  auto back = TXMLDocument::Create();
  ASSERT_TRUE(back->LoadFromBytes(doc->SaveToBytes()));
  PrettyFormatXML(back->DocumentElement(), 2, level);
  EXPECT_EQ(back->DocumentElement().Xml(), expected);
}

TEST(PrettyFormatXML, LeavesTextAndMixedContentAlone) {
  auto doc = TXMLDocument::Create();
  // Three kinds of content: t has only text and m mixes text with an element, so added whitespace
  // would change them. The CDATA section in k is put on a line of its own.
  ASSERT_TRUE(doc->LoadXML(u"<root><t>only text</t><m>keep <i>this</i> text</m><k><![CDATA[x]]></k></root>"));
  int level = 0;
  PrettyFormatXML(doc->DocumentElement(), 2, level);
  EXPECT_EQ(doc->DocumentElement().Xml(),
            u"<root>\r\n  <t>only text</t>\r\n  <m>keep <i>this</i> text</m>\r\n  <k>\r\n    <![CDATA[x]]>\r\n  </k>\r\n</root>");
}

TEST(GetNamespacesFromDocumentRootNode, GivesTheDefaultNamespaceThePrefix) {
  auto doc = TXMLDocument::Create();
  // The document has no root element yet, which gives an empty string instead of an error.
  EXPECT_EQ(GetNamespacesFromDocumentRootNode(*doc, u"d"), u"");
  ASSERT_TRUE(doc->LoadXML(u"<r xmlns=\"urn:a\" xmlns:b=\"urn:b\" other=\"1\"/>"));
  const String ns = GetNamespacesFromDocumentRootNode(*doc, u"d");
  // The default namespace needs a prefix because an unprefixed name in XPath 1.0 matches only
  // elements in no namespace. The ordinary attribute is left out, and each declaration ends with a
  // space.
  EXPECT_EQ(ns, u"xmlns:d=\"urn:a\" xmlns:b=\"urn:b\" ");
  doc->SetSelectionNamespaces(ns);
  EXPECT_FALSE(doc->AsNode().SelectSingleNode(u"/d:r").IsNull());
}

TEST(XMLHelpers, EmptyDocAndAttributes) {
  auto doc = GetEmptyXMLDoc();
  EXPECT_EQ(doc->Xml(), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  EXPECT_TRUE(doc->DocumentElement().IsNull());
  TXMLNode e = doc->AsNode().AppendChild(doc->CreateElement(u"e"));
  // An empty value still counts as present, so the check looks at the attribute's existence and
  // not at its text.
  e.SetAttribute(u"Name", u"");
  EXPECT_TRUE(XMLHasAttribute(e, u"Name"));
  EXPECT_FALSE(XMLHasAttribute(e, u"name"));
  EXPECT_FALSE(XMLHasAttribute(TXMLNode(), u"Name"));
  TMemoryStream s;
  XMLSaveToStream(*doc, s);
  // Goes back to the start so that loading sees what saving wrote.
  s.SetPosition(0);
  auto back = NewXMLDocument();
  EXPECT_TRUE(XMLLoadFromStream(*back, s));
  EXPECT_TRUE(back->DocumentElement().HasAttribute(u"Name"));
}

TEST(TXMLHelper, NilArgumentsAndOutput) {
  try {
    TXMLHelper::WriteDocumentToString(nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TXMLHelper.WriteDocument: Document60 cannot be nil");
  }
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<?xml version=\"1.0\"?><r><a>t</a></r>"));
  try {
    TXMLHelper::WriteDocumentToStream(doc, nullptr, u"", false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TXMLHelper.WriteDocument: stream cannot be nil");
  }
  // The writer makes its own declaration: the source named no encoding, yet UTF-16 and standalone
  // appear. Indentation is a tab here, not the two spaces used with PrettyFormatXML above.
  EXPECT_EQ(TXMLHelper::WriteDocumentToString(doc),
            u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n<r>\r\n\t<a>t</a>\r\n</r>\r\n");
  TMemoryStream s;
  TXMLHelper::WriteDocumentToStream(doc, &s, u"UTF-8", true);
  const std::string text(s.Bytes().begin(), s.Bytes().end());
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(text.find("encoding=\"UTF-8\" standalone=\"yes\""), std::string::npos);
}

const char kStyle[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><body><xsl:value-of select=\"/zb6log/@projectname\"/>"
    "</body></html></xsl:template></xsl:stylesheet>";

TEST(TransformXMLtoHTML, WritesTheResult) {
  const std::string dir = TempDir();
  std::ofstream(dir + "/ok.xsl") << kStyle;
  auto doc = TXMLDocument::Create();
  // The parser reads the name as P & Q, and the HTML output escapes the ampersand again, so the
  // page holds &amp; once.
  ASSERT_TRUE(doc->LoadXML(u"<zb6log projectname=\"P &amp; Q\"/>"));
  String error;
  EXPECT_TRUE(TransformXMLtoHTML(FromUTF8(dir + "/out.html"), FromUTF8(dir + "/ok.xsl"), *doc, error));
  EXPECT_EQ(error, u"");
  EXPECT_NE(ReadAll(dir + "/out.html").find("<body>P &amp; Q</body>"), std::string::npos);
}

TEST(TransformXMLtoHTML, MalformedStylesheetLeavesTheOutputUntouched) {
  const std::string dir = TempDir();
  // The oops element is not closed, so parsing fails at the closing stylesheet tag on the third
  // line; that is the source text the error quotes.
  std::ofstream(dir + "/bad.xsl") << "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n<oops>\n"
                                       "</xsl:stylesheet>";
  // An earlier result must survive a failure, so the output may not be opened for writing before
  // the stylesheet has parsed.
  std::ofstream(dir + "/keep.html") << "old";
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<zb6log/>"));
  String error;
  EXPECT_FALSE(TransformXMLtoHTML(FromUTF8(dir + "/keep.html"), FromUTF8(dir + "/bad.xsl"), *doc, error));
  EXPECT_TRUE(StartsStr(u"Error parsing xslt file - reason: ", error)) << ToUTF8(error);
  EXPECT_NE(error.find(u", source text: </xsl:stylesheet>\r\nXSLT file: " + FromUTF8(dir + "/bad.xsl")), String::npos)
      << ToUTF8(error);
  EXPECT_EQ(ReadAll(dir + "/keep.html"), "old");
}

TEST(TransformXMLtoHTML, InvalidStylesheetAndFailedRun) {
  const std::string dir = TempDir();
  // Well-formed XML but no stylesheet, since it lacks an xsl:version attribute: it gets past
  // parsing and fails when assigned.
  std::ofstream(dir + "/notxsl.xsl") << "<html/>";
  std::ofstream(dir + "/fails.xsl")
      << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template></xsl:stylesheet>";
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<r/>"));
  String error;
  EXPECT_FALSE(TransformXMLtoHTML(FromUTF8(dir + "/o1.html"), FromUTF8(dir + "/notxsl.xsl"), *doc, error));
  EXPECT_TRUE(StartsStr(u"Error assigning stylesheet : ", error)) << ToUTF8(error);
  EXPECT_FALSE(TransformXMLtoHTML(FromUTF8(dir + "/o2.html"), FromUTF8(dir + "/fails.xsl"), *doc, error));
  EXPECT_TRUE(StartsStr(u"Error transforming xml : ", error)) << ToUTF8(error);
  EXPECT_FALSE(std::filesystem::exists(dir + "/o2.html"));
}

TEST(UnitTestXML, EmptyRun) {
  auto run = GetResultsTotal({}, u"empty");
  EXPECT_EQ(run->AsXmlString(),
            u"<ZBUnitTestRun Name=\"empty\" TotalRun=\"0\" TotalNotRun=\"0\" TotalPassed=\"0\" TotalFailed=\"0\" "
            u"TotalDuration=\"0\"><Results></Results></ZBUnitTestRun>");
}

TEST(UnitTestXML, CountsAndRendersResults) {
  TZBUnitTestResult passed;
  passed.Name = u"a<b";
  passed.Executed = true;
  passed.Result = true;
  passed.Time = 15;
  passed.Message = u"ok ]]> done";
  // The 42 milliseconds must be padded to three digits, .042 in the text below.
  passed.StartTime = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);
  passed.EndTime = EncodeDateTime(2024, 3, 5, 14, 7, 10, 0);
  TZBUnitTestResult failed = passed;
  failed.Result = false;
  failed.Time = 10;
  TZBUnitTestResult skipped;
  skipped.Name = u"s";
  // Executed is left unset, so this result counts as not run and its 1000 is kept out of the
  // total: 15 + 10 = 25.
  skipped.Time = 1000;
  auto run = GetResultsTotal({passed, failed, skipped}, u"run \"1\"");
  EXPECT_EQ(run->TotalRun, 3);
  EXPECT_EQ(run->TotalNotRun, 1);
  EXPECT_EQ(run->TotalPassed, 1);
  EXPECT_EQ(run->TotalFailed, 1);
  EXPECT_EQ(run->TotalDuration, 25.0);
  EXPECT_EQ(passed.AsXmlString(),
            u"<ZBUnitTestResult Name=\"a&lt;b\" Executed=\"true\" Result=\"true\" Time=\"15\" "
            u"StartTime=\"2024-03-05T14:07:09.042\" EndTime=\"2024-03-05T14:07:10.000\"> "
            u"<Message><![CDATA[ok ]]]]><![CDATA[> done]]></Message> <StackTrace><![CDATA[]]></StackTrace>"
            u"</ZBUnitTestResult>");
  const String xml = run->AsXmlString();
  EXPECT_TRUE(StartsStr(u"<ZBUnitTestRun Name=\"run &quot;1&quot;\" TotalRun=\"3\"", xml));
  // The whole text is well-formed and the message survives the split section.
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(xml)) << ToUTF8(doc->ParseError().Reason);
  // The message was split over two CDATA sections; reading the node's text joins them again.
  EXPECT_EQ(doc->AsNode().SelectSingleNode(u"//Message").Text(), u"ok ]]> done");
}

TEST(UnitTestXML, DurationUsesAPointWhateverTheLocale) {
  TZBUnitTestRun run({});
  // The value needs a fraction, or no decimal separator would appear.
  run.TotalDuration = 1.5;
  EXPECT_NE(run.AsXmlString().find(u"TotalDuration=\"1.5\""), String::npos);
}

}  // namespace
}  // namespace taskelo
