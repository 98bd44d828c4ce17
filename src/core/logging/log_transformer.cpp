#include "core/logging/log_transformer.h"

#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/logging/log_options.h"
#include "platform/xml/xml_dom.h"

#ifndef TASKELO_STOCK_STYLESHEET_DIR
#define TASKELO_STOCK_STYLESHEET_DIR ""
#endif

namespace taskelo {

namespace {

const String cFlatSheet = u"ConvertLogToHTML.xsl";
const String cTreeSheet = u"ConvertLogToHTMLTree.xsl";

}  // namespace

String GetLogStylesheetFolder() {
  String beside = TPathUtils::GetAppPath() + u"Stylesheets/";
  if (FileExists(beside + cFlatSheet)) return beside;
  String shipped = FromUTF8(TASKELO_STOCK_STYLESHEET_DIR);
  return shipped.empty() ? beside : shipped;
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
  auto xml = TXMLDocument::Create();
  if (!xml->Load(xmlFile))
    throw ExportIOException(u"Failed to load XML file  : " + xml->ParseError().Reason + u"\r\n File : " + xmlFile);
  if (!FileExists(sheetName)) throw ExportIOException(u"Stylesheet not found: " + sheetName);
  auto sheet = TXMLDocument::Create();
  if (!sheet->Load(sheetName)) {
    FLastError = u"Failed to load stylesheet " + sheetName + u" : " + sheet->ParseError().Reason;
    return false;
  }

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

  std::string html;
  try {
    TXSLTemplate xslt;
    xslt.SetStylesheet(*sheet);
    html = xslt.Transform(*xml, params, stopRequested);
  } catch (const Exception& e) {
    FLastError = e.Message();
    return false;
  }
  // A stop that came while the result was serialised: the page is not written either.
  if (stopRequested && stopRequested()) {
    FLastError = u"The transformation was stopped";
    return false;
  }
  try {
    WriteFileAtomic(outputFile, html.data(), html.size());
  } catch (const Exception& e) {
    throw ExportIOException(u"Error createing output file : " + e.Message());
  }
  return true;
}

IZBLogTransformerPtr CreateLogTransformer() { return std::make_shared<TZBLogTransformer>(); }

}  // namespace taskelo
