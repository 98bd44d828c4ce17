/*
 * Gives custom code a late-bound view of one running action. Operations on the action take the
 * recursive FLock and reach it through Action(), which raises once Reset has cleared the pointer.
 * Late binding works in two steps: a name is first turned into a number, and Invoke then uses that
 * number to get or put a value. The two wrapper classes offer the same two steps for the action's
 * script events and their parameters, but work without FLock.
 */
#include "core/custom/user_action_info.h"

#include "core/actions/action_script.h"
#include "core/base/scope_exit.h"
#include "core/custom/base_user_action.h"
#include "core/custom/context_objects.h"
#include "core/base/text/string_utils.h"

namespace taskelo {

TZBUserActionInfo::TZBUserActionInfo(TZBBaseUserAction* action, IPropertyStorePtr properties)
    : FAction(action), FProperties(std::move(properties)) {}

// Waits for an operation that another thread has under way, since those hold the same lock while
// they use the action. The store goes too, so property names no longer resolve afterwards.
void TZBUserActionInfo::Reset() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FAction = nullptr;
  FProperties.reset();
}

TZBBaseUserAction* TZBUserActionInfo::GetAction() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FAction;
}

TZBAction* TZBUserActionInfo::GetInfoAction() { return GetAction(); }

std::shared_ptr<TZBCustomOptionsObjectWrapper> TZBUserActionInfo::PrivateGetOptionsObject(const String& first,
                                                                                           const String& second) {
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Called only for its exception: a reset object has to fail here too, although the look-up
    // below is not given the action. The lock is released before that look-up.
    Action();
  }
  return FindCustomOptionsObject(first, second);
}

void TZBUserActionInfo::PrivateSendProgressMessage(const String& text, int progress) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().SendProgress(text, progress);
}

bool TZBUserActionInfo::PrivateTryExpandExpression(const String& propertyName, const String& text, bool failIfEmpty,
                                                   String& expanded) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  String result;
  if (!Action().TryExpandExpression(propertyName, text, result, failIfEmpty)) return false;
  expanded = result;
  return true;
}

void TZBUserActionInfo::PrivateSendValidationErrorMessage(const String& heading, const String& message) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().AddValidationErrorMessage(heading, message);
}

std::shared_ptr<IVariablesList> TZBUserActionInfo::PrivateGetVariablesList(bool editableOnly) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  TStringList names;
  Action().GetVariablesList(names, editableOnly, TVariableScopes(), false, TVariableTypes());
  auto list = std::make_shared<TVariablesList>();
  for (int i = 0; i < names.Count(); ++i) list->AddName(names[i]);
  return list;
}

void TZBUserActionInfo::PrivateStartMessageGroup(const String& title) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().StartMessageGroup(title, gtMessages, Information);
}

void TZBUserActionInfo::PrivateEndMessageGroup() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().EndMessageGroup();
}

void TZBUserActionInfo::PrivateSendStringMetric(const String& category, const String& metric, const String& value) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().SendMetricString(category, metric, value, false);
}

void TZBUserActionInfo::PrivateSendIntegerMetric(const String& category, const String& metric, int value) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().SendMetricInt(category, metric, value, false);
}

void TZBUserActionInfo::PrivateSetLogTitle(const String& title) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().SetLogTitle(title);
}

// The reference holds good against a Reset only while the caller keeps FLock, which Reset needs to
// clear the pointer.
TZBBaseUserAction& TZBUserActionInfo::Action() {
  if (!FAction) throw Exception(u"The action is no longer available");
  return *FAction;
}

void TZBUserActionInfo::PrivateSendLogMessage(const String& text, int level) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Custom code may pass any integer, and the cast below checks nothing. Levels 0 to 4 go through
  // and others become 0, so 7 and -1 are both logged as level 0.
  if (level < 0 || level > 4) level = 0;
  Action().SendMessage(text, static_cast<TStatusTag>(level));
}

String TZBUserActionInfo::PrivateExpandExpression(const String& text, bool raise) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Action().ExpandExpression(text, raise);
}

// Gives false for an unknown name, true without running anything for a blank script, and otherwise
// what ExecuteScript returns. The lock is held during the run; being recursive, it lets the script
// call this object again on the same thread, where a plain mutex would deadlock.
bool TZBUserActionInfo::PrivateExecuteScriptEvent(const String& name) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto script = Action().GetScriptByName(name);
  if (!script) return false;
  if (Trim(script->GetScript()).empty()) return true;
  auto params = script->GetParams();
  auto set = [&](const String& param, const Variant& value) {
    if (auto p = params->GetParamByName(param)) p->SetValue(value);
  };
  set(u"ActionProperties", Variant(std::static_pointer_cast<IInterface>(FProperties)));
  set(u"Action", Variant(std::static_pointer_cast<IInterface>(shared_from_this())));
  // Runs on a return and on an exception alike. Without it the script's parameters would go on
  // holding this object and the property store after the event.
  const auto clear = Finally([&] {
    set(u"Action", Variant::Null());
    set(u"ActionProperties", Variant::Null());
  });
  Variant result;
  return Action().ExecuteScript(name, result);
}

