/*
 * Runs an action's scripts by wrapping the author's code in a procedure of its language, handing
 * the text to the script control and calling that procedure by name. Named scripts of the bound
 * action and package events take separate paths, but both reset the error fields, bind the
 * handlers, assemble the text, run it, and copy by-reference parameters back only when no error
 * was raised. The control calls back during a run to resolve bare names to numeric ids and to read
 * or write their values. Script errors are only recorded by a callback; the run methods turn them
 * into exceptions afterwards and map the line to the part of the text it came from. An action must
 * be bound first wherever scripts, sets or variables are looked up by name.
 */
#include "core/scripting/action_script_engine.h"

#include <algorithm>

#include "core/base/format.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "core/scripting/variables_script_object.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {
// Each engine copies this switch when it is built and again when it is allocated, so a change does
// not reach an engine already in use. The Option Explicit switch below is read afresh each time a
// named script is assembled.
std::atomic<bool> g_global_vars{false};
std::atomic<bool> g_option_explicit{false};

// Ids handed to the control are split into ranges, which is how a later read or write knows what a
// name was: from 0 project variables, from 10000 by-reference parameters, from 100000 property
// sets, from 200000 file sets. Id 100003 is thus property set 3. An index must stay smaller than
// the gap to the next base, or it would be taken for the next kind.
constexpr int kByRefBase = 10000;

// An in/out parameter of a package script is passed by reference: the run reads it back.
bool IsByRef(const IZBUserActionScriptParamDef& param) { return param.GetParamType() == ptInOut; }
constexpr int kPropSetBase = 100000;
constexpr int kFileSetBase = 200000;

// Joins parameter names for a header. With markByRef, the names a and b with only b by reference
// give "a, b_". A byRef list shorter than the names counts the rest as by value.
String JoinNames(const std::vector<String>& names, const std::vector<bool>& byRef, bool markByRef) {
  String out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += u", ";
    out += names[i];
    if (markByRef && i < byRef.size() && byRef[i]) out += u"_";
  }
  return out;
}

int LineCount(const String& text) {
  TStringList l;
  l.SetText(text);
  return l.Count();
}

// Appends the project's global script (its text as run) to an assembled text, on a line of its
// own: glued to the end line, its first line would be part of that line (for Python, of its
// comment). Answers the lines before it: an error on a later line is the global script's.
int AppendGlobalScript(String& text, const String& global) {
  text += u"\r\n";
  // Counted after the break and before the global text is added; taken at any other moment, the
  // number would no longer separate the two parts.
  const int start = LineCount(text);
  text += global;
  return start;
}

// Where an error on line errorLine (from 1) of an event's assembled text lies: the author's line
// (after linePrefix) or, past globalStart (0: no global script), the global script's.
String ErrorLocation(int errorLine, const String& script, int headerLines, int globalStart, const String& linePrefix) {
  if (globalStart == 0 || errorLine <= globalStart)
    return linePrefix + IntToStr(AuthorLine(errorLine, headerLines, LinesTaken(script)));
  return u"In Project Global Script, Line: " + IntToStr(errorLine - globalStart);
}

// Whether a text may hold an include line (one that names USEUNIT, in any case).
bool MayIncludeUnits(const String& text) { return ContainsText(text, u"useunit"); }
}  // namespace

void TZBActiveScriptEngine::SetAddVariablesToGlobalScope(bool value) { g_global_vars.store(value); }
void TZBActiveScriptEngine::SetOptionExplicit(bool value) { g_option_explicit.store(value); }

// The name and breakpoint callbacks are bound once and capture this, which holds because the
// engine owns the control. The error and output callbacks are bound by BindErrorHandler before
// each run instead.
TZBActiveScriptEngine::TZBActiveScriptEngine(const TZBScriptEngineClass& cls)
    : TZBScriptEngine(cls), FScripter(std::make_unique<TKeldraActiveScriptingEngine>()) {
  FScripter->SetLanguage(cls.EngineLanguage());
  FScripter->SetScriptName(u"Stavor");
  FScripter->OnGetUserVarID = [this](const String& n, int& id) { ScripterGetUserVarID(n, id); };
  FScripter->OnGetUserVar = [this](const String& n, int id, Variant& v) { ScripterGetUserVar(n, id, v); };
  FScripter->OnSetUserVar = [this](const String& n, int id, const Variant& v) { ScripterSetUserVar(n, id, v); };
  FScripter->OnGetBreakPoints = [this](TBreakPoints& b) { ScripterGetBreakPoints(b); };
  FGlobalVars = g_global_vars.load();
}

TZBActiveScriptEngine::~TZBActiveScriptEngine() = default;

