// The script control and its site: how the system drives an engine of our engine interface.
//
// TKeldraActiveScriptingEngine (the control) is what an action engine calls: it holds the
// language and the script text, expands the text's include lines (USEUNIT), opens and closes the
// engine on demand, evaluates expressions, checks syntax, calls script functions, serves script
// variables through its owner's handlers, forwards errors, and interrupts a running script.
// TKeldraActiveScriptSite (the site) is the host side: it creates the engine of the language,
// registers the named items scripts see (the owner's, the constants, the script variables, the
// registered classes, the global wrappers and global objects), and receives script errors.
//
// Named items built in: "@@@" constants as global names and "QXConstants" the same object;
// "@@@@" the script variables as global names; "@@@@@" the registered classes as global names.
//
// Threads: the control and its site are used by the thread running the action; InterruptScript
// is the only entry another thread may call while IsRunning is true.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <unordered_map>

#include "core/base/small_lru.h"
#include "core/base/string_list.h"
#include "core/base/weak_reference.h"
#include "core/scripting/host/script_host_engine.h"

namespace taskelo {

class TKeldraActiveScriptingEngine;
class TMetaClass;

using TScriptErrorHandler =
    std::function<void(TKeldraActiveScriptingEngine& sender, const TScriptError& error, int charNo, int lineNo, bool& handled)>;
using TGetUserVarIDProc = std::function<void(const String& varName, int& varID)>;
using TGetUserVarProc = std::function<void(const String& varName, int varID, Variant& value)>;
using TSetUserVarProc = std::function<void(const String& varName, int varID, const Variant& value)>;
using TBreakPoints = std::vector<int>;
using TGetBreakPointsProc = std::function<void(TBreakPoints& breakPoints)>;

// One named item of a site.
struct TKeldraItemInfo {
  IDispatchPtr FDisp;
  bool FGlobal = false;
  bool FAdded = false;
};

class TKeldraActiveScriptSite : public IScriptHostCallbacks {
 public:
  explicit TKeldraActiveScriptSite(TKeldraActiveScriptingEngine* control);
  ~TKeldraActiveScriptSite() override;

  bool GetFailed() const noexcept { return FFailed; }
  void SetFailed(bool v) noexcept { FFailed = v; }
  void AddItem(const String& name, const IDispatchPtr& obj, bool global);
  void RemoveItem(const String& name) {
    if (FItems.erase(name) != 0) FItemsChanged = true;
  }
  void Reset() {
    FItems.clear();
    FBuiltIns.clear();
    FItemsChanged = true;
    if (FActiveScript) FActiveScript->ForgetItems();
  }
  void Open();
  void Close();
  void Eval(const String& text, Variant& result);
  void ExecuteStatement(const String& text);
  bool CheckSyntax(const String& text, int& line, int& chr, String& message);
  Variant CallFunction(const String& name, std::vector<Variant>& args, bool& found);
  void InterruptScript();
  bool GetDisableDebugger() const noexcept { return FDisableDebugger; }
  void SetDisableDebugger(bool value);
  bool IsOpen() const noexcept { return FActiveScript != nullptr && FOpen; }
  bool EngineInterrupted() const { return FActiveScript && FActiveScript->WasInterrupted(); }
  const std::map<String, TKeldraItemInfo>& Items() const noexcept { return FItems; }

  void OnScriptError(const TScriptError& error) override;
  void OnScriptOutput(const String& line) override;
  void OnProgramOutput(const String& lines, bool error) override;

 private:
  void RegisterItems();
  void EngineAddItem(const String& name, TKeldraItemInfo& item);

  TKeldraActiveScriptingEngine* FScriptControl;
  bool FDisableDebugger = false;
  std::unique_ptr<IScriptHostEngine> FActiveScript;  // kept across opens: its heap is reused
  String FEngineLanguage;
  bool FOpen = false;
  bool FFailed = false;
  std::map<String, TKeldraItemInfo> FItems;  // names compared exactly
  std::set<String> FBuiltIns;                // items the site made itself at the last registration
  // Whether FItems changed since the engine was last given them; the registry's state then.
  bool FItemsChanged = true;
  std::uint64_t FRegisteredVersion = 0;
  int FLastErrorLine = 0;
  int FLastErrorChar = 0;
  String FLastErrorMsg;
};

class TKeldraActiveScriptingEngine {
 public:
  TKeldraActiveScriptingEngine();
  ~TKeldraActiveScriptingEngine();
  TKeldraActiveScriptingEngine(const TKeldraActiveScriptingEngine&) = delete;
  TKeldraActiveScriptingEngine& operator=(const TKeldraActiveScriptingEngine&) = delete;

  bool GetActive() const noexcept { return FActive; }
  void SetActive(bool value);
  bool GetDisableDebugger() const { return FSite->GetDisableDebugger(); }
  void SetDisableDebugger(bool value) { FSite->SetDisableDebugger(value); }
  const String& GetLanguage() const noexcept { return FLanguage; }
  void SetLanguage(const String& value);
  // The script text; SetScriptText replaces it only when it differs.
  const TStringList& GetScript() const;
  void SetScriptText(const String& text);
  const String& GetScriptName() const noexcept { return FScriptName; }
  void SetScriptName(const String& v) { FScriptName = v; }
  bool GetRunFailed() const noexcept { return FRunFailed; }
  bool IsRunning() const noexcept { return FRunning.load(); }