void TZBUserActionInfo::PrivateSetVariable(const String& name, const Variant& value) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // An object reference is stored as an empty string; other values pass unchanged, so 5 stays 5
  // while a dispatch object becomes a blank text.
  SetVariableFromCustomCode(Action(), name, value.VarType() == varDispatch ? Variant(String()) : value);
}

Variant TZBUserActionInfo::PrivateGetVariable(const String& name) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Action().GetVariableValue(name);
}

bool TZBUserActionInfo::PrivateTryExpandExpressionValidate(const String& propertyName, const String& text,
                                                           bool required, String& expanded) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto& action = Action();
  String result;
  try {
    // Expanding with raise set turns a bad expression into an exception, whose text becomes the
    // validation entry. Both failure paths leave expanded untouched.
    result = action.ExpandExpression(text, true);
  } catch (const Exception& e) {
    action.AddValidationErrorMessage(propertyName, e.Message());
    return false;
  }
  // A blank result is an error only when required: for an optional property the method returns
  // true with expanded set to an empty text.
  if (required && result.empty()) {
    action.AddValidationErrorMessage(propertyName, u"Property " + propertyName + u" cannot be blank!");
    return false;
  }
  expanded = result;
  return true;
}

String TZBUserActionInfo::EncryptString(const String& text) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Action().EncryptString(text);
}

String TZBUserActionInfo::DecryptString(const String& text) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Action().DecryptString(text);
}

bool TZBUserActionInfo::Get_IsStopSignalled() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Action().IsStopSignalled();
}

std::shared_ptr<TZBCustomActionEventsWrapper> TZBUserActionInfo::GetScriptEvents() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The wrapper gets the bare pointer and takes no part in FLock or Reset, so it may be used only
  // while the call into custom code lasts.
  return std::make_shared<TZBCustomActionEventsWrapper>(&Action());
}

String TZBCustomScriptEventWrapper::Get_EventName() { return FScript->GetName(); }
int TZBCustomScriptEventWrapper::Get_ParameterCount() { return FScript->GetParams()->GetCount(); }
String TZBCustomScriptEventWrapper::Get_ParameterNames(int index) {
  auto p = FScript->GetParams()->GetParam(index);
  return p ? p->GetName() : String();
}
Variant TZBCustomScriptEventWrapper::Get_ParameterValues(const String& name) {
  auto p = FScript->GetParams()->GetParamByName(name);
  return p ? p->GetValue() : Variant::Null();
}
void TZBCustomScriptEventWrapper::Set_ParameterValues(const String& name, const Variant& value) {
  auto p = FScript->GetParams()->GetParamByName(name);
  if (!p) throw EOleException(E_FAIL, {});
  p->SetValue(value);
}

int TZBCustomScriptEventWrapper::GetIDsOfNames(const String& name) {
  String n = LowerCase(name);
  if (n == u"eventname") return 100;
  if (n == u"parametercount") return 101;
  if (n == u"parameternames") return 102;
  if (n == u"parametervalues") return 103;
  return DISPID_UNKNOWN;
}

