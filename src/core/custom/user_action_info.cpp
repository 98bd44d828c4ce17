#include "core/custom/user_action_info.h"

#include "core/actions/action_script.h"
#include "core/custom/base_user_action.h"
#include "core/foundation/utils/strings.h"

namespace taskelo {

TZBUserActionInfo::TZBUserActionInfo(TZBBaseUserAction* action, IPropertyStorePtr properties)
    : FAction(action), FProperties(std::move(properties)) {}

void TZBUserActionInfo::Reset() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FAction = nullptr;
  FProperties.reset();
}

TZBBaseUserAction& TZBUserActionInfo::Action() {
  if (!FAction) throw Exception(u"The action is no longer available");
  return *FAction;
}

void TZBUserActionInfo::PrivateSendLogMessage(const String& text, int level) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (level < 0 || level > 4) level = 0;
  Action().SendMessage(text, static_cast<TStatusTag>(level));
}

String TZBUserActionInfo::PrivateExpandExpression(const String& text, bool raise) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return Action().ExpandExpression(text, raise);
}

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
  bool ok = false;
  try {
    Variant result;
    ok = Action().ExecuteScript(name, result);
  } catch (...) {
    set(u"Action", Variant::Null());
    set(u"ActionProperties", Variant::Null());
    throw;
  }
  set(u"Action", Variant::Null());
  set(u"ActionProperties", Variant::Null());
  return ok;
}

void TZBUserActionInfo::PrivateSetVariable(const String& name, const Variant& value) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Action().SetVariable(name, value.VarType() == varDispatch ? Variant(String()) : value);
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
    result = action.ExpandExpression(text, true);
  } catch (const Exception& e) {
    action.AddValidationErrorMessage(propertyName, e.Message());
    return false;
  }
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
  args = params.Args;
  if (hr != S_OK) throw EOleException(hr, info);
}

}  // namespace taskelo
