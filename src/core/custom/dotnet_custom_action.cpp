/*
 * Runs package actions whose work is done by a .NET object, choosing the interface to call by the
 * base type of the action's definition: a plain or decision call, a program run, or one step of a
 * loop. DoCustomExecute and DoCustomValidate find the definition, get the cached object or create
 * it, and pass it a context that is emptied on return. For a program, RunProgram asks the object
 * for the path and command line, and LiveOutput handles what the process writes. FObjectLock
 * guards the cached and the running object; FOutputLock guards the state shared with the output
 * callbacks.
 */
#include "core/custom/dotnet_custom_action.h"

#include "core/base/scope_exit.h"
#include "core/custom/action_context.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/dotnet_action_common.h"
#include "core/custom/script_based_action.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/io/encoding.h"
#include "core/base/io/path.h"
#include "core/scripting/core_scripting_service.h"

namespace taskelo {

// The iterator status text of the built-in loops (base_iterator.h, whose other names clash here).
String GetIteratorStatusText(bool completed, int current, bool countKnown, int count);

using namespace dotnet_action;

namespace {

const char16_t* const kIterator = u"ICustomIteratorAction";
const char16_t* const kExec = u"ICustomExecuteAction";

// Empties the context when the call into custom code returns, however it returns.
auto ResetOnExit(std::shared_ptr<TCustomActionContext> context) {
  // The guard shares ownership of the context, so the context lives until it is emptied. Callers
  // must keep the guard in a local variable; a discarded one would empty the context at once.
  return ScopeExit([context = std::move(context)]() noexcept { context->Reset(); });
}

}  // namespace

// Registers for NotifyUnloadPending, through which the action lets go of its object before the
// assembly is unloaded.
TZBDotNetCustomAction::TZBDotNetCustomAction() { CoreAssemblyCache().AddUnloadNotify(this); }

TZBDotNetCustomAction::~TZBDotNetCustomAction() {
  // Unregistered first, so that no unload notice reaches an action that is being destroyed.
  CoreAssemblyCache().RemoveUnloadNotify(this);
  // The base destructor cannot reach this class's clean-up: run it here, then drop the object.
  try {
    CleanUpObject();
  } catch (...) {
  }
  std::lock_guard<std::mutex> g(FObjectLock);
  FActionObject.reset();
}

TManagedObjectPtr TZBDotNetCustomAction::CachedObject() {
  std::lock_guard<std::mutex> g(FObjectLock);
  return FActionObject && FActionObject->IsAlive() ? FActionObject : nullptr;
}

TManagedObjectPtr TZBDotNetCustomAction::GetActionObject(const IZBUserActionDef& def) {
  if (auto object = CachedObject()) return object;
  auto& cache = CoreAssemblyCache();
  TManagedObjectPtr object;
  try {
    // An assembly given by file name is looked for beside its package first.
    String assembly = def.GetAssembly();
    // For the assembly name Zip and a package in /pkg/, this tries /pkg/Zip and then /pkg/Zip.dll.
    // If neither exists, or the name contains a slash, the name goes to LoadAssembly unchanged.
    if (auto package = TCoreCustomActions::Services()->FindPackageForAction(def.GetActionID());
        package && assembly.find(u'/') == String::npos) {
      String beside = ExtractFilePath(package->GetFileName()) + assembly;
      if (!beside.empty() && FileExists(beside)) assembly = beside;
      else if (FileExists(beside + u".dll")) assembly = beside + u".dll";
    }
    auto loaded = cache.LoadAssembly(assembly);
    if (!loaded) {
      SendMessage(u"Failed to load Assembly " + def.GetAssembly(), Error);
      return nullptr;
    }
    // For a .NET action, the definition's ProgID holds the name of the class to create.
    object = cache.CreateInstance(loaded, def.GetProgID());
  } catch (const ECLRException& e) {
    // A type of its own lets DesignTimeCall pass a load failure on without a prefix and
    // DoCustomPropertiesChanged ignore it.
    throw EAssemblyLoadException(e.Message());
  }
  std::lock_guard<std::mutex> g(FObjectLock);
  FActionObject = object;
  return object;
}

// Returns whether the action succeeded. An Exception from the object or from loading it is logged
// and counts as a failed action.
bool TZBDotNetCustomAction::DoCustomExecute(TZBCustomActionCallContext& call) {
  // Cleared up front, so that a run that fails does not leave the answer of an earlier one.
  FDecision = false;
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def) {
    SendMessage(u"Unable to find ActionDef for action type " + GetActionTypeID(), Error);
    return false;
  }
  auto context = std::make_shared<TCustomActionContext>(this, call.Properties, nullptr);
  const auto reset = ResetOnExit(context);
  auto& cache = CoreAssemblyCache();
  try {
    auto object = GetActionObject(*def);
    if (!object) return false;
    switch (def->GetBaseType()) {
      case StandardAction:
      case DecisionAction: {
        if (!cache.Supports(object, kActionInterface)) throw Exception(u"Action does not implement the IZBCustomAction interface");
        {
          std::lock_guard<std::mutex> g(FObjectLock);
          // Published for TerminateAction, which may come from another thread while OnExecute
          // runs. The guard below withdraws both before the context is emptied.
          FStdAction = object;
          FStdContext = context;
        }
        const auto drop = ScopeExit([this]() noexcept {
          std::lock_guard<std::mutex> g(FObjectLock);
          FStdAction.reset();
          FStdContext.reset();
        });
        std::vector<Variant> none;
        SetCanTerminate(cache.Call(object, kActionInterface, u"GetCanTerminate", none).AsBoolean());
        std::vector<Variant> args{Obj(context)};
        bool result = cache.Call(object, kActionInterface, u"OnExecute", args).AsBoolean();
        if (def->GetBaseType() == StandardAction) return result;
        // For a decision, the object's result is the answer and not the success: when OnExecute
        // returns false, FDecision is false and the action still succeeds.
        FDecision = result;
        return true;
      }
      case ExecuteProgramAction:
        // The object is not asked here; RunProgram withdraws this again when the program is not
        // waited for.
        SetCanTerminate(true);
        return RunProgram(context, object, *def);
      case IteratorAction:
        if (!cache.Supports(object, kIterator))
          throw Exception(u"Action does not implement the ICustomIteratorAction interface");
        return RunIteratorStep(context, object);
    }
  } catch (const Exception& e) {
    LogExecuteFailure(*this, e);
  }
  return false;
}

