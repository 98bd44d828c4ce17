// Script engines and the engine pool. Every script the system runs (an action's script events, a
// breakpoint condition, a custom action's script, an expression evaluated by a script) runs in an
// engine: an object implementing IZBActionScriptEngine for one language. The pool
// (IZBScriptEngineProvider) keeps the engine classes by language and lends engines out: a caller
// borrows one, binds it to the running action, runs scripts and gives it back; idle engines are
// kept for reuse (at most 4, all languages together). IZBScriptEngineHelper answers the text that
// wraps an action script in a language without lending an engine.
//
// Threads: run threads borrow and return engines concurrently under the pool lock. An engine is
// used by one thread at a time, except InterruptScript, which another thread may call while the
// owner runs a script.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/base/export.h"
#include "core/base/string_list.h"
#include "core/base/weak_reference.h"
#include "core/scripting/script_action.h"

namespace taskelo {
TASKELO_API_BEGIN

class IVariablesScriptObject;

class IZBActionScriptEngine : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionScriptEngine)
  TASKELO_INTERFACE_GUID("{3BD00957-9471-4806-AFBB-B8F2B16CE4D2}")
  virtual bool GetDisableDebugger() = 0;
  virtual void SetDisableDebugger(bool value) = 0;
  virtual bool GetDisableVariables() = 0;
  virtual void SetDisableVariables(bool value) = 0;
  virtual void Lock() = 0;
  virtual void UnLock() = 0;
  virtual bool GetLocked() = 0;
  virtual void SetAction(const IZBScriptHostActionPtr& action) = 0;
  virtual IZBScriptHostActionPtr GetAction() = 0;
  virtual bool IsRunning() = 0;
  virtual bool Evaluate(const String& scriptName) = 0;
  virtual bool EvaluateScript(const String& name, const String& expression, const String& language) = 0;
  virtual bool ExecuteScript(const String& scriptName, Variant& result, const String& globalScript,
                             String& errorText) = 0;
  // A custom action's script; flag is not used by these engines.
  virtual bool ExecuteScript(const IZBUserScriptDefPtr& def, Variant& result, bool flag,
                             const String& actionCommonScript, const String& packageCommonScript) = 0;
  // Parses text without running it; on an error, its line and column (1-based; the column 0 when
  // the engine gives none) and message.
  virtual bool CheckScriptSyntax(const String& text, int& errorLine, int& errorChar, String& errorText,
                                 bool flag) = 0;
  virtual bool GetCanCache() = 0;
  virtual String GetLanguage() = 0;
  virtual void InterruptScript() = 0;
  virtual void EngineReleased() = 0;
  virtual void EngineAllocated() = 0;
  virtual void AddItem(const String& name, const IDispatchPtr& obj, bool globalMembers) = 0;
};
using IZBActionScriptEnginePtr = std::shared_ptr<IZBActionScriptEngine>;

// The class-level operations of an engine class; the pool keeps one instance per language.
class TZBScriptEngineClass {
 public:
  virtual ~TZBScriptEngineClass() = default;
  virtual String EngineLanguage() const = 0;
  virtual bool CanBeCached() const = 0;
  virtual String GetScriptFooter() const = 0;
  virtual String GetScriptFunctionFooter() const = 0;
  // paramNames in order; byRef[i] tells whether parameter i is passed by reference.
  virtual String GetScriptHeader(const String& procName, const std::vector<String>& paramNames,
                                 const std::vector<bool>& byRef, bool markByRef) const = 0;
  virtual String GetActionDefScriptProcHeader(const String& name, const String& prefix, const TStringList& params) const = 0;
  virtual String GetActionDefScriptFunctionHeader(const String& name, const String& prefix,
                                                  const TStringList& params) const = 0;
  virtual String GetCommentToken() const = 0;
  // A new engine (the virtual constructor); null when no engine exists for the language here.
  virtual IZBActionScriptEnginePtr Create() const = 0;
};

// The process-wide trigger-files object every engine offers to scripts ("ZBTriggerFiles"). The
// project layer installs the provider; without one engines offer none.
using TTriggerFilesProvider = IDispatchPtr (*)();
void SetTriggerFilesProvider(TTriggerFilesProvider provider);
IDispatchPtr GetTriggerFilesObject();

// Abstract base of every engine: the bound action, the switches, the last script error, the
// variables object and the trigger-files object.
class TZBScriptEngine : public TInterfacedObject, public virtual IZBActionScriptEngine {
 public:
  explicit TZBScriptEngine(const TZBScriptEngineClass& cls);

