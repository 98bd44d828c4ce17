/*
 * Exports the run log to a file and defines the action that offers this. ExecuteExportLog takes
 * its choices from a TExportLogSettings and reaches the running action through a
 * TExportLogContext, so it does not depend on the action class. TExportLogAction is itself the
 * settings object; its Execute wraps the action in a TActionExportContext and hands over both. The
 * settings start from the log options at construction, take the stored values on loading and are
 * then adjusted by Loaded. The registration at the end queues a callback that makes the class
 * known to serialization and the action service.
 */
#include "core/builtin/export_log.h"

#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/design/property_editors.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/project/project_interfaces.h"
#include "core/project/run_log_export.h"
#include "core/project/validation_error_list.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

namespace {

// Loaded switches a project that names this file to the Flat style. The match is on the whole
// text, so the same name with a folder in front counts as a custom template.
const String cStockTemplate = u"ConvertLogToHTML.xsl";

String ObjectIDOf(const std::shared_ptr<IInterface>& object) {
  auto s = Supports<ISerializable>(object);
  return s ? s->GetObjectID() : String();
}

// The run log of the instance, or of the nearest instance above it that keeps one.
IZBRunLogExportPtr RunLogOf(const IZBApplicationInstancePtr& app) {
  // A null app skips the loop and gives null, which Execute of the action relies on. Otherwise the
  // walk goes upwards and stops at the first log found, so an instance's own log wins over its
  // parent's.
  for (auto a = app; a; a = a->GetParent())
    if (auto log = RunLogExportOf(a->GetLogFile())) return log;
  return nullptr;
}

}  // namespace

// Null options leave the fields at their initial values. Fields not assigned here, such as
// IncludeHiddenActions and ExportFragment, keep theirs in either case.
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

// Brings HTMLStyle into line with the template after loading. An empty template keeps the stored
// style; the stock name gives Flat and is cleared, so a later export passes no template; "my.xsl"
// gives Custom, whatever style was stored.
void TExportLogSettings::Loaded() {
  if (TemplateFile.empty()) return;
  if (TemplateFile == cStockTemplate) {
    HTMLStyle = TLogExportHTMLStyle::Flat;
    TemplateFile.clear();
  } else {
    HTMLStyle = TLogExportHTMLStyle::Custom;
  }
}

// The set does not hold eoIncludeXMLRoot: ExecuteExportLog adds that one itself, because whether
// it is wanted depends on the format and on the fragment chosen.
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

