// Turns an exported XML run log (root "zb6log") into an HTML page with an XSL style sheet: the
// stock flat or tree sheet ("ConvertLogToHTML.xsl", "ConvertLogToHTMLTree.xsl") or a custom one.
// Runs on libxslt through the XML layer, so a style sheet can neither write files nor reach the
// network. The output is written only when the transformation succeeds (temporary file, then
// rename): a failure never leaves a half-written page. A style sheet that offers the page in
// parts (both stock sheets do) gets the run log a few hundred rows at a time, so a long run's
// log and page are never held whole.
#pragma once

#include <functional>
#include <memory>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/string_list.h"
#include "core/base/types.h"
#include "core/base/weak_reference.h"
#include "core/project/run_log_export.h"

namespace taskelo {

class IZBLogTransformer : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogTransformer)
  TASKELO_INTERFACE_GUID("{5B0D3F5E-2C5C-4F0E-9C1B-7D8E2A6B4F31}")
  // True when the style sheet ran; false when it failed to compile or run (GetLastError says
  // why). expander and extraParams may be null; templateFile may be empty. stopRequested, when
  // given, ends the transformation once it answers true (false; no file is written).
  virtual bool Transform(IStringExpand* expander, const String& outputFile, const String& xmlFile,
                         TExportFormat exportFormat, TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme,
                         TZBLogExportOptions options, const TStringList* extraParams, const String& templateFile,
                         const std::function<bool()>& stopRequested = {}) = 0;
  virtual String GetLastError() = 0;
};
using IZBLogTransformerPtr = std::shared_ptr<IZBLogTransformer>;

class TZBLogTransformer : public TInterfacedObject, public virtual IZBLogTransformer {
 public:
  bool Transform(IStringExpand* expander, const String& outputFile, const String& xmlFile, TExportFormat exportFormat,
                 TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme, TZBLogExportOptions options,
                 const TStringList* extraParams, const String& templateFile,
                 const std::function<bool()>& stopRequested = {}) override;
  String GetLastError() override { return FLastError; }

  // The style sheet a transformation uses: the template when given, else the stock sheet of
  // the style; Custom takes the log options' default template.
  static String ChooseStylesheet(TLogExportHTMLStyle htmlStyle, const String& templateFile);

 private:
  String FLastError;
};

// The folder of the stock style sheets, with a trailing separator: "Stylesheets" beside the
// running executable when it exists, else "stylesheets" in the library's data folder
// (data_folder.h).
String GetLogStylesheetFolder();

IZBLogTransformerPtr CreateLogTransformer();

}  // namespace taskelo
