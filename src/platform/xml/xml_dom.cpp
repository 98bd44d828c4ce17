/*
 * Wraps libxml2 trees in a DOM of light handles, with a serialiser, a writer that needs no tree,
 * XSLT and a forward file reader beside it. Documents come in through SafeParse, which refuses
 * DTDs and records the first error, and go out through Serializer and then Encode. A document and
 * its node handles share one TXMLDocState, whose recursive mutex guards the tree. Handles hold raw
 * pointers, so nodes taken out of a tree and trees replaced by a load stay in that state until it
 * dies. EnsureLibrary sets the error hooks of a thread before it parses or transforms.
 */
#include "platform/xml/xml_dom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <istream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <unordered_set>

#include "core/base/io/encoding.h"
#include "core/base/io/files.h"
#include "core/base/io/streams.h"

namespace taskelo {

// ---- shared state of one document ----

struct TXMLDocState {
  // Recursive because locked methods call one another on the same document, as SetText does with
  // SetNodeValue and CreateElementNS with CreateElement.
  std::recursive_mutex mu;
  xmlDocPtr doc = nullptr;                   // guarded by mu
  std::unordered_set<xmlNodePtr> orphans;    // guarded by mu: unlinked subtrees we still own
  // A load moves the old tree here even when it fails, since handles may still point straight into
  // it.
  std::vector<xmlDocPtr> retired;            // guarded by mu: trees replaced by a load
  TXMLParseError error;                      // guarded by mu
  std::vector<std::pair<std::string, std::string>> selection_ns;  // guarded by mu

  // Orphans go first: xmlFreeNode looks at the node's document to tell names held in its
  // dictionary from names allocated singly, so the trees, retired ones included, must still exist.
  ~TXMLDocState() {
    for (xmlNodePtr n : orphans) xmlFreeNode(n);
    if (doc) xmlFreeDoc(doc);
    for (xmlDocPtr d : retired) xmlFreeDoc(d);
  }
};

namespace {

// In bytes, 536870912. An input of exactly this size is still parsed; SafeParse refuses one byte
// more.
constexpr std::size_t kMaxInput = 512u * 1024u * 1024u;
constexpr int kSafeParseOptions = XML_PARSE_NONET;
const xmlChar kXslNs[] = "http://www.w3.org/1999/XSL/Transform";

// Errors of libxml2 and libxslt that no call collects would go to stderr: silence them and
// keep the last message of this thread for the callers that report it.
thread_local std::string t_generic_errors;

// The size is tested before the append, so the text can pass 4096 by one message: 4095 bytes plus
// the 1023 that fit in buf make 5118.
void GenericError(void*, const char* msg, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, msg);
  vsnprintf(buf, sizeof buf, msg, ap);
  va_end(ap);
  if (t_generic_errors.size() < 4096) t_generic_errors += buf;
}
void StructuredQuiet(void*, xmlErrorPtr err) {
  if (err && err->message && t_generic_errors.size() < 4096) t_generic_errors += err->message;
}

xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt,
                     xsltLoadType type);

// The once part sets up what the whole process shares. The thread_local part runs for each thread,
// because libxml2 keeps its error hooks per thread and a new thread starts with the default ones,
// which print to stderr.
void EnsureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, GenericError);
    // These become the defaults that a new transformation context takes over, so Run needs no
    // settings of its own. Reading local files is not in the list and stays permitted.
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(prefs);
    // Documents that a stylesheet imports, includes or opens with document() come through this
    // loader, and so through SafeParse.
    xsltSetLoaderFunc(SafeLoader);
  });
  thread_local bool quiet = false;
  if (!quiet) {
    xmlSetGenericErrorFunc(nullptr, GenericError);
    xmlSetStructuredErrorFunc(nullptr, StructuredQuiet);
    quiet = true;
  }
}

// The pointer lasts as long as the string. A temporary, as in X(ToUTF8(value)), lives to the end
// of the full expression, which is enough for a libxml2 call that copies its argument.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
String S(const xmlChar* s) {
  return s ? FromUTF8(reinterpret_cast<const char*>(s)) : String();
}
// Frees a string libxml2 handed over, also when the code using it throws.
struct TOwnedXmlString {
  xmlChar* p;
  ~TOwnedXmlString() {
    if (p) xmlFree(p);
  }
};

String STake(xmlChar* s) {
  String r = S(s);
  if (s) xmlFree(s);
  return r;
}

xmlNodePtr N(const TXMLNode& n) { return static_cast<xmlNodePtr>(n.Raw()); }

// ---- parsing ----

struct ParseCapture {
  TXMLParseError error;
  bool dtd = false;
};

// The parser hands its own context to the structured hook; our capture hangs off it.
void CaptureError(void* userData, xmlErrorPtr err) {
  auto ctxt = static_cast<xmlParserCtxtPtr>(userData);
  auto* cap = ctxt ? static_cast<ParseCapture*>(ctxt->_private) : nullptr;
  // The first error wins; those that follow are often just consequences of it.
  if (!cap || !err || cap->error.Failed) return;
  if (err->level < XML_ERR_ERROR) return;  // warnings do not fail a load
  cap->error.Failed = true;
  String reason = S(reinterpret_cast<const xmlChar*>(err->message));
  while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r')) reason.pop_back();
  cap->error.Reason = reason;
  cap->error.Line = err->line;
  cap->error.LinePos = err->int2;
}

// Takes the place of the SAX handlers for the DTD subsets, so it runs when the parser meets a
// DOCTYPE, before the declarations inside it are read.
void RefuseDTD(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto* cap = static_cast<ParseCapture*>(ctxt->_private);
  if (cap && !cap->error.Failed) {
    // Recorded before xmlStopParser, so that an error raised by the stop finds this one in place
    // and is dropped by CaptureError.
    cap->error.Failed = true;
    cap->error.Reason = u"DTD is prohibited.";
    cap->error.Line = ctxt->input ? ctxt->input->line : 0;
    cap->error.LinePos = ctxt->input ? ctxt->input->col : 0;
  }
  if (cap) cap->dtd = true;
  xmlStopParser(ctxt);
}

String LineOf(std::string_view text, int line) {
  if (line < 1) return String();
  std::size_t pos = 0;
  for (int l = 1; l < line; ++l) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return String();
    ++pos;
  }
  std::size_t end = text.find('\n', pos);
  std::string_view s = text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  if (s.size() > 1024) s = s.substr(0, 1024);
  return FromUTF8(s);
}

// UTF-16 input (by its byte-order mark, or by "<?" in either order) is turned into UTF-8 here,
// so that error lines can be cut from the text the parser saw.
bool ToUTF8IfUTF16(std::string_view bytes, std::string& out) {
  // A mark sets the byte order and is skipped. Without one the zero bytes around "<" tell it: 3C
  // 00 3F 00 is little-endian, 00 3C 00 3F big-endian. The character after "<" need not be "?",
  // any with a zero high byte will do.
  bool le;
  std::size_t skip = 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) le = true, skip = 2;
  else if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) le = false, skip = 2;
  else if (bytes.size() >= 4 && b(0) == '<' && b(1) == 0 && b(2) != 0 && b(3) == 0) le = true;
  else if (bytes.size() >= 4 && b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) != 0) le = false;
  else return false;
  // Converted a slice at a time: no second copy of a large document in memory at once. A slice
  // never ends between the two halves of a surrogate pair.
  const TEncoding* encoding = le ? TEncoding::Unicode() : TEncoding::BigEndianUnicode();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + skip;
  // An odd byte at the end is left out: 7 bytes with a mark give (7 - 2) / 2 = 2 units.
  const std::size_t units = (bytes.size() - skip) / 2;
  constexpr std::size_t cSlice = 16384;
  out.clear();
  out.reserve(units + units / 8);
  for (std::size_t at = 0; at < units;) {
    std::size_t count = std::min(cSlice, units - at);
    if (at + count < units) {
      // A slice that ends in the first half of a pair gives it back: 16384 units become 16383, and
      // the next slice starts with that half. The count cannot drop to 0, since this test is
      // reached with full slices only.
      const std::size_t last = 2 * (at + count - 1);
      if (IsHighSurrogate(static_cast<char16_t>(le ? (data[last] | (data[last + 1] << 8)) : ((data[last] << 8) | data[last + 1]))))
        --count;
    }
    out += ToUTF8(encoding->GetString(data + 2 * at, 2 * count));
    at += count;
  }
  return true;
}

// The XML declaration as written (ASCII only), without "<?xml" and "?>"; empty when absent.
bool DeclarationOf(std::string_view utf8, std::string& data) {
  // With version="1.0" as the data, the end mark is at offset 19, so the 19 - 6 = 13 characters
  // from offset 6 on are taken.
  std::size_t p = 0;
  if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF") p = 3;
  if (utf8.substr(p, 5) != "<?xml") return false;
  // White space must follow, otherwise "<?xml-stylesheet" would pass as a declaration.
  if (p + 5 >= utf8.size() || !std::strchr(" \t\r\n", utf8[p + 5])) return false;
  std::size_t end = utf8.find("?>", p + 5);
  if (end == std::string_view::npos || end - p > 512) return false;
  std::string_view d = utf8.substr(p + 6, end - p - 6);
  while (!d.empty() && std::strchr(" \t\r\n", d.front())) d.remove_prefix(1);
  while (!d.empty() && std::strchr(" \t\r\n", d.back())) d.remove_suffix(1);
  data.assign(d);
  return true;
}

bool IsBlank(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

bool IsXslText(xmlNodePtr n) {
  return n && n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, kXslNs) &&
         xmlStrEqual(n->name, BAD_CAST "text");
}

