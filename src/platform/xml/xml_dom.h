// The XML document layer every XML reader and writer of the system uses, over libxml2.
//
// A TXMLDocument owns a tree; a TXMLNode is a small handle (document + node) that keeps its
// document alive, so nodes may outlive the variable holding the document. Nodes removed from
// the tree, or created and never inserted, stay valid until the document dies.
//
// Parsing never touches the network, substitutes no entities and loads no DTD: a document
// with a document type declaration is refused ("DTD is prohibited."), which also refuses every
// external-entity payload. Whitespace-only text nodes are dropped on load (outside
// xml:space="preserve"), and adjacent CDATA sections are joined, so a section that the writer
// split around "]]>" reads back as one.
//
// One thread at a time per document: every operation takes the document's lock, so handles
// of one document may be used from several threads without tearing the tree.
#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

class TStream;

TASKELO_DECLARE_EXCEPTION(EXMLError, Exception);

// Node kinds, numbered as the DOM numbers them.
enum TXMLNodeType {
  ntNone = 0,
  ntElement = 1,
  ntAttribute = 2,
  ntText = 3,
  ntCData = 4,
  ntEntityReference = 5,
  ntEntity = 6,
  ntProcessingInstruction = 7,
  ntComment = 8,
  ntDocument = 9,
  ntDocumentType = 10,
  ntDocumentFragment = 11,
  ntNotation = 12
};

// The first error of the last load. Line and LinePos count from 1; SrcText is the text of
// the line the error stands on.
struct TXMLParseError {
  bool Failed = false;
  String Reason;
  String SrcText;
  int Line = 0;
  int LinePos = 0;
  String Url;
  // The reason with where it stands: "reason (line 3, column 7)".
  String Describe() const;
};

class TXMLDocument;
struct TXMLDocState;

class TXMLNode {
 public:
  TXMLNode() = default;

  bool IsNull() const noexcept { return FNode == nullptr; }
  explicit operator bool() const noexcept { return FNode != nullptr; }
  bool operator==(const TXMLNode& other) const noexcept { return FNode == other.FNode; }

  TXMLNodeType NodeType() const;
  // The line of the parsed text the node starts on, counted from 1; 0 when unknown.
  int LineNumber() const;
  // Qualified name for elements and attributes, the target for processing instructions,
  // "#text", "#cdata-section", "#comment", "#document" otherwise.
  String NodeName() const;
  // For an element whose name has no prefix: a key that two elements of one document share
  // only when their names are equal (and in a parsed document always then: the parser keeps
  // one copy of each name), valid while the document lives; null for any other node. Readers
  // cache what they looked up by name under it.
  const void* NameKey() const noexcept;
  String LocalName() const;
  String Prefix() const;
  String NamespaceURI() const;
  // Text of a text, CDATA, comment or attribute node, data of a processing instruction;
  // empty for elements and documents.
  String NodeValue() const;
  void SetNodeValue(StringView value);
  // All text below the node joined (the DOM's text content).
  String Text() const;
  // Replaces the children by one text node.
  void SetText(StringView value);
  // The node's own XML text (outer XML), without added indentation.
  String Xml() const;

  TXMLNode ParentNode() const;
  TXMLNode FirstChild() const;
  TXMLNode LastChild() const;
  TXMLNode NextSibling() const;
  TXMLNode PreviousSibling() const;
  bool HasChildNodes() const;
  int ChildCount() const;
  // The child at a 0-based index, null outside 0..ChildCount()-1.
  TXMLNode Child(int index) const;
  std::vector<TXMLNode> ChildNodes() const;
  // Child elements only, optionally only those of one name (exact, case-sensitive).
  std::vector<TXMLNode> ChildElements(StringView name = {}) const;
  TXMLNode FirstChildElement(StringView name = {}) const;
  std::shared_ptr<TXMLDocument> OwnerDocument() const;

  // Tree edits. A node of another document must be imported first (ImportNode). Inserting a
  // node that is already in the tree moves it. Each returns the inserted or removed node.
  TXMLNode AppendChild(const TXMLNode& child);
  // A null reference appends.
  TXMLNode InsertBefore(const TXMLNode& child, const TXMLNode& reference);
  TXMLNode RemoveChild(const TXMLNode& child);
  TXMLNode ReplaceChild(const TXMLNode& newChild, const TXMLNode& oldChild);
  TXMLNode CloneNode(bool deep) const;

