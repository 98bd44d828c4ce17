/*
 * Checks an XML document tree with its parser, its writer, XPath selection and XSLT, mostly by
 * comparing the exact text or bytes produced. A document creates its nodes, which are then placed
 * in the tree by separate calls; nodes of another document must be imported first. Loading reports
 * failure by returning false and filling ParseError, whereas bad edits, malformed XPath, refused
 * saves and failed transforms throw EXMLError. For a transform, the style sheet is loaded as a
 * document, handed to SetStylesheet and then run on an input document.
 */
#include "platform/xml/xml_dom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/io/streams.h"

namespace taskelo {
namespace {

// The process id keeps test processes that run at the same time apart. Tests within one process
// share the directory, so each has to pick its own file names.
std::string TempDir() {
  auto dir = std::filesystem::path(std::getenv("HOME")) / ("xml-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

TEST(XMLDocument, BuildsAndWritesATree) {
  auto doc = TXMLDocument::Create();
  // The XML declaration is handled as a processing instruction, and it goes in ahead of the root
  // because children are written in order.
  doc->AsNode().AppendChild(doc->CreateProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"UTF-8\""));
  TXMLNode root = doc->AsNode().AppendChild(doc->CreateElement(u"root"));
  TXMLNode a = root.AppendChild(doc->CreateElement(u"a"));
  // Values are held unescaped: the markup characters are escaped in the written text, while
  // GetAttribute further down returns this very string.
  a.SetAttribute(u"id", u"1 < 2 & \"q\"");
  a.AppendChild(doc->CreateTextNode(u"x<y&z"));
  root.AppendChild(doc->CreateCDATASection(u"<raw>"));
  root.InsertBefore(doc->CreateComment(u"note"), a);
  EXPECT_EQ(doc->Xml(),
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root><!--note--><a id=\"1 &lt; 2 &amp; &quot;q&quot;\">"
            u"x&lt;y&amp;z</a><![CDATA[<raw>]]></root>\r\n");
  EXPECT_EQ(doc->DocumentElement(), root);
  // The comment, the element and the CDATA section count as children; the attribute of the inner
  // element does not.
  EXPECT_EQ(root.ChildCount(), 3);
  EXPECT_EQ(root.Child(1).NodeName(), u"a");
  EXPECT_EQ(root.Child(2).NodeType(), ntCData);
  EXPECT_EQ(a.GetAttribute(u"id"), u"1 < 2 & \"q\"");
  EXPECT_TRUE(a.HasAttribute(u"id"));
  EXPECT_FALSE(a.HasAttribute(u"ID"));  // names are case-sensitive
  a.RemoveAttribute(u"id");
  EXPECT_FALSE(a.HasAttribute(u"id"));
}

TEST(XMLDocument, RemovedNodesStayValidAndKeepTheDocumentAlive) {
  // Declared outside the block so that it outlives the document variable and the other node
  // handles. After the block this removed node is the one handle left, and its value must still be
  // readable.
  TXMLNode kept;
  {
    auto doc = TXMLDocument::Create();
    TXMLNode root = doc->AsNode().AppendChild(doc->CreateElement(u"r"));
    TXMLNode t = root.AppendChild(doc->CreateTextNode(u"one"));
    root.AppendChild(doc->CreateTextNode(u"two"));  // adjacent text nodes are not merged
    EXPECT_EQ(root.ChildCount(), 2);
    kept = root.RemoveChild(t);
  }
  EXPECT_EQ(kept.NodeValue(), u"one");
  EXPECT_TRUE(kept.ParentNode().IsNull());
}

TEST(XMLDocument, RefusesBadEdits) {
  auto doc = TXMLDocument::Create();
  auto other = TXMLDocument::Create();
  TXMLNode root = doc->AsNode().AppendChild(doc->CreateElement(u"r"));
  EXPECT_THROW(doc->CreateElement(u"a b"), EXMLError);
  // A document may have just one root element, and it already has one.
  EXPECT_THROW(doc->AsNode().AppendChild(doc->CreateElement(u"second")), EXMLError);
  EXPECT_THROW(root.AppendChild(other->CreateElement(u"x")), EXMLError);
  // A node placed inside itself would make the tree a cycle.
  EXPECT_THROW(root.AppendChild(root), EXMLError);
  // The import gives a node that belongs to this document, so the append that was refused for the
  // foreign node now succeeds.
  TXMLNode imported = doc->ImportNode(other->CreateElement(u"x"), true);
  EXPECT_NO_THROW(root.AppendChild(imported));
  // One child in the output also shows that the refused edits left nothing behind.
  EXPECT_EQ(root.Xml(), u"<r><x/></r>");
}

TEST(XMLDocument, LoadDropsWhitespaceOnlyTextAndKeepsTheDeclaration) {
  auto doc = TXMLDocument::Create();
  // The indentation between elements is dropped. The blanks around x stay because that text is not
  // whitespace only, and the single blank in the second element stays because of xml:space.
  ASSERT_TRUE(doc->LoadXML(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r>\n  <a> x </a>\n  <b xml:space=\"preserve\"> </b>"
                           u"\n  <c>mixed <d/> text</c>\n</r>"));
  TXMLNode r = doc->DocumentElement();
  ASSERT_EQ(r.ChildCount(), 3);
  EXPECT_EQ(r.Child(0).Text(), u" x ");
  EXPECT_EQ(r.Child(1).Text(), u" ");
  // The three children are the text "mixed ", the empty element and the text " text".
  EXPECT_EQ(r.Child(2).ChildCount(), 3);
  TXMLNode pi = doc->AsNode().FirstChild();
  EXPECT_EQ(pi.NodeType(), ntProcessingInstruction);
  EXPECT_EQ(pi.NodeName(), u"xml");
  // The declared encoding is kept as written, although the input was already decoded text.
  EXPECT_EQ(pi.NodeValue(), u"version=\"1.0\" encoding=\"UTF-16\"");
}

TEST(XMLDocument, ParseErrorCarriesReasonLineAndSourceText) {
  auto doc = TXMLDocument::Create();
  EXPECT_FALSE(doc->LoadXML(u"<r>\n  <a>\n  </b>\n</r>"));
  const TXMLParseError& e = doc->ParseError();
  EXPECT_TRUE(e.Failed);
  EXPECT_FALSE(e.Reason.empty());
  // Lines count from 1: the end tag that does not match its start tag stands on the third line.
  // SrcText below holds that whole line with its indentation.
  EXPECT_EQ(e.Line, 3);
  EXPECT_GT(e.LinePos, 0);
  EXPECT_EQ(e.SrcText, u"  </b>");
  // A failed load leaves no partial tree to work on.
  EXPECT_TRUE(doc->DocumentElement().IsNull());
}

TEST(XMLDocument, RefusesDocumentTypeDeclarationsAndExternalEntities) {
  // An entity that names a local file, an external DTD, and entities that multiply when expanded.
  const std::string payloads[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>",
      "<!DOCTYPE x SYSTEM \"http://example.invalid/x.dtd\"><x/>",
      "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><x>&b;</x>"};
  for (const std::string& p : payloads) {
    auto doc = TXMLDocument::Create();
    EXPECT_FALSE(doc->LoadFromBytes(p)) << p;
    // The same reason for all three shows that the DTD itself is refused, before any entity
    // matters.
    EXPECT_EQ(doc->ParseError().Reason, u"DTD is prohibited.");
  }
  auto doc = TXMLDocument::Create();
  // Without a DTD an entity reference can still appear, and an undeclared one fails the load too.
  EXPECT_FALSE(doc->LoadFromBytes("<x>&undeclared;</x>"));
}

TEST(XMLDocument, RefusesDeepNestingAndKeepsModerateDepth) {
  auto doc = TXMLDocument::Create();
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  EXPECT_FALSE(doc->LoadFromBytes(deep));
  EXPECT_TRUE(doc->ParseError().Failed);
  std::string ok;
  for (int i = 0; i < 100; ++i) ok += "<a>";
  for (int i = 0; i < 100; ++i) ok += "</a>";
  // The same object has just failed a load, so this also shows that a failure does not prevent the
  // next one.
  EXPECT_TRUE(doc->LoadFromBytes(ok));
}

TEST(XMLDocument, TextSurvivesSaveAndLoad) {
  auto doc = TXMLDocument::Create();
  TXMLNode r = doc->AsNode().AppendChild(doc->CreateElement(u"r"));
  // An XML parser turns CR LF and a lone CR into LF, so a CR survives only if it is written as a
  // character reference. The last character takes two UTF-16 units and must not be split.
  r.AppendChild(doc->CreateElement(u"t")).AppendChild(doc->CreateTextNode(u"a\r\nb\rc \U0001F600"));
  // A CDATA section cannot contain its own end mark, which occurs twice in this text, so the
  // writer has to split the section there.
  r.AppendChild(doc->CreateElement(u"c")).AppendChild(doc->CreateCDATASection(u"x]]>y]]]>z"));
  // Parsers turn literal line breaks and tabs in attribute values into blanks, so these too must
  // be written as references.
  r.SetAttribute(u"v", u"line1\r\nline2\tend");
  auto back = TXMLDocument::Create();
  ASSERT_TRUE(back->LoadFromBytes(doc->SaveToBytes()));
  TXMLNode br = back->DocumentElement();
  EXPECT_EQ(br.FirstChildElement(u"t").Text(), u"a\r\nb\rc \U0001F600");
  TXMLNode c = br.FirstChildElement(u"c");
  ASSERT_EQ(c.ChildCount(), 1);  // the split sections read back as one
  EXPECT_EQ(c.FirstChild().NodeValue(), u"x]]>y]]]>z");
  EXPECT_EQ(br.GetAttribute(u"v"), u"line1\r\nline2\tend");
}

TEST(XMLDocument, SavesInTheDeclaredEncoding) {
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u00e9</r>"));
  // Without options the encoding comes from the document's declaration, here UTF-16.
  const std::string bytes = doc->SaveToBytes();
  ASSERT_GE(bytes.size(), 4u);
  // A little-endian byte order mark, then "<" in two bytes. The explicit length is needed because
  // the literal contains a zero byte.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE<\0", 4));
  auto back = TXMLDocument::Create();
  ASSERT_TRUE(back->LoadFromBytes(bytes));
  EXPECT_EQ(back->DocumentElement().Text(), u"\u00e9");

  TXMLSaveOptions latin;
  latin.Encoding = u"ISO-8859-1";
  // The character U+00E9 is written as a decimal reference, 0xE9 being 233, although this encoding
  // has a byte for it.
  EXPECT_NE(doc->SaveToBytes(latin).find("<r>&#233;</r>"), std::string::npos);
  TXMLSaveOptions bom;
  // The encoding in the options wins over the UTF-16 that the document declares.
  bom.Encoding = u"UTF-8";
  bom.WriteBOM = true;
  EXPECT_EQ(doc->SaveToBytes(bom).substr(0, 3), "\xEF\xBB\xBF");
  TXMLSaveOptions bad;
  bad.Encoding = u"EBCDIC-XYZ";
  EXPECT_THROW(doc->SaveToBytes(bad), EXMLError);
}

TEST(XMLDocument, InvalidCharactersAreRefusedOnSave) {
  auto doc = TXMLDocument::Create();
  // The hex escape takes in the b as well, so the text is an a followed by U+001B, a character XML
  // 1.0 does not allow. Building the tree accepts it; writing throws.
  doc->AsNode().AppendChild(doc->CreateElement(u"r")).AppendChild(doc->CreateTextNode(String(u"a\x01b")));
  EXPECT_THROW(doc->Xml(), EXMLError);
}

TEST(XMLDocument, SavesToAFileAndLoadsIt) {
  const std::string file = TempDir() + "/doc.xml";
  auto doc = TXMLDocument::Create();
  doc->AsNode().AppendChild(doc->CreateElement(u"r")).SetAttribute(u"a", u"1");
  doc->Save(FromUTF8(file));
  auto back = TXMLDocument::Create();
  ASSERT_TRUE(back->Load(FromUTF8(file)));
  EXPECT_EQ(back->DocumentElement().GetAttribute(u"a"), u"1");
  // A file that cannot be opened is reported like a parse error, by the return value and
  // ParseError, not by an exception.
  EXPECT_FALSE(back->Load(FromUTF8(file + ".missing")));
  EXPECT_TRUE(back->ParseError().Failed);
}

TEST(XMLDocument, XPathWithNamespaces) {
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<r xmlns=\"urn:a\" xmlns:b=\"urn:b\"><x id=\"1\"/><b:y/><x id=\"2\"/></r>"));
  // XPath 1.0 has no default namespace, so the elements in urn:a can be named only through a
  // prefix bound here.
  doc->SetSelectionNamespaces(u"xmlns:d=\"urn:a\"");
  EXPECT_EQ(doc->AsNode().SelectNodes(u"/d:r/d:x").size(), 2u);
  EXPECT_EQ(doc->AsNode().SelectSingleNode(u"/d:r/d:x[@id='2']/@id").NodeValue(), u"2");
  // The prefix b was not registered above; it is resolved from the document's own declaration.
  EXPECT_EQ(doc->DocumentElement().SelectNodes(u"b:y").size(), 1u);
  EXPECT_TRUE(doc->AsNode().SelectSingleNode(u"/r").IsNull());  // not in the default namespace
  EXPECT_THROW(doc->AsNode().SelectNodes(u"/d:r[["), EXMLError);
}

TEST(XMLDocument, ElementsAndTextBasics) {
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<project><watches><watch>a</watch><watch/></watches></project>"));
  auto watches = doc->AsNode().SelectNodes(u"/project/watches/watch");
  ASSERT_EQ(watches.size(), 2u);
  EXPECT_TRUE(watches[1].FirstChild().IsNull());
  TXMLNode w = watches[0];
  // The selected node is part of the live tree, not a copy.
  w.SetText(u"b");
  EXPECT_EQ(w.Xml(), u"<watch>b</watch>");
  TXMLNode copy = w.CloneNode(true);
  doc->DocumentElement().AppendChild(copy);
  // Only direct children count: the clone is one, while the two original elements sit a level
  // deeper.
  EXPECT_EQ(doc->DocumentElement().ChildElements(u"watch").size(), 1u);
}

TEST(XMLDocument, ConcurrentEditsOfOneDocument) {
  auto doc = TXMLDocument::Create();
  TXMLNode root = doc->AsNode().AppendChild(doc->CreateElement(u"r"));
  auto work = [&] {
    // Neither thread takes a lock here, so the document has to guard creation and insertion
    // itself. A lost insertion would leave fewer than 2 * 200 = 400 children.
    for (int i = 0; i < 200; ++i) root.AppendChild(doc->CreateElement(u"e"));
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(root.ChildCount(), 400);
}

TEST(XSLTemplate, TransformsWithParameters) {
  auto style = TXMLDocument::Create();
  ASSERT_TRUE(style->LoadXML(
      u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      u"<xsl:output method=\"text\"/><xsl:param name=\"p\" select=\"'none'\"/>"
      u"<xsl:template match=\"/\"><xsl:value-of select=\"/r/@n\"/><xsl:text> </xsl:text><xsl:value-of select=\"$p\"/>"
      u"</xsl:template></xsl:stylesheet>"));
  TXSLTemplate xsl;
  xsl.SetStylesheet(*style);
  auto in = TXMLDocument::Create();
  ASSERT_TRUE(in->LoadXML(u"<?xml version=\"1.0\"?><r n=\"hi\"/>"));
  // The apostrophe shows that a parameter is passed as a plain string; read as an XPath
  // expression, it would not parse.
  EXPECT_EQ(xsl.Transform(*in, {{u"p", u"it's"}}), "hi it's");
  // Parameters last for one call: without them the style sheet's own default applies again.
  EXPECT_EQ(xsl.Transform(*in), "hi none");
}

TEST(XSLTemplate, MayNotWriteFiles) {
  const std::string target = TempDir() + "/written-by-xslt.txt";
  auto style = TXMLDocument::Create();
  // In libxslt the xsl:document element writes a further output file, here to the target path.
  ASSERT_TRUE(style->LoadXML(FromUTF8(
      "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><xsl:document href=\"" + target + "\" method=\"text\">x</xsl:document>"
      "</xsl:template></xsl:stylesheet>")));
  TXSLTemplate xsl;
  xsl.SetStylesheet(*style);
  auto in = TXMLDocument::Create();
  ASSERT_TRUE(in->LoadXML(u"<r/>"));
  EXPECT_THROW(xsl.Transform(*in), EXMLError);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(XSLTemplate, DocumentFunctionReachesNoNetworkAndNoDTD) {
  const std::string dir = TempDir();
  std::ofstream(dir + "/dtd.xml") << "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>";
  std::ofstream(dir + "/plain.xml") << "<x>plain</x>";
  auto style = TXMLDocument::Create();
  ASSERT_TRUE(style->LoadXML(FromUTF8(
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"text\"/><xsl:param name=\"u\"/>"
      "<xsl:template match=\"/\">[<xsl:value-of select=\"document($u)/x\"/>]</xsl:template></xsl:stylesheet>")));
  TXSLTemplate xsl;
  xsl.SetStylesheet(*style);
  auto in = TXMLDocument::Create();
  ASSERT_TRUE(in->LoadXML(u"<r/>"));
  // Reading a plain local file is allowed, which shows that the empty results below come from
  // refusals and not from document() being switched off.
  EXPECT_EQ(xsl.Transform(*in, {{u"u", FromUTF8(dir + "/plain.xml")}}), "[plain]");
  for (const std::string& u : {dir + "/dtd.xml", std::string("http://192.0.2.1/x.xml")}) {
    std::string out;
    // A refusal may come as an exception or as an empty node set. Both end as "[]", so the check
    // accepts either but no content.
    try {
      out = xsl.Transform(*in, {{u"u", FromUTF8(u)}});
    } catch (const EXMLError&) {
      out = "[]";
    }
    EXPECT_EQ(out, "[]") << u;
  }
}

// A result written to a stream holds the very bytes of the text result; a stream that fails
// stops the writing with its own error.
TEST(XSLTemplate, AResultSavedToAStreamIsTheTextResult) {
  auto style = TXMLDocument::Create();
  ASSERT_TRUE(style->LoadXML(
      u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      u"<xsl:output method=\"html\" encoding=\"UTF-8\" doctype-system=\"about:legacy-compat\"/>"
      u"<xsl:template match=\"/\"><html><body><xsl:for-each select=\"//i\"><p class=\"{@c}\">"
      u"<xsl:value-of select=\".\"/></p></xsl:for-each></body></html></xsl:template></xsl:stylesheet>"));
  TXSLTemplate xsl;
  xsl.SetStylesheet(*style);
  String items;
  // The accented letter and the ampersand make the comparison cover encoding and escaping too.
  for (int i = 0; i < 3000; ++i) items += u"<i c=\"k" + IntToStr(i) + u"\">caf\u00e9 &amp; " + IntToStr(i) + u"</i>";
  auto in = TXMLDocument::Create();
  ASSERT_TRUE(in->LoadXML(u"<r>" + items + u"</r>"));
  const std::string text = xsl.Transform(*in);
  ASSERT_GT(text.size(), 60000u);  // more than the serialiser hands over at once
  TMemoryStream out;
  xsl.Run(*in).SaveTo(out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), text);

  class TFullStream : public TMemoryStream {
   public:
    std::int64_t Write(const void*, std::int64_t) override { throw EWriteError(u"disk full"); }
  } full;
  // The transform runs outside the try block, so an error caught below can come only from writing
  // the result.
  const TXSLTemplate::TResult result = xsl.Run(*in);
  try {
    result.SaveTo(full);
    // Reached if SaveTo swallows the stream's error, which would pass off a truncated result as
    // complete.
    ADD_FAILURE() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), u"disk full");
  }
}

TEST(XSLTemplate, InvalidStylesheetRaises) {
  auto style = TXMLDocument::Create();
  // The sheet is well-formed XML, so it loads; the broken match pattern comes to light when
  // SetStylesheet compiles it, before any transform.
  ASSERT_TRUE(style->LoadXML(u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                             u"<xsl:template match=\"[\"/></xsl:stylesheet>"));
  TXSLTemplate xsl;
  EXPECT_THROW(xsl.SetStylesheet(*style), EXMLError);
}

}  // namespace
}  // namespace taskelo