// Binds the engine to an action, or unbinds it when the action is null. Scripts reach the action's
// objects through the item names added here, and bare variable names through the namespace kept at
// the end.
void TZBActiveScriptEngine::SetAction(const IZBScriptHostActionPtr& action) {
  TZBScriptEngine::SetAction(action);
  if (action) {
    auto vars = Supports<IDispatch>(FVariablesDisp);
    for (const char16_t* n : {u"ZBVariables", u"QXVariables", u"ZBVars", u"QXVars"}) FScripter->AddItem(n, vars, false);
    if (FTriggerFilesDisp) FScripter->AddItem(u"ZBTriggerFiles", FTriggerFilesDisp, false);
    if (auto wscript = action->GetScriptObject()) FScripter->AddItem(u"WScript", wscript, false);
    // Both maps and the counter start over together: an id given out for the former action must
    // not lead to a name in the new action's namespace.
    FIndexToName.clear();
    FNameToIndex.clear();
    FNextIndex = 0;
    FVariableNameSpace = action->GetVariableNameSpace();
  } else {
    // All six names are removed, including the two that are added only when their object exists,
    // so nothing of the former action stays reachable from a later script.
    for (const char16_t* n : {u"ZBVariables", u"ZBVars", u"ZBTriggerFiles", u"QXVariables", u"QXVars", u"WScript"})
      FScripter->RemoveItem(n);
    FCurrentScript.reset();
    FVariableNameSpace.reset();
    FIndexToName.clear();
    FNameToIndex.clear();
  }
}

// An engine can be allocated again after a release, so the switch is read anew here rather than
// kept from construction.
void TZBActiveScriptEngine::EngineAllocated() { FGlobalVars = g_global_vars.load(); }

void TZBActiveScriptEngine::EngineReleased() { FScripter->Reset(); }

// The flag is set even when nothing is running, and nothing in this class clears it, so a single
// call is enough to make GetCanCache answer false from then on. It is atomic, unlike the engine's
// other state.
void TZBActiveScriptEngine::InterruptScript() {
  FInterruptRequested = true;
  if (FScripter->IsRunning()) FScripter->InterruptScript();
}

void TZBActiveScriptEngine::AddItem(const String& name, const IDispatchPtr& obj, bool globalMembers) {
  FScripter->AddItem(name, obj, globalMembers);
}

// Must run before the control is asked to run, evaluate or check anything: the callers learn of a
// script error only through the fields that this handler fills.
void TZBActiveScriptEngine::BindErrorHandler() {
  FScripter->OnError = [this](TKeldraActiveScriptingEngine&, const TScriptError& e, int c, int l, bool& h) {
    ScriptErrorHandler(e, c, l, h);
  };
  FScripter->OnOutput = [this](const String& line) { SendLogMessage(line, Information); };
  // A program's output, as a program action logs it: standard error as errors.
  FScripter->OnProgramOutput = [this](const String& lines, bool error) {
    SendLogMessage(lines, error ? Error : Information);
  };
}

// Records the error and does not throw; the caller looks at FErrorString once the control has
// returned. Source and description are put on two lines, or whichever of them is present stands
// alone. A second error in the same run replaces the first.
void TZBActiveScriptEngine::ScriptErrorHandler(const TScriptError& error, int charNo, int lineNo, bool& handled) {
  FErrorString = error.Source;
  if (!error.Description.empty())
    FErrorString = error.Source.empty() ? error.Description : error.Source + u"\r\n" + error.Description;
  FErrorLine = lineNo;
  FErrorChar = charNo;
  handled = true;
}

// The two lists run in parallel: the same index gives a parameter's name and its value, and that
// index plus kByRefBase is its id. They must be cleared and extended together.
void TZBActiveScriptEngine::ClearVarParams() {
  FVarParamsList.clear();
  FVarParamsArray.clear();
}

void TZBActiveScriptEngine::AddVarParam(const String& name, const Variant& value) {
  FVarParamsList.push_back(name);
  FVarParamsArray.push_back(value);
}

String TZBActiveScriptEngine::AssembleScript(const IZBScriptEventPtr& script, int* headerLines) {
  const String language = script->GetScriptLanguage();
  String text;
  if (language == u"VBScript" && g_option_explicit.load()) text += u"Option Explicit\r\n";
  std::vector<String> names;
  std::vector<bool> byRef;
  for (int i = 0; i < script->GetParamCount(); ++i) {
    auto p = script->GetParam(i);
    names.push_back(p->GetName());
    byRef.push_back(p->GetParamType() == ptVar);
  }
  // Only JavaScript asks for marked by-reference names. A header such as "function f(a_, b) {"
  // leaves the bare name a undeclared, so its use in the script goes through the name callbacks to
  // the by-reference list, where writes can be read back.
  text += TCoreScripting::Helper()->GetScriptHeader(language, script->GetName(), names, byRef,
                                                    language == u"JavaScript");
  // Counted before the break and the script are added, because error lines are later shifted back
  // by this number.
  if (headerLines) *headerLines = LinesTaken(text);
  text += u"\r\n" + script->GetScript() + u"\r\n" + TCoreScripting::Helper()->GetScriptFooter(language);
  return text;
}