// Returns false for a failed expansion or a file error, but raises for a missing application
// instance and for the exceptions rethrown below, so a caller must be ready for both. Expansion
// comes first, so a blank output file ends the export before a log is looked for.
bool ExecuteExportLog(const TExportLogSettings& settings, TExportLogContext& context) {
  String file;
  if (!context.TryExpandExpression(u"Output File", settings.OutputFile, file, true)) return false;
  context.SendMessage(u"Exporting log to file: " + file, Information);
  String templateFile;
  if (!context.TryExpandExpression(u"Template File", settings.TemplateFile, templateFile, false)) return false;
  if (!templateFile.empty()) context.SendMessage(u"Using alternative template file: " + templateFile, Information);

  auto app = context.GetApplicationInstance();
  // Raised outside the try block below, so it reaches the caller without an "Error Exporting Log"
  // line.
  if (!app) throw Exception(u"Error: Call to GetApplicationInstance failed!");
  context.SendExportLogMessage();

  // Only XML leaves the header out; the setting itself stays as the project stores it.
  bool noHeader = settings.NoHeaderForFragment && settings.ExportFormat == efXML;
  TZBLogExportOptions options = settings.GetExportOptions();
  // Whole-log exports use full, with the XML root; the fragment cases use the other set. With
  // NoHeaderForFragment on, efXML leaves eoIncludeXMLRoot out of fragment, while with efHTML
  // noHeader is false and both sets are the same.
  TZBLogExportOptions full = options + TZBLogExportOptions{eoIncludeXMLRoot};
  TZBLogExportOptions fragment = noHeader ? options : full;

  String source = context.GetObjectID();
  IStringExpand* expander = context.GetExpander();
  // Handed to the export so that it can ask for a stop while it works. It holds context by
  // reference, so it must not be kept beyond this call.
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
        // FragmentActionID is looked up as an original ID, while the log is asked for the object
        // ID of the action found. When nothing is found, the stored ID is tried as it is.
        auto action = project ? project->FindActionByOriginalID(settings.FragmentActionID) : nullptr;
        String id = action ? ObjectIDOf(action) : settings.FragmentActionID;
        result = log->ExportActionLog(*app, expander, id, settings.RecursiveActions, file, settings.ExportFormat,
                                      settings.HTMLStyle, settings.HTMLTheme, fragment, &settings.OtherParameters,
                                      templateFile, source, stop);
        break;
      }
      case expFull:
        // ExportFromRoot is tested first, so it wins when ExportFromParentTarget is set too. A
        // project that is not included takes this branch whatever the two flags say, so for this
        // choice they matter only in an included project.
        if (!project || !project->GetIsIncluded() || settings.ExportFromRoot) {
          result = log->ExportCurrentLog(*app, expander, file, settings.ExportFormat, settings.HTMLStyle,
                                         settings.HTMLTheme, full, &settings.OtherParameters, templateFile, source,
                                         true, stop);
        } else if (settings.ExportFromParentTarget) {
          auto parent = app->GetParent();
          auto parentProject = parent ? parent->GetProject() : nullptr;
          auto parentLists = parentProject ? parentProject->GetActionLists() : nullptr;
          // The calling target's ID is expanded by the running action but searched for in the
          // parent project's lists, since the target that called an included project belongs to
          // the parent.
          String callingTarget = context.ExpandExpression(u"%QXCALLINGTARGETID%");
          result = exportList(parentLists ? parentLists->GetListByTargetID(callingTarget) : nullptr, full);
        } else {
          // An included project with neither flag set exports just its own list named Default, not
          // the whole log.
          result = exportList(lists ? lists->GetListByName(u"Default") : nullptr, full);
        }
        break;
    }
  } catch (const ExportIOException& e) {
    context.SendMessage(u"Error Exporting Log : " + e.Message(), Error);
    return false;
  } catch (const EStreamError& e) {
    // A file that cannot be created or written (a missing folder, no room, no right) is the
    // export's failure, not a fault of the program.
    context.SendMessage(u"Error Exporting Log : " + e.Message(), Error);
    return false;
  } catch (const EInOutError& e) {
    context.SendMessage(u"Error Exporting Log : " + e.Message(), Error);
    return false;
  } catch (const EOSError& e) {
    context.SendMessage(u"Error Exporting Log : " + e.Message(), Error);
    return false;
  } catch (const Exception& e) {
    // Other failures are logged here and then passed on. A missing run log, raised above, takes
    // this path: the message reads "Error Exporting Log : The project keeps no run log to export"
    // and the caller still sees the exception. This handler has to stay after the more specific
    // ones, which return false instead.
    context.SendMessage(u"Error Exporting Log : " + e.Message(), Error);
    throw;
  }
  context.SendMessage(result ? u"Success" : u"Failed", result ? Success : Error);
  return result;
}

namespace {

// The log option group the host loaded, if any.
IZBLogOptionsPtr LoadedLogOptions() {
  // A missing service, a missing option group and a raised Exception all come out as null, which
  // LoadDefaults accepts. This lets the action be constructed where no options were loaded.
  try {
    auto service = OptionsService();
    return service ? Supports<IZBLogOptions>(service->LookupOptionsObject(u"Taskelo", u"Logging")) : nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
}

// What the export asks of the running action, answered by the action and its run context.
class TActionExportContext : public TExportLogContext {
 public:
  explicit TActionExportContext(TExportLogAction& action) : FAction(action) {}
  bool TryExpandExpression(const String& propertyName, const String& value, String& result,
                           bool failIfBlank) override {
    return FAction.TryExpandExpression(propertyName, value, result, failIfBlank);
  }
  String ExpandExpression(const String& value) override { return FAction.ExpandExpression(value, true); }
  void SendMessage(const String& text, TStatusTag tag) override { FAction.SendMessage(text, tag); }
  void SendExportLogMessage() override {
    if (auto context = FAction.GetActionContext()) context->SendExportLogMessage();
  }
  std::shared_ptr<IZBApplicationInstance> GetApplicationInstance() override {
    auto context = FAction.GetActionContext();
    return context ? context->GetApplicationInstance() : nullptr;
  }
  IStringExpand* GetExpander() override { return &FAction; }
  String GetObjectID() override { return FAction.GetObjectID(); }
  bool GetStopSignalled() override { return FAction.GetStopSignalled(); }

 private:
  TExportLogAction& FAction;
};

// The output file is chosen with a save dialog offering the three export formats.
class TZBLogFileEdit : public TSaveAsEdit {
 public:
  using TSaveAsEdit::TSaveAsEdit;

 protected:
  String GetDefaultExtension() const override { return u".html"; }
  String GetFilter() const override {
    return u"HTMLFile (*.html;*.htm)|*.html;*.htm|XML Files (*.xml)|*.xml|Text Files(*.txt)|*.txt";
  }
  String GetTitle() const override { return u"Select Output File"; }
};

}  // namespace

// The log options are read once, when the action is created, so changing them later does not alter
// an existing action. Values loaded from a project afterwards replace them.
TExportLogAction::TExportLogAction() { LoadDefaults(LoadedLogOptions().get()); }

void TExportLogAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  list.Add(u"ActionListID");
  list.Add(u"ActionID");
}

