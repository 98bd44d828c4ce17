/*
 * Runs package actions through an object made from a ProgID, and keeps the process-wide registry
 * that makes those objects. Execution and validation both ask the registry for a new object, then
 * query it for the interface that fits the action's base kind; a missing interface is reported and
 * gives false. Standard objects are called directly, while program and iterator objects drive the
 * longer sequences in RunProgram and RunIterator. During a program run the process hands output
 * back to the action, which collects it or forwards it under one lock. The object and context of a
 * standard run are stored before it starts, so that termination can reach them.
 */
#include "core/custom/com_based_action.h"

#include <dlfcn.h>

#include <fstream>
#include <map>

#include "core/base/io/process_environment.h"
#include "core/base/scope_exit.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/script_based_action.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/io/path.h"

namespace taskelo {

namespace {

// One mutex covers all the maps. Factory and library keys must be lower-cased before any lookup or
// insert, since that is what makes a ProgID case-insensitive. Handles are keyed by library path
// instead, so two ProgIDs naming the same path share one handle.
struct TRegistry {
  std::mutex lock;
  std::map<String, TComObjectFactory> factories;  // guarded by lock; keys lower-cased
  std::map<String, String> libraries;             // guarded by lock; ProgID -> library
  std::map<String, void*> handles;                // guarded by lock; library -> handle
  bool environmentRead = false;                   // guarded by lock
};

// A function-local static is built on first call, so a factory can be registered from another
// unit's static initialiser without depending on initialisation order.
TRegistry& Registry() {
  static TRegistry r;
  return r;
}

using TCreateProc = void (*)(const char16_t*, std::shared_ptr<IInterface>*);

// The caller must hold the registry lock, because the mutex is not recursive and is not taken
// here. Entries are stored as they are read, and an existing entry for the same ProgID is
// replaced.
void ReadManifestLocked(TRegistry& r, const String& fileName) {
  std::ifstream in(ToUTF8(fileName));
  if (!in) throw EInOutError(u"Cannot read the class manifest " + fileName);
  std::string line;
  while (std::getline(in, line)) {
    String text = Trim(FromUTF8(line));
    if (text.empty() || text[0] == u'#') continue;
    // Only the first '=' splits the line, so a path may contain more of them: "My.Class =
    // /opt/a=b.so" gives key "my.class" and library "/opt/a=b.so". A line without '=' is skipped
    // silently.
    std::size_t eq = text.find(u'=');
    if (eq == String::npos) continue;
    r.libraries[LowerCase(Trim(text.substr(0, eq)))] = Trim(text.substr(eq + 1));
  }
}

// Needs the registry lock held. Since this runs on the first CreateObject, its entries replace
// those that an earlier LoadManifest stored for the same ProgIDs.
void ReadEnvironmentLocked(TRegistry& r) {
  if (r.environmentRead) return;
  // Set before any reading, so the variable is looked at once per process even when it is empty or
  // a manifest fails.
  r.environmentRead = true;
  const std::string list = ProcessEnvironmentValue("TASKELO_COM_MANIFEST");
  if (list.empty()) return;
  String all = FromUTF8(list);
  std::size_t start = 0;
  // Splits on ':' and skips empty parts. For "a::b" the parts are "a", "" and "b". A trailing ':'
  // leaves start equal to all.size(), which yields one last empty part and then the break.
  while (start <= all.size()) {
    std::size_t end = all.find(u':', start);
    String file = all.substr(start, end == String::npos ? String::npos : end - start);
    if (!file.empty()) {
      try {
        ReadManifestLocked(r, file);
      } catch (const Exception&) {
        // An unreadable manifest makes its classes unknown; activation names them then.
      }
    }
    if (end == String::npos) break;
    start = end + 1;
  }
}

}  // namespace

// A second registration under the same ProgID, in whatever case, replaces the first.
void TComActivationRegistry::RegisterFactory(const String& progID, TComObjectFactory factory) {
  std::lock_guard<std::mutex> g(Registry().lock);
  Registry().factories[LowerCase(progID)] = std::move(factory);
}

void TComActivationRegistry::UnregisterFactory(const String& progID) {
  std::lock_guard<std::mutex> g(Registry().lock);
  Registry().factories.erase(LowerCase(progID));
}

void TComActivationRegistry::LoadManifest(const String& fileName) {
  std::lock_guard<std::mutex> g(Registry().lock);
  ReadManifestLocked(Registry(), fileName);
}

// A factory wins over a manifest entry for the same ProgID. The lock covers only the lookup and
// the library loading; the object itself is made after it is released, so a factory may call back
// into the registry without deadlocking on the mutex.
IInterfacePtr TComActivationRegistry::CreateObject(const String& progID) {
  auto& r = Registry();
  TComObjectFactory factory;
  TCreateProc create = nullptr;
  {
    std::lock_guard<std::mutex> g(r.lock);
    ReadEnvironmentLocked(r);
    String key = LowerCase(progID);
    auto f = r.factories.find(key);
    if (f != r.factories.end()) {
      factory = f->second;
    } else {
      auto lib = r.libraries.find(key);
      if (lib == r.libraries.end()) throw Exception(u"Invalid class string: " + progID);
      // A reference into the map, so the handle assigned below is cached for later calls. After a
      // failed dlopen the entry stays null, and the next request for this library tries to load it
      // again.
      void*& handle = r.handles[lib->second];
      if (!handle) {
        handle = dlopen(ToUTF8(lib->second).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
          // dlerror may return null, which must not be passed on as text.
          const char* why = dlerror();
          throw Exception(u"Cannot load the class library " + lib->second + u": " + FromUTF8(why ? why : ""));
        }
      }
      create = reinterpret_cast<TCreateProc>(dlsym(handle, "TaskeloCreateObject"));
      if (!create) throw Exception(u"The class library " + lib->second + u" has no TaskeloCreateObject entry");
    }
  }
  IInterfacePtr object;
  if (factory) {
    object = factory();
  } else {
    // The library receives the ProgID as the caller wrote it, not the lower-cased key.
    String id = progID;
    create(id.c_str(), &object);
  }
  // Covers both routes: a factory that returned nothing and a library that left its out parameter
  // empty.
  if (!object) throw Exception(u"Class not registered: " + progID);
  return object;
}

void TZBComBasedAction::ActionDefLoaded(const IZBUserActionDef& definition) {
  TZBBaseUserAction::ActionDefLoaded(definition);
  FProgID = definition.GetProgID();
}

// The object and context are copied under the lock and called outside it, so a slow Terminate
// never blocks a thread storing a new object. If no standard object was ever stored, as with
// program and iterator kinds, only the base class handling applies.
void TZBComBasedAction::TerminateAction() {
  TZBBaseUserAction::TerminateAction();
  std::shared_ptr<ICustomAction> object;
  IDispatchPtr context;
  {
    std::lock_guard<std::mutex> g(FObjectLock);
    object = FStdAction;
    context = FStdContext;
  }
  if (!object) return;
  // An Exception raised by the object is swallowed, so a failing object cannot break the
  // termination request.
  try {
    bool can = false;
    object->GetCanTerminate(can);
    if (can) object->Terminate(context);
  } catch (const Exception&) {
  }
}

// Exceptions of type Exception, including an unknown ProgID or a library that fails to load, end
// up as one error message and a false result.
bool TZBComBasedAction::DoCustomExecute(TZBCustomActionCallContext& call) {
  if (!TCoreCustomActions::Services()->FindActionDef(GetActionTypeID())) return false;
  if (FProgID.empty()) {
    SendMessage(u"ProgID not set in Action definition!", Error);
    return false;
  }
  const IDispatchPtr& context = call.Context;
  FTimedOut = false;
  try {
    IInterfacePtr object = TComActivationRegistry::CreateObject(FProgID);
    switch (GetBaseType()) {
      case StandardAction: {
        auto action = Supports<ICustomAction>(object);
        if (!action) {
          SendMessage(u"Action does not implement IZBCustomAction interface!", Error);
          return false;
        }
        {
          // Stored before OnExecute, which runs without the lock, so TerminateAction can reach the
          // object from another thread while it is still working.
          std::lock_guard<std::mutex> g(FObjectLock);
          FStdAction = action;
          FStdContext = context;
        }
        bool can = false;
        action->GetCanTerminate(can);
        SetCanTerminate(can);
        bool result = false;
        action->OnExecute(context, result);
        return result;
      }
      case IteratorAction: {
        FIteratorAction = Supports<ICustomIteratorAction>(object);
        if (!FIteratorAction) {
          SendMessage(u"Action does not implement IZBCustomIteratorAction interface!", Error);
          return false;
        }
        return RunIterator(context);
      }
      case ExecuteProgramAction: {
        auto exec = Supports<ICustomExecuteAction>(object);
        {
          // Text can remain from a run that ended in an exception before it was collected.
          // Swapping with a temporary also frees the buffer, which clear() need not do. The object
          // is replaced under the same lock because Output reads both.
          std::lock_guard<std::mutex> g(FOutputLock);
          std::string().swap(FOutput);
          FExecAction = exec;
        }
        if (!exec) {
          SendMessage(u"Action does not implement IZBCustomExecuteAction interface!", Error);
          return false;
        }
        return RunProgram(context);
      }
      case DecisionAction: return false;
    }
  } catch (const Exception& e) {
    SendMessage(u"Error executing action : " + e.Message(), Error);
  }
  return false;
}

// The object is created outside any try block, so unlike in DoCustomExecute its exceptions, and
// those of the registry, reach the caller.
bool TZBComBasedAction::DoCustomValidate(TZBCustomActionCallContext& call) {
  if (!TCoreCustomActions::Services()->FindActionDef(GetActionTypeID())) return false;
  // Without a ValidationError sink the text is dropped, and the false result is the only sign of
  // failure.
  auto addError = [&](const String& text) {
    if (call.ValidationError) call.ValidationError->AddError(u"Error", text, nullptr);
  };
  if (FProgID.empty()) {
    addError(u"ProgID not set in Action definition!");
    return false;
  }
  const IDispatchPtr& context = call.Context;
  IInterfacePtr object = TComActivationRegistry::CreateObject(FProgID);
  bool result = false;
  if (GetBaseType() == IteratorAction) {
    auto it = Supports<ICustomIteratorAction>(object);
    if (!it) {
      addError(u"Action does not implement IZBCustomIteratorAction interface!");
      return false;
    }
    it->OnValidate(context, result);
  } else if (GetBaseType() == ExecuteProgramAction) {
    auto exec = Supports<ICustomExecuteAction>(object);
    if (!exec) {
      addError(u"Action does not implement IZBCustomExecuteAction interface!");
      return false;
    }
    exec->OnValidate(context, result);
  } else if (GetBaseType() == DecisionAction) {
    return false;
  } else {
    auto action = Supports<ICustomAction>(object);
    if (!action) {
      addError(u"Action does not implement IZBCustomAction interface!");
      return false;
    }
    action->OnValidate(context, result);
  }
  return result;
}

// The lock stays held while the object is called, which keeps its output callbacks one at a time.
// When collecting, both streams go into the same buffer and isStdOut plays no part: batches "a"
// and "b" become "a\r\nb\r\n".
void TZBComBasedAction::Output(bool isStdOut, const String& text) {
  std::lock_guard<std::mutex> g(FOutputLock);
  if (!FLiveCapture) {
    // Kept once, as UTF-8, until the program has ended.
    AppendUTF8(FOutput, text);
    FOutput += "\r\n";
    return;
  }
  if (!FExecAction) return;
  // A batch may hold several lines: the object gets them one by one.
  for (const StringView line : OutputLines(text)) {
    if (isStdOut) FExecAction->OnStdOut(FCustomActionContext, String(line));
    else FExecAction->OnStdErr(FCustomActionContext, String(line));
  }
}

void TZBComBasedAction::OnStdOutData(const std::shared_ptr<IProcess>&, const String& text) { Output(true, text); }

void TZBComBasedAction::OnStdErrData(const std::shared_ptr<IProcess>&, const String& text) { Output(false, text); }

// The object is consulted in a fixed order: path, folder, arguments, run options, then output and
// exit code. Refusing the command line or the run options ends the run with false before a process
// is created.
bool TZBComBasedAction::RunProgram(const IDispatchPtr& context) {
  std::shared_ptr<ICustomExecuteAction> exec;
  bool live = false;
  {
    std::lock_guard<std::mutex> g(FOutputLock);
    FCustomActionContext = context;
    exec = FExecAction;
    live = FLiveCapture;
  }
  String program;
  exec->GetExecutablePath(context, program);
  String expanded;
  if (!TryExpandExpression(u"Executable Path", program, expanded, false)) return false;
  program = expanded;
  if (Trim(program).empty()) {
    SendMessage(u"Executable Path not set", Error);
    return false;
  }
  String folder;
  exec->GetStartDir(context, folder);
  // Uses the expanded path, so the default folder is the one the program really lies in.
  if (folder.empty()) folder = ExtractFilePath(program);
  auto commandLine = std::make_shared<TCommandLineBuilder>();
  bool ok = false;
  exec->GetCommandLine(context, commandLine, ok);
  if (!ok) return false;
  // Defaults the object may leave untouched: standard output captured, error output not, window
  // hidden, and the action waits.
  bool redirectOut = true, redirectErr = false, hide = true, wait = true;
  // Reset so that a BeforeExecute that never sets its result counts as a refusal rather than
  // inheriting the yes from GetCommandLine.
  ok = false;
  exec->BeforeExecute(context, commandLine, redirectOut, redirectErr, live, hide, wait, ok);
  if (!ok) return false;
  // A process of its own, not the action's: run-as-another-user settings do not apply here.
  IProcessPtr process = TProcess::NewProcess();
  process->SetExecutable(program);
  process->SetParams(commandLine->GetCommandLine());
  process->SetStartDir(folder);
  process->SetWaitForCompletion(wait);
  process->SetHideWindow(hide);
  SetTimeoutOptions(*process);
  // Callback, redirection and termination event are set up only for a run that is waited for.
  // Otherwise both redirections are forced off, whatever the object chose.
  if (wait) {
    process->SetCallBack(Supports<IStdIOCallback>(shared_from_this()));
    process->SetRedirectStdOut(redirectOut);
    process->SetRedirectStdErr(redirectErr);
    process->SetTerminateEvent(&GetTerminationEvent());
    SetCanTerminate(true);
  } else {
    process->SetRedirectStdOut(false);
    process->SetRedirectStdErr(false);
  }
  {
    // Must come before Execute, since Output reads the flag to choose between forwarding and
    // collecting as soon as text arrives.
    std::lock_guard<std::mutex> g(FOutputLock);
    FLiveCapture = live;
  }
  // Clears the callback on every way out, including an exception from Execute or from the object.
  // The lambda holds its own reference to the process.
  const auto detach = ScopeExit([process]() noexcept { process->SetCallBack(nullptr); });
  const auto exitCode = static_cast<std::int32_t>(process->Execute());
  // Collected text is delivered in one OnStdOut call, including anything captured from the error
  // stream. It is swapped out under the lock, and the object is called after the lock is released.
  if (!live && wait && (redirectOut || redirectErr)) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> g(FOutputLock);
      bytes.swap(FOutput);
    }
    const String all = FromUTF8(bytes);
    // Frees the UTF-8 copy before the call, so large output is not held twice while the object
    // works on it.
    std::string().swap(bytes);
    exec->OnStdOut(context, all);
  }
  // A timeout adds an error message but does not decide the result: the object still judges the
  // exit code, and its OnSuccess or OnFailure sets what is returned.
  FTimedOut = process->GetTimedOut();
  if (FTimedOut) SendMessage(u"Execution timed out.", Error);
  bool good = false;
  exec->OnInterpretResult(context, exitCode, good);
  bool result = false;
  if (good) exec->OnSuccess(context, exitCode, result);
  else exec->OnFailure(context, exitCode, result);
  return result;
}