void TZBCustomScriptEventWrapper::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args,
                                         Variant& result) {
  // The test is for equality, so a call flagged as method and get together, 1 + 2 = 3, as
  // late-bound callers send when they cannot tell the two apart, is served as a get.
  if (flags == DISPATCH_METHOD) throw EOleException(E_NOTIMPL, {});
  bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (put) {
    if (dispID != 103) throw EOleException(E_FAIL, {});
    // A put carries the parameter name first and the value last, for example "Path" and then 5, so
    // it needs at least two arguments.
    if (args.size() < 2 || args[0].IsNull()) throw EOleException(E_INVALIDARG, {});
    Set_ParameterValues(args[0].AsString(), args.back());
    return;
  }
  switch (dispID) {
    case 100: result = Variant(Get_EventName()); return;
    case 101: result = Variant(static_cast<std::int32_t>(Get_ParameterCount())); return;
    case 102:
      if (args.empty() || args[0].IsNull()) throw EOleException(E_INVALIDARG, {});
      result = Variant(Get_ParameterNames(args[0].AsInteger()));
      return;
    case 103:
      if (args.empty() || args[0].IsNull()) throw EOleException(E_INVALIDARG, {});
      result = Get_ParameterValues(args[0].AsString());
      return;
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

// The base events stand first in the action's script list and are not counted: 7 scripts with 4
// base events give 3, reached by indexes 0 to 2.
int TZBCustomActionEventsWrapper::Get_Count() { return FAction->GetScriptCount() - FAction->GetBaseEventCount(); }

std::shared_ptr<TZBCustomScriptEventWrapper> TZBCustomActionEventsWrapper::Get_ActionEvents(int index) {
  // Needed before the shift: with 4 base events, index -1 would become 3 and hand out a base
  // event.
  if (index < 0) return nullptr;
  auto script = FAction->GetScript(index + FAction->GetBaseEventCount());
  return script ? std::make_shared<TZBCustomScriptEventWrapper>(script) : nullptr;
}

std::shared_ptr<TZBCustomScriptEventWrapper> TZBCustomActionEventsWrapper::Get_ActionEventsByName(const String& name) {
  auto script = FAction->GetScriptByName(name);
  return script ? std::make_shared<TZBCustomScriptEventWrapper>(script) : nullptr;
}

int TZBCustomActionEventsWrapper::GetIDsOfNames(const String& name) {
  String n = LowerCase(name);
  if (n == u"actionevents") return 100;
  if (n == u"actioneventsbyname") return 101;
  if (n == u"count") return 102;
  return DISPID_UNKNOWN;
}

void TZBCustomActionEventsWrapper::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args,
                                          Variant& result) {
  if (flags == DISPATCH_METHOD) throw EOleException(E_NOTIMPL, {});
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) throw EOleException(E_NOTIMPL, {});
  auto asVariant = [](const std::shared_ptr<TZBCustomScriptEventWrapper>& w) {
    return w ? Variant(std::static_pointer_cast<IInterface>(w)) : Variant::Null();
  };
  switch (dispID) {
    case 100:
      if (args.empty() || args[0].IsNull()) throw EOleException(E_INVALIDARG, {});
      result = asVariant(Get_ActionEvents(args[0].AsInteger()));
      return;
    case 101:
      if (args.empty() || args[0].IsNull()) throw EOleException(E_INVALIDARG, {});
      result = asVariant(Get_ActionEventsByName(args[0].AsString()));
      return;
    case 102: result = Variant(static_cast<std::int32_t>(Get_Count())); return;
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

// Only the first name is resolved; further ones keep DISPID_UNKNOWN. The three fixed names are
// tested first, so a store property of the same name cannot be reached by name. They also resolve
// after Reset, and the failure then comes from DispInvoke.
HRESULT TZBUserActionInfo::DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) {
  dispIDs.assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return DISP_E_UNKNOWNNAME;
  String name = LowerCase(names[0]);
  if (name == u"enabled") dispIDs[0] = 999;
  else if (name == u"ignorefailure") dispIDs[0] = 998;
  else if (name == u"description") dispIDs[0] = 997;
  else {
    std::lock_guard<std::recursive_mutex> g(FLock);
    int index = FProperties ? FProperties->IndexOf(names[0]) : -1;
    if (index < 0) return DISP_E_UNKNOWNNAME;
    // The property at index 2 gets 1002, and DispInvoke subtracts the same base to find it again.
    // A number therefore holds only while the store keeps its order.
    dispIDs[0] = kFirstPropertyID + index;
  }
  return S_OK;
}

HRESULT TZBUserActionInfo::DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                                      TExcepInfo* excepInfo) {
  if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
  if (flags == DISPATCH_METHOD) return E_NOTIMPL;
  try {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Called inside the try so that a reset object gives the caller a status and not an exception.
    auto& action = Action();
    bool get = (flags & DISPATCH_PROPERTYGET) != 0;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (!get && !put) return DISP_E_MEMBERNOTFOUND;
    if (put && params.Args.empty()) return E_INVALIDARG;
    const Variant value = put ? params.Args.back() : Variant();
    switch (dispID) {
      case 997:
        if (get) result = Variant(action.GetDescription());
        else action.SetDescription(value.AsString());
        return S_OK;
      case 998:
        if (get) result = Variant(action.GetIgnoreFailure());
        else action.SetIgnoreFailure(value.AsBoolean());
        return S_OK;
      case 999:
        if (get) result = Variant(action.GetEnabled());
        else action.SetEnabled(value.AsBoolean());
        return S_OK;
      default: {
        int index = dispID - kFirstPropertyID;
        // Unassigned numbers below 1000 give a negative index, and numbers past the end of the
        // store fail the upper test; both give E_FAIL, as does a null store.
        if (index < 0 || !FProperties || index >= FProperties->GetCount()) return E_FAIL;
        auto p = FProperties->GetItem(index);
        if (get) result = p->GetValue();
        else p->SetValue(value);
        return S_OK;
      }
    }
  } catch (const Exception&) {
    return DispatchExceptionToStatus(excepInfo);
  }
}

int TZBUserActionInfo::GetIDsOfNames(const String& name) {
  std::vector<int> ids;
  return DispGetIDsOfNames({name}, ids) == S_OK ? ids[0] : DISPID_UNKNOWN;
}

void TZBUserActionInfo::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  TDispParams params{args, 0};
  TExcepInfo info;
  HRESULT hr = DispInvoke(dispID, flags, params, result, &info);
  // Handed back before the status is tested, so the caller's list is updated even when the call
  // raises.
  args = params.Args;
  if (hr != S_OK) throw EOleException(hr, info);
}

}  // namespace taskelo