// Expands expressions on include lines only. A line counts when, trimmed, it begins with the
// comment token and names USEUNIT in any case: "  // useunit x" does in JavaScript, "f(); //
// USEUNIT x" does not. Without an action there is nothing to expand with, and the text comes back
// as it was.
String TZBActiveScriptEngine::ProcessUseUnitLines(const String& text, const String& language) {
  if (!FAction) return text;
  const String token = language == u"JavaScript" ? u"//" : u"'";
  TStringList lines;
  lines.SetText(text);
  bool changed = false;
  for (int i = 0; i < lines.Count(); ++i) {
    const String t = Trim(lines[i]);
    if (t.compare(0, token.size(), token) == 0 && UpperCase(t).find(u"USEUNIT") != String::npos) {
      lines.Put(i, FAction->ExpandExpression(lines[i], true));
      changed = true;
    }
  }
  // An untouched text is returned exactly as given; only a changed one is joined anew, with its
  // line breaks made uniform.
  if (!changed) return text;
  String out;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) out += u"\r\n";
    out += lines[i];
  }
  return out;
}

// Runs a script of the bound action by name. An unknown name is logged and answers false. A script
// with no code answers true without running, and leaves result as it was.
bool TZBActiveScriptEngine::ExecuteScript(const String& scriptName, Variant& result, const String& globalScript,
                                          String& errorText) {
  errorText.clear();
  FErrorString.clear();
  FErrorLine = FErrorChar = 0;
  ClearVarParams();
  IZBScriptEventPtr script = FAction ? FAction->GetScriptByName(scriptName) : nullptr;
  if (!script) {
    errorText = u"Script : " + scriptName + u": not found in action : " + (FAction ? FAction->InternalGetActionName() : String());
    SendLogMessage(errorText, Error);
    return false;
  }
  bool ok = true;
  if (script->GetParamCount() > 0 && !script->GetScript().empty())
    ok = RunWithParams(script, result, globalScript, errorText);
  else if (!script->GetScript().empty())
    ok = RunWithoutParams(script, result, globalScript, errorText);
  ClearVarParams();
  return ok;
}

// Runs a script that has parameters and copies the by-reference ones back. It relies on
// ExecuteScript having cleared the error fields and the parameter lists. Failures of any kind end
// in the catch block, are logged there and answer false.
bool TZBActiveScriptEngine::RunWithParams(const IZBScriptEventPtr& script, Variant& result, const String& globalScript,
                                          String& errorText) {
  const String language = script->GetScriptLanguage();
  const bool js = language == u"JavaScript";
  int globalStart = 0;
  int headerLines = 1;
  try {
    std::vector<Variant> args;
    for (int i = 0; i < script->GetParamCount(); ++i) {
      auto p = script->GetParam(i);
      args.push_back(p->GetValue());
      // Must happen before the call: while the script runs, the name callbacks find by-reference
      // parameters only in this list.
      if (p->GetParamType() == ptVar && js) AddVarParam(p->GetName(), p->GetValue());
    }
    FScripter->SetLanguage(language);
    BindErrorHandler();
    FScripter->SetDisableDebugger(FDisableDebugger);
    FCurrentScript = script;
    String text = ProcessUseUnitLines(AssembleScript(script, &headerLines), language);
    if (!globalScript.empty())
      globalStart = AppendGlobalScript(text, ProcessUseUnitLines(globalScript, language) + u"\r\n\r\n");
    FScripter->SetScriptName(u"Stavor-" + script->GetName());
    FScripter->SetScriptText(text);
    Variant r;
    FScripter->DispatchMethod(script->GetName(), args, r);
    // Handed over before the error check, so a script whose error was merely recorded has still
    // set result. Only an exception from the call itself leaves it unchanged.
    result = r;
    FCurrentScript.reset();
    // Turns a recorded error into an exception, so that both kinds of failure share one catch
    // block and no parameter is written back after an error.
    if (!FErrorString.empty()) throw Exception(FErrorString);
    // A run can fail without an error text. In that case the parameters are still written back
    // below, and the answer is false.
    const bool ok = !FScripter->GetRunFailed();
    for (int i = 0; i < script->GetParamCount(); ++i) {
      auto p = script->GetParam(i);
      if (p->GetParamType() != ptVar) continue;
      // JavaScript's writes landed in the by-reference list and are looked up there by name,
      // ignoring case. For other languages the value is taken from args at the parameter's own
      // position, so args must keep one entry per parameter.
      if (js) {
        for (std::size_t k = 0; k < FVarParamsList.size(); ++k)
          if (SameText(FVarParamsList[k], p->GetName())) p->SetValue(FVarParamsArray[k]);
      } else if (static_cast<std::size_t>(i) < args.size()) {
        p->SetValue(args[static_cast<std::size_t>(i)]);
      }
    }
    return ok;
  } catch (const std::exception& e) {
    // Cleared on failure too; otherwise a later breakpoint query would still be answered from this
    // script.
    FCurrentScript.reset();
    // The framework's own exceptions carry their message as a String; the text of other standard
    // exceptions is converted from UTF-8.
    errorText = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message() : FromUTF8(e.what());
    String location;
    if (FErrorLine > 0) {
      location = ErrorLocation(FErrorLine, script->GetScript(), headerLines, globalStart, u"Line: ");
      if (FErrorChar > 0) location += u"\r\nChar : " + IntToStr(FErrorChar);
    }
    SendLogMessage(u"Error Executing script : " + script->GetName(), Error);
    SendLogMessage(errorText, Error);
    SendLogMessage(location, Error);
    return false;
  }
}