// Drops whitespace-only text (outside xml:space="preserve" and xsl:text) and joins adjacent
// CDATA sections. Runs on a freshly parsed tree, before any handle exists.
void NormaliseTree(xmlNodePtr parent) {
  // An explicit stack instead of recursion, so that deep nesting does not use up the call stack.
  // The document itself comes in as the first parent, cast to a node.
  std::vector<xmlNodePtr> stack{parent};
  while (!stack.empty()) {
    xmlNodePtr p = stack.back();
    stack.pop_back();
    // xmlNodeGetSpacePreserve looks at the ancestors too, so a setting holds for a whole subtree
    // until an element below overrides it.
    const bool keepBlank = IsXslText(p) || (p->type == XML_ELEMENT_NODE && xmlNodeGetSpacePreserve(p) == 1);
    for (xmlNodePtr c = p->children; c;) {
      xmlNodePtr next = c->next;
      if (c->type == XML_TEXT_NODE && !keepBlank && IsBlank(c->content)) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      } else if (c->type == XML_CDATA_SECTION_NODE && next && next->type == XML_CDATA_SECTION_NODE) {
        // Three sections in a row become one: the second is added to the first and freed, then c
        // stays where it is and takes in the third.
        xmlNodeAddContent(c, next->content);
        xmlUnlinkNode(next);
        xmlFreeNode(next);
        continue;  // c may join the following section too
      } else if (c->type == XML_ELEMENT_NODE) {
        stack.push_back(c);
      }
      c = next;
    }
  }
}

// The one safe parse: no network, no entity substitution, no DTD. `dict` is for the XSLT
// loader, which wants its own dictionary shared with the documents it loads.
xmlDocPtr SafeParse(std::string_view input, const char* url, ParseCapture& cap, xmlDictPtr dict,
                    bool normalise, bool isUtf8 = false) {
  // On success the caller owns the tree; on failure null comes back and cap.error says why. The
  // hooks set further down reach cap through the parser context, so it must outlive the parse.
  EnsureLibrary();
  if (input.size() > kMaxInput) {
    cap.error.Failed = true;
    cap.error.Reason = u"Document is too large";
    return nullptr;
  }
  std::string converted;
  bool forcedUtf8 = isUtf8 || ToUTF8IfUTF16(input, converted);
  std::string_view text = forcedUtf8 && !isUtf8 ? std::string_view(converted) : input;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    cap.error.Failed = true;
    cap.error.Reason = u"Out of memory";
    return nullptr;
  }
  // The context drops its own dictionary for the given one. The added reference is the one that
  // xmlFreeParserCtxt gives back later.
  if (dict) {
    if (ctxt->dict) xmlDictFree(ctxt->dict);
    ctxt->dict = dict;
    xmlDictReference(dict);
  }
  ctxt->_private = &cap;
  ctxt->sax->internalSubset = RefuseDTD;
  ctxt->sax->externalSubset = RefuseDTD;
  ctxt->sax->serror = CaptureError;
  // The parser is fed the text piece by piece where it lies: reading it from memory would first
  // copy the whole text into a fresh buffer, a page fault for every 4 KB of a large project.
  std::string_view rest = text;
  // For text already in UTF-8 the encoding is stated and the declared one ignored, because a
  // converted document may still declare UTF-16. For other input libxml2 works out the encoding
  // from the bytes and the declaration.
  xmlDocPtr doc = xmlCtxtReadIO(
      ctxt,
      [](void* context, char* buffer, int len) -> int {
        auto& pending = *static_cast<std::string_view*>(context);
        // Hands over at most len bytes a call and shortens the view by as much; once the view is
        // empty the answer is 0, the end of the input.
        const std::size_t n = std::min(pending.size(), static_cast<std::size_t>(std::max(len, 0)));
        if (n == 0) return 0;  // an empty text's view may hold no address at all
        std::memcpy(buffer, pending.data(), n);
        pending.remove_prefix(n);
        return static_cast<int>(n);
      },
      nullptr, &rest, url, forcedUtf8 ? "UTF-8" : nullptr,
      kSafeParseOptions | (forcedUtf8 ? XML_PARSE_IGNORE_ENC : 0));
  const bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  // The captured error counts by itself: an undeclared namespace prefix, for one, is reported as
  // an error but leaves wellFormed set.
  if (!doc || !wellFormed || cap.error.Failed) {
    if (doc) xmlFreeDoc(doc);
    if (!cap.error.Failed) {
      cap.error.Failed = true;
      cap.error.Reason = u"The document could not be parsed";
    }
    cap.error.SrcText = LineOf(text, cap.error.Line);
    if (url) cap.error.Url = FromUTF8(url);
    return nullptr;
  }
  if (normalise) NormaliseTree(reinterpret_cast<xmlNodePtr>(doc));
  std::string decl;
  if (normalise && DeclarationOf(text, decl)) {
    // The declaration is a processing instruction of the tree, as the DOM shows it.
    xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", X(decl));
    // Goes ahead of any comment or element at the top level. DeclaredEncoding and
    // DetachDeclaration look for it there, and Serializer writes it out again.
    if (doc->children) xmlAddPrevSibling(doc->children, pi);
    else xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi);
  }
  return doc;
}

// ---- writing ----

// Serialises a tree as UTF-8. Whitespace-only text (formatting) is written as it is; any
// other text keeps a carriage return as "&#13;" so that it reads back unchanged. A CDATA
// section holding "]]>" is split into two sections so that its whole text survives.
class Serializer {
 public:
  Serializer(bool asciiOnly, bool indent) : FAscii(asciiOnly), FIndent(indent) {}
  std::string out;
  std::string declaration;  // replaces the document's own "xml" declaration when set

  void Node(xmlNodePtr n, int depth) {
    switch (n->type) {
      case XML_ELEMENT_NODE: Element(n, depth); break;
      case XML_TEXT_NODE: Text(n->content, !IsBlank(n->content), false, n); break;
      case XML_CDATA_SECTION_NODE: CData(n); break;
      case XML_COMMENT_NODE:
        out += "<!--";
        Raw(n->content, n);
        out += "-->";
        break;
      case XML_PI_NODE:
        out += "<?";
        out += reinterpret_cast<const char*>(n->name);
        if (n->content && *n->content) {
          out += ' ';
          Raw(n->content, n);
        }
        out += "?>";
        break;
      case XML_ENTITY_REF_NODE:
        out += '&';
        out += reinterpret_cast<const char*>(n->name);
        out += ';';
        break;
      case XML_ATTRIBUTE_NODE: {
        // Gives the value without its name or quotes, which TXMLNode::Xml adds.
        // xmlNodeListGetString joins the text nodes of the value and may return null for an empty
        // one, which Text accepts.
        const TOwnedXmlString v{xmlNodeListGetString(n->doc, n->children, 1)};
        Text(v.p, true, true, n);
        break;
      }
      case XML_DOCUMENT_NODE:
      case XML_DOCUMENT_FRAG_NODE:
        // The replacement is written first, then the loop passes over the "xml" instruction held
        // in the tree, so that the output does not get two declarations.
        if (!declaration.empty() && n->type == XML_DOCUMENT_NODE) out += "<?xml " + declaration + "?>\r\n";
        for (xmlNodePtr c = n->children; c; c = c->next) {
          if (!declaration.empty() && c->type == XML_PI_NODE && xmlStrEqual(c->name, BAD_CAST "xml")) continue;
          Node(c, 0);
          if (n->type == XML_DOCUMENT_NODE) out += "\r\n";
        }
        break;
      default: break;  // DTD nodes never exist: documents with one are refused
    }
  }

 private:
  friend class taskelo::TXMLTextWriter;
  bool FAscii;
  bool FIndent;

  // Also takes attributes cast to nodes: xmlAttr has the same leading fields as xmlNode, ns
  // included.
  static std::string NameOf(xmlNodePtr n) {
    std::string s;
    if (n->ns && n->ns->prefix) {
      s = reinterpret_cast<const char*>(n->ns->prefix);
      s += ':';
    }
    s += reinterpret_cast<const char*>(n->name);
    return s;
  }

  // Climbs from the node to the nearest element to say where the character stands. With a null
  // node, as passed by TXMLTextWriter, the place is left out.
  [[noreturn]] static void Invalid(xmlNodePtr n, unsigned cp, const char* what) {
    String where;
    for (xmlNodePtr p = n; p; p = p->parent)
      if (p->type == XML_ELEMENT_NODE) {
        where = u" in element <" + FromUTF8(NameOf(p)) + u">";
        break;
      }
    throw EXMLError(FromASCII(what) + u" #x" + IntToHex(cp, 4) + where);
  }

  // Decodes one UTF-8 sequence (input is valid UTF-8: libxml2 and ToUTF8 guarantee it).
  static unsigned Decode(const xmlChar*& p) {
    // For E2 82 AC extra is 2 and c goes from 2 to 0x82 to 0x20AC, the euro sign. The pointer ends
    // up behind the sequence. A byte that is no continuation, the closing zero included, stops the
    // loop early.
    unsigned c = *p++;
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F;
    while (extra-- > 0 && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
    return c;
  }
  static bool Allowed(unsigned c) {
    return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  }

  // In the switch, continue means the character has been written, and break that it still has to
  // pass the checks below. A raw carriage return would come back from a parser as a line feed,
  // which is what escapeCR prevents.
  void Text(const xmlChar* s, bool escapeCR, bool attr, xmlNodePtr n) {
    if (!s) return;
    for (const xmlChar* p = s; *p;) {
      const xmlChar* start = p;
      unsigned c = Decode(p);
      switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"':
          out += attr ? "&quot;" : "\"";
          continue;
        case '\r':
          if (escapeCR || attr) {
            out += "&#13;";
            continue;
          }
          break;
        // A parser turns raw tabs and line breaks in an attribute value into spaces, so they go
        // out as references.
        case '\n':
          if (attr) {
            out += "&#10;";
            continue;
          }
          break;
        case '\t':
          if (attr) {
            out += "&#9;";
            continue;
          }
          break;
        default: break;
      }
      if (!Allowed(c)) Invalid(n, c, "Invalid XML character");
      if (FAscii && c >= 0x80) out += "&#" + std::to_string(c) + ";";
      else out.append(reinterpret_cast<const char*>(start), p - start);
    }
  }

