// The action as custom code sees it: its common settings, logging, expansion, variables,
// ciphering, script events and its package-defined properties by name. One is made for every
// call into custom code and emptied when the call returns; it does not keep the action alive.
//
// Late-bound names (lower-cased before the look-up): "enabled" 999, "ignorefailure" 998,
// "description" 997, and every property of the store by name, numbered 1000 + its index so that
// a store of any size never meets the three fixed numbers. Any other name: DISP_E_UNKNOWNNAME.
// A get answers the value, a put stores the first argument; a plain method call is E_NOTIMPL.
#pragma once

#include <mutex>

#include "core/base/weak_reference.h"
#include "core/custom/action_info.h"
#include "platform/com/dispatch.h"
#include "platform/com/property_store.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class TZBBaseUserAction;
class IZBActionScript;
class IVariablesList;

// One script event of the action with its parameters. Late-bound (lower-cased names):
// "eventname" 100, "parametercount" 101, "parameternames" 102 (index), "parametervalues" 103
// (name; get, and put of the value).
class TZBCustomScriptEventWrapper : public TInterfacedObject, public virtual IDispatch,
                                    public virtual IDispatchMemberInfo {
 public:
  explicit TZBCustomScriptEventWrapper(std::shared_ptr<IZBActionScript> script) : FScript(std::move(script)) {}
  String Get_EventName();
  int Get_ParameterCount();
  String Get_ParameterNames(int index);  // empty outside the list
  Variant Get_ParameterValues(const String& name);  // Null for an unknown name
  void Set_ParameterValues(const String& name, const Variant& value);
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Property; }

 private:
  std::shared_ptr<IZBActionScript> FScript;
};

// The package-defined script events of an action. Late-bound: "actionevents" 100 (index),
// "actioneventsbyname" 101 (name, any of the action's scripts), "count" 102.
class TZBCustomActionEventsWrapper : public TInterfacedObject, public virtual IDispatch,
                                     public virtual IDispatchMemberInfo {
 public:
  explicit TZBCustomActionEventsWrapper(TZBBaseUserAction* action) : FAction(action) {}
  int Get_Count();
  std::shared_ptr<TZBCustomScriptEventWrapper> Get_ActionEvents(int index);  // null past the end
  std::shared_ptr<TZBCustomScriptEventWrapper> Get_ActionEventsByName(const String& name);
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Property; }

 private:
  TZBBaseUserAction* FAction;  // not owned: lives as long as the call into custom code
};

class TZBUserActionInfo : public TInterfacedObject,
                          public virtual IDispatch,
                          public virtual IDispatchStatus,
                          public virtual IDispatchMemberInfo,
                          public virtual ICustomActionInfo {
 public:
  TASKELO_INTERFACE_GUID("{1A0CF56B-1E22-4D24-AF59-583C0AA8E369}")
  static constexpr int kFirstPropertyID = 1000;

  TZBUserActionInfo(TZBBaseUserAction* action, IPropertyStorePtr properties);
  // Drops the action; later calls fail with "The action is no longer available".
  void Reset();
  // The action while the call into custom code runs; null once reset.
  TZBBaseUserAction* GetAction();
  TZBAction* GetInfoAction() override;
  void ResetInfo() override { Reset(); }

  // IActionInfoPrivate, the operations custom code calls most.
  void PrivateSendLogMessage(const String& text, int level);
  String PrivateExpandExpression(const String& text, bool raise);
  bool PrivateExecuteScriptEvent(const String& name);
  void PrivateSetVariable(const String& name, const Variant& value);
  Variant PrivateGetVariable(const String& name);
  // Adds a validation entry under the property name when the text does not expand, or expands
  // to nothing while required ("Property <name> cannot be blank!").
  bool PrivateTryExpandExpressionValidate(const String& propertyName, const String& text, bool required,
                                          String& expanded);
  String EncryptString(const String& text);
  String DecryptString(const String& text);
  bool Get_IsStopSignalled();
  void PrivateSendProgressMessage(const String& text, int progress);
  // The text is set only when the expansion succeeds.
  bool PrivateTryExpandExpression(const String& propertyName, const String& text, bool failIfEmpty, String& expanded);
  void PrivateSendValidationErrorMessage(const String& heading, const String& message) override;
  // The options page the options service finds for the two names, when it is a package's.
  std::shared_ptr<TZBCustomOptionsObjectWrapper> PrivateGetOptionsObject(const String& first, const String& second);
  // The names of the variables the action sees (only those it may change when editableOnly).
  std::shared_ptr<IVariablesList> PrivateGetVariablesList(bool editableOnly);
  void PrivateStartMessageGroup(const String& title);
  void PrivateEndMessageGroup();
  void PrivateSendStringMetric(const String& category, const String& metric, const String& value);
  void PrivateSendIntegerMetric(const String& category, const String& metric, int value);
  void PrivateSetLogTitle(const String& title);
  std::shared_ptr<TZBCustomActionEventsWrapper> GetScriptEvents();

  // Late binding.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) override;
  HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                     TExcepInfo* excepInfo) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Property; }

 private:
  TZBBaseUserAction& Action();  // requires FLock; raises when reset

  std::recursive_mutex FLock;
  TZBBaseUserAction* FAction;     // guarded by FLock; not owned
  IPropertyStorePtr FProperties;  // guarded by FLock
};

TASKELO_API_END
}  // namespace taskelo