// The counterpart of RunWithParams for scripts without parameters: there is nothing to write back,
// and line and character are logged as separate messages, each only when known.
bool TZBActiveScriptEngine::RunWithoutParams(const IZBScriptEventPtr& script, Variant& result,
                                             const String& globalScript, String& errorText) {
  const String language = script->GetScriptLanguage();
  int headerLines = 1;
  int globalStart = 0;
  try {
    FScripter->SetLanguage(language);
    // The error handler is bound here too: a failing script without parameters reports its
    // error instead of failing silently.
    BindErrorHandler();
    FCurrentScript = script;
    FScripter->SetScriptName(u"Stavor-" + script->GetName());
    String text = ProcessUseUnitLines(AssembleScript(script, &headerLines), language);
    if (!globalScript.empty()) globalStart = AppendGlobalScript(text, globalScript);
    FScripter->SetScriptText(text);
    Variant r;
    FScripter->CallNoParamsMethod(script->GetName(), r);
    result = r;
    FCurrentScript.reset();
    if (!FErrorString.empty()) throw Exception(FErrorString);
    return !FScripter->GetRunFailed();
  } catch (const std::exception& e) {
    FCurrentScript.reset();
    errorText = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message() : FromUTF8(e.what());
    SendLogMessage(u"Error Executing script : " + script->GetName(), Error);
    SendLogMessage(errorText, Error);
    if (FErrorLine > 0)
      SendLogMessage(ErrorLocation(FErrorLine, script->GetScript(), headerLines, globalStart, u"Line : "), Error);
    if (FErrorChar > 0) SendLogMessage(u"Char : " + IntToStr(FErrorChar), Error);
    return false;
  }
}

// Wraps a package script in the frame of the engine's language. JavaScript uses one function frame
// whatever the script type: a script Run with A in/out and B plain starts as "function Run(A_, B)
// {".
String TZBActiveScriptEngine::GetScriptText(const IZBUserScriptDefPtr& def, int* headerLines) {
  const TZBScriptEngineClass& cls = EngineClass();
  const bool js = IsScriptLanguage(GetLanguage(), u"JavaScript");
  std::vector<String> names;
  std::vector<bool> byRef;
  TStringList paramList;
  const IZBUserActionScriptParamsDefPtr params = def->GetParams();
  for (int i = 0; i < params->GetCount(); ++i) {
    names.push_back(params->GetParam(i)->GetName());
    byRef.push_back(IsByRef(*params->GetParam(i)));
    paramList.Add(names.back());
  }
  String header, footer;
  if (js) {
    // By-reference parameters come in under a marked name; the script sees them through the
    // engine's list of by-reference names instead.
    header = u"function " + def->GetName() + u"(" + JoinNames(names, byRef, true) + u") {";
    footer = cls.GetScriptFunctionFooter();
  } else {
    // Each language writes its own procedure and function frame (Python: "def name(...):" and
    // the end line that closes the indented body).
    switch (def->GetScriptType()) {
      case TZBScriptType::stProcedure:
        header = cls.GetActionDefScriptProcHeader(def->GetName(), String(), paramList);
        footer = cls.GetScriptFooter();
        break;
      case TZBScriptType::stFunction:
        header = cls.GetActionDefScriptFunctionHeader(def->GetName(), String(), paramList);
        footer = cls.GetScriptFunctionFooter();
        break;
      default: throw Exception(u"Wrong scripttype");
    }
  }
  // Measured on the header alone, since the break that follows it only ends the header's last
  // line.
  if (headerLines) *headerLines = LinesTaken(header);
  return header + u"\r\n" + def->GetScript() + u"\r\n" + footer;
}