  // Attributes of an element by qualified name (exact, case-sensitive).
  bool HasAttribute(StringView name) const;
  String GetAttribute(StringView name) const;  // empty when absent
  bool TryGetAttribute(StringView name, String& value) const;
  void SetAttribute(StringView name, StringView value);
  void RemoveAttribute(StringView name);
  // Attribute nodes in document order. Namespace declarations are not among them: see
  // NamespaceDeclarations (HasAttribute and GetAttribute do answer for "xmlns" and "xmlns:p").
  std::vector<TXMLNode> Attributes() const;
  // The element's own namespace declarations in document order: ("xmlns" or "xmlns:p", URI).
  std::vector<std::pair<String, String>> NamespaceDeclarations() const;

  // XPath 1.0 relative to this node. Prefixes resolve through the document's selection
  // namespaces and the declarations in scope. A bad expression raises EXMLError.
  std::vector<TXMLNode> SelectNodes(StringView xpath) const;
  TXMLNode SelectSingleNode(StringView xpath) const;

  // For the layer's own helpers.
  void* Raw() const noexcept { return FNode; }
  TXMLNode(std::shared_ptr<TXMLDocState> doc, void* node) : FDoc(std::move(doc)), FNode(node) {}

 private:
  std::shared_ptr<TXMLDocState> FDoc;
  void* FNode = nullptr;
};

enum class TXMLEncoding { UTF8, UTF16LE, UTF16BE };

struct TXMLSaveOptions {
  // Empty: the encoding named by the document's "xml" declaration, else UTF-8.
  String Encoding;
  bool WriteBOM = false;
  // Each element on its own line, indented by one tab per level (text content stays inline).
  bool Indent = false;
  // When not empty, written as the declaration ("<?xml " + this + "?>") in place of the
  // document's own "xml" processing instruction.
  String Declaration;
};

class TXMLDocument {
 public:
  static std::shared_ptr<TXMLDocument> Create();
  ~TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  TXMLNode AsNode() const;  // the document node
  TXMLNode DocumentElement() const;

  TXMLNode CreateElement(StringView qualifiedName);
  TXMLNode CreateElementNS(StringView namespaceURI, StringView qualifiedName);
  TXMLNode CreateTextNode(StringView text);
  TXMLNode CreateCDATASection(StringView text);
  TXMLNode CreateComment(StringView text);
  TXMLNode CreateProcessingInstruction(StringView target, StringView data);
  // A copy of a node of any document, owned by this one and not yet in the tree.
  TXMLNode ImportNode(const TXMLNode& node, bool deep);

  // Loading replaces the whole content. False on failure, with ParseError() telling why; the
  // document is then empty. Input larger than 512 MiB is refused.
  bool LoadXML(StringView text);  // the declared encoding is ignored: the text is UTF-16
  bool LoadFromBytes(std::string_view bytes, StringView url = {});
  bool Load(StringView fileName);
  bool LoadFromStream(TStream& stream);
  const TXMLParseError& ParseError() const;

  // The document's XML text, as Save writes it but as UTF-16 without byte-order mark.
  String Xml() const;
  std::string SaveToBytes(const TXMLSaveOptions& options = {}) const;
  void SaveToStream(TStream& stream, const TXMLSaveOptions& options = {}) const;
  // Writes a temporary file beside the target and renames it over the target.
  void Save(StringView fileName, const TXMLSaveOptions& options = {}) const;

  // Prefix declarations for XPath, written as in an element: xmlns:a="urn:a" xmlns:b='urn:b'.
  void SetSelectionNamespaces(StringView declarations);

  // For the layer's own helpers.
  const std::shared_ptr<TXMLDocState>& State() const noexcept { return FState; }
  static std::shared_ptr<TXMLDocument> FromState(const std::shared_ptr<TXMLDocState>& state);

 private:
  TXMLDocument() = default;
  std::shared_ptr<TXMLDocState> FState;
  friend struct TXMLDocState;
};

// Writes an XML document as it is made, without building a tree: the bytes that saving a document
// of the same nodes gives (the same escaping, CDATA splitting and character checks, in the
// encoding its declaration names), handed to the stream a few pages at a time. Raises EXMLError
// where saving that document would (an invalid name or character).
class TXMLTextWriter {
 public:
  // Writes the "xml" declaration with this data ("version=\"1.0\" encoding=\"UTF-16\"").
  TXMLTextWriter(TStream& stream, StringView declarationData);
  ~TXMLTextWriter();
  TXMLTextWriter(const TXMLTextWriter&) = delete;
  TXMLTextWriter& operator=(const TXMLTextWriter&) = delete;