// Takes the same path as DoCustomExecute, but reports failures as entries in the validation list
// instead of messages.
bool TZBDotNetCustomAction::DoCustomValidate(TZBCustomActionCallContext& call) {
  auto addError = [&](const String& heading, const String& text) {
    // The list may be null; the caller then gets only the true or false result.
    if (call.ValidationError) call.ValidationError->AddError(heading, text, nullptr);
  };
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def) {
    addError(u"ActionDef", u"Unable to get Actiondef for action");
    return false;
  }
  auto context = std::make_shared<TCustomActionContext>(this, call.Properties, call.ValidationError);
  const auto reset = ResetOnExit(context);
  auto& cache = CoreAssemblyCache();
  try {
    auto object = GetActionObject(*def);
    if (!object) {
      addError(u"Unable to create an instance of ", def->GetProgID());
      return false;
    }
    std::vector<Variant> args{Obj(context)};
    switch (def->GetBaseType()) {
      case ExecuteProgramAction:
        if (!cache.Supports(object, kExec)) {
          addError(u"Error", u"Action does not implement the IZBCustomExecuteAction interface");
          return false;
        }
        try {
          return cache.Call(object, kExec, u"OnValidate", args).AsBoolean();
        } catch (const ECLRException&) {
          // Handed to the outer handler, which adds the source and the stack trace as entries of
          // their own. Other failures get a single entry here.
          throw;
        } catch (const Exception& e) {
          addError(u"Error", e.Message());
          return false;
        }
      case IteratorAction:
        if (!cache.Supports(object, kIterator))
          throw Exception(u"Action does not implement the ICustomIteratorAction interface");
        return cache.Call(object, kIterator, u"OnValidate", args).AsBoolean();
      case StandardAction:
      case DecisionAction:
        if (!cache.Supports(object, kActionInterface)) throw Exception(u"Action does not implement the IZBCustomAction interface");
        return cache.Call(object, kActionInterface, u"OnValidate", args).AsBoolean();
    }
  } catch (const ECLRException& e) {
    addError(u"Error executing Action", e.Message());
    addError(u"Source", e.Source());
    if (!e.StackTrace().empty()) addError(u"StackTrace", e.StackTrace());
  } catch (const Exception& e) {
    addError(u"Error executing Action", e.Message());
  }
  return false;
}