  // Text where no reference may stand (comments, processing instructions, CDATA).
  void Raw(const xmlChar* s, xmlNodePtr n) {
    if (!s) return;
    for (const xmlChar* p = s; *p;) {
      const xmlChar* start = p;
      unsigned c = Decode(p);
      if (!Allowed(c)) Invalid(n, c, "Invalid XML character");
      // A reference would be read as plain text here, so the save fails rather than change the
      // content.
      if (FAscii && c >= 0x80) Invalid(n, c, "Character cannot be written in this encoding:");
      out.append(reinterpret_cast<const char*>(start), p - start);
    }
  }

  void CData(xmlNodePtr n) { CData(n->content, n); }

  // For "a]]>b" the first section gets "a]]" and the second ">b", so neither contains the end
  // mark. NormaliseTree joins the two again when the document is loaded.
  void CData(const xmlChar* content, xmlNodePtr n) {
    out += "<![CDATA[";
    std::string_view v = content ? reinterpret_cast<const char*>(content) : "";
    std::size_t pos;
    while ((pos = v.find("]]>")) != std::string_view::npos) {
      std::string part(v.substr(0, pos + 2));
      Raw(X(part), n);
      out += "]]><![CDATA[";
      v.remove_prefix(pos + 2);
    }
    std::string rest(v);
    Raw(X(rest), n);
    out += "]]>";
  }

  void Indent(int depth) {
    out += "\r\n";
    out.append(static_cast<std::size_t>(depth), '\t');
  }

  void Element(xmlNodePtr n, int depth) {
    const std::string name = NameOf(n);
    out += '<';
    out += name;
    for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
      out += ns->prefix ? " xmlns:" : " xmlns";
      if (ns->prefix) out += reinterpret_cast<const char*>(ns->prefix);
      out += "=\"";
      Text(ns->href, true, true, n);
      out += '"';
    }
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      out += ' ';
      out += NameOf(reinterpret_cast<xmlNodePtr>(a));
      out += "=\"";
      const TOwnedXmlString v{xmlNodeListGetString(n->doc, a->children, 1)};
      Text(v.p, true, true, n);
      out += '"';
    }
    if (!n->children) {
      out += "/>";
      return;
    }
    out += '>';
    // One text or CDATA child switches indentation off for this element, since added line breaks
    // would become part of its content. Elements further down decide for themselves.
    bool elementsOnly = FIndent;
    for (xmlNodePtr c = n->children; c && elementsOnly; c = c->next)
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) elementsOnly = false;
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (elementsOnly) Indent(depth + 1);
      Node(c, depth + 1);
    }
    if (elementsOnly) Indent(depth);
    out += "</";
    out += name;
    out += '>';
  }
};

struct EncodingChoice {
  // Ascii covers the single-byte names that ChooseEncoding accepts: ASCII bytes mean the same in
  // all of them, so no code tables are needed.
  enum Kind { Utf8, Utf16LE, Utf16BE, Ascii } kind = Utf8;
  // Set for names that leave the byte order open, where the mark is how a reader tells it.
  bool bomAlways = false;
};

EncodingChoice ChooseEncoding(StringView name) {
  String n = UpperCase(Trim(name));
  EncodingChoice e;
  if (n.empty() || n == u"UTF-8" || n == u"UTF8") return e;
  if (n == u"UTF-16" || n == u"UTF16" || n == u"UNICODE" || n == u"UCS-2" || n == u"ISO-10646-UCS-2") {
    e.kind = EncodingChoice::Utf16LE;
    e.bomAlways = true;
  } else if (n == u"UTF-16LE") {
    e.kind = EncodingChoice::Utf16LE;
  } else if (n == u"UTF-16BE") {
    e.kind = EncodingChoice::Utf16BE;
  } else if (n == u"US-ASCII" || n == u"ASCII" || StartsStr(u"ISO-8859-", n) ||
             StartsStr(u"WINDOWS-125", n) || n == u"LATIN1" || n == u"ISO_8859-1") {
    e.kind = EncodingChoice::Ascii;  // every character above 127 goes out as a reference
  } else {
    throw EXMLError(u"Unsupported encoding: " + String(name));
  }
  return e;
}

// The encoding an "xml" declaration's data names ("version=\"1.0\" encoding=\"...\""), empty
// when it names none.
String EncodingInDeclaration(std::string_view d) {
  // From version="1.0" encoding='utf-16' it takes what stands between the first quote after
  // "encoding" and the next quote of the same kind: utf-16.
  std::size_t p = d.find("encoding");
  if (p == std::string_view::npos) return String();
  p = d.find_first_of("\"'", p);
  if (p == std::string_view::npos) return String();
  std::size_t e = d.find(d[p], p + 1);
  if (e == std::string_view::npos) return String();
  return FromUTF8(std::string(d.substr(p + 1, e - p - 1)));
}

// The encoding named by the document's "xml" declaration, empty when there is none.
String DeclaredEncoding(xmlDocPtr doc) {
  for (xmlNodePtr c = doc ? doc->children : nullptr; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) break;
    if (c->type != XML_PI_NODE || !xmlStrEqual(c->name, BAD_CAST "xml") || !c->content) continue;
    return EncodingInDeclaration(reinterpret_cast<const char*>(c->content));
  }
  return String();
}

std::string Encode(const std::string& utf8, const EncodingChoice& e, bool bom) {
  if (e.kind == EncodingChoice::Utf8 || e.kind == EncodingChoice::Ascii) {
    if (bom && e.kind == EncodingChoice::Utf8) return "\xEF\xBB\xBF" + utf8;
    return utf8;
  }
  String text = FromUTF8(utf8);
  std::string out;
  out.reserve(text.size() * 2 + 2);
  const bool le = e.kind == EncodingChoice::Utf16LE;
  if (bom || e.bomAlways) out += le ? "\xFF\xFE" : "\xFE\xFF";
  // Works on UTF-16 units, so a surrogate pair goes out as two units in their order. The euro
  // sign, 20AC, becomes AC 20 in little-endian and 20 AC in big-endian.
  for (char16_t c : text) {
    char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += le ? lo : hi;
    out += le ? hi : lo;
  }
  return out;
}


}  // namespace

// ---- nodes ----

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

void CheckNode(const void* n, const char* op) {
  if (!n) throw EXMLError(FromASCII(op) + u": the node is nil");
}

String NodeNameOf(xmlNodePtr n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      std::string s;
      if (n->ns && n->ns->prefix) s = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":";
      s += reinterpret_cast<const char*>(n->name);
      return FromUTF8(s);
    }
    case XML_TEXT_NODE: return u"#text";
    case XML_CDATA_SECTION_NODE: return u"#cdata-section";
    case XML_COMMENT_NODE: return u"#comment";
    case XML_DOCUMENT_NODE: return u"#document";
    case XML_DOCUMENT_FRAG_NODE: return u"#document-fragment";
    default: return S(n->name);
  }
}

bool IsChildKind(xmlNodePtr n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE: return true;
    default: return false;
  }
}

// Links `child` into `parent` before `ref` (null: at the end) without merging text nodes, so
// every handle stays valid. The caller has unlinked the child.
void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
  // xmlAddChild would merge a text node into its neighbour and free it, leaving its handle
  // dangling. Just the child itself gets the document pointer here, so a subtree must already
  // belong to parent->doc.
  child->parent = parent;
  child->doc = parent->doc;
  if (ref) {
    child->next = ref;
    child->prev = ref->prev;
    if (ref->prev) ref->prev->next = child;
    else parent->children = child;
    ref->prev = child;
  } else {
    child->prev = parent->last;
    child->next = nullptr;
    if (parent->last) parent->last->next = child;
    else parent->children = child;
    parent->last = child;
  }
}

// The checks all come before the first change, so a throw leaves the tree as it was; ReplaceChild
// relies on this.
void Insert(TXMLDocState& st, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
  if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE &&
      parent->type != XML_DOCUMENT_FRAG_NODE)
    throw EXMLError(u"This operation can not be performed with a node of type " + NodeNameOf(parent) + u".");
  if (!IsChildKind(child)) throw EXMLError(u"Insert of a node of this type is not allowed.");
  // Also refuses nodes from before a reload: their handles share this state, but the nodes belong
  // to a retired tree.
  if (child->doc != parent->doc) throw EXMLError(u"The node belongs to another document; import it first.");
  if (ref && ref->parent != parent) throw EXMLError(u"The reference node is not a child of this node.");
  for (xmlNodePtr p = parent; p; p = p->parent)
    if (p == child) throw EXMLError(u"This operation would create a cycle in the tree.");
  if (parent->type == XML_DOCUMENT_NODE) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE ||
        child->type == XML_ENTITY_REF_NODE)
      throw EXMLError(u"Text is not allowed at the top level of a document.");
    if (child->type == XML_ELEMENT_NODE) {
      xmlNodePtr root = xmlDocGetRootElement(parent->doc);
      if (root && root != child) throw EXMLError(u"Only one top level element is allowed in an XML document.");
    }
  }
  // Inserting a node before itself changes nothing. Going on would unlink the very node that marks
  // the place.
  if (child == ref) return;
  if (child->parent) xmlUnlinkNode(child);
  // From here on the tree owns the node; left among the orphans, it would be freed twice.
  st.orphans.erase(child);
  LinkBefore(parent, child, ref);
  // The element may use a namespace declared on a former ancestor. This ties it to a declaration
  // in reach of its new place, adding one where none is found.
  if (child->type == XML_ELEMENT_NODE && parent->doc) xmlReconciliateNs(parent->doc, child);
}

void Unlink(TXMLDocState& st, xmlNodePtr child) {
  // The node is not freed, as handles may point to it or below it. The state's destructor does
  // that, unless Insert takes the node back first.
  xmlUnlinkNode(child);
  st.orphans.insert(child);
}

void CheckName(const std::string& name) {
  // The 0 means that spaces around the name are not tolerated. Colons pass, so a qualified name
  // such as "p:item" is valid.
  if (name.empty() || xmlValidateName(X(name), 0) != 0)
    throw EXMLError(u"'" + FromUTF8(name) + u"' is not a valid XML name.");
}

}  // namespace

