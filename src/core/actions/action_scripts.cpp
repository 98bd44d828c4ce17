// The script events of an action: the standard events with their parameters, merging scripts
// read from a project file, lookup and running through the run context.
#include "core/actions/action.h"
#include "core/actions/action_script.h"
#include "core/actions/action_status_message.h"
#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"

namespace taskelo {

namespace {

const String kCondition = u"Condition";
const String kBeforeAction = u"BeforeAction";
const String kAfterAction = u"AfterAction";
const String kOnStatusMessage = u"OnStatusMessage";
const String kOnRetry = u"OnRetry";

void AddTypedParam(const IZBActionScriptParamsPtr& params, const String& name, TScriptParamType kind,
                   const TTypeInfo* type) {
  auto p = params->AddParam(name, kind);
  if (type) {
    p->SetParamTypeInfo(type);
    p->SetParamTypeName(type->Name);
  }
}

}  // namespace

// withTypes is false on the construction path, where only "Continue" and "StatusMessage" carry
// an expected type.
void TZBAction::SetParamsFor(const IZBActionScriptPtr& script, bool withTypes) {
  const String name = script->GetName();
  auto params = script->GetParams();
  const TTypeInfo* boolType = &TypeInfoOf<bool>();
  const TTypeInfo* messageType = &TActionStatusMessageScriptImpl::MetaClass().AsTypeInfo();
  if (SameText(name, kBeforeAction)) {
    params->Clear();
    AddTypedParam(params, u"Action", ptConst, nullptr);
    AddTypedParam(params, u"SkipAction", ptVar, withTypes ? boolType : nullptr);
  } else if (SameText(name, kAfterAction)) {
    params->Clear();
    AddTypedParam(params, u"Action", ptConst, nullptr);
    AddTypedParam(params, u"ActionResult", ptVar, withTypes ? boolType : nullptr);
    AddTypedParam(params, u"Continue", ptVar, boolType);
  } else if (SameText(name, kOnStatusMessage)) {
    params->Clear();
    AddTypedParam(params, u"Action", ptConst, nullptr);
    AddTypedParam(params, u"StatusMessage", ptConst, messageType);
  } else if (SameText(name, kOnRetry)) {
    params->Clear();
    AddTypedParam(params, u"Action", ptConst, nullptr);
    AddTypedParam(params, u"CurrentRetry", ptConst, nullptr);
    AddTypedParam(params, u"AllowRetry", ptVar, withTypes ? boolType : nullptr);
  } else if (!SameText(name, kCondition)) {
    InitialiseScriptParams(script);
  }
}

void TZBAction::EnsureScripts() const {
  if (FScriptsMade.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> g(FScriptsLock);
  // The thread making the list comes back here through AddScript: it sees the list so far.
  if (FScriptsMade.load(std::memory_order_relaxed) || FScriptsMaking) return;
  FScriptsMaking = true;
  {
    const auto made = ScopeExit([this]() noexcept { FScriptsMaking = false; });
    // The scripts read from the file, merged into the standard set as AddChildScript would
    // have merged each into a list made then.
    std::vector<IZBActionScriptPtr> read = std::move(FScripts);
    FScripts.clear();
    // A list that failed half-way is not kept: the next call makes it again.
    auto discard = ScopeExit([this, &read]() noexcept { FScripts = std::move(read); });
    auto* self = const_cast<TZBAction*>(this);
    self->AddActionScripts();
    for (const auto& script : read) self->MergeReadScript(script);
    discard.Release();
  }
  FScriptsMade.store(true, std::memory_order_release);
}

bool TZBAction::ScriptHasText(const String& name) const {
  if (!FScriptsMade.load(std::memory_order_acquire)) {
    if (!FScriptsRead.load(std::memory_order_acquire)) return false;
    EnsureScripts();
  }
  IZBActionScriptPtr script = GetScriptByName(name);
  return script && !Trim(script->GetScript()).empty();
}

const std::vector<String>& TZBAction::StandardEventNames() {
  static const std::vector<String> names = {kCondition, kBeforeAction, kAfterAction, kOnStatusMessage, kOnRetry};
  return names;
}

void TZBAction::AddActionScripts() {
  AddScript(kCondition);
  if (IsComment()) return;
  for (const String& name : StandardEventNames())
    if (name != kCondition) SetParamsFor(AddScript(name), false);
}

IZBActionScriptPtr TZBAction::AddScript(const String& name) {
  EnsureScripts();
  if (IZBActionScriptPtr existing = GetScriptByName(name)) return existing;
  IZBActionScriptPtr script = CreateScriptObject();
  script->SetName(name);
  script->SetScriptLanguage(u"JavaScript");
  FScripts.push_back(script);
  return script;
}

void TZBAction::AddChildScript(const IZBActionScriptPtr& script) {
  if (IsComment() || !script) return;
  {
    // Kept until the list is made: most actions are loaded and never asked for their scripts,
    // and making an action's standard set costs dozens of objects.
    std::lock_guard<std::recursive_mutex> g(FScriptsLock);
    if (!FScriptsMade.load(std::memory_order_relaxed) && !FScriptsMaking) {
      FScripts.push_back(script);
      FScriptsRead.store(true, std::memory_order_release);
      return;
    }
  }
  EnsureScripts();
  MergeReadScript(script);
}

void TZBAction::MergeReadScript(const IZBActionScriptPtr& script) {
  // Names match in any letter case: a file that spells "beforeaction" still replaces the
  // action's "BeforeAction", which keeps its spelling.
  int index = GetIndexOfScript(script->GetName());
  if (index >= 0) {
    script->SetName(FScripts[static_cast<std::size_t>(index)]->GetName());
    FScripts[static_cast<std::size_t>(index)] = script;
  } else {
    FScripts.push_back(script);
  }
  SetParamsFor(script, true);
}

int TZBAction::GetScriptCount() const {
  EnsureScripts();
  return static_cast<int>(FScripts.size());
}

IZBActionScriptPtr TZBAction::GetScript(int index) const {
  if (index < 0 || index >= GetScriptCount()) return nullptr;
  return FScripts[static_cast<std::size_t>(index)];
}

int TZBAction::GetIndexOfScript(const String& name) const {
  EnsureScripts();
  for (std::size_t i = 0; i < FScripts.size(); ++i)
    if (SameText(FScripts[i]->GetName(), name)) return static_cast<int>(i);
  return -1;
}

IZBActionScriptPtr TZBAction::GetScriptByName(const String& name) const {
  int i = GetIndexOfScript(name);
  return i < 0 ? nullptr : FScripts[static_cast<std::size_t>(i)];
}

void TZBAction::ClearScripts() {
  std::lock_guard<std::recursive_mutex> g(FScriptsLock);
  FScripts.clear();
  FScriptsRead.store(false, std::memory_order_release);
  FScriptsMade.store(false, std::memory_order_release);
}

void TZBAction::SetDefaultScriptLang(const String& language) {
  EnsureScripts();
  for (const auto& script : FScripts) script->SetScriptLanguage(language);
}

// An action whose scripts were never made has only empty ones.
bool TZBAction::ActionHasScript() const {
  if (!FScriptsMade.load(std::memory_order_acquire)) {
    if (!FScriptsRead.load(std::memory_order_acquire)) return false;
    EnsureScripts();
  }
  for (const auto& script : FScripts)
    if (!SameText(script->GetName(), kCondition) && !Trim(script->GetScript()).empty()) return true;
  return false;
}

bool TZBAction::ActionHasCondition() const { return ScriptHasText(kCondition); }

bool TZBAction::ExecuteScript(const String& name, Variant& result) {
  IZBActionContextPtr context = GetActionContext();
  if (!context) return false;
  return context->ExecuteScript(Self(), name, result);
}

}  // namespace taskelo
