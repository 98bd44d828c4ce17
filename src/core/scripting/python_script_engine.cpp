/*
 * Supplies the text that turns an action script into a Python function, and puts the language into
 * the engine pool. The header methods build the "def" line, and Create gives the pool a new
 * engine. ZBRegister registers the host engine and the shared class object once, then calls the
 * step held in g_dotNetStep, which has to be stored beforehand or it is skipped.
 */
#include "core/scripting/python_script_engine.h"

#include <mutex>

#include "core/base/format.h"
#include "core/scripting/action_script_engine.h"
#include "core/scripting/host/python_engine.h"

namespace taskelo {

String TZBPythonScriptEngineClass::GetScriptFooter() const { return PythonProcedureEnd(); }

String TZBPythonScriptEngineClass::GetScriptHeader(const String& procName, const std::vector<String>& paramNames,
                                                   const std::vector<bool>&, bool) const {
  String out = u"def " + procName + u"(";
  // The separator precedes every name but the first: Run with a and b gives "def Run(a, b):", and
  // no names give "def Run():".
  for (std::size_t i = 0; i < paramNames.size(); ++i) out += (i ? u", " : u"") + paramNames[i];
  return out + u"):";
}

String TZBPythonScriptEngineClass::GetActionDefScriptProcHeader(const String& name, const String& prefix,
                                                                const TStringList& params) const {
  return Format(u"def %s%s(%s):", {prefix, name, GenerateParameterString(params, u", ")});
}

String TZBPythonScriptEngineClass::GetActionDefScriptFunctionHeader(const String& name, const String& prefix,
                                                                    const TStringList& params) const {
  return GetActionDefScriptProcHeader(name, prefix, params);
}

IZBActionScriptEnginePtr TZBPythonScriptEngineClass::Create() const {
  return std::make_shared<TZBActiveScriptEngine>(*this);
}

const TZBScriptEngineClass& PythonScriptEngineClass() {
  // The pool stores this object's address, so it must have static lifetime.
  static const TZBPythonScriptEngineClass cls;
  return cls;
}

namespace {
void (*g_dotNetStep)(bool) = nullptr;
}

void SetZBRegisterDotNetStep(void (*step)(bool)) { g_dotNetStep = step; }

void ZBRegister(bool flag) {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPythonScriptHostEngine();
    TCoreScripting::Provider()->RegisterEngineClass(PythonScriptEngineClass());
  });
  // Outside call_once, so an installed step runs on every call with that call's flag.
  if (g_dotNetStep) g_dotNetStep(flag);
}

}  // namespace taskelo