// Shared by the loaded, changed and clean-up events. With create false only an existing object is
// used, and when there is none CallDesignTime returns without a call.
void TZBDotNetCustomAction::DesignTimeCall(TZBCustomActionCallContext& call, const char16_t* iface,
                                           const char16_t* method, const String& prefix, bool create) {
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def) {
    SendMessage(u"Unable to find ActionDef for action type " + GetActionTypeID(), Error);
    return;
  }
  auto context = std::make_shared<TCustomActionContext>(this, call.Properties, nullptr);
  const auto reset = ResetOnExit(context);
  try {
    CallDesignTime(create ? GetActionObject(*def) : CachedObject(), context, iface, method, prefix);
  } catch (const EAssemblyLoadException&) {
    throw;
  } catch (const Exception& e) {
    throw Exception(prefix + e.Message());
  }
}

void TZBDotNetCustomAction::DoCustomLoaded(TZBCustomActionCallContext& call) {
  DesignTimeCall(call, u"ICustomActionDesignTime", u"OnLoaded", u"Error calling OnLoaded of action : ", true);
}

void TZBDotNetCustomAction::DoCustomPropertiesChanged(TZBCustomActionCallContext& call) {
  try {
    DesignTimeCall(call, u"ICustomActionDesignTime", u"OnPropertiesChanged",
                   u"Error calling OnPropertiesChanged of action : ", true);
  } catch (const EAssemblyLoadException&) {
    // Editing an action whose assembly cannot load is not an error of the edit.
  }
}

void TZBDotNetCustomAction::DoCustomCleanUp(TZBCustomActionCallContext& call) {
  // The object is never made just to be cleaned up.
  if (!CachedObject()) return;
  DesignTimeCall(call, u"ICustomActionDesignTimeCleanup", u"OnCleanup", u"Error occured in Cleanup action event:\r\n",
                 false);
}

void TZBDotNetCustomAction::CleanUpObject() {
  // Both checks come before the definition is looked up, so an action that never had an object
  // ends without an "Unable to find ActionDef" message.
  if (GetActionTypeID().empty() || !CachedObject()) return;
  // No caller supplies a call context during destruction or unloading, so one is made from the
  // action's own store, without a validation list.
  TZBCustomActionCallContext call{this, GetPropertyStore(), nullptr, nullptr};
  DoCustomCleanUp(call);
}

// A failing clean-up is logged so that the references below are dropped in any case. The lock is
// taken only afterwards, because CachedObject takes it too during the clean-up.
void TZBDotNetCustomAction::NotifyUnloadPending() {
  try {
    CleanUpObject();
  } catch (const Exception& e) {
    SendMessage(e.Message(), Error);
  }
  std::lock_guard<std::mutex> g(FObjectLock);
  FActionObject.reset();
  FStdAction.reset();
}

void TZBDotNetCustomAction::RenameVariableReference(const TStringList& renames) {
  if (GetActionTypeID().empty()) return;
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def) {
    SendMessage(u"Unable to find ActionDef for action type " + GetActionTypeID(), Error);
    return;
  }
  auto& cache = CoreAssemblyCache();
  try {
    auto object = GetActionObject(*def);
    // Renaming is optional for a package: an object without this interface is left alone, and no
    // message is logged.
    if (!object || !cache.Supports(object, u"ICustomActionRenameVariables")) return;
    auto context = std::make_shared<TCustomActionContext>(this, GetPropertyStore(), nullptr);
    const auto reset = ResetOnExit(context);
    // The strings are handed over in a dispatch object, filled through its own Add member, because
    // the call passes its arguments as Variants.
    auto list = std::make_shared<TIteratorItems>();
    for (int i = 0; i < renames.Count(); ++i) {
      std::vector<Variant> add{Variant(renames[i])};
      Variant ignored;
      list->Invoke(list->GetIDsOfNames(u"Add"), DISPATCH_METHOD, add, ignored);
    }
    std::vector<Variant> args{Obj(context), Obj(list)};
    try {
      cache.Call(object, u"ICustomActionRenameVariables", u"OnRenameVariables", args);
    } catch (const ECLRException&) {
      // Goes to the outer handler, which raises it again with its source and stack trace; only
      // other failures become messages.
      throw;
    } catch (const Exception& e) {
      // A console host has no dialog: the text goes to the action's messages.
      SendMessage(u"Error occured in OnRenameVariables action event:\r\n" + e.Message(), Error);
    }
  } catch (const ECLRException& e) {
    throw Exception(WithDetails(u"", e));
  }
}

