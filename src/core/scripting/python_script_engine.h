// "Python" as a language of the engine pool, on embedded CPython (host/python_engine.cpp), and
// the start-up that makes it available.
#pragma once

#include "core/scripting/script_engine.h"

namespace taskelo {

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

// Switches on the script languages that run on an embedded runtime: registers the "Python"
// engine and its class with the engine pool. Call once after the core start-up; later calls do
// nothing more. "PowerShell" stays a registered language without an engine. The flag is kept
// for callers of the old routine and not used.
void ZBRegister(bool flag = false);

}  // namespace taskelo