// Declares guard and n in the method that uses it, so the lock lasts to the end of that method.
// The null check comes first, before FDoc is followed to its mutex.
#define LOCK_NODE(op)      \
  CheckNode(FNode, op);    \
  Guard guard(FDoc->mu);   \
  xmlNodePtr n = static_cast<xmlNodePtr>(FNode)

int TXMLNode::LineNumber() const {
  if (!FNode) return 0;
  const long line = xmlGetLineNo(static_cast<xmlNodePtr>(FNode));
  return line > 0 ? static_cast<int>(line) : 0;
}

TXMLNodeType TXMLNode::NodeType() const {
  if (!FNode) return ntNone;
  int t = static_cast<xmlNodePtr>(FNode)->type;
  if (t == XML_HTML_DOCUMENT_NODE) return ntDocument;
  // The number is cast as it is, so the values 1 to 12 of TXMLNodeType have to keep libxml2's
  // numbering.
  return t >= 1 && t <= 12 ? static_cast<TXMLNodeType>(t) : ntNone;
}

String TXMLNode::NodeName() const {
  LOCK_NODE("NodeName");
  return NodeNameOf(n);
}

const void* TXMLNode::NameKey() const noexcept {
  const auto n = static_cast<xmlNodePtr>(FNode);
  // The key is the address of the name. Elements that take their name from the same dictionary
  // share it, so equal keys mean equal names without comparing text. Prefixed elements and other
  // nodes have no key.
  if (!n || n->type != XML_ELEMENT_NODE || (n->ns && n->ns->prefix)) return nullptr;
  // A name the parser did not take from the document's dictionary is a copy of its own: the
  // key then stands for that element alone, still never for another name.
  return n->name;
}

String TXMLNode::LocalName() const {
  LOCK_NODE("LocalName");
  if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) return S(n->name);
  return NodeNameOf(n);
}

String TXMLNode::Prefix() const {
  LOCK_NODE("Prefix");
  return (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns ? S(n->ns->prefix) : String();
}

String TXMLNode::NamespaceURI() const {
  LOCK_NODE("NamespaceURI");
  return (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns ? S(n->ns->href) : String();
}

String TXMLNode::NodeValue() const {
  LOCK_NODE("NodeValue");
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return S(n->content);
    case XML_ATTRIBUTE_NODE: return STake(xmlNodeListGetString(n->doc, n->children, 1));
    default: return String();
  }
}

void TXMLNode::SetNodeValue(StringView value) {
  LOCK_NODE("SetNodeValue");
  const std::string v = ToUTF8(value);
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: xmlNodeSetContent(n, X(v)); break;
    case XML_ATTRIBUTE_NODE: {
      // xmlNodeSetContent resolves references in an attribute's new value, so "a&b" goes in as
      // "a&amp;b" and is stored as "a&b".
      xmlChar* enc = xmlEncodeSpecialChars(n->doc, X(v));  // attribute children are parsed
      xmlNodeSetContent(n, enc);
      xmlFree(enc);
      break;
    }
    default: throw EXMLError(u"This node has no value to set: " + NodeNameOf(n));
  }
}

String TXMLNode::Text() const {
  LOCK_NODE("Text");
  return STake(xmlNodeGetContent(n));
}

void TXMLNode::SetText(StringView value) {
  LOCK_NODE("SetText");
  if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_FRAG_NODE) {
    SetNodeValue(value);
    return;
  }
  while (n->children) Unlink(*FDoc, n->children);
  if (!value.empty()) {
    // The old children have moved to the orphans, so their handles still work. An empty value adds
    // no text node, and an element is then written with the short "/>" form.
    xmlNodePtr t = xmlNewDocText(n->doc, X(ToUTF8(value)));
    LinkBefore(n, t, nullptr);
  }
}

String TXMLNode::Xml() const {
  LOCK_NODE("Xml");
  Serializer s(false, false);
  if (n->type == XML_ATTRIBUTE_NODE) {
    s.out = ToUTF8(NodeNameOf(n)) + "=\"";
    s.Node(n, 0);
    s.out += '"';
  } else {
    s.Node(n, 0);
  }
  return FromUTF8(s.out);
}

TXMLNode TXMLNode::ParentNode() const {
  LOCK_NODE("ParentNode");
  return n->type == XML_ATTRIBUTE_NODE ? TXMLNode() : TXMLNode(FDoc, n->parent);
}
TXMLNode TXMLNode::FirstChild() const {
  LOCK_NODE("FirstChild");
  // The children of a libxml2 attribute are the text nodes of its value. They stay hidden;
  // NodeValue gives the value.
  return n->type == XML_ATTRIBUTE_NODE ? TXMLNode() : TXMLNode(FDoc, n->children);
}
TXMLNode TXMLNode::LastChild() const {
  LOCK_NODE("LastChild");
  return n->type == XML_ATTRIBUTE_NODE ? TXMLNode() : TXMLNode(FDoc, n->last);
}
TXMLNode TXMLNode::NextSibling() const {
  LOCK_NODE("NextSibling");
  // For an attribute, next would lead to the following attribute of the element.
  return n->type == XML_ATTRIBUTE_NODE ? TXMLNode() : TXMLNode(FDoc, n->next);
}
TXMLNode TXMLNode::PreviousSibling() const {
  LOCK_NODE("PreviousSibling");
  return n->type == XML_ATTRIBUTE_NODE ? TXMLNode() : TXMLNode(FDoc, n->prev);
}
bool TXMLNode::HasChildNodes() const {
  LOCK_NODE("HasChildNodes");
  return n->type != XML_ATTRIBUTE_NODE && n->children != nullptr;
}
int TXMLNode::ChildCount() const {
  LOCK_NODE("ChildCount");
  if (n->type == XML_ATTRIBUTE_NODE) return 0;
  int count = 0;
  // Walks the whole list, so a loop over ChildCount and Child takes quadratic time, while
  // ChildNodes walks the list once.
  for (xmlNodePtr c = n->children; c; c = c->next) ++count;
  return count;
}
TXMLNode TXMLNode::Child(int index) const {
  LOCK_NODE("Child");
  if (index < 0 || n->type == XML_ATTRIBUTE_NODE) return TXMLNode();
  xmlNodePtr c = n->children;
  for (; c && index > 0; c = c->next) --index;
  return TXMLNode(FDoc, c);
}
std::vector<TXMLNode> TXMLNode::ChildNodes() const {
  LOCK_NODE("ChildNodes");
  std::vector<TXMLNode> out;
  if (n->type == XML_ATTRIBUTE_NODE) return out;
  // The list is a snapshot, so a caller can insert and remove children while going through it.
  for (xmlNodePtr c = n->children; c; c = c->next) out.emplace_back(FDoc, c);
  return out;
}
std::vector<TXMLNode> TXMLNode::ChildElements(StringView name) const {
  LOCK_NODE("ChildElements");
  std::vector<TXMLNode> out;
  if (n->type == XML_ATTRIBUTE_NODE) return out;
  // Names are compared as written, prefix included, and not by namespace. An empty name takes the
  // elements of any name.
  for (xmlNodePtr c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && (name.empty() || NodeNameOf(c) == name)) out.emplace_back(FDoc, c);
  return out;
}
TXMLNode TXMLNode::FirstChildElement(StringView name) const {
  LOCK_NODE("FirstChildElement");
  if (n->type == XML_ATTRIBUTE_NODE) return TXMLNode();
  for (xmlNodePtr c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && (name.empty() || NodeNameOf(c) == name)) return TXMLNode(FDoc, c);
  return TXMLNode();
}
std::shared_ptr<TXMLDocument> TXMLNode::OwnerDocument() const {
  if (!FDoc) return nullptr;
  // Makes another document object over the same state, so changes made through one show in the
  // other.
  return TXMLDocument::FromState(FDoc);
}

TXMLNode TXMLNode::AppendChild(const TXMLNode& child) { return InsertBefore(child, TXMLNode()); }

TXMLNode TXMLNode::InsertBefore(const TXMLNode& child, const TXMLNode& reference) {
  LOCK_NODE("InsertBefore");
  CheckNode(child.FNode, "InsertBefore");
  if (child.FDoc != FDoc) throw EXMLError(u"The node belongs to another document; import it first.");
  Insert(*FDoc, n, N(child), N(reference));
  return child;
}

TXMLNode TXMLNode::RemoveChild(const TXMLNode& child) {
  LOCK_NODE("RemoveChild");
  CheckNode(child.FNode, "RemoveChild");
  // An attribute has the element as its parent too, so it is ruled out by type; RemoveAttribute is
  // the way to remove one.
  if (child.FDoc != FDoc || N(child)->parent != n || N(child)->type == XML_ATTRIBUTE_NODE)
    throw EXMLError(u"The node to remove is not a child of this node.");
  Unlink(*FDoc, N(child));
  return child;
}

TXMLNode TXMLNode::ReplaceChild(const TXMLNode& newChild, const TXMLNode& oldChild) {
  LOCK_NODE("ReplaceChild");
  CheckNode(newChild.FNode, "ReplaceChild");
  CheckNode(oldChild.FNode, "ReplaceChild");
  if (oldChild.FDoc != FDoc || N(oldChild)->parent != n)
    throw EXMLError(u"The node to replace is not a child of this node.");
  if (newChild == oldChild) return oldChild;
  if (newChild.FDoc != FDoc) throw EXMLError(u"The node belongs to another document; import it first.");
  xmlNodePtr next = N(oldChild)->next;
  // The old child leaves first, or Insert would refuse a new root element while the old one is
  // still there.
  Unlink(*FDoc, N(oldChild));
  try {
    // With children A, B, C and A replaced by B, next is B itself, so C becomes the reference and
    // the result is B, C.
    Insert(*FDoc, n, N(newChild), next == N(newChild) ? next->next : next);
  } catch (...) {
    // Insert refuses before it changes anything, so next still marks the old place.
    Insert(*FDoc, n, N(oldChild), next);
    throw;
  }
  return oldChild;
}