// Lets a script call a method of the object by name. Unlike the action events, it raises when the
// definition or the object is missing, so the script learns of it.
Variant TZBDotNetCustomAction::InvokeAssemblyMethod(const String& methodName, const Variant& parameter) {
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def) throw Exception(u"Could not find ActionDef for this action.");
  auto object = GetActionObject(*def);
  if (!object) throw Exception(u"Could not create action object");
  return CoreAssemblyCache().InvokeMember(object, methodName, parameter);
}

void TZBDotNetCustomAction::TerminateAction() {
  TZBBaseUserAction::TerminateAction();
  TManagedObjectPtr object;
  IDispatchPtr context;
  {
    std::lock_guard<std::mutex> g(FObjectLock);
    // Set only while OnExecute of a standard or decision action runs. For a loop or a program both
    // are null and TerminateRunning does nothing; a waited-for program is given the termination
    // event in RunProgram instead.
    object = FStdAction;
    context = FStdContext;
  }
  TerminateRunning(*this, object, context);
}

// --- Iterator --------------------------------------------------------------------------------

void TZBDotNetCustomAction::StoreCurrentValue(const IDispatchPtr& context, const TManagedObjectPtr& object) {
  String variable = GetPropertyStore()->GetPropertyByName(u"Variable")->GetAsString();
  String value;
  try {
    std::vector<Variant> args{Obj(context), Obj(FIteratorList), Variant(static_cast<std::int32_t>(FCurrentIteration))};
    // The object is asked even when no variable is named; in that case the value is dropped below.
    value = CoreAssemblyCache().Call(object, kIterator, u"OnGetCurrentValue", args).AsString();
  } catch (const Exception& e) {
    throw Exception(u"Error calling OnGetCurrentValue: " + e.Message());
  }
  if (!variable.empty()) SetVariable(variable, Variant(value));
}

// Starts a loop: the object fills a new list, the base sets up the counting from its answer, and
// the first value is stored at once.
void TZBDotNetCustomAction::InitialiseIterator(const IDispatchPtr& context, const TManagedObjectPtr& object) {
  auto& cache = CoreAssemblyCache();
  FIteratorList = std::make_shared<TIteratorItems>();
  bool ok = false;
  try {
    std::vector<Variant> args{Obj(context), Obj(FIteratorList)};
    ok = cache.Call(object, kIterator, u"OnInitialiseIterator", args).AsBoolean();
  } catch (const Exception& e) {
    throw Exception(u"Error occurred in OnInitialiseIterator: " + e.Message());
  }
  StartIterations(ok, [] { throw Exception(u""); });
  // The question is passed as a callback, which leaves it to IteratorVariable whether and when the
  // object is asked.
  IteratorVariable([&] {
    std::vector<Variant> args{Obj(context)};
    return cache.Call(object, kIterator, u"IsVariableCompulsory", args).AsBoolean();
  });
  // A loop with nothing to go through has no first value to fetch.
  if (!NoMoreIterations()) StoreCurrentValue(context, object);
}

bool TZBDotNetCustomAction::RunIteratorStep(const IDispatchPtr& context, const TManagedObjectPtr& object) {
  // RunIteration picks between starting the loop and storing the next value. The list and the
  // counters are members because they must outlast the single DoCustomExecute call and its
  // context.
  return RunIteration([&] { InitialiseIterator(context, object); }, [&] { StoreCurrentValue(context, object); });
}