// Runs a package event. A null or empty event counts as success and leaves result alone. The
// common scripts are appended only for events with parameters, and by-reference values are copied
// back only if no error was raised.
bool TZBActiveScriptEngine::ExecuteScript(const IZBUserScriptDefPtr& def, Variant& result, bool raiseErrors,
                                          const String& actionCommonScript, const String& packageCommonScript) {
  if (!def || def->GetScript().empty()) return true;
  const String language = GetLanguage();
  const bool js = IsScriptLanguage(language, u"JavaScript");
  const IZBUserActionScriptParamsDefPtr params = def->GetParams();
  const bool withParams = params->GetCount() > 0;
  FErrorString.clear();
  FErrorLine = FErrorChar = 0;
  ClearVarParams();
  // Declared outside the try block because the catch block maps error lines with it. If assembly
  // itself fails, the defaults remain: one header line and no common scripts.
  TEventLines lines;
  try {
    FScripter->SetLanguage(language);
    BindErrorHandler();
    // Package events have no breakpoints here: with no current script, the breakpoint callback
    // answers an empty list.
    FCurrentScript.reset();
    const TAssembledEvent& assembled =
        AssembleEvent(def, language, withParams, actionCommonScript, packageCommonScript);
    // Copied, since the assembled event is reachable only inside the try block and the reference
    // may not outlast another assembly.
    lines = assembled.lines;
    std::vector<Variant> args;
    if (withParams) {
      FScripter->SetDisableDebugger(FDisableDebugger);
      for (int i = 0; i < params->GetCount(); ++i) {
        auto p = params->GetParam(i);
        args.push_back(p->GetValue());
        if (IsByRef(*p) && js) AddVarParam(p->GetName(), p->GetValue());
      }
    }
    FScripter->SetScriptName(u"Stavor-" + def->GetName());
    FScripter->SetScriptText(assembled.text);
    Variant r;
    if (withParams) FScripter->DispatchMethod(def->GetName(), args, r);
    else FScripter->CallNoParamsMethod(def->GetName(), r);
    result = r;
    if (!FErrorString.empty()) throw Exception(FErrorString);
    for (int i = 0; withParams && i < params->GetCount(); ++i) {
      auto p = params->GetParam(i);
      if (!IsByRef(*p)) continue;
      if (js) {
        for (std::size_t k = 0; k < FVarParamsList.size(); ++k)
          if (SameText(FVarParamsList[k], p->GetName())) p->SetValue(FVarParamsArray[k]);
      } else {
        p->SetValue(args[static_cast<std::size_t>(i)]);
      }
    }
    ClearVarParams();
    return !FScripter->GetRunFailed();
  } catch (const std::exception& e) {
    ClearVarParams();
    const String message =
        dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message() : FromUTF8(e.what());
    // With no error line this number means nothing; each use below first checks that FErrorLine is
    // above 0.
    const int authorLine = AuthorLine(FErrorLine, lines.headerLines, LinesTaken(def->GetScript()));
    String location;
    if (FErrorLine > 0) {
      const int line = FErrorLine;
      if (line <= lines.mainEnd) location = u"Line: " + IntToStr(authorLine);
      else if (lines.actionStart && line >= lines.actionStart && line <= lines.actionEnd)
        location = u"In Action CommonScript, Line: " + IntToStr(line - lines.actionStart + 1);
      else if (lines.packageStart && line >= lines.packageStart && line <= lines.packageEnd)
        location = u"In Package Common Script, Line: " + IntToStr(line - lines.packageStart + 1);
      else if (line > lines.total && IncludedBeyond(lines.total))
        location = u"In Project Global Script, Line: " + IntToStr(line - lines.total);
      else location = u"Line: " + IntToStr(authorLine);
      if (FErrorChar > 0) location += u"\r\nChar : " + IntToStr(FErrorChar);
    }
    // Without an action there is no log to write to, so the error is raised even when the caller
    // did not ask for that.
    if (!FAction || raiseErrors) {
      if (withParams)
        throw Exception(u"Error Executing script : " + def->GetName() + u"\r\n" + message + u"\r\n" + location);
      throw Exception(u"Error Executing script : " + def->GetName() + u"\r\n" + message + u"\r\nLine : " +
                      IntToStr(FErrorLine > 0 ? authorLine : 0) + u"\r\nChar : " + IntToStr(FErrorChar));
    }
    SendLogMessage(u"Error Executing script : " + def->GetName(), Error);
    SendLogMessage(message, Error);
    if (withParams) {
      SendLogMessage(location, Error);
    } else {
      if (FErrorLine > 0) SendLogMessage(u"Line : " + IntToStr(authorLine), Error);
      if (FErrorChar > 0) SendLogMessage(u"Char : " + IntToStr(FErrorChar), Error);
    }
    return false;
  }
}