TXMLNode TXMLNode::CloneNode(bool deep) const {
  LOCK_NODE("CloneNode");
  // For xmlDocCopyNode, 1 copies the whole subtree and 2 the node with its attributes and
  // namespaces but without children.
  xmlNodePtr copy = n->type == XML_ATTRIBUTE_NODE
                        ? reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(n)))
                        : xmlDocCopyNode(n, n->doc, deep ? 1 : 2);
  if (!copy) throw EXMLError(u"Out of memory while copying a node");
  FDoc->orphans.insert(copy);
  return TXMLNode(FDoc, copy);
}

namespace {
xmlAttrPtr FindAttr(xmlNodePtr n, const std::string& qname) {
  if (n->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    // Compares the name as written: two prefixes bound to the same namespace make two different
    // names here.
    std::string name;
    if (a->ns && a->ns->prefix) name = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":";
    name += reinterpret_cast<const char*>(a->name);
    if (name == qname) return a;
  }
  return nullptr;
}
}  // namespace

namespace {
// The namespace declared on the element itself by an attribute named "xmlns" or "xmlns:p".
xmlNsPtr FindNsDecl(xmlNodePtr n, StringView name) {
  if (n->type != XML_ELEMENT_NODE || !StartsStr(u"xmlns", name)) return nullptr;
  // "xmlns" asks for the default namespace and "xmlns:p" for the prefix p, cut out from position
  // 6. A name such as "xmlnsx" is an ordinary attribute.
  if (name.size() > 5 && name[5] != u':') return nullptr;
  const std::string prefix = name.size() > 6 ? ToUTF8(name.substr(6)) : std::string();
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
    if (prefix.empty() ? ns->prefix == nullptr : (ns->prefix && prefix == reinterpret_cast<const char*>(ns->prefix)))
      return ns;
  }
  return nullptr;
}
}  // namespace

bool TXMLNode::HasAttribute(StringView name) const {
  LOCK_NODE("HasAttribute");
  // Namespace declarations count as attributes here and in TryGetAttribute, though Attributes does
  // not list them.
  return FindAttr(n, ToUTF8(name)) != nullptr || FindNsDecl(n, name) != nullptr;
}

std::vector<std::pair<String, String>> TXMLNode::NamespaceDeclarations() const {
  LOCK_NODE("NamespaceDeclarations");
  std::vector<std::pair<String, String>> out;
  if (n->type != XML_ELEMENT_NODE) return out;
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
    out.emplace_back(ns->prefix ? u"xmlns:" + S(ns->prefix) : String(u"xmlns"), S(ns->href));
  return out;
}
String TXMLNode::GetAttribute(StringView name) const {
  String v;
  TryGetAttribute(name, v);
  return v;
}
bool TXMLNode::TryGetAttribute(StringView name, String& value) const {
  LOCK_NODE("GetAttribute");
  xmlAttrPtr a = FindAttr(n, ToUTF8(name));
  if (!a) {
    xmlNsPtr ns = FindNsDecl(n, name);
    if (!ns) return false;
    value = S(ns->href);
    return true;
  }
  value = STake(xmlNodeListGetString(n->doc, a->children, 1));
  return true;
}
void TXMLNode::SetAttribute(StringView name, StringView value) {
  LOCK_NODE("SetAttribute");
  if (n->type != XML_ELEMENT_NODE) throw EXMLError(u"Attributes can only be set on elements.");
  const std::string qn = ToUTF8(name);
  CheckName(qn);
  const std::string v = ToUTF8(value);
  // Changed in place, so handles to the attribute stay valid. The value is escaped first for the
  // same reason as in SetNodeValue.
  if (xmlAttrPtr a = FindAttr(n, qn)) {
    xmlChar* enc = xmlEncodeSpecialChars(n->doc, X(v));
    xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), enc);
    xmlFree(enc);
    return;
  }
  xmlNsPtr ns = nullptr;
  std::string local = qn;
  if (std::size_t colon = qn.find(':'); colon != std::string::npos && qn.compare(0, colon, "xmlns") != 0) {
    // A prefix declared in scope binds the attribute to its namespace. Otherwise the whole name,
    // colon included, is stored as a plain name, and FindAttr still finds it because the text it
    // compares is the same.
    ns = xmlSearchNs(n->doc, n, X(qn.substr(0, colon)));
    if (ns) local = qn.substr(colon + 1);
  }
  if (ns) xmlNewNsProp(n, ns, X(local), X(v));
  else xmlNewProp(n, X(qn), X(v));
}
void TXMLNode::RemoveAttribute(StringView name) {
  LOCK_NODE("RemoveAttribute");
  // A missing attribute is no error. A removed one goes to the orphans, so its handle keeps
  // working. Namespace declarations are not touched.
  if (xmlAttrPtr a = FindAttr(n, ToUTF8(name))) Unlink(*FDoc, reinterpret_cast<xmlNodePtr>(a));
}
std::vector<TXMLNode> TXMLNode::Attributes() const {
  LOCK_NODE("Attributes");
  std::vector<TXMLNode> out;
  if (n->type != XML_ELEMENT_NODE) return out;
  for (xmlAttrPtr a = n->properties; a; a = a->next) out.emplace_back(FDoc, a);
  return out;
}

namespace {
void XPathError(void* user, xmlErrorPtr err) {
  auto* msg = static_cast<std::string*>(user);
  if (msg->empty() && err && err->message) msg->assign(err->message);
}
}  // namespace

std::vector<TXMLNode> TXMLNode::SelectNodes(StringView xpath) const {
  LOCK_NODE("SelectNodes");
  EnsureLibrary();
  xmlXPathContextPtr ctx = xmlXPathNewContext(n->doc);
  if (!ctx) throw EXMLError(u"Out of memory");
  std::string message;
  ctx->error = XPathError;
  ctx->userData = &message;
  ctx->node = n;
  // Prefixes from SetSelectionNamespaces are registered first. Those in scope at the node fill in
  // just the names still free, so the caller's choice wins.
  for (auto& [prefix, uri] : FDoc->selection_ns) xmlXPathRegisterNs(ctx, X(prefix), X(uri));
  if (n->type == XML_ELEMENT_NODE) {
    // The default namespace is passed over, having no prefix: in XPath 1.0 an unprefixed name
    // means no namespace, so elements in a default namespace need a prefix from
    // SetSelectionNamespaces.
    if (xmlNsPtr* list = xmlGetNsList(n->doc, n)) {
      for (xmlNsPtr* p = list; *p; ++p)
        if ((*p)->prefix && !xmlXPathNsLookup(ctx, (*p)->prefix)) xmlXPathRegisterNs(ctx, (*p)->prefix, (*p)->href);
      xmlFree(list);
    }
  }
  const std::string expr = ToUTF8(xpath);
  xmlXPathObjectPtr res = xmlXPathEvalExpression(X(expr), ctx);
  xmlXPathFreeContext(ctx);
  if (!res) {
    if (message.empty()) message = "invalid expression";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw EXMLError(u"Invalid XPath expression \"" + String(xpath) + u"\": " + FromUTF8(message));
  }
  std::vector<TXMLNode> out;
  if (res->type == XPATH_NODESET && res->nodesetval) {
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
      xmlNodePtr r = res->nodesetval->nodeTab[i];
      // Namespace nodes are not xmlNode structures, and XPath makes copies of them that are freed
      // with the result, so a handle to one would dangle.
      if (r && r->type != XML_NAMESPACE_DECL) out.emplace_back(FDoc, r);
    }
  } else if (res->type != XPATH_NODESET) {
    xmlXPathFreeObject(res);
    throw EXMLError(u"The XPath expression does not select nodes: " + String(xpath));
  }
  xmlXPathFreeObject(res);
  return out;
}

TXMLNode TXMLNode::SelectSingleNode(StringView xpath) const {
  auto all = SelectNodes(xpath);
  return all.empty() ? TXMLNode() : all.front();
}

// ---- documents ----

std::shared_ptr<TXMLDocument> TXMLDocument::Create() {
  EnsureLibrary();
  auto st = std::make_shared<TXMLDocState>();
  st->doc = xmlNewDoc(BAD_CAST "1.0");
  if (!st->doc) throw EXMLError(u"Out of memory");
  return FromState(st);
}

std::shared_ptr<TXMLDocument> TXMLDocument::FromState(const std::shared_ptr<TXMLDocState>& state) {
  std::shared_ptr<TXMLDocument> d(new TXMLDocument());
  d->FState = state;
  return d;
}

TXMLDocument::~TXMLDocument() = default;

TXMLNode TXMLDocument::AsNode() const {
  Guard g(FState->mu);
  return TXMLNode(FState, FState->doc);
}

TXMLNode TXMLDocument::DocumentElement() const {
  Guard g(FState->mu);
  xmlNodePtr root = xmlDocGetRootElement(FState->doc);
  return root ? TXMLNode(FState, root) : TXMLNode();
}

namespace {
TXMLNode Adopt(const std::shared_ptr<TXMLDocState>& st, xmlNodePtr n) {
  if (!n) throw EXMLError(u"Out of memory");
  // A node just made has no parent, so the state owns it until Insert moves it into the tree.
  st->orphans.insert(n);
  return TXMLNode(st, n);
}
}  // namespace

TXMLNode TXMLDocument::CreateElement(StringView qualifiedName) {
  Guard g(FState->mu);
  const std::string name = ToUTF8(qualifiedName);
  CheckName(name);
  return Adopt(FState, xmlNewDocNode(FState->doc, nullptr, X(name), nullptr));
}

TXMLNode TXMLDocument::CreateElementNS(StringView namespaceURI, StringView qualifiedName) {
  Guard g(FState->mu);
  const std::string name = ToUTF8(qualifiedName);
  CheckName(name);
  if (namespaceURI.empty()) return CreateElement(qualifiedName);
  std::string prefix, local = name;
  // "p:item" splits into the prefix p and the local name item. Without a colon the namespace is
  // declared as the element's default one.
  if (std::size_t c = name.find(':'); c != std::string::npos) {
    prefix = name.substr(0, c);
    local = name.substr(c + 1);
  }
  xmlNodePtr n = xmlNewDocNode(FState->doc, nullptr, X(local), nullptr);
  // Handed to the state before the namespace is made, so the node has an owner if a conversion
  // below throws.
  TXMLNode node = Adopt(FState, n);
  xmlNsPtr ns = xmlNewNs(n, X(ToUTF8(namespaceURI)), prefix.empty() ? nullptr : X(prefix));
  xmlSetNs(n, ns);
  return node;
}