  TScriptErrorHandler OnError;
  // Lines the script wrote to its output; called on the running thread.
  std::function<void(const String& line)> OnOutput;
  // Lines (joined by CR LF) a program the script ran wrote to its standard output or (error)
  // standard error; called on the running thread. Unset: they go to OnOutput.
  std::function<void(const String& lines, bool error)> OnProgramOutput;
  TGetUserVarIDProc OnGetUserVarID;
  TGetUserVarProc OnGetUserVar;
  TSetUserVarProc OnSetUserVar;
  TGetBreakPointsProc OnGetBreakPoints;

  void AddItem(const String& name, const IDispatchPtr& obj, bool global) { FSite->AddItem(name, obj, global); }
  void RemoveItem(const String& name) { FSite->RemoveItem(name); }
  void AddObjectToScript(const IInterfacePtr& obj, const String& name);
  void Evaluate(const String& expression, Variant& result);
  bool CheckSyntax(const String& text, int& errLine, int& errChar, String& errMessage);
  // args in script order; by-reference values are not written back by JavaScript.
  void DispatchMethod(const String& name, std::vector<Variant>& args, Variant& result);
  void CallNoParamsMethod(const String& name, Variant& result);
  void Run(Variant& result);
  void InterruptScript();
  void Reset();
  // A script of this control was interrupted: its engine is not to be reused.
  bool WasInterrupted() const { return FSite->EngineInterrupted(); }

  // The site's side.
  String InternalGetScriptText();
  void ScriptError(const TScriptError& error, int charNo, int lineNo, bool& handled);
  void GetUserVar(int id, Variant& value);
  HRESULT SetUserVar(int id, const Variant& value);
  int GetUserVarID(const String& name);
  void GetBreakPoints(TBreakPoints& breakPoints);

 private:
  void DoOpen();
  void DoClose();
  void ScriptChanged();
  Variant CallFunction(const String& name, std::vector<Variant>& args);

  bool FActive = false;
  mutable TStringList FScript;  // FScriptSource in lines, split when asked for
  mutable bool FScriptSplit = true;
  String FScriptSource;  // the text as last set
  String FLanguage = u"JavaScript";
  std::unique_ptr<TKeldraActiveScriptSite> FSite;
  std::vector<std::pair<String, int>> FUserVars;  // name → DISPID, in order handed out
  std::atomic<bool> FInterrupted{false};
  bool FUsesProcessed = false;
  String FTheScript;  // the text the engine runs: the script with its included files
  // Texts without include lines as the engine runs them, by script text and language: a package
  // action's events come back with the same texts.
  struct TProcessedText {
    String source, language, text;
  };
  TSmallLru<TProcessedText, 32> FProcessed;
  String FScriptName;
  bool FRunFailed = false;
  std::atomic<bool> FRunning{false};
};

// Include lines ("'USEUNIT name" in VBScript, "//USEUNIT name" otherwise) of a script.
class TUseUnitParser {
 public:
  TUseUnitParser(const TStringList& script, const String& language) : FScript(script), FLanguage(LowerCase(language)) {}
  String GetUseUnitString() const;
  static String GetComment(const String& language);
  void GetUsedUnits(TStringList& units) const;

 private:
  const TStringList& FScript;
  String FLanguage;
};

// The built-in dispatch objects of a site.
class TConstantsWrapper : public TInterfacedObject, public TDispatchStatusBridge {
 public:
  explicit TConstantsWrapper(const std::vector<std::pair<String, Variant>>& constants);
  HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) override;
  HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                     TExcepInfo* excepInfo) override;

 private:
  std::unordered_map<String, std::pair<Variant, int>> FConstants;  // lower-cased name → value, DISPID
  std::vector<String> FDispIDToName;
};
// The constants object of the registry's current constants: built once, rebuilt only when a
// constant was registered since.
std::shared_ptr<TConstantsWrapper> CreateConstantsWrapper();

class TClassDispatchWrapper : public TInterfacedObject, public TDispatchStatusBridge, public virtual IDispatchMemberInfo {
 public:
  TClassDispatchWrapper();
  HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) override;
  HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                     TExcepInfo* excepInfo) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Property; }

 private:
  std::unordered_map<String, int, TextHash, TextEqual> FDispIDS;
  std::vector<const TMetaClass*> FClasses;
  std::map<const TMetaClass*, IDispatchPtr> FWrappers;
};
// The process-wide class object, built on first use from the classes registered then.
std::shared_ptr<TClassDispatchWrapper> GetClassDispatchWrapper();

class TUserVarWrapper : public TInterfacedObject, public TDispatchStatusBridge, public virtual IDispatchMemberInfo {
 public:
  explicit TUserVarWrapper(TKeldraActiveScriptingEngine* scripter) : FScripter(scripter) {}
  HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) override;
  HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                     TExcepInfo* excepInfo) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Property; }

 private:
  TKeldraActiveScriptingEngine* FScripter;
};

}  // namespace taskelo