// Supplies two steps to RunIteration: one that prepares the list and one that publishes the
// current value. Exceptions from the object's two main calls are rethrown as EIteratorException
// with the failing call named.
bool TZBComBasedAction::RunIterator(const IDispatchPtr& context) {
  auto storeCurrentValue = [&] {
    String value;
    try {
      FIteratorAction->OnGetCurrentValue(context, FIteratorList, FCurrentIteration, value);
    } catch (const Exception& e) {
      throw EIteratorException(u"Error calling OnGetCurrentValue: " + e.Message());
    }
    // The object is asked for the value even when no variable is named; only the storing is
    // skipped.
    if (!FVariable.empty()) SetVariable(FVariable, Variant(value));
  };
  auto initialise = [&] {
    // A new list for each run, filled by the object here and handed back to it with every request
    // for a value.
    FIteratorList = std::make_shared<TIteratorItems>();
    bool ok = false;
    try {
      FIteratorAction->OnInitialiseIterator(context, FIteratorList, ok);
    } catch (const Exception& e) {
      throw EIteratorException(u"Error occurred in OnInitialiseIterator: " + e.Message());
    }
    StartIterations(ok, [] { throw EIteratorException(u""); });
    // The variable name has to be settled before the first storeCurrentValue, which reads it.
    FVariable = IteratorVariable([&] {
      bool compulsory = false;
      FIteratorAction->IsVariableCompulsory(context, compulsory);
      return compulsory;
    });
    // With nothing to iterate over there is no current value to ask for.
    if (!NoMoreIterations()) storeCurrentValue();
  };
  return RunIteration(initialise, storeCurrentValue);
}

TASKELO_DEFINE_META(TZBComBasedAction, TZBBaseUserAction) {
  meta.ClassAttr<ActionNameAttribute>(u"Object Custom Action", u"package action run by an object class");
}

}  // namespace taskelo