TXMLNode TXMLDocument::CreateTextNode(StringView text) {
  Guard g(FState->mu);
  return Adopt(FState, xmlNewDocText(FState->doc, X(ToUTF8(text))));
}

TXMLNode TXMLDocument::CreateCDATASection(StringView text) {
  Guard g(FState->mu);
  const std::string v = ToUTF8(text);
  return Adopt(FState, xmlNewCDataBlock(FState->doc, X(v), static_cast<int>(v.size())));
}

TXMLNode TXMLDocument::CreateComment(StringView text) {
  Guard g(FState->mu);
  return Adopt(FState, xmlNewDocComment(FState->doc, X(ToUTF8(text))));
}

TXMLNode TXMLDocument::CreateProcessingInstruction(StringView target, StringView data) {
  Guard g(FState->mu);
  const std::string t = ToUTF8(target);
  CheckName(t);
  return Adopt(FState, xmlNewDocPI(FState->doc, X(t), X(ToUTF8(data))));
}

TXMLNode TXMLDocument::ImportNode(const TXMLNode& node, bool deep) {
  CheckNode(node.Raw(), "ImportNode");
  auto other = node.OwnerDocument();
  // Lock both documents in a fixed order so two imports in opposite directions cannot deadlock.
  std::recursive_mutex* a = &FState->mu;
  std::recursive_mutex* b = &other->FState->mu;
  if (std::less<>()(b, a)) std::swap(a, b);
  // For a node of this same document both are one mutex, which may be locked twice because it is
  // recursive.
  std::scoped_lock lock(*a, *b);
  xmlNodePtr src = N(node);
  if (src->type == XML_DOCUMENT_NODE) throw EXMLError(u"A document cannot be imported.");
  xmlNodePtr copy = src->type == XML_ATTRIBUTE_NODE
                        ? reinterpret_cast<xmlNodePtr>(xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(src)))
                        : xmlDocCopyNode(src, FState->doc, deep ? 1 : 2);
  // xmlDocCopyNode is given the target document but xmlCopyProp is not, so a copied attribute is
  // moved over to it here.
  if (copy && copy->type == XML_ATTRIBUTE_NODE) xmlSetTreeDoc(copy, FState->doc);
  return Adopt(FState, copy);
}

namespace {
bool LoadInto(TXMLDocState& st, std::string_view bytes, const std::string& url) {
  ParseCapture cap;
  xmlDocPtr doc = SafeParse(bytes, url.empty() ? nullptr : url.c_str(), cap, nullptr, true);
  // Handles into the old tree stay valid until the document dies.
  if (st.doc) st.retired.push_back(st.doc);
  st.error = cap.error;
  // A failed load leaves an empty document in place of the old one.
  st.doc = doc ? doc : xmlNewDoc(BAD_CAST "1.0");
  return doc != nullptr;
}
}  // namespace

bool TXMLDocument::LoadXML(StringView text) {
  Guard g(FState->mu);
  // The text is UTF-16 whatever its declaration says: parse its UTF-8 form as such.
  std::string utf8 = ToUTF8(text.substr(!text.empty() && text[0] == 0xFEFF ? 1 : 0));
  ParseCapture cap;
  // The last argument says that the bytes are UTF-8 already, which turns off both the UTF-16 test
  // and the declared encoding.
  xmlDocPtr doc = SafeParse(utf8, nullptr, cap, nullptr, true, true);
  if (FState->doc) FState->retired.push_back(FState->doc);
  FState->error = cap.error;
  FState->doc = doc ? doc : xmlNewDoc(BAD_CAST "1.0");
  return doc != nullptr;
}

bool TXMLDocument::LoadFromBytes(std::string_view bytes, StringView url) {
  Guard g(FState->mu);
  return LoadInto(*FState, bytes, ToUTF8(url));
}

bool TXMLDocument::Load(StringView fileName) {
  Guard g(FState->mu);
  const std::string path = ToUTF8(fileName);
  std::ifstream in(path, std::ios::binary);
  std::string data;
  if (in) {
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0 && static_cast<std::uint64_t>(size) <= kMaxInput) {
      data.resize(static_cast<std::size_t>(size));
      in.read(data.data(), size);
      // A file that could not be read to its full size counts as unreadable; no part of it is
      // parsed.
      if (!in) data.clear(), in.setstate(std::ios::failbit);
    } else if (size > 0) {
      data.assign(kMaxInput + 1, ' ');  // refused by the size check with its own message
    }
  }
  if (!in) {
    if (FState->doc) FState->retired.push_back(FState->doc);
    FState->doc = xmlNewDoc(BAD_CAST "1.0");
    FState->error = TXMLParseError();
    FState->error.Failed = true;
    FState->error.Reason = u"The system cannot open the file \"" + String(fileName) + u"\": " + SysErrorMessage(errno);
    FState->error.Url = String(fileName);
    return false;
  }
  return LoadInto(*FState, data, path);
}

bool TXMLDocument::LoadFromStream(TStream& stream) {
  // A memory stream is parsed where it lies, read to its end like any other.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    // A position outside the stream is brought back into its range: 10 in a stream of 6 bytes
    // becomes 6 and leaves an empty view.
    const std::int64_t position = std::clamp<std::int64_t>(memory->Position(), 0, memory->Size());
    const std::string_view bytes(reinterpret_cast<const char*>(memory->Memory()) + position,
                                 static_cast<std::size_t>(memory->Size() - position));
    memory->Seek(0, soEnd);
    return LoadFromBytes(bytes);
  }
  std::string data;
  // Sized once when the stream knows its length (a larger one is refused by LoadFromBytes).
  std::int64_t remaining = 0;
  try {
    remaining = stream.Size() - stream.Position();
  } catch (const std::exception&) {
    remaining = 0;  // a stream that cannot seek is read as it comes
  }
  if (remaining > 0)
    data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kMaxInput) + 1)));
  char buf[65536];
  for (std::int64_t n; (n = stream.Read(buf, sizeof buf)) > 0;) {
    data.append(buf, static_cast<std::size_t>(n));
    // Stops soon after the limit is passed, so a stream without end is not read for ever. The
    // excess is at most one buffer, 65536 bytes.
    if (data.size() > kMaxInput) break;  // LoadFromBytes reports the size limit
  }
  return LoadFromBytes(data);
}

String TXMLParseError::Describe() const {
  if (Line <= 0) return Reason;
  return Reason + u" (line " + IntToStr(Line) + u", column " + IntToStr(LinePos) + u")";
}

const TXMLParseError& TXMLDocument::ParseError() const {
  Guard g(FState->mu);
  return FState->error;
}

String TXMLDocument::Xml() const {
  Guard g(FState->mu);
  Serializer s(false, false);
  // The declaration is written as it stands, though the result is UTF-16 text. LoadXML ignores the
  // encoding named there, so the text can be loaded again.
  s.Node(reinterpret_cast<xmlNodePtr>(FState->doc), 0);
  return FromUTF8(s.out);
}

std::string TXMLDocument::SaveToBytes(const TXMLSaveOptions& options) const {
  Guard g(FState->mu);
  // The encoding in the options comes first, then the one the document declares, then UTF-8. An
  // unsupported name throws before anything is serialised.
  EncodingChoice enc = ChooseEncoding(options.Encoding.empty() ? DeclaredEncoding(FState->doc) : options.Encoding);
  Serializer s(enc.kind == EncodingChoice::Ascii, options.Indent);
  s.declaration = ToUTF8(options.Declaration);
  s.Node(reinterpret_cast<xmlNodePtr>(FState->doc), 0);
  return Encode(s.out, enc, options.WriteBOM);
}

