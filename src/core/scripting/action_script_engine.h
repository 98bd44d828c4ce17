// The script-host action engines: "JavaScript" (on duktape, through the script control) and
// "VBScript" (a registered language with no engine here). TZBActiveScriptEngine assembles the text
// the control runs (a procedure around the user's script, shared scripts appended), passes
// parameters (by reference through a list of names for JavaScript), exposes the action's
// variables and objects by name, resolves bare names of variables, property sets and file sets,
// and turns script errors into log messages with a line relative to the part that failed.
#pragma once

#include <atomic>
#include <unordered_map>

#include "core/base/small_lru.h"
#include "core/scripting/host/script_site.h"
#include "core/scripting/script_engine.h"

namespace taskelo {

class TZBActiveScriptEngine : public TZBScriptEngine {
 public:
  explicit TZBActiveScriptEngine(const TZBScriptEngineClass& cls);
  ~TZBActiveScriptEngine() override;

  void SetAction(const IZBScriptHostActionPtr& action) override;
  bool IsRunning() override { return FScripter->IsRunning(); }
  bool Evaluate(const String& scriptName) override;
  bool EvaluateScript(const String& name, const String& expression, const String& language) override;
  bool ExecuteScript(const String& scriptName, Variant& result, const String& globalScript, String& errorText) override;
  // With raiseErrors a failing script raises its error (with its line) instead of logging it
  // through the bound action: validation and design-time events report it to their caller.
  bool ExecuteScript(const IZBUserScriptDefPtr& def, Variant& result, bool raiseErrors,
                     const String& actionCommonScript, const String& packageCommonScript) override;
  // The text of a custom action script: header, code, footer. Raises "Wrong scripttype" for a
  // standalone VBScript script. headerLines (when given): the lines before the code's first.
  String GetScriptText(const IZBUserScriptDefPtr& def, int* headerLines = nullptr);
  bool CheckScriptSyntax(const String& text, int& errorLine, int& errorChar, String& errorText, bool flag) override;
  // An engine whose script was interrupted is never pooled again: its heap's state is unknown.
  bool GetCanCache() override { return TZBScriptEngine::GetCanCache() && !FInterruptRequested.load(); }
  void InterruptScript() override;
  void EngineReleased() override;
  void EngineAllocated() override;
  void AddItem(const String& name, const IDispatchPtr& obj, bool globalMembers) override;

  // Whether project variables may be used by bare name (the scripting options' switch). The
  // options object is not built yet; the host sets it through this hook.
  static void SetAddVariablesToGlobalScope(bool value);
  static void SetOptionExplicit(bool value);

 protected:
  TKeldraActiveScriptingEngine& Scripter() { return *FScripter; }

 private:
  // headerLines (when given): the lines of the text before the script's first.
  String AssembleScript(const IZBScriptEventPtr& script, int* headerLines = nullptr);
  String ProcessUseUnitLines(const String& text, const String& language);
  bool RunWithParams(const IZBScriptEventPtr& script, Variant& result, const String& globalScript, String& errorText);
  bool RunWithoutParams(const IZBScriptEventPtr& script, Variant& result, const String& globalScript, String& errorText);
  void ClearVarParams();
  void AddVarParam(const String& name, const Variant& value);
  void BindErrorHandler();
  bool EvaluateText(const String& scriptName, const String& text, const String& language);
  bool IncludedBeyond(int lines);

  // A package event's text as the engine runs it, with the lines where each part starts and ends
  // (counted from 1; 0: the part is not there).
  // Line ranges of an assembled text, counted from 1: the main part, the two common scripts.
  struct TEventLines {
    int headerLines = 1, mainEnd = 0, actionStart = 0, actionEnd = 0, packageStart = 0, packageEnd = 0, total = 0;
  };
  struct TAssembledEvent {
    // The key: the event's name, type and parameters, its code and the two common scripts.
    String signature, code, actionCommon, packageCommon;
    String text;
    TEventLines lines;
  };
  // Assembled once per text: the same events come back for every program a package action runs.
  // Texts with include lines are assembled afresh each time (their lines are expanded).
  const TAssembledEvent& AssembleEvent(const IZBUserScriptDefPtr& def, const String& language, bool withParams,
                                       const String& actionCommonScript, const String& packageCommonScript);

