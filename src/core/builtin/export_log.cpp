#include "core/builtin/export_log.h"

#include "core/project/project_interfaces.h"
#include "core/project/run_log_export.h"

namespace taskelo {

namespace {

const String cStockTemplate = u"ConvertLogToHTML.xsl";

String ObjectIDOf(const std::shared_ptr<IInterface>& object) {
  auto s = std::dynamic_pointer_cast<ISerializable>(object);
  return s ? s->GetObjectID() : String();
}

// The run log of the instance, or of the nearest instance above it that keeps one.
IZBRunLogExportPtr RunLogOf(const IZBApplicationInstancePtr& app) {
  for (auto a = app; a; a = a->GetParent())
    if (auto log = RunLogExportOf(a->GetLogFile())) return log;
  return nullptr;
}

}  // namespace

void TExportLogSettings::LoadDefaults(IZBLogOptions* options) {
  if (!options) return;
  ExportFormat = options->GetDefExportFormat();
  IncludeOutput = options->GetIncludeActionOutput();
  ErrorActionsOnly = options->GetOnlyIncludeErrorAction();
  IncludeActionType = options->GetIncludeActionType();
  IncludeActionStartTime = options->GetIncludeActionStartTime();
  IncludeActionEndTime = options->GetIncludeActionEndTime();
  IncludeActionRunTime = options->GetIncludeActionRunTime();
  IncludeSummary = options->GetIncludeSummary();
  IncludeHeading = options->GetIncludeHeading();
  IncludeLineNumbers = options->GetIncludeLineNumbers();
  IncludeSearch = options->GetIncludeSearch();
  HTMLStyle = options->GetDefLogExportHtmlStyle();
  HTMLTheme = options->GetDefLogExportHtmlTheme();
}

void TExportLogSettings::Loaded() {
  if (TemplateFile.empty()) return;
  if (TemplateFile == cStockTemplate) {
    HTMLStyle = TLogExportHTMLStyle::Flat;
    TemplateFile.clear();
  } else {
    HTMLStyle = TLogExportHTMLStyle::Custom;
  }
}

TZBLogExportOptions TExportLogSettings::GetExportOptions() const {
  TZBLogExportOptions o;
  if (IncludeOutput) o.Include(eoIncludeActionOutput);
  if (ErrorActionsOnly) o.Include(eoErrorActionsOnly);
  if (IncludeActionType) o.Include(eoIncludeActionType);
  if (IncludeActionStartTime) o.Include(eoIncludeActionStartTime);
  if (IncludeActionEndTime) o.Include(eoIncludeActionEndTime);
  if (IncludeActionRunTime) o.Include(eoIncludeActionRunTime);
  if (IncludeHiddenActions) o.Include(eoIncludeHiddedActions);
  if (IncludeSummary) o.Include(eoIncludeSummary);
  if (IncludeHeading) o.Include(eoIncludeHeading);
  if (IncludeLineNumbers) o.Include(eoIncludeLineNumbers);
  if (IncludeSearch) o.Include(eoIncludeSearch);
  if (ExportFromRoot) o.Include(eoExportFromRoot);
  if (ExportFromParentTarget) o.Include(eoExportFromTarget);
  return o;
}

String TExportLogSettings::GetFormattedDescription() const {
  const char16_t* format = ExportFormat == efXML ? u"XML" : ExportFormat == efHTML ? u"HTML" : u"Text";
  return String(u"Export log as ") + format + u" to file: " + OutputFile;
}

bool ExecuteExportLog(const TExportLogSettings& settings, TExportLogContext& context) {
  String file;
  if (!context.TryExpandExpression(u"Output File", settings.OutputFile, file, true)) return false;
  context.SendMessage(u"Exporting log to file: " + file, Information);
  String templateFile;
  if (!context.TryExpandExpression(u"Template File", settings.TemplateFile, templateFile, false)) return false;
  if (!templateFile.empty()) context.SendMessage(u"Using alternative template file: " + templateFile, Information);

  auto app = context.GetApplicationInstance();
  if (!app) throw Exception(u"Error: Call to GetApplicationInstance failed!");
  context.SendExportLogMessage();

  // Only XML leaves the header out; the setting itself stays as the project stores it.
  bool noHeader = settings.NoHeaderForFragment && settings.ExportFormat == efXML;
  TZBLogExportOptions options = settings.GetExportOptions();
  TZBLogExportOptions full = options + TZBLogExportOptions{eoIncludeXMLRoot};
  TZBLogExportOptions fragment = noHeader ? options : full;

  String source = context.GetObjectID();
  IStringExpand* expander = context.GetExpander();
  auto stop = [&context] { return context.GetStopSignalled(); };
  bool result = false;
  try {
    auto log = RunLogOf(app);
    if (!log) throw Exception(u"The project keeps no run log to export");
    IZBProjectPtr project = app->GetProject();
    auto lists = project ? project->GetActionLists() : nullptr;
    auto exportList = [&](const ITargetPtr& list, TZBLogExportOptions o) {
      return log->ExportTargetLog(*app, expander, ObjectIDOf(list), file, settings.ExportFormat, settings.HTMLStyle,
                                  settings.HTMLTheme, o, &settings.OtherParameters, templateFile, source, stop);
    };
    switch (settings.ExportFragment) {
      case expActionList:
        result = exportList(lists ? lists->GetListByTargetID(settings.ActionListID) : nullptr, fragment);
        break;
      case expAction: {
        auto action = project ? project->FindActionByOriginalID(settings.FragmentActionID) : nullptr;
        String id = action ? ObjectIDOf(action) : settings.FragmentActionID;
        result = log->ExportActionLog(*app, expander, id, settings.RecursiveActions, file, settings.ExportFormat,
                                      settings.HTMLStyle, settings.HTMLTheme, fragment, &settings.OtherParameters,
                                      templateFile, source, stop);
        break;
      }
      case expFull:
        if (!project || !project->GetIsIncluded() || settings.ExportFromRoot) {
          result = log->ExportCurrentLog(*app, expander, file, settings.ExportFormat, settings.HTMLStyle,
                                         settings.HTMLTheme, full, &settings.OtherParameters, templateFile, source,
                                         true, stop);
        } else if (settings.ExportFromParentTarget) {
          auto parent = app->GetParent();
          auto parentProject = parent ? parent->GetProject() : nullptr;
          auto parentLists = parentProject ? parentProject->GetActionLists() : nullptr;
          String callingTarget = context.ExpandExpression(u"%QXCALLINGTARGETID%");
          result = exportList(parentLists ? parentLists->GetListByTargetID(callingTarget) : nullptr, full);
        } else {
          result = exportList(lists ? lists->GetListByName(u"Default") : nullptr, full);
        }
        break;
    }
  } catch (const ExportIOException& e) {
    context.SendMessage(u"Error Exporting Log : " + e.Message(), Error);
    return false;
  } catch (const Exception& e) {
    context.SendMessage(u"Error Exporting Log : " + e.Message(), Error);
    throw;
  }
  context.SendMessage(result ? u"Success" : u"Failed", result ? Success : Error);
  return result;
}

}  // namespace taskelo