void TXMLDocument::SaveToStream(TStream& stream, const TXMLSaveOptions& options) const {
  // Serialised in full first, so a character that cannot be written raises before the stream gets
  // a byte.
  const std::string bytes = SaveToBytes(options);
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TXMLDocument::Save(StringView fileName, const TXMLSaveOptions& options) const {
  const std::string bytes = SaveToBytes(options);
  WriteFileAtomic(String(fileName), bytes.data(), bytes.size());
}

void TXMLDocument::SetSelectionNamespaces(StringView declarations) {
  Guard g(FState->mu);
  std::vector<std::pair<std::string, std::string>> list;
  const std::string d = ToUTF8(declarations);
  std::size_t p = 0;
  // For xmlns:p="urn:x" the name is "xmlns:p" and the pair stored is p and urn:x. The search then
  // goes on behind the closing quote, so that "xmlns" inside a URI is not taken for another
  // declaration.
  while ((p = d.find("xmlns", p)) != std::string::npos) {
    std::size_t eq = d.find('=', p);
    if (eq == std::string::npos) break;
    std::string name = d.substr(p, eq - p);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::size_t q = d.find_first_of("\"'", eq);
    if (q == std::string::npos) break;
    std::size_t e = d.find(d[q], q + 1);
    if (e == std::string::npos) throw EXMLError(u"Unterminated namespace declaration: " + String(declarations));
    if (name.size() > 6 && name[5] == ':') list.emplace_back(name.substr(6), d.substr(q + 1, e - q - 1));
    p = e + 1;
  }
  // Replaces the former list and does not add to it. Being set last, it leaves that list in force
  // when a throw above ends the call.
  FState->selection_ns = std::move(list);
}

// ---- writing without a tree ----

struct TXMLTextWriter::TState {
  TStream& stream;
  EncodingChoice encoding;
  Serializer s;
  bool first = true;      // the byte-order mark goes before the first piece only
  bool tagOpen = false;   // "<name" written, its ">" or "/>" not yet
  std::vector<std::string> open;
  TState(TStream& target, EncodingChoice e) : stream(target), encoding(e), s(e.kind == EncodingChoice::Ascii, false) {}
};

TXMLTextWriter::TXMLTextWriter(TStream& stream, StringView declarationData) {
  const std::string data = ToUTF8(declarationData);
  // The encoding the declaration names, as a document holding it is saved.
  FState = std::make_unique<TState>(stream, ChooseEncoding(EncodingInDeclaration(data)));
  // Leaves room beyond kPiece, because the size is tested at the end of an element, when the text
  // may already have run over.
  FState->s.out.reserve(kPiece + kPiece / 4);
  FState->s.out += "<?xml";
  if (!data.empty()) {
    FState->s.out += ' ';
    FState->s.Raw(X(data), nullptr);
  }
  FState->s.out += "?>\r\n";
}

// Does not flush: text added since the last Flush is lost unless Finish has been called.
TXMLTextWriter::~TXMLTextWriter() = default;

void TXMLTextWriter::CloseTag() {
  // A start tag stays open until it is known whether content follows, so that EndElement can still
  // choose the short form. Whatever writes content has to call this first.
  if (!FState->tagOpen) return;
  FState->s.out += '>';
  FState->tagOpen = false;
}

void TXMLTextWriter::StartElement(StringView name) {
  CloseTag();
  std::string n = ToUTF8(name);
  CheckName(n);
  FState->s.out += '<';
  FState->s.out += n;
  FState->open.push_back(std::move(n));
  FState->tagOpen = true;
}

void TXMLTextWriter::EndElement() {
  if (FState->open.empty()) throw EXMLError(u"No element is open");
  // Nothing has come since StartElement, so "/>" ends the element. Text with an empty string is
  // enough to close the start tag, and the element then gets a full end tag.
  if (FState->tagOpen) {
    FState->s.out += "/>";
    FState->tagOpen = false;
  } else {
    FState->s.out += "</";
    FState->s.out += FState->open.back();
    FState->s.out += '>';
  }
  FState->open.pop_back();
  // Pieces are sent at the end of an element and not in between, so a long run of text stays in
  // memory until an element ends.
  if (FState->s.out.size() >= kPiece) Flush();
  if (FState->open.empty()) FState->s.out += "\r\n";  // after the document element, as a saved document
}

void TXMLTextWriter::Text(StringView text) {
  CloseTag();
  const std::string v = ToUTF8(text);
  FState->s.Text(X(v), !IsBlank(X(v)), false, nullptr);
}

void TXMLTextWriter::CData(StringView text) {
  CloseTag();
  const std::string v = ToUTF8(text);
  FState->s.CData(X(v), nullptr);
}

void TXMLTextWriter::LineBreak(int spaces) {
  CloseTag();
  FState->s.out += "\r\n";
  FState->s.out.append(static_cast<std::size_t>(std::max(spaces, 0)), ' ');
}

void TXMLTextWriter::Flush() {
  if (FState->s.out.empty() && !FState->first) return;
  EncodingChoice e = FState->encoding;
  // In UTF-16 the first piece starts with the mark; a mark in a later piece would be read as a
  // character.
  if (!FState->first) e.bomAlways = false;
  // Serializer appends whole characters, so a piece can be encoded without looking at the next
  // one.
  const std::string bytes = Encode(FState->s.out, e, false);
  FState->first = false;
  FState->s.out.clear();
  FState->stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TXMLTextWriter::Finish() {
  if (!FState->open.empty()) throw EXMLError(u"An element is still open");
  Flush();
}

// ---- XSLT ----

namespace {

xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int, void*, xsltLoadType) {
  if (!uri) return nullptr;
  std::string u = reinterpret_cast<const char*>(uri);
  if (u.rfind("file://", 0) == 0) u = u.substr(7);
  else if (u.find("://") != std::string::npos) return nullptr;  // no network, no other schemes
  std::ifstream in(u, std::ios::binary);
  if (!in) return nullptr;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ParseCapture cap;
  // Not normalised: the tree goes to libxslt, which has its own rules for white space, and no
  // handle will show it. Null tells libxslt that the load failed; the details in cap are dropped.
  return SafeParse(data, reinterpret_cast<const char*>(uri), cap, dict, false);
}

String TakeGenericErrors() {
  std::string s;
  s.swap(t_generic_errors);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return FromUTF8(s);
}

// The "xml" declaration is a node of our trees but not of XSLT's data model.
xmlNodePtr DetachDeclaration(xmlDocPtr doc, xmlNodePtr& next) {
  // The caller gets the unlinked node and, in next, the sibling it stood before. SetStylesheet
  // frees the node, while Run puts it back.
  for (xmlNodePtr c = doc->children; c; c = c->next)
    if (c->type == XML_PI_NODE && xmlStrEqual(c->name, BAD_CAST "xml")) {
      next = c->next;
      xmlUnlinkNode(c);
      return c;
    }
  return nullptr;
}

}  // namespace

TXSLTemplate::TXSLTemplate() { EnsureLibrary(); }

TXSLTemplate::~TXSLTemplate() {
  if (FStyle) xsltFreeStylesheet(static_cast<xsltStylesheetPtr>(FStyle));
}

void TXSLTemplate::SetStylesheet(const TXMLDocument& stylesheet) {
  EnsureLibrary();
  xmlDocPtr copy;
  {
    // libxslt takes over the tree it compiles and changes it, so it gets a copy. The lock is held
    // for the copying and released before the compile.
    Guard g(stylesheet.State()->mu);
    copy = xmlCopyDoc(stylesheet.State()->doc, 1);
  }
  if (!copy) throw EXMLError(u"Out of memory");
  xmlNodePtr next = nullptr;
  if (xmlNodePtr decl = DetachDeclaration(copy, next)) xmlFreeNode(decl);
  t_generic_errors.clear();
  xsltStylesheetPtr style = xsltParseStylesheetDoc(copy);
  // libxslt can return a stylesheet and still have counted errors, so both are tested. A
  // stylesheet owns the copy; without one the copy is still ours to free.
  if (!style || style->errors > 0) {
    if (style) xsltFreeStylesheet(style);  // frees the copy too
    else xmlFreeDoc(copy);
    String msg = TakeGenericErrors();
    throw EXMLError(msg.empty() ? String(u"The stylesheet is not valid") : msg);
  }
  // The former stylesheet goes after the new one has compiled, so a failed call leaves it in use.
  // Results of Run point to it and must be finished with by then.
  if (FStyle) xsltFreeStylesheet(static_cast<xsltStylesheetPtr>(FStyle));
  FStyle = style;
}

namespace {

// The stop question of the transformation running on this thread, if it has one.
thread_local const std::function<bool()>* t_stopRequested = nullptr;

// libxslt's debugger hook, called before each sequence of instructions of a transformation whose
// context has debugging on: it stops the engine, on the transforming thread itself, once asked.
void StopTransformWhenAsked(xmlNodePtr, xmlNodePtr, xsltTemplatePtr, xsltTransformContextPtr ctxt) {
  if (t_stopRequested && *t_stopRequested && (*t_stopRequested)()) ctxt->state = XSLT_STATE_STOPPED;
}

void InstallStopHook() {
  // The callbacks are global to libxslt, so they are set once, when a stoppable transformation
  // first runs. What each thread asks is kept in its own t_stopRequested.
  static std::once_flag once;
  std::call_once(once, [] {
    // Handler, add-call and drop-call: only the handler is needed (no call stack is kept).
    void* callbacks[3] = {reinterpret_cast<void*>(&StopTransformWhenAsked), nullptr, nullptr};
    xsltSetDebuggerCallbacks(3, callbacks);
  });
}

}  // namespace

TXSLTemplate::TResult TXSLTemplate::Run(const TXMLDocument& input,
                                        const std::vector<std::pair<String, String>>& parameters,
                                        const std::function<bool()>& stopRequested) const {
  if (!FStyle) throw EXMLError(u"No stylesheet has been set");
  auto style = static_cast<xsltStylesheetPtr>(FStyle);
  // Held for the whole transformation: libxslt reads the input throughout, and the tree lacks its
  // declaration until relink.
  Guard g(input.State()->mu);
  xmlDocPtr doc = input.State()->doc;
  xmlNodePtr next = nullptr;
  xmlNodePtr decl = DetachDeclaration(doc, next);
  // Puts the declaration back before the sibling it had, or first when it had none. Called on
  // success and before the throws below.
  auto relink = [&] {
    if (!decl) return;
    if (next) LinkBefore(reinterpret_cast<xmlNodePtr>(doc), decl, next);
    else LinkBefore(reinterpret_cast<xmlNodePtr>(doc), decl, doc->children);
  };
  t_generic_errors.clear();
  xsltTransformContextPtr ctxt = xsltNewTransformContext(style, doc);
  if (!ctxt) {
    relink();
    throw EXMLError(u"Cannot create the transformation context");
  }
  std::vector<std::string> strings;
  strings.reserve(parameters.size() * 2);
  for (auto& [name, value] : parameters) {
    strings.push_back(ToUTF8(name));
    strings.push_back(ToUTF8(value));
  }
  // A flat list of name, value, name, value and a closing null, so one parameter makes three
  // entries. The pointers lead into strings, which must not change from here on.
  std::vector<const char*> params;
  for (auto& s : strings) params.push_back(s.c_str());
  params.push_back(nullptr);
  // Passes the values as plain strings; they are not evaluated as XPath expressions.
  xsltQuoteUserParams(ctxt, params.data());
  if (stopRequested) {
    InstallStopHook();
    ctxt->debugStatus = XSLT_DEBUG_CONT;  // the hook is called; nothing else of the debugger runs
  }
  t_stopRequested = stopRequested ? &stopRequested : nullptr;
  xmlDocPtr result = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, ctxt);
  t_stopRequested = nullptr;
  // Asked once more, as the request may come after the last call of the hook; a finished result is
  // then dropped too.
  const bool stopped = stopRequested && stopRequested();
  const bool failed = !result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED || stopped;
  xsltFreeTransformContext(ctxt);
  relink();
  if (failed) {
    if (result) xmlFreeDoc(result);
    String msg = TakeGenericErrors();
    if (stopped) throw EXMLError(cTransformStopped);
    throw EXMLError(msg.empty() ? String(u"The transformation failed") : msg);
  }
  // The result owns its tree but borrows the stylesheet, so it must not outlive this template or
  // be used after another SetStylesheet.
  return TResult(result, style);
}

