/*
 * Provides helpers around the XML document classes: creating and saving documents, indenting a
 * tree, escaping text and applying a stylesheet. Errors are reported in two ways:
 * TransformXMLtoHTML turns failures while loading the stylesheet or transforming into errorText
 * and false, while the TXMLHelper writers throw on a null document. The functions share no mutable
 * state; PrettyFormatXML carries its nesting level in the caller's indent variable.
 */
#include "core/foundation/xml/xml_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "core/base/exceptions.h"
#include "core/base/io/files.h"

namespace taskelo {

namespace {
constexpr char16_t kCRLF[] = u"\r\n";

bool IsElementOrCData(TXMLNodeType t) { return t == ntElement || t == ntCData; }

bool IsBlankText(const String& s) {
  for (char16_t c : s)
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  return true;
}
}  // namespace

// With raiseOnFail false, a creation that fails with an Exception comes back as a null pointer,
// which the caller must check.
std::shared_ptr<TXMLDocument> NewXMLDocument(bool raiseOnFail) {
  try {
    return TXMLDocument::Create();
  } catch (const Exception&) {
    if (raiseOnFail) throw;
    return nullptr;
  }
}

std::shared_ptr<TXSLTemplate> NewXSLTemplate() { return std::make_shared<TXSLTemplate>(); }

// The result holds just the XML declaration and no root element, so the caller has to add one to
// get a well-formed document.
std::shared_ptr<TXMLDocument> GetEmptyXMLDoc() {
  auto doc = TXMLDocument::Create();
  doc->AsNode().AppendChild(doc->CreateProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"UTF-8\""));
  return doc;
}

bool XMLHasAttribute(const TXMLNode& element, StringView name) {
  return element && element.HasAttribute(name);
}

bool XMLLoadFromStream(TXMLDocument& document, TStream& stream) {
  return document.LoadFromStream(stream);
}

void XMLSaveToStream(const TXMLDocument& document, TStream& stream) {
  document.SaveToStream(stream);
}

String GetNamespacesFromDocumentRootNode(const TXMLDocument& document, StringView prefix) {
  TXMLNode root = document.DocumentElement();
  if (!root) return String();
  String out;
  for (const auto& [name, uri] : root.NamespaceDeclarations()) {
    // A colon at position 5 separates xmlns:x from a plain xmlns. The default namespace gets the
    // caller's prefix: xmlns="urn:a" with prefix d comes out as xmlns:d="urn:a" and a trailing
    // space.
    if (name.size() < 6 || name[5] != u':') out += u"xmlns:" + String(prefix) + u"=\"" + uri + u"\" ";
    else out += name + u"=\"" + EscapeForXML(uri, true, false) + u"\" ";
  }
  return out;
}

// Indents in place and recurses into children that have element or CDATA children of their own.
// All levels share indent, which is back at its starting value on return. Starting at 0 with
// indentSize 2, an element a holding an empty b gets a line break and two spaces before b, then a
// bare line break before the end of a.
void PrettyFormatXML(TXMLNode node, int indentSize, int& indent) {
  if (!node || node.NodeType() == ntText || !node.HasChildNodes()) return;
  bool structured = false;
  for (const TXMLNode& c : node.ChildNodes()) {
    const TXMLNodeType t = c.NodeType();
    if (IsElementOrCData(t)) structured = true;
    // Text that is more than formatting belongs to the content: indenting around it would
    // change it, so a mixed-content element keeps its exact layout.
    if (t == ntText && !IsBlankText(c.NodeValue())) return;
  }
  if (!structured) return;
  auto doc = node.OwnerDocument();
  indent += indentSize;
  // Siblings are walked by their links: indexing a child is a walk from the first, which made a
  // long list of children quadratic.
  for (TXMLNode child = node.FirstChild(); child;) {
    // The next sibling is read first because RemoveChild below may take child out of the chain.
    // The text inserted before child lies behind the walk and is not visited.
    TXMLNode next = child.NextSibling();
    const TXMLNodeType t = child.NodeType();
    if (IsElementOrCData(t)) {
      node.InsertBefore(doc->CreateTextNode(kCRLF + StringOfChar(u' ', static_cast<std::size_t>(indent))), child);
      bool nested = false;
      for (TXMLNode g = child.FirstChild(); g && !nested; g = g.NextSibling()) nested = IsElementOrCData(g.NodeType());
      if (nested) PrettyFormatXML(child, indentSize, indent);
    } else if (t == ntText) {
      // Dropping the old layout keeps a second run from stacking its line breaks on those of the
      // first.
      node.RemoveChild(child);  // whitespace only, checked above
    }
    child = next;
  }
  indent -= indentSize;
  // The clamp matters because a negative indent cast to size_t would ask for an enormous string.
  node.AppendChild(doc->CreateTextNode(kCRLF + StringOfChar(u' ', static_cast<std::size_t>(indent < 0 ? 0 : indent))));
}

