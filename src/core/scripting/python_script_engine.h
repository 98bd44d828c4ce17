// "Python" as a language of the engine pool, on embedded CPython (host/python_engine.cpp), and
// the start-up that makes it available.
#pragma once

#include "core/base/export.h"
#include "core/scripting/script_engine.h"

namespace taskelo {
TASKELO_API_BEGIN

// Procedures are "def Name(a, b):" with the script's lines as the body; the footer ends the body
// (the engine indents the lines between the two).
class TZBPythonScriptEngineClass : public TZBScriptEngineClass {
 public:
  String EngineLanguage() const override { return u"Python"; }
  bool CanBeCached() const override { return false; }
  String GetScriptFooter() const override;
  String GetScriptFunctionFooter() const override { return GetScriptFooter(); }
  String GetScriptHeader(const String& procName, const std::vector<String>& paramNames, const std::vector<bool>& byRef,
                         bool markByRef) const override;
  String GetActionDefScriptProcHeader(const String& name, const String& prefix, const TStringList& params) const override;
  String GetActionDefScriptFunctionHeader(const String& name, const String& prefix,
                                          const TStringList& params) const override;
  String GetCommentToken() const override { return u"#"; }
  IZBActionScriptEnginePtr Create() const override;
};

const TZBScriptEngineClass& PythonScriptEngineClass();

// Switches on the script languages that run on an embedded runtime and .NET support: registers
// the "Python" engine and its class with the engine pool, then runs the .NET step (see
// core/custom/dotnet_startup.h), which raises when .NET is not installed (Python stays on).
// Call after the core start-up; later calls register nothing new. "PowerShell" stays a
// registered language without an engine. The flag goes to the CLR option registration.
TASKELO_API void ZBRegister(bool flag = false);
// Installed by the custom-action layer when the library loads.
void SetZBRegisterDotNetStep(void (*step)(bool));

TASKELO_API_END
}  // namespace taskelo