TXSLTemplate::TResult::~TResult() {
  if (FDoc) xmlFreeDoc(static_cast<xmlDocPtr>(FDoc));
}

std::string TXSLTemplate::Transform(const TXMLDocument& input,
                                    const std::vector<std::pair<String, String>>& parameters,
                                    const std::function<bool()>& stopRequested) const {
  xmlChar* buf = nullptr;
  int len = 0;
  int rc;
  {
    const TResult result = Run(input, parameters, stopRequested);
    rc = xsltSaveResultToString(&buf, &len, static_cast<xmlDocPtr>(result.FDoc), static_cast<xsltStylesheetPtr>(FStyle));
  }
  std::string out;
  if (buf) {
    out.assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    xmlFree(buf);
  }
  if (rc < 0) throw EXMLError(u"The transformation result could not be written");
  return out;
}

namespace {

// A libxml2 output buffer that writes into a stream. The serialiser hands over the text a few
// kilobytes at a time; a failed write stops it, and Close raises the write's own exception.
class TStreamOutput {
 public:
  explicit TStreamOutput(TStream& output) : FStream(&output) {
    FBuffer = xmlOutputBufferCreateIO(
        [](void* context, const char* data, int len) -> int {
          auto& self = *static_cast<TStreamOutput*>(context);
          // An exception must not pass through libxml2's C code. It is stored for Close to raise
          // again, and -1 tells the serialiser that the write failed.
          try {
            self.FStream->WriteBuffer(data, len);
            return len;
          } catch (...) {
            self.FFailure = std::current_exception();
            return -1;
          }
        },
        nullptr, this, nullptr);
    if (!FBuffer) throw EXMLError(u"Out of memory");
  }
  // libxml2 keeps the address of this object as the callback's context, so the object must stay
  // where it is.
  TStreamOutput(const TStreamOutput&) = delete;
  TStreamOutput& operator=(const TStreamOutput&) = delete;
  ~TStreamOutput() {
    if (FBuffer) xmlOutputBufferClose(FBuffer);
  }
  xmlOutputBufferPtr Buffer() const { return FBuffer; }
  // Flushes and closes the buffer; false when the serialiser or a write failed.
  bool Close() {
    const int closed = xmlOutputBufferClose(FBuffer);
    // Cleared before the exception goes out, so that the destructor does not close the buffer a
    // second time.
    FBuffer = nullptr;
    if (FFailure) std::rethrow_exception(FFailure);
    return closed >= 0;
  }

 private:
  TStream* FStream;
  xmlOutputBufferPtr FBuffer = nullptr;
  std::exception_ptr FFailure;
};

}  // namespace

void TXSLTemplate::TResult::SaveTo(TStream& output) const {
  if (!FDoc) throw EXMLError(u"No transformation result");
  TStreamOutput out(output);
  const int written =
      xsltSaveResultTo(out.Buffer(), static_cast<xmlDocPtr>(FDoc), static_cast<xsltStylesheetPtr>(FStyle));
  // Closed before written is tested, so that the stream's own exception comes out ahead of the
  // general message.
  const bool closed = out.Close();
  if (written < 0 || !closed) throw EXMLError(u"The transformation result could not be written");
}

void TXSLTemplate::TResult::SaveNodesTo(TStream& output) const {
  if (!FDoc) throw EXMLError(u"No transformation result");
  auto doc = static_cast<xmlDocPtr>(FDoc);
  auto style = static_cast<xsltStylesheetPtr>(FStyle);
  const xmlChar* method = nullptr;
  const xmlChar* encoding = nullptr;
  int indent = -1;
  XSLT_GET_IMPORT_PTR(method, style, method)
  XSLT_GET_IMPORT_PTR(encoding, style, encoding)
  XSLT_GET_IMPORT_INT(indent, style, indent)
  const bool html = (method && xmlStrEqual(method, BAD_CAST "html")) ||
                    (!method && doc->type == XML_HTML_DOCUMENT_NODE);
  // As xsltSaveResultTo: an HTML result is indented unless the style sheet says otherwise.
  if (html && indent == -1) indent = 1;
  TStreamOutput out(output);
  // Writes the top-level nodes one by one, which leaves out the XML declaration and the document
  // type that saving the whole result can add.
  for (xmlNodePtr n = doc->children; n; n = n->next) {
    if (n->type == XML_DTD_NODE) continue;
    if (html)
      htmlNodeDumpFormatOutput(out.Buffer(), doc, n,
                               reinterpret_cast<const char*>(encoding ? encoding : BAD_CAST "UTF-8"), indent > 0 ? 1 : 0);
    else
      xmlNodeDumpOutput(out.Buffer(), doc, n, 0, indent > 0 ? 1 : 0, reinterpret_cast<const char*>(encoding));
  }
  if (!out.Close()) throw EXMLError(u"The transformation result could not be written");
}

// --- TXMLFileReader ---

TXMLFileReader::TXMLFileReader(StringView fileName) {
  EnsureLibrary();
  const std::string path = ToUTF8(fileName);
  xmlTextReaderPtr reader = xmlReaderForFile(path.c_str(), nullptr, kSafeParseOptions);
  if (!reader) throw EXMLError(u"Cannot open " + String(fileName));
  xmlTextReaderSetStructuredErrorHandler(
      reader,
      [](void* self, xmlErrorPtr err) {
        // Keeps the first error. The caller is C code, so nothing is thrown here; Check raises the
        // text afterwards. The handler holds the address of this object, which must therefore not
        // move.
        auto& r = *static_cast<TXMLFileReader*>(self);
        if (!err || err->level < XML_ERR_ERROR || !r.FError.empty()) return;
        r.FError = err->message ? err->message : "The document could not be parsed";
        while (!r.FError.empty() && (r.FError.back() == '\n' || r.FError.back() == '\r')) r.FError.pop_back();
        r.FErrorLine = err->line;
      },
      this);
  FReader = reader;
}

TXMLFileReader::~TXMLFileReader() {
  if (FReader) xmlFreeTextReader(static_cast<xmlTextReaderPtr>(FReader));
}

bool TXMLFileReader::Check(int rc) {
  auto reader = static_cast<xmlTextReaderPtr>(FReader);
  if (rc == 1 && xmlTextReaderNodeType(reader) == XML_READER_TYPE_DOCUMENT_TYPE && FError.empty())
    FError = "DTD is prohibited.";
  if (rc < 0 && FError.empty()) FError = "The document could not be parsed";
  // FError stays set, so a later Read or Skip throws the same message again.
  if (!FError.empty())
    throw EXMLError(FromUTF8(FError) + (FErrorLine > 0 ? u" (line " + IntToStr(FErrorLine) + u")" : String()));
  FAttributesRead = false;
  // 1 means a node was reached and 0 the end of the document; negative codes have thrown above.
  return rc == 1;
}

bool TXMLFileReader::Read() { return Check(xmlTextReaderRead(static_cast<xmlTextReaderPtr>(FReader))); }

bool TXMLFileReader::Skip() { return Check(xmlTextReaderNext(static_cast<xmlTextReaderPtr>(FReader))); }

TXMLFileReader::TKind TXMLFileReader::Kind() const {
  switch (xmlTextReaderNodeType(static_cast<xmlTextReaderPtr>(FReader))) {
    case XML_READER_TYPE_ELEMENT: return rkElement;
    case XML_READER_TYPE_END_ELEMENT: return rkEndElement;
    default: return rkOther;
  }
}

bool TXMLFileReader::IsEmptyElement() const {
  // No rkEndElement follows such an element, so code that counts depth has to ask here.
  return xmlTextReaderIsEmptyElement(static_cast<xmlTextReaderPtr>(FReader)) == 1;
}

std::string_view TXMLFileReader::Name() const {
  const xmlChar* name = xmlTextReaderConstName(static_cast<xmlTextReaderPtr>(FReader));
  return name ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view();
}

bool TXMLFileReader::HasNamespace() const {
  return xmlTextReaderConstNamespaceUri(static_cast<xmlTextReaderPtr>(FReader)) != nullptr;
}

std::span<const std::pair<std::string, std::string>> TXMLFileReader::Attributes() {
  auto reader = static_cast<xmlTextReaderPtr>(FReader);
  if (FAttributesRead) return {FAttributes.data(), FAttributeCount};
  FAttributesRead = true;
  FAttributeCount = 0;
  if (xmlTextReaderHasAttributes(reader) != 1) return {};
  for (int rc = xmlTextReaderMoveToFirstAttribute(reader); rc == 1; rc = xmlTextReaderMoveToNextAttribute(reader)) {
    const xmlChar* name = xmlTextReaderConstName(reader);
    const xmlChar* value = xmlTextReaderConstValue(reader);
    // The vector grows but does not shrink, so its strings are reused: after an element with three
    // attributes and one with a single one it holds three pairs, and FAttributeCount is 1. A span
    // returned earlier is overwritten by this.
    if (FAttributeCount == FAttributes.size()) FAttributes.emplace_back();
    auto& [n, v] = FAttributes[FAttributeCount++];
    n.assign(name ? reinterpret_cast<const char*>(name) : "");
    v.assign(value ? reinterpret_cast<const char*>(value) : "");
  }
  // Back from the attributes to their element, or Kind and Name would answer for the last
  // attribute.
  xmlTextReaderMoveToElement(reader);
  return {FAttributes.data(), FAttributeCount};
}

std::string TXMLFileReader::OuterXml() {
  xmlChar* text = xmlTextReaderReadOuterXml(static_cast<xmlTextReaderPtr>(FReader));
  // With a negative code Check fills FError if it is empty and then throws, so the null does not
  // reach the next line.
  if (!text) Check(-1);  // raises the reader's error
  std::string out(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return out;
}

}  // namespace taskelo
