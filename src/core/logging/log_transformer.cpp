#include "core/logging/log_transformer.h"

#include "core/base/io/data_folder.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/logging/log_options.h"
#include "platform/xml/xml_dom.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/io/streams.h"

namespace taskelo {

namespace {

const String cFlatSheet = u"ConvertLogToHTML.xsl";
const String cTreeSheet = u"ConvertLogToHTMLTree.xsl";

}  // namespace

String GetLogStylesheetFolder() {
  String beside = TPathUtils::GetAppPath() + u"Stylesheets/";
  if (FileExists(beside + cFlatSheet)) return beside;
  String data = GetTaskeloDataFolder();
  return data.empty() ? beside : data + u"stylesheets/";
}

String TZBLogTransformer::ChooseStylesheet(TLogExportHTMLStyle htmlStyle, const String& templateFile) {
  if (!templateFile.empty()) return templateFile;
  String S = GetLogStylesheetFolder();
  switch (htmlStyle) {
    case TLogExportHTMLStyle::Flat: return S + cFlatSheet;
    case TLogExportHTMLStyle::Tree: return S + cTreeSheet;
    case TLogExportHTMLStyle::Custom: break;
  }
  String def = cFlatSheet;
  if (auto options = LogOptions()) def = options->GetDefaultHTMLExportTemplate();
  if (SameText(def, cFlatSheet)) return S + cFlatSheet;
  if (def.empty()) return S + cTreeSheet;
  return def;
}

namespace {

// The page in parts (see the stock style sheets): a long run's log is never held whole, nor its
// page's tree. The log is read twice, a node at a time: once for the frame document and the facts
// each row's descendants hold, once to hand the rows over a few hundred at a time.

const char* const cPageNs = "urn:taskelo:log-page";
constexpr std::size_t cRowsPerPart = 500;
constexpr std::size_t cBytesPerPart = 1u << 20;
constexpr std::uint8_t cOpen = 1;    // a status of 3 at or below the row
constexpr std::uint8_t cErrors = 2;  // a failed action (status 6 or 7) below the row
constexpr std::uint8_t cKids = 4;    // a list or action below the row

bool IsRow(std::string_view name) { return name == "action" || name == "actionlist"; }
bool IsMessage(std::string_view name) { return name == "message" || name == "messagegroup"; }

// XPath's number() of a text, as the style sheets' comparisons take it; NaN when not a number.
double XPathNumber(std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  std::size_t i = v.starts_with('-') ? 1 : 0, digits = 0;
  for (bool point = false; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') ++digits;
    else if (v[i] == '.' && !point) point = true;
    else return std::nan("");
  }
  return digits ? std::strtod(std::string(v).c_str(), nullptr) : std::nan("");
}

void AppendEscaped(std::string& out, std::string_view v) {
  std::size_t plain = 0;  // the start of the characters not yet appended
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char* entity;
    switch (v[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\t': entity = "&#9;"; break;
      case '\n': entity = "&#10;"; break;
      case '\r': entity = "&#13;"; break;
      default: continue;
    }
    out.append(v.data() + plain, i - plain).append(entity);
    plain = i + 1;
  }
  out.append(v.data() + plain, v.size() - plain);
}

// "<name a="v" ..." without its ">"; false when an attribute is in a namespace (or declares
// one): the parts would not carry it.
bool StartTag(std::string_view name, std::span<const std::pair<std::string, std::string>> attrs, std::string& tag) {
  tag.assign("<").append(name);
  for (auto& [n, v] : attrs) {
    if (n.find(':') != std::string::npos || n == "xmlns") return false;
    tag.append(" ").append(n).append("=\"");
    AppendEscaped(tag, v);
    tag += '"';
  }
  return true;
}

bool OffersParts(const TXMLDocument& sheet) {
  TXMLNode root = sheet.DocumentElement();
  if (!root) return false;
  for (const TXMLNode& e : root.ChildElements())
    if (e.LocalName() == u"parts" && e.NamespaceURI() == FromUTF8(cPageNs)) return true;
  return false;
}

// What the first reading learns: the frame document, the root's tag for the row documents, and
// each row's descendant facts in document order.
struct TPagePlan {
  std::string Frame;
  std::string RowsRoot;
  std::vector<std::uint8_t> Flags;
};

// False when the log has a shape the parts do not cover (the whole document is transformed
// then); a fault of the text raises EXMLError.
bool ReadPlan(const String& xmlFile, TPagePlan& plan, const std::function<bool()>& stopRequested) {
  enum TType { tRoot, tRow, tInMessage };
  struct TOpen {
    TType type = tRoot;
    std::string name, tag;
    std::size_t index = 0;   // the row's place in Flags
    std::size_t row = 0;     // in a message: the stack place of the row that holds it
    std::uint8_t flags = 0;
    bool action = false, failed = false, tryAction = false;
    bool kept = false;          // written to the frame
    bool catchPending = false;  // a kept Try among the children waits for the Catch after it
    bool rowSeen = false;       // a row among the children came already
  };
  TXMLFileReader reader(xmlFile);
  std::vector<TOpen> stack;
  std::string rootTag, body;
  long long actions = 0, failed = 0, ignored = 0, skipped = 0;
  bool types = false, starts = false, ends = false, runs = false, rootDone = false;
  // The frame keeps the failed actions and all that holds them: the Errors box's links, lists
  // and Try/Catch pairs stand as in the log.
  auto keepChain = [&] {
    for (std::size_t i = 1; i < stack.size(); ++i)
      if (!stack[i].kept) {
        body += stack[i].tag;
        body += '>';
        stack[i].kept = true;
      }
  };
  auto close = [&] {
    TOpen e = std::move(stack.back());
    stack.pop_back();
    if (e.type == tRoot) {
      rootDone = true;
      return;
    }
    if (e.type != tRow) return;
    if (e.kept) body.append("</").append(e.name).append(">");
    plan.Flags[e.index] = e.flags;
    TOpen& parent = stack.back();
    if (e.kept && e.tryAction) parent.catchPending = true;
    if (parent.type == tRow) parent.flags |= (e.flags & cOpen) | (e.failed || (e.flags & cErrors) ? cErrors : 0);
  };
  std::size_t seen = 0;
  for (bool more = reader.Read(); more;) {
    if (reader.Kind() == TXMLFileReader::rkEndElement) {
      if (stack.empty()) return false;
      close();
      more = reader.Read();
      continue;
    }
    if (reader.Kind() != TXMLFileReader::rkElement) {
      more = reader.Read();
      continue;
    }
    if ((++seen & 4095) == 0 && stopRequested && stopRequested()) throw EXMLError(cTransformStopped);
    const std::string name(reader.Name());
    if (reader.HasNamespace() || rootDone) return false;
    const auto attrs = reader.Attributes();
    double status = std::nan("");
    for (auto& [n, v] : attrs)
      if (n == "status") status = XPathNumber(v);
    TOpen e;
    e.name = name;
    if (stack.empty()) {
      if (name != "zb6log" || !StartTag(name, attrs, rootTag)) return false;
    } else if (stack.back().type == tInMessage || (IsMessage(name) && !stack.back().rowSeen)) {
      if (IsRow(name)) return false;
      e.type = tInMessage;
      e.row = stack.back().type == tInMessage ? stack.back().row : stack.size() - 1;
      if (status == 3 && stack[e.row].type == tRow) stack[e.row].flags |= cOpen;
      if (stack.back().type != tInMessage) {
        // The run's own messages, and those of the failed actions, are the frame's.
        const TOpen& holder = stack.back();
        if (holder.type == tRoot || (holder.kept && holder.failed)) body += reader.OuterXml();
      }
    } else if (IsRow(name)) {
      TOpen& parent = stack.back();
      parent.rowSeen = true;
      if (parent.type == tRow) parent.flags |= cKids;
      e.type = tRow;
      if (!StartTag(name, attrs, e.tag)) return false;
      e.index = plan.Flags.size();
      plan.Flags.push_back(0);
      e.action = name == "action";
      if (status == 3) e.flags |= cOpen;
      if (e.action) {
        bool numbered = false;
        std::string_view actionName;
        for (auto& [n, v] : attrs) {
          if (n == "num") numbered = true;
          else if (n == "actionname") actionName = v;
          else if (n == "actiontype") types = true;
          else if (n == "starttime") starts = true;
          else if (n == "endtime") ends = true;
          else if (n == "runtime") runs = true;
        }
        if (!numbered) return false;  // the rows are linked by their numbers
        ++actions;
        failed += status == 6;
        ignored += status == 7;
        skipped += status == 4 || status == 9;
        e.failed = status == 6 || status == 7;
        e.tryAction = actionName == "Try";
        bool catchWanted = actionName == "Catch" && parent.catchPending;
        if (catchWanted) parent.catchPending = false;
        stack.push_back(std::move(e));
        if (stack.back().failed || catchWanted) keepChain();
        if (reader.IsEmptyElement()) close();
        more = reader.Read();
        continue;
      }
    } else {
      return false;
    }
    stack.push_back(std::move(e));
    if (reader.IsEmptyElement()) close();
    more = reader.Read();
  }
  if (!rootDone) return false;
  std::string facts = std::string(" xmlns:pg=\"") + cPageNs + "\"";
  if (types) facts += " pg:types=\"1\"";
  if (starts) facts += " pg:starts=\"1\"";
  if (ends) facts += " pg:ends=\"1\"";
  if (runs) facts += " pg:runs=\"1\"";
  plan.RowsRoot = rootTag + facts + " pg:part=\"rows\">";
  plan.Frame = rootTag + facts + " pg:part=\"frame\" pg:actions=\"" + std::to_string(actions) + "\" pg:failed=\"" +
               std::to_string(failed) + "\" pg:ignored=\"" + std::to_string(ignored) + "\" pg:skipped=\"" +
               std::to_string(skipped) + "\">" + body + "</zb6log>";
  return true;
}

// The rows, a part at a time: each part's page goes to the output and is freed before the next.
// A part's page ends at the comment "more" when it has one: what follows ends the lists and
// actions the next part goes on with.
void WriteRows(const String& xmlFile, const TPagePlan& plan, const TXSLTemplate& xslt,
               const std::vector<std::pair<String, String>>& params, const std::function<bool()>& stopRequested,
               TStream& output) {
  struct TOpen {
    std::string name, tag;  // the start tag with the row's facts, without its ">"
    std::size_t at = 0;     // where the tag ends in this part
  };
  std::vector<TOpen> stack;  // the rows open at the reader, outermost first
  std::string part;
  std::size_t rows = 0, index = 0;
  auto begin = [&] {
    part = plan.RowsRoot;
    for (TOpen& e : stack) {
      part += e.tag;
      e.at = part.size();
      part += " pg:written=\"1\">";
    }
    rows = 0;
  };
  auto flush = [&] {
    if (rows == 0) return;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      part.insert(it->at, " pg:more=\"1\"");
      part.append("</").append(it->name).append(">");
    }
    part += "</zb6log>";
    auto doc = TXMLDocument::Create();
    if (!doc->LoadFromBytes(part)) throw EXMLError(doc->ParseError().Reason);
    std::string().swap(part);
    TMemoryStream page;
    xslt.Run(*doc, params, stopRequested).SaveNodesTo(page);
    doc.reset();
    std::string_view text(reinterpret_cast<const char*>(page.Memory()), static_cast<std::size_t>(page.GetSize()));
    text = text.substr(0, text.find("<!--more-->"));
    output.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    begin();
  };
  TXMLFileReader reader(xmlFile);
  int depth = 0;  // 1 inside the root
  for (bool more = reader.Read(); more;) {
    const auto kind = reader.Kind();
    if (kind == TXMLFileReader::rkEndElement) {
      if (!stack.empty() && depth > 1) {
        part.append("</").append(stack.back().name).append(">");
        stack.pop_back();
      }
      --depth;
      more = reader.Read();
      continue;
    }
    if (kind != TXMLFileReader::rkElement) {
      more = reader.Read();
      continue;
    }
    const std::string_view name = reader.Name();
    if (depth == 0) {
      begin();
      ++depth;
      more = reader.Read();
      continue;
    }
    if (!IsRow(name)) {
      // A row's messages go with it; the run's own are the frame's.
      if (depth > 1) part += reader.OuterXml();
      more = reader.Skip();
      continue;
    }
    if (rows >= cRowsPerPart || part.size() >= cBytesPerPart) flush();
    TOpen e{std::string(name), {}, 0};
    StartTag(name, reader.Attributes(), e.tag);
    const std::uint8_t flags = index < plan.Flags.size() ? plan.Flags[index] : 0;
    ++index;
    if (flags & cOpen) e.tag += " pg:open=\"1\"";
    if (flags & cErrors) e.tag += " pg:errors=\"1\"";
    if (flags & cKids) e.tag += " pg:kids=\"1\"";
    part += e.tag;
    e.at = part.size();
    part += '>';
    ++rows;
    if (reader.IsEmptyElement()) {
      part.append("</").append(e.name).append(">");
    } else {
      stack.push_back(std::move(e));
      ++depth;
    }
    more = reader.Read();
  }
  flush();
}

// The page written a part at a time; false with lastError when the transformation failed or stopped.
bool TransformInParts(const TXMLDocument& sheet, const TPagePlan& plan, const String& xmlFile,
                      const String& outputFile, const std::vector<std::pair<String, String>>& params,
                      const std::function<bool()>& stopRequested, String& lastError) {
  TXSLTemplate xslt;
  std::string head, tail;
  try {
    xslt.SetStylesheet(sheet);
    auto frame = TXMLDocument::Create();
    if (!frame->LoadFromBytes(plan.Frame)) throw EXMLError(frame->ParseError().Reason);
    TMemoryStream page;
    xslt.Run(*frame, params, stopRequested).SaveTo(page);
    std::string_view text(reinterpret_cast<const char*>(page.Memory()), static_cast<std::size_t>(page.GetSize()));
    // The rows' place: the last such comment, after all the log's own text.
    const std::size_t at = text.rfind("<!--rows-->");
    if (at == std::string_view::npos)
      throw EXMLError(u"The style sheet declares <pg:parts/> but its page has no place for the rows (the comment "
                      u"<!--rows-->)");
    head.assign(text.substr(0, at));
    tail.assign(text.substr(at + 11));
  } catch (const Exception& e) {
    lastError = e.Message();
    return false;
  }
  // Faults of the transformation (a stop among them) are the run's; others are the file's.
  std::optional<String> failure;
  try {
    WriteFileAtomic(outputFile, [&](TStream& stream) {
      stream.WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));
      try {
        WriteRows(xmlFile, plan, xslt, params, stopRequested, stream);
      } catch (const EXMLError& e) {
        failure = e.Message();
        throw;
      }
      if (stopRequested && stopRequested()) {
        failure = cTransformStopped;
        throw EXMLError(*failure);
      }
      stream.WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
    });
  } catch (const Exception& e) {
    if (failure) {
      lastError = *failure;
      return false;
    }
    throw ExportIOException(u"Error createing output file : " + e.Message());
  }
  return true;
}

}  // namespace