// Returns the event's text and line ranges, from the kept texts if the same event was assembled
// before. The reference is for use at once: a later call may overwrite or drop what it points to.
const TZBActiveScriptEngine::TAssembledEvent& TZBActiveScriptEngine::AssembleEvent(
    const IZBUserScriptDefPtr& def, const String& language, bool withParams, const String& actionCommonScript,
    const String& packageCommonScript) {
  // The signature packs name, type digit and parameters into one string, '&' before a by-reference
  // name and ',' before the others. An event Run whose type has the value 1, with A by reference
  // and B plain, gives "Run1&A,B". Changing a parameter's kind therefore leads to a new text, as
  // the JavaScript header depends on it.
  String signature = def->GetName();
  signature += static_cast<char16_t>(u'0' + static_cast<int>(def->GetScriptType()));
  const IZBUserActionScriptParamsDefPtr params = def->GetParams();
  for (int i = 0; i < params->GetCount(); ++i) {
    auto p = params->GetParam(i);
    signature += IsByRef(*p) ? u'&' : u',';
    signature += p->GetName();
  }
  String code = def->GetScript();
  // An event without parameters is run without the common scripts, so they are blanked in the key
  // as well; otherwise a change in them would needlessly assemble the same text again.
  const String& actionCommon = withParams ? actionCommonScript : String();
  const String& packageCommon = withParams ? packageCommonScript : String();
  // Only texts without include lines are kept, so a text found here has none.
  if (const TAssembledEvent* kept = FAssembled.Find([&](const TAssembledEvent& e) {
        return SameStr(e.signature, signature) && SameStr(e.code, code) && SameStr(e.actionCommon, actionCommon) &&
               SameStr(e.packageCommon, packageCommon);
      }))
    return *kept;
  int headerLines = 1;
  const String main = GetScriptText(def, &headerLines);
  // Tested on the texts before expansion. The test is wider than the one for include lines: a mere
  // mention of USEUNIT in code also counts, which costs a fresh assembly but never keeps a text
  // that had lines to expand.
  const bool includes = MayIncludeUnits(main) || MayIncludeUnits(actionCommon) || MayIncludeUnits(packageCommon);
  TAssembledEvent e;
  e.lines.headerLines = headerLines;
  String text = ProcessUseUnitLines(main, language);
  // Counted after expansion, so that the range fits the text the control actually gets.
  e.lines.mainEnd = LineCount(text);
  if (withParams) {
    // Each common script: an empty line, the script, two empty lines; one empty line at the end.
    TStringList lines;
    lines.SetText(text);
    auto append = [&](const String& common, int& start, int& end) {
      if (common.empty()) return;
      TStringList body;
      body.SetText(ProcessUseUnitLines(common, language));
      lines.Add(String());
      start = lines.Count() + 1;
      lines.AddStrings(body);
      end = lines.Count();
      lines.Add(String());
      lines.Add(String());
    };
    append(actionCommon, e.lines.actionStart, e.lines.actionEnd);
    append(packageCommon, e.lines.packageStart, e.lines.packageEnd);
    lines.Add(String());
    text.clear();
    for (int i = 0; i < lines.Count(); ++i) text += (i ? u"\r\n" : u"") + lines[i];
  }
  e.lines.total = LineCount(text);
  e.text = std::move(text);
  if (includes) {
    // A single slot, overwritten by the next text with include lines. It is kept out of the cache
    // because the expansion may give something else next time.
    FAssembledOnce = std::move(e);
    return FAssembledOnce;
  }
  // The key is moved into the entry only now, after the lookup and the assembly have finished with
  // it.
  e.signature = std::move(signature);
  e.code = std::move(code);
  e.actionCommon = actionCommon;
  e.packageCommon = packageCommon;
  return FAssembled.Add(std::move(e));
}

// Whether the control ran more than the lines of the assembled text: the files named on USEUNIT
// lines, appended after it. Otherwise a line beyond is the end of the text (a block left open).
bool TZBActiveScriptEngine::IncludedBeyond(int lines) {
  // This is asked while an error is already being reported, so a failure to get the text must not
  // replace that error; the line is then reported as the author's.
  try {
    return LineCount(FScripter->InternalGetScriptText()) > lines;
  } catch (const std::exception&) {
    return false;
  }
}

// A missing action or script raises instead of answering false, so that false can only mean the
// expression's own outcome.
bool TZBActiveScriptEngine::Evaluate(const String& scriptName) {
  if (!FAction) throw Exception(u"No Action set in TZBActiveScriptEngine.Evaluate");
  IZBScriptEventPtr script = FAction->GetScriptByName(scriptName);
  if (!script)
    throw Exception(u"Script : " + scriptName + u": not found in action : " + FAction->InternalGetActionName());
  return EvaluateText(scriptName, script->GetScript(), script->GetScriptLanguage());
}

