// XML helpers shared by every reader and writer of XML in the system: document factories,
// the escaping rules of stored values, in-place indentation, namespace declarations of a root,
// XSLT into a file, and re-serialisation with a chosen encoding.
#pragma once

#include <memory>

#include "core/base/strings.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

// A new empty document for XPath selection. Documents cannot fail to be created here, so the
// flag only matters to callers written for platforms where they can (nil then).
std::shared_ptr<TXMLDocument> NewXMLDocument(bool raiseOnFail = true);
std::shared_ptr<TXSLTemplate> NewXSLTemplate();
// A document holding only the declaration: version="1.0" encoding="UTF-8".
std::shared_ptr<TXMLDocument> GetEmptyXMLDoc();

// True when the element has an attribute of exactly that name.
bool XMLHasAttribute(const TXMLNode& element, StringView name);
// Loads from the stream's current position to its end; false on a parse failure.
bool XMLLoadFromStream(TXMLDocument& document, TStream& stream);
// Saves in the encoding named by the document's declaration (UTF-8 without one).
void XMLSaveToStream(const TXMLDocument& document, TStream& stream);

// The namespace declarations of the document element, each followed by one space; the
// default namespace is given the caller's prefix. The result suits SetSelectionNamespaces.
String GetNamespacesFromDocumentRootNode(const TXMLDocument& document, StringView prefix);

// Indents a subtree in place with text nodes of CR LF and `indent` spaces, `indentSize` more
// per level; `indent` comes back as it went in. Whitespace-only text is replaced; an element
// with other text among its children (mixed content) is left exactly as it is.
void PrettyFormatXML(TXMLNode node, int indentSize, int& indent);

// Same length; every UTF-16 unit that XML 1.0 does not allow becomes a space (surrogate units
// are kept: they encode the characters above U+FFFF).
String StripInvalidXML(StringView text);
// Escapes every "&", "<", ">" once (and with escapeQuotes "'" and the double quote) in one
// pass. In CDATA mode only "]]>" changes: it becomes "]]]]><![CDATA[>", splitting the section
// so the whole text survives inside "<![CDATA[" ... "]]>".
String EscapeForXML(StringView text, bool escapeQuotes, bool isCData);
// The reverse of the non-CDATA escape in one pass, then every line break becomes CR LF (a
// lone CR stays). No other character reference is decoded.
String UnEscapeForXML(StringView text);

// Runs the stylesheet file over the document into outputFile. False with errorText set when
// the stylesheet does not load or the run fails; the output file is then left as it was.
// Failures to write the output file raise.
bool TransformXMLtoHTML(StringView outputFile, StringView xslFile, const TXMLDocument& document,
                        String& errorText);

class TXMLHelper {
 public:
  // Re-serialises the document with its own declaration (encoding, standalone="yes") and
  // indentation. An empty Encoding means UTF-16.
  static void WriteDocumentToStream(const std::shared_ptr<TXMLDocument>& xmlDoc, TStream* stream,
                                    StringView Encoding, bool writeBOM);
  static String WriteDocumentToString(const std::shared_ptr<TXMLDocument>& xmlDoc);
};

}  // namespace taskelo