void TExportLogAction::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  for (const char16_t* line :
       {u"[Export Log]", u"OutputFile=Output File", u"ExportFormat=Export Format", u"IncludeOutput=Include Output",
        u"ErrorActionsOnly=Error Actions Only", u"IncludeActionType=Include Action Name",
        u"IncludeActionStartTime=Include Action Start Time", u"IncludeActionEndTime=Include Action End Time",
        u"IncludeActionRunTime=Include Action Run Time", u"IncludeSummary=Include Summary",
        u"IncludeHeading=Include Heading", u"IncludeHiddenActions=Include Hidden Actions",
        u"IncludeSearch=Include Search", u"IncludeIncludeLineNumbers=Include Line Numbers",
        u"OtherParameters=Other Parameters", u"TemplateFile=Template File", u"ExportFragment=Export Log Fragment",
        u"RecursiveActionLists=Targets Recursive", u"RecursiveActions=Actions Recursive",
        u"NoHeaderForFragment=No header for fragments"})
    list.Add(line);
}

void TExportLogAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  for (const char16_t* line : {
           u"OutputFile=The path/filename of the log file to create",
           u"ExportFormat=Choose the export format (either XML, HTML or Text)",
           u"IncludeOutput=Include action output messages in log",
           u"ErrorActionsOnly=Only failed actions will be included in the log",
           u"IncludeActionType=Include action name column in log (doesn't apply to XML format)",
           u"IncludeActionStartTime=Include action start time column in log (doesn't apply to XML format)",
           u"IncludeActionEndTime=Include action end time column in log (doesn't apply to XML format)",
           u"IncludeActionRunTime=Include action run time column in log (doesn't apply to XML format)",
           u"IncludeSummary=Include run summary information at top of log (doesn't apply to XML format)",
           u"IncludeHeading=Include heading at top of log (doesn't apply to XML format)",
           u"OtherParameters=XSL parameters to pass to custom XSLT stylesheet",
           u"TemplateFile=Use a custom XSLT stylesheet",
           u"ExportFragment=Export either the entire log, or a portion (either an ActionList or Action)",
           u"RecursiveActionLists=Recursively export ActionLists if Export Fragment is set to export an ActionList",
           u"RecursiveActions=Recursively export Actions if Export Fragment is set to export an Action",
           u"NoHeaderForFragment=Don't output the top XML element for exported log fragments (other Output Options "
           u"don't take effect)",
       })
    list.Add(line);
}

// Looks at the unexpanded text; an expression that expands to nothing passes here and is refused
// by ExecuteExportLog at run time. The base check runs first, so its errors are reported as well.
bool TExportLogAction::Validate(const IZBActionValidationErrorPtr& error) {
  bool ok = TZBAction::Validate(error);
  if (!OutputFile.empty()) return ok;
  error->AddError(u"Output File", u"An output file has not been specified", nullptr);
  return false;
}

// Both bases have a Loaded, so each is called by its qualified name; an unqualified call would
// come back to this override. The settings step needs TemplateFile as stored, so it must follow
// the reading of the properties.
void TExportLogAction::Loaded() {
  TZBAction::Loaded();
  TExportLogSettings::Loaded();
}