  void ScriptErrorHandler(const TScriptError& error, int charNo, int lineNo, bool& handled);
  void ScripterGetUserVarID(const String& name, int& id);
  void ScripterGetUserVar(const String& name, int id, Variant& value);
  void ScripterSetUserVar(const String& name, int id, const Variant& value);
  void ScripterGetBreakPoints(TBreakPoints& breakPoints);

  std::unique_ptr<TKeldraActiveScriptingEngine> FScripter;
  std::vector<String> FVarParamsList;
  std::vector<Variant> FVarParamsArray;
  std::unordered_map<int, String> FIndexToName;
  std::unordered_map<String, int> FNameToIndex;
  int FNextIndex = 0;
  std::shared_ptr<IVariableNameSpace> FVariableNameSpace;
  bool FGlobalVars = false;
  std::atomic<bool> FInterruptRequested{false};
  TSmallLru<TAssembledEvent, 32> FAssembled;
  TAssembledEvent FAssembledOnce;  // a text with include lines
};

// "VBScript": a registered language (header, footer, comment token, include prefix) for which no
// engine exists here.
class TZBActiveVBScriptEngineClass : public TZBScriptEngineClass {
 public:
  String EngineLanguage() const override { return u"VBScript"; }
  bool CanBeCached() const override { return true; }
  String GetScriptFooter() const override { return u"End Sub"; }
  String GetScriptFunctionFooter() const override { return u"End Function"; }
  String GetScriptHeader(const String& procName, const std::vector<String>& paramNames, const std::vector<bool>& byRef,
                         bool markByRef) const override;
  String GetActionDefScriptProcHeader(const String& name, const String& prefix, const TStringList& params) const override;
  String GetActionDefScriptFunctionHeader(const String& name, const String& prefix,
                                          const TStringList& params) const override;
  String GetCommentToken() const override { return u"'"; }
  IZBActionScriptEnginePtr Create() const override { return nullptr; }
};

class TZBActiveJavaScriptEngineClass : public TZBScriptEngineClass {
 public:
  String EngineLanguage() const override { return u"JavaScript"; }
  bool CanBeCached() const override { return true; }
  String GetScriptFooter() const override { return u"};"; }
  String GetScriptFunctionFooter() const override { return u"}"; }
  String GetScriptHeader(const String& procName, const std::vector<String>& paramNames, const std::vector<bool>& byRef,
                         bool markByRef) const override;
  String GetActionDefScriptProcHeader(const String& name, const String& prefix, const TStringList& params) const override;
  String GetActionDefScriptFunctionHeader(const String& name, const String& prefix,
                                          const TStringList& params) const override;
  String GetCommentToken() const override { return u"//"; }
  IZBActionScriptEnginePtr Create() const override;
};

// "PowerShell": a registered language with no engine here.
class TZBPowerShellEngineClass : public TZBScriptEngineClass {
 public:
  String EngineLanguage() const override { return u"PowerShell"; }
  bool CanBeCached() const override { return false; }
  String GetScriptFooter() const override { return {}; }
  String GetScriptFunctionFooter() const override { return {}; }
  String GetScriptHeader(const String& procName, const std::vector<String>& paramNames, const std::vector<bool>& byRef,
                         bool markByRef) const override;
  String GetActionDefScriptProcHeader(const String&, const String&, const TStringList&) const override { return {}; }
  String GetActionDefScriptFunctionHeader(const String&, const String&, const TStringList&) const override { return {}; }
  String GetCommentToken() const override { return u"#"; }
  IZBActionScriptEnginePtr Create() const override { return nullptr; }
};

const TZBScriptEngineClass& ActiveVBScriptEngineClass();
const TZBScriptEngineClass& ActiveJavaScriptEngineClass();
const TZBScriptEngineClass& PowerShellEngineClass();

// Registers "VBScript", then "JavaScript", then "PowerShell" with the engine pool.
void RegScriptEngines();

}  // namespace taskelo