bool TZBActiveScriptEngine::EvaluateScript(const String& name, const String& expression, const String& language) {
  return EvaluateText(name, expression, language);
}

bool TZBActiveScriptEngine::EvaluateText(const String& scriptName, const String& text, const String& language) {
  FErrorString.clear();
  FErrorLine = FErrorChar = 0;
  // Drops the text of an earlier run first, so the expression is not evaluated on top of that
  // script.
  FScripter->SetScriptText(String());
  FScripter->SetLanguage(language);
  FScripter->SetScriptName(u"Stavor-" + scriptName);
  BindErrorHandler();
  Variant r;
  FScripter->Evaluate(text, r);
  if (!FErrorString.empty()) {
    // The column is 1-based already; without one from the engine (duktape) the expression's
    // first character is named.
    const int chr = FErrorChar > 0 ? FErrorChar : 1;
    throw Exception(u"Error In Expression:\r\n" + FErrorString + u"\r\nCharacter: " + IntToStr(chr));
  }
  // An expression that yields no value counts as false and is not converted.
  if (r.IsEmpty() || r.IsNull()) return false;
  return r.AsBoolean();
}

// Answers true only if the control accepts the text and reports no error text. errorLine starts at
// -1, meaning no line is known; an exception from the check becomes an error text and the answer
// false.
bool TZBActiveScriptEngine::CheckScriptSyntax(const String& text, int& errorLine, int& errorChar, String& errorText,
                                              bool) {
  errorText.clear();
  BindErrorHandler();
  FScripter->SetDisableDebugger(true);
  FScripter->SetLanguage(GetLanguage());
  // The check only parses: the control is opened without the text, so nothing of it runs.
  FScripter->SetScriptText(String());
  errorLine = -1;
  errorChar = 0;
  bool ok = false;
  try {
    ok = FScripter->CheckSyntax(text, errorLine, errorChar, errorText);
  } catch (const Exception& e) {
    errorText = u"Could not check syntax: " + e.Message();
    return false;
  }
  return ok && errorText.empty();
}

// Resolves a bare name in a fixed order: by-reference parameter, property set, file set, project
// variable. A parameter therefore hides a variable of the same name. The second by-reference
// parameter gets id 10001. A name found nowhere leaves id as the control passed it.
void TZBActiveScriptEngine::ScripterGetUserVarID(const String& name, int& id) {
  for (std::size_t i = 0; i < FVarParamsList.size(); ++i)
    if (SameText(FVarParamsList[i], name)) {
      id = kByRefBase + static_cast<int>(i);
      return;
    }
  if (FAction) {
    int ix = FAction->GetPropSetID(name);
    if (ix >= 0) {
      id = kPropSetBase + ix;
      return;
    }
    ix = FAction->GetFileSetID(name);
    if (ix >= 0) {
      id = kFileSetBase + ix;
      return;
    }
  }
  // Project variables need all of these: variables not disabled, the global switch on when the
  // engine was allocated, a bound namespace, and the name defined in it.
  if (!GetDisableVariables() && FGlobalVars && FVariableNameSpace && FVariableNameSpace->IsVariableDefined(name)) {
    const String key = LowerCase(name);
    auto it = FNameToIndex.find(key);
    if (it != FNameToIndex.end()) {
      id = it->second;
      return;
    }
    // Ids are given in order of first use and stay the same until another action is bound. The key
    // is in lower case, so Total and TOTAL share one id, and the namespace is asked with the
    // lower-case name.
    id = FNextIndex++;
    FNameToIndex.emplace(key, id);
    FIndexToName.emplace(id, key);
  }
}

void TZBActiveScriptEngine::ScripterGetUserVar(const String& name, int id, Variant& value) {
  // Tested from the highest base down, because each test only has a lower bound: 200004 would also
  // pass the test for parameters. Where the id leads to nothing, value is left as it came in.
  if (id >= kFileSetBase) {
    if (FAction) FAction->GetFileSetValue(name, id - kFileSetBase, value);
  } else if (id >= kPropSetBase) {
    if (FAction) FAction->GetPropSetValue(name, id - kPropSetBase, value);
  } else if (id >= kByRefBase) {
    const auto i = static_cast<std::size_t>(id - kByRefBase);
    if (i < FVarParamsArray.size()) value = FVarParamsArray[i];
  } else if (id >= 0) {
    auto it = FIndexToName.find(id);
    if (it != FIndexToName.end() && FVariableNameSpace) value = FVariableNameSpace->GetVariableValue(it->second);
  }
}