  bool GetDisableDebugger() override { return FDisableDebugger; }
  void SetDisableDebugger(bool value) override { FDisableDebugger = value; }
  bool GetDisableVariables() override { return FDisableVariables; }
  void SetDisableVariables(bool value) override { FDisableVariables = value; }
  void Lock() override;
  void UnLock() override;
  bool GetLocked() override;
  void SetAction(const IZBScriptHostActionPtr& action) override;
  IZBScriptHostActionPtr GetAction() override { return FAction; }
  bool GetCanCache() override { return FClass.CanBeCached(); }
  String GetLanguage() override { return FClass.EngineLanguage(); }
  const TZBScriptEngineClass& EngineClass() const noexcept { return FClass; }

  void SendLogMessage(const String& text, TStatusTag tag);

 protected:
  const TZBScriptEngineClass& FClass;
  IZBScriptHostActionPtr FAction;
  IZBScriptEventPtr FCurrentScript;
  bool FDisableDebugger = false;
  String FErrorString;
  int FErrorLine = 0;
  int FErrorChar = 0;
  bool FDisableVariables = false;
  std::shared_ptr<IVariablesScriptObject> FVariablesDisp;
  IDispatchPtr FTriggerFilesDisp;

 private:
  std::mutex FLock;
  bool FLocked = false;  // guarded by FLock
};

class IZBScriptEngineProvider : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBScriptEngineProvider)
  TASKELO_INTERFACE_GUID("{41E74453-119E-43C1-94DB-4660CC5008C8}")
  virtual void AllocateEngine(const String& language, bool forceNew, IZBActionScriptEnginePtr& engine) = 0;
  virtual void ReleaseEngine(const IZBActionScriptEnginePtr& engine, bool keep) = 0;
  virtual IZBActionScriptEnginePtr GetEngineForAction(const IZBScriptHostActionPtr& action) = 0;
  virtual void RegisterEngineClass(const TZBScriptEngineClass& cls) = 0;
  virtual const TZBScriptEngineClass* FindEngineClass(const String& language) = 0;
  virtual void GetLanguages(TStringList& list) = 0;
};
using IZBScriptEngineProviderPtr = std::shared_ptr<IZBScriptEngineProvider>;

class TZBScriptEngineProvider : public TInterfacedObject, public virtual IZBScriptEngineProvider {
 public:
  static constexpr std::size_t kMaxFreeEngines = 4;
  ~TZBScriptEngineProvider() override;
  void AllocateEngine(const String& language, bool forceNew, IZBActionScriptEnginePtr& engine) override;
  void ReleaseEngine(const IZBActionScriptEnginePtr& engine, bool keep) override;
  IZBActionScriptEnginePtr GetEngineForAction(const IZBScriptHostActionPtr& action) override;
  void RegisterEngineClass(const TZBScriptEngineClass& cls) override;
  const TZBScriptEngineClass* FindEngineClass(const String& language) override;
  void GetLanguages(TStringList& list) override;
  // Idle and lent engines, for tests and diagnostics.
  std::size_t FreeCount();
  std::size_t BusyCount();

 private:
  std::recursive_mutex FLock;
  std::vector<IZBActionScriptEnginePtr> FFreeEngines;  // guarded by FLock
  std::vector<IZBActionScriptEnginePtr> FBusyEngines;  // guarded by FLock
  // Registered at start-up before runs begin; read without the lock.
  std::vector<std::pair<String, const TZBScriptEngineClass*>> FScriptEngineClasses;
};

class IZBScriptEngineHelper : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBScriptEngineHelper)
  TASKELO_INTERFACE_GUID("{6C2286E8-C424-476B-A7DF-FC21CCA84DD7}")
  virtual String GetScriptFooter(const String& language) = 0;
  virtual String GetScriptHeader(const String& language, const String& procName, const std::vector<String>& paramNames,
                                 const std::vector<bool>& byRef, bool markByRef) = 0;
  // Nothing in the library calls these four; they answer zero values.
  virtual int Reserved1() = 0;
  virtual int Reserved2() = 0;
  virtual int Reserved3() = 0;
  virtual int Reserved4() = 0;
};

class TZBScriptEngineHelper : public TInterfacedObject, public virtual IZBScriptEngineHelper {
 public:
  String GetScriptFooter(const String& language) override;
  String GetScriptHeader(const String& language, const String& procName, const std::vector<String>& paramNames,
                         const std::vector<bool>& byRef, bool markByRef) override;
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }
  int Reserved3() override { return 0; }
  int Reserved4() override { return 0; }
};

class TCoreScripting {
 public:
  static IZBScriptEngineProviderPtr Provider();
  static std::shared_ptr<IZBScriptEngineHelper> Helper();
};

// True when the two language names are equal ignoring case.
bool IsScriptLanguage(const String& a, const String& b);
// Joins the entries with the separator; an entry with a non-empty name part (before its first
// "=") contributes that name.
String GenerateParameterString(const TStringList& params, const String& separator);

// Start-up registrations (singletons under their interfaces).
void RegisterScriptEngineHelperTypes();
void RegisterScriptEngineProviderTypes();

TASKELO_API_END
}  // namespace taskelo