// Each rejected unit becomes one space, so length and positions are kept. Surrogates fall inside
// the accepted range, so characters above U+FFFF survive as pairs.
String StripInvalidXML(StringView text) {
  String out(text);
  for (char16_t& c : out)
    if (!(c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xFFFD))) c = u' ';
  return out;
}

String EscapeForXML(StringView text, bool escapeQuotes, bool isCData) {
  const String s = StripInvalidXML(text);
  String out;
  out.reserve(s.size() + s.size() / 8);
  if (isCData) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A CDATA section cannot contain its own end mark, so the mark is split across two sections:
      // a]]>b becomes a]]]]><![CDATA[>b, which parses back to the original text. Adding 2 here
      // plus the loop's own increment skips all three characters.
      if (s.compare(i, 3, u"]]>") == 0) {
        out += u"]]]]><![CDATA[>";
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }
  for (char16_t c : s) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\'':
        if (escapeQuotes) out += u"&#39;";
        else out.push_back(c);
        break;
      case u'"':
        if (escapeQuotes) out += u"&quot;";
        else out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Works in a single pass and does not rescan its output, so &amp;lt; becomes &lt; and is not
// decoded further. An ampersand that starts no listed entity is copied as it is. A lone line feed
// becomes CRLF, while an existing CRLF pair is taken whole, so its carriage return is not doubled.
String UnEscapeForXML(StringView text) {
  static const struct {
    StringView from;
    StringView to;
  } kTable[] = {{u"&quot;", u"\""}, {u"&#39;", u"'"},       {u"&gt;", u">"},
                {u"&lt;", u"<"},    {u"&amp;amp;", u"&amp;"}, {u"&amp;", u"&"}};
  String out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    if (c == u'&') {
      bool done = false;
      for (const auto& e : kTable)
        if (text.substr(i, e.from.size()) == e.from) {
          out += e.to;
          i += e.from.size();
          done = true;
          break;
        }
      if (done) continue;
    } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      out += kCRLF;
      i += 2;
      continue;
    } else if (c == u'\n') {
      out += kCRLF;
      ++i;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}


bool TransformXMLtoHTML(StringView outputFile, StringView xslFile, const TXMLDocument& document,
                        String& errorText) {
  errorText.clear();
  std::shared_ptr<TXMLDocument> style;
  try {
    style = TXMLDocument::Create();
  } catch (const std::exception& e) {
    errorText = u"Error creating stylesheet DOM : " + ExceptionMessage(e);
    return false;
  }
  if (!style->Load(xslFile)) {
    const TXMLParseError& pe = style->ParseError();
    errorText = u"Error parsing xslt file - reason: " + pe.Reason + u", source text: " + pe.SrcText + kCRLF +
                u"XSLT file: " + String(xslFile);
    return false;
  }
  TXSLTemplate xsl;
  try {
    xsl.SetStylesheet(*style);
  } catch (const std::exception& e) {
    errorText = u"Error assigning stylesheet : " + ExceptionMessage(e);
    return false;
  }
  std::string result;
  try {
    result = xsl.Transform(document);
  } catch (const std::exception& e) {
    errorText = u"Error transforming xml : " + ExceptionMessage(e);
    return false;
  }
  // Written whole through a temporary file: a failed run never leaves a partial output.
  WriteFileAtomic(String(outputFile), result.data(), result.size());
  struct stat st;
  // Success also requires that the output file can be found after the write.
  return ::stat(ToUTF8(outputFile).c_str(), &st) == 0;
}

void TXMLHelper::WriteDocumentToStream(const std::shared_ptr<TXMLDocument>& xmlDoc, TStream* stream,
                                       StringView Encoding, bool writeBOM) {
  if (!xmlDoc) throw Exception(u"TXMLHelper.WriteDocument: Document60 cannot be nil");
  if (!stream) throw Exception(u"TXMLHelper.WriteDocument: stream cannot be nil");
  const String name = Encoding.empty() ? String(u"UTF-16") : String(Encoding);
  TXMLSaveOptions options;
  // "UTF-16" alone always carries a byte-order mark when saved; here the caller decides.
  options.Encoding = SameText(name, u"UTF-16") && !writeBOM ? String(u"UTF-16LE") : name;
  options.WriteBOM = writeBOM;
  options.Indent = true;
  options.Declaration = u"version=\"1.0\" encoding=\"" + name + u"\" standalone=\"yes\"";
  xmlDoc->SaveToStream(*stream, options);
}

String TXMLHelper::WriteDocumentToString(const std::shared_ptr<TXMLDocument>& xmlDoc) {
  if (!xmlDoc) throw Exception(u"TXMLHelper.WriteDocument: Document60 cannot be nil");
  TXMLSaveOptions options;
  options.Encoding = u"UTF-8";
  options.Indent = true;
  // The declaration names the encoding of the returned string, which holds 16-bit units, not that
  // of the UTF-8 bytes it is converted from.
  options.Declaration = u"version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"";
  return FromUTF8(xmlDoc->SaveToBytes(options));
}

}  // namespace taskelo