bool TZBLogTransformer::Transform(IStringExpand* expander, const String& outputFile, const String& xmlFile,
                                  TExportFormat exportFormat, TLogExportHTMLStyle htmlStyle,
                                  TLogExportHtmlTheme htmlTheme, TZBLogExportOptions options,
                                  const TStringList* extraParams, const String& templateFile,
                                  const std::function<bool()>& stopRequested) {
  FLastError.clear();
  switch (exportFormat) {
    case efHTML: break;
    case efXML: throw Exception(u"XML is no longer transformed!");
    case efText: throw Exception(u"Text is no longer transformed!");
    default:
      throw Exception(u"Invalid Export format in TZBLogTransformer.Transform : " +
                      IntToStr(static_cast<int>(exportFormat)));
  }
  String sheetName = ChooseStylesheet(htmlStyle, templateFile);
  if (!FileExists(xmlFile)) throw ExportIOException(u"XML file not found: " + xmlFile);
  if (stopRequested && stopRequested()) return false;

  std::vector<std::pair<String, String>> params;
  if (extraParams)
    for (int i = 0; i < extraParams->Count(); ++i) {
      String line = (*extraParams)[i];
      auto eq = line.find(u'=');
      String name = eq == String::npos ? line : line.substr(0, eq);
      String value = eq == String::npos ? String() : line.substr(eq + 1);
      if (expander) {
        name = expander->ExpandString(name, true);
        value = expander->ExpandString(value, true);
      }
      if (!name.empty()) params.emplace_back(name, value);
    }
  auto flag = [&](const char16_t* name, TZBLogExportOption o) {
    params.emplace_back(name, options.Contains(o) ? u"1" : u"0");
  };
  flag(u"ErrorsOnly", eoErrorActionsOnly);
  flag(u"IncludeOutput", eoIncludeActionOutput);
  flag(u"IncludeActionRunTime", eoIncludeActionRunTime);
  flag(u"IncludeActionStartTime", eoIncludeActionStartTime);
  flag(u"IncludeActionEndTime", eoIncludeActionEndTime);
  flag(u"IncludeActionType", eoIncludeActionType);
  flag(u"IncludeHeading", eoIncludeHeading);
  flag(u"IncludeSummary", eoIncludeSummary);
  flag(u"LineNumbers", eoIncludeLineNumbers);
  flag(u"IncludeSearch", eoIncludeSearch);
  if (htmlTheme == TLogExportHtmlTheme::Dark) params.emplace_back(u"Theme", u"Dark");
  if (htmlTheme == TLogExportHtmlTheme::Light) params.emplace_back(u"Theme", u"Light");

  std::shared_ptr<TXMLDocument> sheet;
  String sheetError;  // why the style sheet did not load, said after the log's own checks
  if (FileExists(sheetName)) {
    sheet = TXMLDocument::Create();
    if (!sheet->Load(sheetName)) {
      sheetError = sheet->ParseError().Reason;
      sheet.reset();
    }
  }
  // A style sheet that offers the page in parts gets it so.
  if (sheet && OffersParts(*sheet)) {
    TPagePlan plan;
    bool planned;
    try {
      planned = ReadPlan(xmlFile, plan, stopRequested);
    } catch (const EXMLError& e) {
      if (stopRequested && stopRequested()) {
        FLastError = e.Message();
        return false;
      }
      throw ExportIOException(u"Failed to load XML file  : " + e.Message() + u"\r\n File : " + xmlFile);
    }
    if (planned) return TransformInParts(*sheet, plan, xmlFile, outputFile, params, stopRequested, FLastError);
  }

  auto xml = TXMLDocument::Create();
  if (!xml->Load(xmlFile))
    throw ExportIOException(u"Failed to load XML file  : " + xml->ParseError().Reason + u"\r\n File : " + xmlFile);
  if (!FileExists(sheetName)) throw ExportIOException(u"Stylesheet not found: " + sheetName);
  if (!sheet) {
    FLastError = u"Failed to load stylesheet " + sheetName + u" : " + sheetError;
    return false;
  }

  // The page goes to the file as it is serialised: a long run's page is never held as one text.
  TXSLTemplate xslt;  // the result is written with the stylesheet's output settings
  std::optional<TXSLTemplate::TResult> html;
  try {
    xslt.SetStylesheet(*sheet);
    sheet.reset();
    html.emplace(xslt.Run(*xml, params, stopRequested));
  } catch (const Exception& e) {
    FLastError = e.Message();
    return false;
  }
  xml.reset();  // the run log's tree is no longer needed once the page's tree stands
  // A stop that came after the transformation: the page is not written either.
  if (stopRequested && stopRequested()) {
    FLastError = cTransformStopped;
    return false;
  }
  try {
    WriteFileAtomic(outputFile, [&](TStream& stream) { html->SaveTo(stream); });
  } catch (const Exception& e) {
    throw ExportIOException(u"Error createing output file : " + e.Message());
  }
  return true;
}

IZBLogTransformerPtr CreateLogTransformer() { return std::make_shared<TZBLogTransformer>(); }

}  // namespace taskelo