String TZBDotNetCustomAction::GetStatusText() const {
  String text = TZBBaseUserAction::GetStatusText();
  // Compares the nine letters of "Completed", so longer texts that begin with it match too. Other
  // statuses, and actions that are not loops, keep the base text.
  if (text.compare(0, 9, u"Completed") != 0) return text;
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def || def->GetBaseType() != IteratorAction) return text;
  return GetIteratorStatusText(NoMoreIterations() || !FInitialised, FCurrentIteration, true, FIterationCount);
}

// --- Running a program -----------------------------------------------------------------------

void TZBDotNetCustomAction::LiveOutput(const char16_t* method, const String& text) {
  std::lock_guard<std::mutex> g(FOutputLock);
  if (!FLiveCapture) {
    if (FKeepOutput) {
      // The method name plays no part here, so both streams end up in one buffer. The texts "a"
      // and "b" are kept as a, CR LF, b, CR LF.
      AppendUTF8(FOutput, text);
      FOutput += "\r\n";
    }
    return;
  }
  if (!FExecAction || !FExecContext) return;
  try {
    std::vector<Variant> args{Obj(FExecContext), Variant(text)};
    CoreAssemblyCache().Call(FExecAction, kExec, method, args);
  } catch (const Exception& e) {
    // Logged here, so that a failing handler does not throw into the code that delivers the
    // output.
    SendMessage(u"Error executing Action : " + e.Message(), Error);
  }
}

void TZBDotNetCustomAction::OnStdOutData(const std::shared_ptr<IProcess>&, const String& text) { LiveOutput(u"OnStdOut", text); }

void TZBDotNetCustomAction::OnStdErrData(const std::shared_ptr<IProcess>&, const String& text) { LiveOutput(u"OnStdErr", text); }

