#include "core/custom/script_based_action.h"

#include "core/base/scope_exit.h"
#include "core/base/text/string_utils.h"
#include "core/custom/action_context.h"
#include "core/custom/custom_environment.h"
#include "core/base/io/path.h"
#include "core/custom/custom_action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/scripting/action_binding.h"

namespace taskelo {

namespace {

// How a required event stands in a definition. An event the package never gave is missing,
// though the definition holds a default for it: that default is empty when no default text is
// installed, and an author who left the event out is told so, not that it is empty.
enum class TEventText { etMissing, etEmpty, etPresent };
TEventText EventTextOf(const IZBUserScriptDefPtr& script) {
  if (!script) return TEventText::etMissing;
  if (!Trim(script->GetScript()).empty()) return TEventText::etPresent;
  const auto own = std::dynamic_pointer_cast<TZBUserScriptDef>(script);
  return own && own->GetIsDefault() ? TEventText::etMissing : TEventText::etEmpty;
}

}  // namespace

void TZBScriptBasedAction::ActionDefLoaded(const IZBUserActionDef& definition) {
  TZBBaseUserAction::ActionDefLoaded(definition);
  FScriptLanguage = definition.GetScriptLanguage();
  FActionCommonScript = definition.GetCommonScript();
  auto package = TCoreCustomActions::Services()->FindPackageForAction(definition.GetActionID());
  FGlobalCommonScript = package ? package->GetCommonScript(FScriptLanguage) : String();
}

bool TZBScriptBasedAction::ExecuteActionScript(const String& eventName, const IDispatchPtr& context, bool required,
                                               Variant& result, const std::vector<std::pair<String, Variant>>& params,
                                               std::vector<std::pair<String, Variant>>* byRefValues,
                                               bool raiseErrors) {
  return RunEvent(nullptr, eventName, context, required, result, params, byRefValues, raiseErrors);
}

IZBActionScriptEnginePtr TZBScriptBasedAction::BorrowEngine() {
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(FScriptLanguage, false, engine);
  if (!engine) throw Exception(u"No script engine for language : " + FScriptLanguage);
  try {
    engine->SetAction(ScriptHostActionOf(Supports<IZBAction>(shared_from_this())));
    engine->SetDisableDebugger(true);
  } catch (...) {
    TCoreScripting::Provider()->ReleaseEngine(engine, false);
    throw;
  }
  return engine;
}

void TZBScriptBasedAction::GiveBackEngine(const IZBActionScriptEnginePtr& engine) {
  if (!engine) return;
  engine->SetAction(nullptr);
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

bool TZBScriptBasedAction::RunEvent(IZBActionScriptEnginePtr* shared, const String& eventName,
                                    const IDispatchPtr& context, bool required, Variant& result,
                                    const std::vector<std::pair<String, Variant>>& params,
                                    std::vector<std::pair<String, Variant>>* byRefValues, bool raiseErrors,
                                    const IZBUserActionDefPtr& definition) {
  auto def = (definition ? definition : GetActionDef())->FindScript(eventName);
  if (!def) {
    if (required) throw Exception(eventName + u" Script not found!");
    return false;
  }
  if (Trim(def->GetScript()).empty()) return false;
  // A copy of its own per run: two threads running actions of one type never share the values.
  const IZBUserScriptDefPtr run = def->Clone();
  const IZBUserActionScriptParamsDefPtr runParams = run->GetParams();
  if (auto p = runParams->FindParam(u"Context")) p->SetValue(Variant(std::static_pointer_cast<IInterface>(context)));
  for (const auto& [name, value] : params)
    if (auto p = runParams->FindParam(name)) p->SetValue(value);
  // An engine of its own for this event, or the one the caller shares between its events (taken
  // on first use).
  IZBActionScriptEnginePtr engine = shared ? *shared : nullptr;
  if (!engine) engine = BorrowEngine();
  if (shared) *shared = engine;
  // However the script ends, an engine of its own goes back to the pool; a shared one stays with
  // the caller unless the script left it unfit for another (an interrupted heap).
  const auto release = Finally([&] {
    {
      std::lock_guard<std::mutex> g(FEngineLock);
      FCurrentScriptEngine.reset();
    }
    if (!shared || !engine->GetCanCache()) {
      if (shared) shared->reset();
      GiveBackEngine(engine);
    }
  });
  bool ran = false;
  // While its script runs the action can be terminated (TerminateAction interrupts the script),
  // whatever its base type: an endless script never makes a stop impossible.
  const bool madeTerminable = !GetCanTerminate();
  if (madeTerminable) SetCanTerminate(true);
  const auto restore = Finally([&] {
    if (madeTerminable) SetCanTerminate(false);
  });
  {
    std::lock_guard<std::mutex> g(FEngineLock);
    FCurrentScriptEngine = engine;
  }
  Variant r(true);
  ran = engine->ExecuteScript(run, r, raiseErrors, FActionCommonScript, FGlobalCommonScript);
  // An event that returns nothing keeps the result true.
  result = r.IsEmpty() || r.IsNull() ? Variant(true) : r;
  if (byRefValues)
    for (int i = 0; i < runParams->GetCount(); ++i) {
      auto p = runParams->GetParam(i);
      if (p->GetParamType() == ptInOut) byRefValues->emplace_back(p->GetName(), p->GetValue());
    }
  return ran;
}

void TZBScriptBasedAction::TerminateAction() {
  TZBBaseUserAction::TerminateAction();
  std::lock_guard<std::mutex> g(FEngineLock);
  if (FCurrentScriptEngine) FCurrentScriptEngine->InterruptScript();
}

namespace {
bool Truth(bool ran, const Variant& result) {
  if (!ran) return false;
  try {
    return result.AsBoolean();
  } catch (const Exception&) {
    return false;
  }
}
}  // namespace

bool TZBScriptBasedAction::DoCustomExecute(TZBCustomActionCallContext& call) {
  const IDispatchPtr& context = call.Context;
  FDecision = false;
  Variant result;
  switch (GetBaseType()) {
    case StandardAction: return Truth(ExecuteActionScript(u"OnExecute", context, true, result), result);
    case DecisionAction:
      FDecision = Truth(ExecuteActionScript(u"OnExecute", context, true, result), result);
      return true;
    case IteratorAction: return RunIteratorStep(context);
    case ExecuteProgramAction:
      SetCanTerminate(true);
      return RunProgram(context);
  }
  return false;
}

void TZBScriptBasedAction::LiveOutput(const String& eventName, const String& text, const IProcessPtr& process) {
  std::lock_guard<std::mutex> g(FOutputLock);
  if (!FLiveCapture) {
    // Kept for OnStdOut, once, as UTF-8; nothing is kept when no event reads it.
    if (FKeepOutput) {
      AppendUTF8(FOutput, text);
      FOutput += "\r\n";
    }
    return;
  }
  // The action has failed already: the rest of the output is not handed over.
  if (!FOutputFailure.empty()) return;
  // A batch may hold several lines: the event runs once per line, on the running program's
  // definition and engine (the process hands its output over on the thread that runs the
  // program, between that thread's own events).
  for (const StringView line : OutputLines(text)) {
    try {
      Variant result;
      RunEvent(FProgramEngine, eventName, FContext, eventName == u"OnStdOut", result, {{u"Data", Variant(line)}},
               nullptr, true, FProgramDefinition);
    } catch (const Exception& e) {
      // A line the event could not take (one too big for the script's heap, or a script that
      // fails) fails the action; the program is ended, as nothing reads its output any more.
      FOutputFailure = OutputEventFailure(eventName, u"a line of", ToUTF8(line).size(), e.Message());
      if (process) process->Terminate();
      return;
    }
  }
}

String TZBScriptBasedAction::OutputEventFailure(const String& eventName, const String& what, std::size_t bytes,
                                                const String& error) const {
  return eventName + u" failed on " + what + u" " + UIntToStr(static_cast<std::uint64_t>(bytes)) +
         u" bytes of the output of " + FProgramPath + u": " + error;
}

void TZBScriptBasedAction::OnStdOutData(const std::shared_ptr<IProcess>& process, const String& text) {
  LiveOutput(u"OnStdOut", text, process);
}

void TZBScriptBasedAction::OnStdErrData(const std::shared_ptr<IProcess>& process, const String& text) {
  LiveOutput(u"OnStdErr", text, process);
}

bool TZBScriptBasedAction::RunProgram(const IDispatchPtr& context) {
  // The events this thread runs for the program, its output events included, share one engine:
  // borrowing, binding and giving back an engine is paid once per program, not once per event.
  IZBActionScriptEnginePtr engine;
  const auto giveBack = ScopeExit([&]() noexcept {
    try {
      GiveBackEngine(engine);
    } catch (...) {
    }
  });
  const IZBUserActionDefPtr definition = GetActionDef();
  {
    std::lock_guard<std::mutex> g(FOutputLock);
    FLiveCapture = false;
    FKeepOutput = false;
    std::string().swap(FOutput);
    FOutputFailure.clear();
    FContext = context;
    FProgramDefinition = definition;
    FProgramEngine = &engine;
  }
  const auto drop = ScopeExit([this]() noexcept {
    std::lock_guard<std::mutex> g(FOutputLock);
    std::string().swap(FOutput);
    FContext.reset();
    FProgramDefinition.reset();
    FProgramEngine = nullptr;
  });
  auto event = [&](const String& eventName, Variant& result, const std::vector<std::pair<String, Variant>>& params = {},
                   std::vector<std::pair<String, Variant>>* byRefValues = nullptr) {
    return RunEvent(&engine, eventName, context, true, result, params, byRefValues, false, definition);
  };
  // Each of these events answers something the run needs: one the package left out, or left
  // empty, is named, not reported as a failure of another step or as no reason at all.
  auto present = [&](const String& eventName) {
    switch (EventTextOf(definition->FindScript(eventName))) {
      case TEventText::etMissing: SendMessage(eventName + u" Script not found!", Error); return false;
      case TEventText::etEmpty: SendMessage(u"Action " + eventName + u" Script is empty!", Error); return false;
      case TEventText::etPresent: break;
    }
    return true;
  };
  for (const char16_t* eventName : {u"GetExecutablePath", u"GetStartDir", u"GetEnvironmentBlock", u"GetCommandLine",
                                    u"BeforeExecute", u"OnInterpretResult"})
    if (!present(eventName)) return false;
  Variant exe;
  if (!event(u"GetExecutablePath", exe)) {
    SendMessage(u"GetExecutablePath failed.", Error);
    return false;
  }
  String exePath = exe.AsString();
  if (exePath.empty()) {
    SendMessage(u"No path to the executable has been provided.", Error);
    return false;
  }
  Variant dir;
  if (!event(u"GetStartDir", dir)) {
    SendMessage(u"GetStartDir script failed.", Error);
    return false;
  }
  String startDir = dir.IsEmpty() || dir.IsNull() || dir.VarType() == varBoolean ? String() : dir.AsString();
  auto environment = std::make_shared<TCustomEnvironmentBlock>();
  Variant ignored;
  if (!event(u"GetEnvironmentBlock", ignored,
             {{u"EnvironmentBlock", Variant(std::static_pointer_cast<IInterface>(environment))}})) {
    SendMessage(u"GetEnvironmentBlock script failed.", Error);
    return false;
  }
  auto builder = std::make_shared<TCommandLineBuilder>();
  Variant ok;
  bool ran = event(u"GetCommandLine", ok, {{u"CommandLine", Variant(std::static_pointer_cast<IInterface>(builder))}});
  if (!Truth(ran, ok)) return false;
  String expanded;
  if (!TryExpandExpression(u"Executable Path", exePath, expanded, true)) return false;
  exePath = expanded;
  // The environment the program gets: when the script changed the block, its entries as they
  // are (a value may hold a line break, as an exported shell function does, which a round trip
  // through text would cut).
  TStringList environmentEntries;
  if (environment->PrivateGetIsAltered()) environmentEntries.AddStrings(environment->Block()->Variables());
  // A name without a folder is found as a shell finds it: along the PATH the program gets.
  String program = exePath;
  if (exePath.find(u'/') == String::npos) {
    const String searchPath = ProgramSearchPath(environmentEntries);
    program = FindProgramOnPath(exePath, searchPath);
    if (program.empty()) {
      SendMessage(u"File not found at the provided executable path (" + exePath + u"), looked for along PATH " +
                      searchPath,
                  Error);
      return false;
    }
  } else if (!FileExists(exePath)) {
    String message = u"File not found at the provided executable path (" + exePath + u")";
    if (exePath[0] != u'/') message += u", looked for in the folder " + GetCurrentDir();
    SendMessage(message, Error);
    return false;
  }
  // An empty start folder is the program's folder as the script named it: the current folder
  // for a name found along PATH.
  if (startDir.empty()) startDir = ExtractFilePath(exePath);
  auto process = CreateProcess();
  // BeforeExecute may change the five flags; they come back through its in/out parameters.
  bool redirectOut = process->GetRedirectStdOut(), redirectErr = process->GetRedirectStdErr(),
       hide = process->GetHideWindow(), wait = process->GetWaitForCompletion(), live = false;
  {
    std::vector<std::pair<String, Variant>> params = {
        {u"CommandLine", Variant(std::static_pointer_cast<IInterface>(builder))},
        {u"RedirectStdOut", Variant(redirectOut)}, {u"RedirectStdErr", Variant(redirectErr)},
        {u"LiveCapture", Variant(live)},           {u"HideWindow", Variant(hide)},
        {u"WaitForCompletion", Variant(wait)}};
    Variant before;
    std::vector<std::pair<String, Variant>> back;
    if (!Truth(event(u"BeforeExecute", before, params, &back), before)) return false;
    for (const auto& [name, value] : back) {
      bool flag = false;
      try {
        flag = value.AsBoolean();
      } catch (const Exception&) {
        continue;
      }
      if (name == u"RedirectStdOut") redirectOut = flag;
      else if (name == u"RedirectStdErr") redirectErr = flag;
      else if (name == u"LiveCapture") live = flag;
      else if (name == u"HideWindow") hide = flag;
      else if (name == u"WaitForCompletion") wait = flag;
    }
  }
  process->SetExecutable(program);
  process->SetParams(builder->GetCommandLine());
  process->SetStartDir(startDir);
  process->SetRedirectStdOut(redirectOut);
  process->SetRedirectStdErr(redirectErr);
  process->SetHideWindow(hide);
  process->SetWaitForCompletion(wait);
  SetTimeoutOptions(*process);
  if (environment->PrivateGetIsAltered()) {
    process->GetEnvironmentVariables().Clear();
    process->GetEnvironmentVariables().AddStrings(environmentEntries);
  }
  std::uint32_t exitCode = 0;
  try {
    if (wait) {
      process->SetCallBack(Supports<IStdIOCallback>(shared_from_this()));
      process->SetTerminateEvent(&GetTerminationEvent());
    } else {
      process->SetRedirectStdOut(false);
      process->SetRedirectStdErr(false);
    }
    // Output collected for OnStdOut once the program has ended is kept only when that event has
    // a script to read it.
    const bool keep = !live && wait && EventTextOf(definition->FindScript(u"OnStdOut")) == TEventText::etPresent;
    {
      std::lock_guard<std::mutex> g(FOutputLock);
      FLiveCapture = live;
      FKeepOutput = keep;
      FProgramPath = program;
    }
    exitCode = process->Execute();
    process->SetCallBack(nullptr);
    String failure;
    if (keep) {
      // The bytes themselves become Data: the script engine makes its own text of them, with no
      // wide copy between.
      std::string bytes;
      {
        std::lock_guard<std::mutex> g(FOutputLock);
        bytes.swap(FOutput);
      }
      const std::size_t size = bytes.size();
      Variant data = Variant::FromUTF8(std::move(bytes));
      try {
        Variant r;
        RunEvent(&engine, u"OnStdOut", context, true, r, {{u"Data", std::move(data)}}, nullptr, true, definition);
      } catch (const Exception& e) {
        failure = OutputEventFailure(u"OnStdOut", u"the", size, e.Message());
      }
    } else {
      std::lock_guard<std::mutex> g(FOutputLock);
      failure = FOutputFailure;
    }
    if (!failure.empty()) {
      SendMessage(failure, Error);
      return false;
    }
    FTimedOut = process->GetTimedOut();
    if (FTimedOut) SendMessage(u"Execution timed out.", Error);
    if (IsTerminated()) {
      SendMessage(u"Terminated", Error);
      return false;
    }
    Variant interpret;
    Variant code(static_cast<std::int32_t>(exitCode));
    bool good = Truth(event(u"OnInterpretResult", interpret, {{u"iRes", code}}), interpret);
    if (!present(good ? u"OnSuccess" : u"OnFailure")) return false;
    Variant last;
    bool chosen = event(good ? u"OnSuccess" : u"OnFailure", last, {{u"iRes", code}});
    return Truth(chosen, last);
  } catch (const Exception& e) {
    process->SetCallBack(nullptr);
    SendMessage(u"Error executing program : " + e.Message(), Error);
    return false;
  }
}

bool TZBScriptBasedAction::DoCustomValidate(TZBCustomActionCallContext& call) {
  const IDispatchPtr& context = call.Context;
  // A package that checks nothing leaves OnValidate empty: the action is valid, not failed
  // without a reason (which would keep every run that validates first from starting).
  const IZBUserActionDefPtr definition = GetActionDef();
  if (definition)
    if (auto script = definition->FindScript(u"OnValidate"); script && Trim(script->GetScript()).empty()) return true;
  try {
    Variant result;
    return Truth(RunEvent(nullptr, u"OnValidate", context, true, result, {}, nullptr, true, definition), result);
  } catch (const Exception& e) {
    // One entry line: the engine's text names the event, the error and its line.
    if (call.ValidationError)
      call.ValidationError->AddError(
          u"Script", u"Script Execution Failed : " + StringReplace(e.Message(), u"\r\n", u" ", rfReplaceAll), nullptr);
    return false;
  }
}

void TZBScriptBasedAction::DoCustomLoaded(TZBCustomActionCallContext& call) {
  try {
    Variant result;
    ExecuteActionScript(u"OnLoaded", call.Context, false, result, {}, nullptr, true);
  } catch (const Exception& e) {
    throw Exception(u"OnLoaded script execution failed : " + e.Message());
  }
}

void TZBScriptBasedAction::DoCustomPropertiesChanged(TZBCustomActionCallContext& call) {
  try {
    Variant result;
    ExecuteActionScript(u"OnPropertiesChanged", call.Context, false, result, {}, nullptr, true);
  } catch (const Exception& e) {
    throw Exception(u"OnPropertiesChanged script execution failed : " + e.Message());
  }
}

void TZBScriptBasedAction::SetCurrentValue(const IDispatchPtr& context) {
  const IZBUserActionDefPtr definition = GetActionDef();
  const TEventText text = EventTextOf(definition->FindScript(u"OnGetCurrentValue"));
  if (text == TEventText::etMissing) throw Exception(u"OnGetCurrentValue Script not found!");
  Variant value(false);
  if (text == TEventText::etEmpty) {
    SendMessage(u"Action OnGetCurrentValue Script is empty!", Error);
  } else if (!RunEvent(nullptr, u"OnGetCurrentValue", context, true, value,
                       {{u"IteratorList", Variant(std::static_pointer_cast<IInterface>(FIteratorList))},
                        {u"CurrentIteration", Variant(static_cast<std::int32_t>(FCurrentIteration))}},
                       nullptr, false, definition)) {
    value = Variant(false);
  }
  if (!FVariable.empty()) SetVariable(FVariable, value);
}

void TZBScriptBasedAction::InitialiseIterator(const IDispatchPtr& context) {
  FIteratorList = std::make_shared<TIteratorItems>();
  Variant result;
  // A script that fails or answers false fails before the items are said.
  if (!Truth(ExecuteActionScript(u"OnInitialiseIterator", context, true, result,
                                 {{u"IteratorList", Variant(std::static_pointer_cast<IInterface>(FIteratorList))}}),
             result))
    throw EIteratorException(u"");
  StartIterations(true, nullptr);
  FVariable = IteratorVariable([&] {
    Variant compulsory;
    if (!ExecuteActionScript(u"IsVariableCompulsory", context, true, compulsory))
      throw EIteratorException(u"IsVariableCompulsory script failed.");
    return Truth(true, compulsory);
  });
  if (FIterationCount > 0) SetCurrentValue(context);
}

bool TZBScriptBasedAction::RunIteratorStep(const IDispatchPtr& context) {
  return RunIteration([&] { InitialiseIterator(context); }, [&] { SetCurrentValue(context); });
}

TASKELO_DEFINE_META(TZBScriptBasedAction, TZBBaseUserAction) {
  meta.ClassAttr<ActionNameAttribute>(u"Script Custom Action", u"package action run by scripts");
}

}  // namespace taskelo
