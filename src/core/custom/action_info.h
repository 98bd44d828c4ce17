// The action info object of any action that hands custom code a context (TZBActionInfo): the
// action's common settings, log and progress messages, metrics, message groups, expansion,
// variables, script events, validation messages, options and ciphering. A .NET-backed action
// (and any plug-in action that builds a context for its own code) gives one to every call; it
// holds the action by plain pointer and is emptied when the call returns, so code that kept it
// gets "The action is no longer available" instead of a dangling action.
//
// Late binding: 49 names, matched with their letter case, numbered 200 + their place in the
// table (kActionInfoNames); every member is a method: info.Get_Enabled(), info.Set_Enabled(true),
// info.PrivateSendLogMessage("text", 0). The two try-expand members answer their success and also
// write the expanded text into their fourth argument. Get_EnvironmentBlock is early-bound only.
//
// Also here: ICustomActionInfo, what a call context needs of whichever info object it carries,
// and the options-object wrapper custom code gets for an action package's options page.
#pragma once

#include <array>
#include <mutex>

#include "core/base/weak_reference.h"
#include "platform/com/dispatch.h"
#include "platform/com/property_store.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class TZBAction;
class IVariablesList;
class ICustomEnvironmentBlock;
using ICustomEnvironmentBlockPtr = std::shared_ptr<ICustomEnvironmentBlock>;
class TZBCustomActionEventsWrapper;
class IZBCustomOptionsObject;
class IZBOptionsObject;

// What a call context needs of its action info object: the action while the call runs, a
// validation entry, and the reset that ends the call.
class ICustomActionInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomActionInfo)
  // The action while the call runs; null once reset.
  virtual TZBAction* GetInfoAction() = 0;
  virtual void PrivateSendValidationErrorMessage(const String& heading, const String& message) = 0;
  // Drops the action; later calls fail with "The action is no longer available".
  virtual void ResetInfo() = 0;
};
using ICustomActionInfoPtr = std::shared_ptr<ICustomActionInfo>;

// The options page of an action package, as custom code sees it. Late-bound (lower-cased names):
// "category" 100, "name" 101, "properties" 102 (the page's property store); reading only.
class TZBCustomOptionsObjectWrapper : public TInterfacedObject,
                                      public virtual IDispatch,
                                      public virtual IDispatchMemberInfo {
 public:
  TASKELO_INTERFACE_GUID("{17BE65B5-E54C-44B2-8146-9C4B739149E7}")
  explicit TZBCustomOptionsObjectWrapper(std::shared_ptr<IZBCustomOptionsObject> options);
  IPropertyStorePtr Get_Properties();
  String Get_Name();
  String Get_Category();
  String Get_SearchKeywords();
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Property; }

 private:
  const std::shared_ptr<IZBCustomOptionsObject> FOptions;
  const std::shared_ptr<IZBOptionsObject> FBaseOptions;
};
// The options object the options service finds for the two names (category and title of a
// package's options page), wrapped; null when there is none or it is not a package's page.
std::shared_ptr<TZBCustomOptionsObjectWrapper> FindCustomOptionsObject(const String& first, const String& second);

class TZBActionInfo : public TInterfacedObject,
                      public virtual IDispatch,
                      public virtual IDispatchMemberInfo,
                      public virtual ICustomActionInfo {
 public:
  TASKELO_INTERFACE_GUID("{9C33202C-393B-424E-815B-51AC7667F196}")
  static constexpr int kFirstID = 200;
  static const std::array<const char16_t*, 49> kActionInfoNames;

  TZBActionInfo(TZBAction* action, IPropertyStorePtr properties);

  TZBAction* GetInfoAction() override;
  void ResetInfo() override;

  // IActionInfo.
  bool Get_Enabled();
  void Set_Enabled(bool value);
  bool Get_IgnoreFailure();
  void Set_IgnoreFailure(bool value);
  String Get_Description();
  void Set_Description(const String& value);
  String Get_Comment();
  void Set_Comment(const String& value);
  int Get_PauseInterval();
  void Set_PauseInterval(int value);
  int Get_MaxRetryAttempts();
  void Set_MaxRetryAttempts(int value);
  int Get_RetryPauseInterval();
  void Set_RetryPauseInterval(int value);
  bool Get_SuppressStatusMessages();
  void Set_SuppressStatusMessages(bool value);
  String Get_LogToVariable();
  void Set_LogToVariable(const String& value);
  String Get_ExecuteConditionScriptText();
  void Set_ExecuteConditionScriptText(const String& value);
  String Get_ExecuteConditionScriptLang();
  void Set_ExecuteConditionScriptLang(const String& value);
  String Get_Copyright();
  bool Get_CanTimeout();
  // Through the action's time-out interface; without it false, 0 and nothing.
  bool Get_EnableTimeout();
  void Set_EnableTimeout(bool value);
  int Get_TimeoutLength();
  void Set_TimeoutLength(int value);
  // The action supplies none: the info object's own block, made on first use.
  ICustomEnvironmentBlockPtr Get_EnvironmentBlock();

  // IActionInfoPrivate.
  void PrivateSendLogMessage(const String& text, int level);
  void PrivateSendProgressMessage(const String& text, int progress);
  // False for an event the action does not have; true without running an empty one.
  bool PrivateExecuteScriptEvent(const String& name);
  String PrivateExpandExpression(const String& text, bool raise);
  // The text is set only when the expansion succeeds.
  bool PrivateTryExpandExpression(const String& propertyName, const String& text, bool failIfEmpty,
                                  String& expanded);
  // The package-defined events of a package action; null for other actions.
  std::shared_ptr<TZBCustomActionEventsWrapper> GetScriptEvents();
  void PrivateSendValidationErrorMessage(const String& heading, const String& message) override;
  std::shared_ptr<IVariablesList> PrivateGetVariablesList(bool editableOnly);
  // A value that cannot be copied (an object) is stored as an empty text.
  void PrivateSetVariable(const String& name, const Variant& value);
  std::shared_ptr<TZBCustomOptionsObjectWrapper> PrivateGetOptionsObject(const String& first, const String& second);
  // Expands with errors raised: a failure, or an empty result when failIfEmpty, adds a
  // validation entry under the property's name and answers false.
  bool PrivateTryExpandExpressionValidate(const String& propertyName, const String& text, bool failIfEmpty,
                                          String& expanded);
  String DecryptString(const String& text);
  String EncryptString(const String& text);
  Variant PrivateGetVariable(const String& name);
  bool Get_IsStopSignalled();
  void PrivateStartMessageGroup(const String& title);
  void PrivateEndMessageGroup();
  // An entry for the options page of the action's package.
  void PrivateSendOptionsValidationError(const String& message);
  void PrivateSendStringMetric(const String& first, const String& metric, const String& value);
  void PrivateSendIntegerMetric(const String& first, const String& metric, int value);
  void PrivateSetLogTitle(const String& title);

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 private:
  TZBAction& Action();  // requires FLock; raises when reset

  std::recursive_mutex FLock;  // a script event run from here may call back in
  TZBAction* FAction;                                       // guarded by FLock; not owned
  IPropertyStorePtr FPropertyStore;                         // guarded by FLock
  ICustomEnvironmentBlockPtr FEnvironmentBlock;  // guarded by FLock
};

// A variable set by custom code (Context.SetVariable, PrivateSetVariable): a name the action
// does not see sets nothing, and the action says so in a warning naming it.
void SetVariableFromCustomCode(TZBAction& action, const String& name, const Variant& value);

TASKELO_API_END
}  // namespace taskelo