// Asks the object for the path, start folder and command line, lets BeforeExecute adjust the
// switches, runs the program and lets the object judge the exit code. A false from GetCommandLine
// or BeforeExecute, or a path that is blank or does not expand, ends the action as failed before a
// process is created.
bool TZBDotNetCustomAction::RunProgram(const IDispatchPtr& context, const TManagedObjectPtr& object,
                                       const IZBUserActionDef& def) {
  auto& cache = CoreAssemblyCache();
  if (!cache.Supports(object, kExec)) throw Exception(u"Action does not implement the IZBCustomExecuteAction interface");
  std::shared_ptr<IProcess> process;
  // Whatever way the run ends, the program's object and context are let go.
  const auto release = ScopeExit([&]() noexcept {
    // Still null when the run ended before CreateProcess. The callback is taken off before the
    // state it uses is cleared.
    if (process) process->SetCallBack(nullptr);
    std::lock_guard<std::mutex> g(FOutputLock);
    FExecAction.reset();
    FExecContext.reset();
    FLiveCapture = false;
    FKeepOutput = false;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(FOutput);
  });
  {
    std::lock_guard<std::mutex> g(FOutputLock);
    // LiveOutput reaches the object through these members, so they are set before a process can
    // write anything.
    FExecAction = object;
    FExecContext = context;
    FLiveCapture = false;
  }
  std::vector<Variant> args{Obj(context)};
  String path;
  if (!TryExpandExpression(u"Executable Path", cache.Call(object, kExec, u"GetExecutablePath", args).AsString(), path,
                           false))
    return false;
  if (Trim(path).empty()) {
    SendMessage(u"Executable Path not set", Error);
    return false;
  }
  // The arguments are built anew for each call, because a call can write into them, as
  // BeforeExecute does with its switches.
  args = {Obj(context)};
  String folder = cache.Call(object, kExec, u"GetStartDir", args).AsString();
  // Without a start folder of its own, the program starts in the folder of its executable.
  if (folder.empty()) folder = ExtractFilePath(path);
  auto builder = std::make_shared<TCommandLineBuilder>();
  args = {Obj(context), Obj(builder)};
  if (!cache.Call(object, kExec, u"GetCommandLine", args).AsBoolean()) return false;
  // BeforeExecute may change the five switches (by reference).
  args = {Obj(context), Obj(builder), Variant(true), Variant(false), Variant(false), Variant(true), Variant(true)};
  if (!cache.Call(object, kExec, u"BeforeExecute", args).AsBoolean()) return false;
  // The positions must match the list above. An object that changes nothing gets standard output
  // redirected, errors not redirected, no live delivery, a hidden window and a wait for the end;
  // its output is then collected and delivered in one piece.
  const bool redirectOut = args[2].AsBoolean(), redirectErr = args[3].AsBoolean(), live = args[4].AsBoolean(),
             hide = args[5].AsBoolean(), wait = args[6].AsBoolean();
  process = CreateProcess();
  process->SetExecutable(path);
  process->SetParams(builder->GetCommandLine());
  process->SetStartDir(folder);
  if (def.GetCodePage() != 1) process->SetEncoding(TEncoding::GetEncoding(static_cast<int>(def.GetCodePage())));
  process->SetWaitForCompletion(wait);
  process->SetHideWindow(hide);
  SetTimeoutOptions(*process);
  std::int32_t exitCode = 0;
  if (wait) {
    process->SetCallBack(Supports<IStdIOCallback>(shared_from_this()));
    process->SetRedirectStdOut(redirectOut);
    process->SetRedirectStdErr(redirectErr);
    process->SetTerminateEvent(&GetTerminationEvent());
  } else {
    // Without waiting, this method returns while the program may still run, so output is not
    // redirected and no callback is set. The action can no longer be terminated either, since it
    // does not follow the program.
    process->SetRedirectStdOut(false);
    process->SetRedirectStdErr(false);
    SetCanTerminate(false);
  }
  if (wait && live) {
    {
      std::lock_guard<std::mutex> g(FOutputLock);
      // Switched on before Execute, so that the first output already reaches the object.
      FLiveCapture = true;
    }
    exitCode = static_cast<std::int32_t>(process->Execute());
  } else if (wait && (redirectOut || redirectErr)) {
    // Collected for OnStdOut as UTF-8 bytes, which become its text with no wide copy of their own.
    {
      std::lock_guard<std::mutex> g(FOutputLock);
      FKeepOutput = true;
    }
    exitCode = static_cast<std::int32_t>(process->Execute());
    std::string bytes;
    {
      std::lock_guard<std::mutex> g(FOutputLock);
      // Switched off under the same lock that takes the bytes, so a piece arriving later is
      // dropped and not left in the buffer.
      FKeepOutput = false;
      bytes.swap(FOutput);
    }
    if (!bytes.empty()) {
      // Redirected error output arrives here too, as part of the same text; OnStdErr is called
      // only in live mode.
      args = {Obj(context), Variant::FromUTF8(std::move(bytes))};
      cache.Call(object, kExec, u"OnStdOut", args);
    }
  } else {
    exitCode = static_cast<std::int32_t>(process->Execute());
  }
  // Adds a message but does not settle the result: the object still interprets the exit code.
  if (process->GetTimedOut()) SendMessage(u"Execution timed out.", Error);
  args = {Obj(context), Variant(exitCode)};
  bool success = cache.Call(object, kExec, u"OnInterpretResult", args).AsBoolean();
  args = {Obj(context), Variant(exitCode)};
  // The action's result is what this second call returns. With exit code 1 and OnInterpretResult
  // returning false, OnFailure is called, and if that returns true the action still succeeds.
  return cache.Call(object, kExec, success ? u"OnSuccess" : u"OnFailure", args).AsBoolean();
}

TASKELO_DEFINE_META(TZBDotNetCustomAction, TZBBaseUserAction) {
  meta.ClassAttr<ActionNameAttribute>(u".NET Custom Action", u"package action run by a .NET class");
  meta.Method(u"InvokeAssemblyMethod", &TZBDotNetCustomAction::InvokeAssemblyMethod, {u"MethodName", u"Parameter"});
}

// Ties package actions of the kind atDotNet to this class and makes InvokeAssemblyMethod callable
// from scripts.
void RegisterDotNetCustomAction() {
  SetCustomActionClass(atDotNet, &TZBDotNetCustomAction::MetaClass());
  CoreScriptingService()->RegisterMethod(&TZBDotNetCustomAction::MetaClass(), u"InvokeAssemblyMethod", u"");
}

}  // namespace taskelo