  void StartElement(StringView name);
  // "/>" for an element that holds nothing, else its end tag.
  void EndElement();
  // A text node; a CDATA section.
  void Text(StringView text);
  void CData(StringView text);
  // A formatting text node: a line break and the spaces.
  void LineBreak(int spaces);
  // Hands the rest to the stream; the document element must be closed.
  void Finish();

 private:
  // Small enough that each piece and its encoded copy come from the heap, never fresh pages.
  static constexpr std::size_t kPiece = 16384;
  struct TState;
  void CloseTag();
  void Flush();
  std::unique_ptr<TState> FState;
};

// What a transformation that was asked to stop says.
inline constexpr const char16_t* cTransformStopped = u"The transformation was stopped";

// One compiled XSLT stylesheet. Stylesheets may not write files, create folders or reach the
// network; documents they open go through the same safe parser as TXMLDocument.
class TXSLTemplate {
 public:
  TXSLTemplate();
  ~TXSLTemplate();
  TXSLTemplate(const TXSLTemplate&) = delete;
  TXSLTemplate& operator=(const TXSLTemplate&) = delete;

  // Compiles the stylesheet from a document (copied); raises EXMLError with the processor's
  // messages when it is not a valid stylesheet.
  void SetStylesheet(const TXMLDocument& stylesheet);
  // Runs the stylesheet; parameters are name/value pairs passed as strings. Returns the result
  // serialised as the stylesheet's xsl:output asks; raises EXMLError when the run fails.
  // stopRequested, when given, is asked as the stylesheet runs (on this thread); once it answers
  // true the run ends and raises EXMLError cTransformStopped.
  std::string Transform(const TXMLDocument& input, const std::vector<std::pair<String, String>>& parameters = {},
                        const std::function<bool()>& stopRequested = {}) const;

  // The result tree of a run, not yet serialised.
  class TResult {
   public:
    TResult(TResult&& other) noexcept : FDoc(other.FDoc), FStyle(other.FStyle) { other.FDoc = nullptr; }
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;
    TResult& operator=(TResult&&) = delete;
    ~TResult();
    // Writes the result to the stream as it is serialised (the bytes Transform returns), so that a
    // large result is never held as one text beside its tree; raises the stream's failure.
    void SaveTo(TStream& output) const;
    // Writes the result's nodes as SaveTo would write them inside a document, without the
    // document type declaration: a run that makes one part of a larger output.
    void SaveNodesTo(TStream& output) const;

   private:
    friend class TXSLTemplate;
    TResult(void* doc, void* style) noexcept : FDoc(doc), FStyle(style) {}
    void* FDoc;    // xmlDocPtr, owned
    void* FStyle;  // the template's, which outlives the result
  };
  // Runs the stylesheet as Transform does and keeps the result tree; raises EXMLError when the
  // run fails.
  TResult Run(const TXMLDocument& input, const std::vector<std::pair<String, String>>& parameters = {},
              const std::function<bool()>& stopRequested = {}) const;

 private:
  void* FStyle = nullptr;  // xsltStylesheetPtr
};

// Reads an XML file one node at a time without building its tree (libxml2's text reader), under
// the safe parse's rules: no network, no entity substitution, no DTD. Names and values are
// UTF-8, valid until the reader moves.
class TXMLFileReader {
 public:
  enum TKind { rkOther, rkElement, rkEndElement };
  // Raises EXMLError when the file cannot be opened.
  explicit TXMLFileReader(StringView fileName);
  ~TXMLFileReader();
  TXMLFileReader(const TXMLFileReader&) = delete;
  TXMLFileReader& operator=(const TXMLFileReader&) = delete;

  // Moves to the next node (Read) or past the current node and all it holds (Skip); false at
  // the end. A fault of the text raises EXMLError naming it and its line.
  bool Read();
  bool Skip();
  TKind Kind() const;
  bool IsEmptyElement() const;
  std::string_view Name() const;  // qualified
  bool HasNamespace() const;      // the node's name is in a namespace
  // The current element's attributes in document order, namespace declarations included;
  // valid until the reader moves.
  std::span<const std::pair<std::string, std::string>> Attributes();
  // The current element with all it holds as XML text; the reader stays on the element.
  std::string OuterXml();

 private:
  void* FReader = nullptr;  // xmlTextReaderPtr
  std::string FError;
  int FErrorLine = 0;
  std::vector<std::pair<std::string, std::string>> FAttributes;  // reused: their texts keep their room
  std::size_t FAttributeCount = 0;
  bool FAttributesRead = false;
  bool Check(int rc);
};

TASKELO_API_END
}  // namespace taskelo