void TZBActiveScriptEngine::ScripterSetUserVar(const String&, int id, const Variant& value) {
  if (id >= kPropSetBase) return;  // property and file sets are read-only by bare name
  if (id >= kByRefBase) {
    const auto i = static_cast<std::size_t>(id - kByRefBase);
    // Writes go to the list alone; the parameter itself changes only when the run method copies
    // the list back after the call.
    if (i < FVarParamsArray.size()) FVarParamsArray[i] = value;
  } else if (id >= 0) {
    auto it = FIndexToName.find(id);
    if (it != FIndexToName.end() && FVariableNameSpace) FVariableNameSpace->SetVariableValue(it->second, value);
  }
}

void TZBActiveScriptEngine::ScripterGetBreakPoints(TBreakPoints& breakPoints) {
  breakPoints.clear();
  if (!FCurrentScript) return;
  const int n = FCurrentScript->GetBreakPointCount();
  // With the debugger disabled, the list keeps its length but each entry is 0.
  for (int i = 0; i < n; ++i) breakPoints.push_back(FDisableDebugger ? 0 : FCurrentScript->GetBreakPoint(i));
}

// ---------------------------------------------------------------- engine classes

String TZBActiveVBScriptEngineClass::GetScriptHeader(const String& procName, const std::vector<String>& paramNames,
                                                     const std::vector<bool>& byRef, bool) const {
  // The request to mark names is ignored: VBScript passes arguments by reference by default, so
  // the plain name already reaches the caller's value.
  return u"Sub " + procName + u"(" + JoinNames(paramNames, byRef, false) + u")";
}
String TZBActiveVBScriptEngineClass::GetActionDefScriptProcHeader(const String& name, const String& prefix,
                                                                  const TStringList& params) const {
  // The prefix stands directly before the name, with no separator: prefix On and name Start give
  // "Sub OnStart(".
  return Format(u"Sub %s%s(%s)", {prefix, name, GenerateParameterString(params, u", ")});
}
String TZBActiveVBScriptEngineClass::GetActionDefScriptFunctionHeader(const String& name, const String& prefix,
                                                                      const TStringList& params) const {
  return Format(u"Function %s%s(%s)", {prefix, name, GenerateParameterString(params, u", ")});
}

String TZBActiveJavaScriptEngineClass::GetScriptHeader(const String& procName, const std::vector<String>& paramNames,
                                                       const std::vector<bool>& byRef, bool markByRef) const {
  return u"function " + procName + u"(" + JoinNames(paramNames, byRef, markByRef) + u") {";
}
String TZBActiveJavaScriptEngineClass::GetActionDefScriptProcHeader(const String& name, const String& prefix,
                                                                    const TStringList& params) const {
  // JavaScript has no separate procedure form, so both kinds of script get the same function
  // header.
  return GetActionDefScriptFunctionHeader(name, prefix, params);
}
String TZBActiveJavaScriptEngineClass::GetActionDefScriptFunctionHeader(const String& name, const String& prefix,
                                                                        const TStringList& params) const {
  return Format(u"function %s%s(%s) {", {prefix, name, GenerateParameterString(params, u", ")});
}
// The engine is built around this class object, which is a static one and so lives as long as the
// program.
IZBActionScriptEnginePtr TZBActiveJavaScriptEngineClass::Create() const {
  return std::make_shared<TZBActiveScriptEngine>(*this);
}

// Gives a line that lists the parameters rather than a declaration: a and b give "Parameters : $a,
// $b". Without parameters the header is empty.
String TZBPowerShellEngineClass::GetScriptHeader(const String&, const std::vector<String>& paramNames,
                                                 const std::vector<bool>&, bool) const {
  if (paramNames.empty()) return {};
  String out = u"Parameters : $" + paramNames[0];
  for (std::size_t i = 1; i < paramNames.size(); ++i) out += u", $" + paramNames[i];
  return out;
}

// Each of these accessors returns the same object on every call, created on first use, so its
// address can serve for the whole run of the program.
const TZBScriptEngineClass& ActiveVBScriptEngineClass() {
  static const TZBActiveVBScriptEngineClass cls;
  return cls;
}
const TZBScriptEngineClass& ActiveJavaScriptEngineClass() {
  static const TZBActiveJavaScriptEngineClass cls;
  return cls;
}
const TZBScriptEngineClass& PowerShellEngineClass() {
  static const TZBPowerShellEngineClass cls;
  return cls;
}

void RegScriptEngines() {
  auto provider = TCoreScripting::Provider();
  provider->RegisterEngineClass(ActiveVBScriptEngineClass());
  provider->RegisterEngineClass(ActiveJavaScriptEngineClass());
  provider->RegisterEngineClass(PowerShellEngineClass());
}

}  // namespace taskelo