bool TExportLogAction::Execute() {
  TActionExportContext context(*this);
  // The export first waits for the run's records to be written: a stop ends that wait.
  IZBRunLogExportPtr log;
  if (auto actionContext = GetActionContext()) log = RunLogOf(actionContext->GetApplicationInstance());
  // The callback holds its own shared reference to the log, and the named local keeps the returned
  // object alive until ExecuteExportLog has finished; a discarded result would be destroyed before
  // the export began.
  const auto wake = WakeOnStop([log] {
    if (log) log->WakeExportWaits();
  });
  return ExecuteExportLog(*this, context);
}

TASKELO_DEFINE_META(TExportLogAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.log.export");
  meta.ClassAttr<ActionNameAttribute>(u"Export Log to File", u"Report");
  // The defaults that come from the log options carry no stored default: the file always says
  // what the action uses.
  meta.Property(u"OutputFile", &TExportLogAction::OutputFile);
  meta.Property(u"ExportFormat", &TExportLogAction::ExportFormat);
  meta.Property(u"IncludeOutput", &TExportLogAction::IncludeOutput);
  meta.Property(u"ErrorActionsOnly", &TExportLogAction::ErrorActionsOnly);
  meta.Property(u"IncludeActionType", &TExportLogAction::IncludeActionType);
  meta.Property(u"IncludeActionStartTime", &TExportLogAction::IncludeActionStartTime);
  meta.Property(u"IncludeActionEndTime", &TExportLogAction::IncludeActionEndTime);
  meta.Property(u"IncludeActionRunTime", &TExportLogAction::IncludeActionRunTime);
  meta.Property(u"IncludeHiddenActions", &TExportLogAction::IncludeHiddenActions).Default(false);
  meta.Property(u"IncludeSummary", &TExportLogAction::IncludeSummary);
  meta.Property(u"IncludeHeading", &TExportLogAction::IncludeHeading);
  meta.Property(u"IncludeLineNumbers", &TExportLogAction::IncludeLineNumbers);
  meta.Property(u"IncludeSearch", &TExportLogAction::IncludeSearch);
  meta.Property(u"OtherParameters", &TExportLogAction::OtherParameters);
  meta.Property(u"TemplateFile", &TExportLogAction::TemplateFile);
  meta.Property(u"ExportFragment", &TExportLogAction::ExportFragment).Default(Variant(std::int32_t{expFull}));
  meta.Property(u"ActionListID", &TExportLogAction::ActionListID);
  // A second name for the field behind FragmentActionID: setting one changes the other. It is not
  // stored, so a saved project holds the value once.
  meta.PropertyFn<String>(
          u"ActionID", [](const TExportLogAction& a) { return a.FragmentActionID; },
          [](TExportLogAction& a, const String& v) { a.FragmentActionID = v; })
      .Stored(false);
  meta.Property(u"FragmentActionID", &TExportLogAction::FragmentActionID);
  meta.Property(u"RecursiveActions", &TExportLogAction::RecursiveActions).Default(true);
  meta.Property(u"NoHeaderForFragment", &TExportLogAction::NoHeaderForFragment).Default(false);
  meta.Property(u"ExportFromRoot", &TExportLogAction::ExportFromRoot).Default(false);
  meta.Property(u"ExportFromParentTarget", &TExportLogAction::ExportFromParentTarget).Default(false);
  // Loaded may replace the value read here: a project with a non-empty TemplateFile ends up as
  // Flat or Custom.
  meta.Property(u"HTMLStyle", &TExportLogAction::HTMLStyle);
  meta.Property(u"HTMLTheme", &TExportLogAction::HTMLTheme);
}

void RegisterExportLogAction() {
  static const bool added = [] {
    AddCoreActionRegistration(u"ExportLogAction", [] {
      TSerializationRegistry::RegisterClass<TExportLogAction>();
      auto service = ActionService();
      service->RegisterAction(u"Taskelo IDE", &TExportLogAction::MetaClass(), u"EXPORTLOG");
      // Limited to the OutputFile property of this class. The factory makes a new editor on each
      // call and hands its ownership to the caller.
      service->RegisterPropertyEditor(&TypeInfoOf<String>(), &TExportLogAction::MetaClass(), u"OutputFile",
                                      [](const IInterfacePtr& component, const TMetaProperty& property) {
                                        return std::make_unique<TZBLogFileEdit>(component, property);
                                      });
    });
    return true;
  }();
  (void)added;
}

}  // namespace taskelo
