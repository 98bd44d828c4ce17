// TZBAction, the abstract base of every action: its place in the action tree, identity and
// common properties (action.cpp), its run cycle with retries, pauses, stop and terminate
// (action_run.cpp), messages, message groups and progress (action_messages.cpp), script events
// (action_scripts.cpp), variables, expansion, dynamic properties and protected strings
// (action_variables.cpp), the next-action walk (action_walk.cpp) and editor metadata,
// validation, cloning and breakpoints (action_editor.cpp).
//
// Threads: the tree and the persisted properties are changed by the host's thread while no run
// uses the action; a run uses the action on its processing thread. StopSignalled,
// TerminateAction and SkipPause come from other threads, and messages may be sent by a
// program's output reader threads while the processing thread sends its own. What those
// threads share is atomic or guarded by the lock named beside it.
//
// A concrete action declares its metadata with its display name:
//
//   TASKELO_DEFINE_META(TMyAction, TZBAction) {
//     meta.ClassAttr<SerializeAs>(u"action.my");
//     meta.ClassAttr<ActionNameAttribute>(u"My Action", u"keywords for search");
//     meta.Property(u"Text", &TMyAction::FText);
//   }
#pragma once

#include "core/base/export.h"

#include <atomic>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

#include "core/actions/action_interfaces.h"
#include "core/base/exceptions.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/sync.h"
#include "core/base/weak_reference.h"
#include "core/project/action_node.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {
TASKELO_API_BEGIN

class TStringList;
class IZBStringBuilder;
class IProcess;
class IVariableNameSpace;
class IVariableAntiRecursion;
class TActionStatusMessageScriptImpl;
using IVariableNameSpacePtr = std::shared_ptr<IVariableNameSpace>;

// Raised inside Execute to fail the action with a message.
TASKELO_DECLARE_EXCEPTION(EFailAction, Exception);

// The display name and search keywords of an action class: what the action type registry and
// GetActionName read without making an instance.
class ActionNameAttribute : public TCustomAttribute {
 public:
  explicit ActionNameAttribute(StringView name, StringView keywords = {}) : FName(name), FKeywords(keywords) {}
  const String& Name() const noexcept { return FName; }
  const String& Keywords() const noexcept { return FKeywords; }

 private:
  String FName;
  String FKeywords;
};

// A block an action of the class holds inside its own besides what every action may hold (child
// actions, its event scripts, output monitors): the block's name as a file writes it ("<type>"
// standing for a part the user chooses) and what it is. Declared beside the AddChildObject that
// takes it, so that the reference for project authors names it; a derived class has its base's.
class ChildBlockAttribute : public TCustomAttribute {
 public:
  ChildBlockAttribute(StringView block, StringView what) : FBlock(block), FWhat(what) {}
  const String& Block() const noexcept { return FBlock; }
  const String& What() const noexcept { return FWhat; }

 private:
  String FBlock;
  String FWhat;
};

// A text property that holds a list, one item per line (when says under which setting, if only
// under one); the reference for project authors says so. List properties (TStrings) need none.
class ItemsPerLineAttribute : public TCustomAttribute {
 public:
  explicit ItemsPerLineAttribute(StringView when = {}) : FWhen(when) {}
  const String& When() const noexcept { return FWhen; }

 private:
  String FWhen;
};

// The display name of an action class: its ActionNameAttribute, else "StavorAction".
String ActionClassName(const TMetaClass& cls);
String ActionClassKeywords(const TMetaClass& cls);

class TZBAction;

// The project model's view of an action (IActionNode): the same tree, identity and breakpoint,
// typed for the layer below. TZBAction declares its own members of the same names, which hide
// these, so inside the action layer a call always reaches IZBAction's form; only the project
// model, holding an IActionNodePtr, calls these.
class TZBActionNode : public virtual IActionNode {
 public:
  void SetParent(const IActionNodePtr& parent) override;
  int GetChildActionCount() override;
  IActionNodePtr GetChildAction(int index) override;
  void AddChildAction(const IActionNodePtr& action) override;
  void RemoveChildAction(const IActionNodePtr& action) override;
  IActionNodePtr GetFirstExcutableChildAction() override;
  IActionNodePtr CloneNode(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) override;
  String GetOriginalActionID() override;
  String InternalGetActionName() override;
  // A package-defined action overrides these two; a built-in action has no definition to miss.
  bool GetDefinitionMissing() override { return false; }
  void ReloadFromPackageDef() override {}
  bool GetNodeCollapsed() override;
  IInterfacePtr GetBreakPoint() override;
  void AssignBreakPoint(const IInterfacePtr& breakPoint) override;

 private:
  TZBAction& Action();
};

// The hiding of TZBActionNode's members below is the point (see TZBActionNode); clang would
// warn at each of them.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
class TZBAction : public TSerializableObject,
                  public TZBActionNode,
                  public virtual IZBAction,
                  public virtual IZBActionInternal,
                  public virtual IZBVariableResolve,
                  public virtual IStringExpand {
  TASKELO_META_CLASS(TZBAction, TSerializableObject)

  TZBAction();
  ~TZBAction() override;

  // --- Serialization ---
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void Loaded() override;
  void ResetID() override;
  void RestoreID() override;
  void ResetAllIDs() override;
  void SetOriginalActionID(const String& id) {
    FOriginalActionID = id;
    FOriginalIsID = false;
  }
  // Keeps the original ID before the ID changes.
  void SetObjectID(const String& value) override;

  // --- Type and identity ---
  String GetActionTypeID() const override { return FActionTypeID; }
  void SetActionTypeID(const String& value) override { FActionTypeID = value; }
  TZBActionType GetActionType() const override { return atStandardAction; }
  int GetRunCount() const override { return FRunCount.load(); }
  void SetRunCount(int value) override;
  String GetInstanceID() const override;
  String GetParentInstanceID() const override;
  IInterface* GetObjectImplmentation() override { return static_cast<IZBAction*>(this); }
  bool GetIsRootAction() const override { return FParent.expired(); }
  bool GetIsRunable() const override;
  // The icon of the action's class in the registry's image list, looked up on first use (a
  // base constructor cannot see the class being built).
  int GetImageIndex() const override;
  int GetImageIndex() override { return std::as_const(*this).GetImageIndex(); }
  void SetimageIndex(int value) override { FImageIndex.store(value); }
  String GetParentActionID() const override;
  String InternalGetActionName() const override { return GetActionName(); }
  String GetOriginalActionID() const override { return OriginalActionID(); }
  String GetEffectiveLockID() const override;
  virtual String GetObjectLockID() const { return String(); }
  // Class-level facts; descendants declare them with ActionNameAttribute.
  virtual String GetActionName() const;
  virtual String GetActionKeywords() const;
  virtual String GetFormattedDescription() const { return GetActionName(); }
  // Whether text is the formatted description (ignoring case); an action whose description is
  // costly to make may tell most texts apart without making it.
  virtual bool IsFormattedDescription(const String& text) const;
  virtual bool IsComment() const { return false; }
  virtual String GetCopyRight() const;
  virtual String GetActionPackage() const;

  // --- Common properties ---
  String GetDescription() const override;
  String GetDescription() override { return std::as_const(*this).GetDescription(); }
  bool IsDescriptionStored() const;
  bool IsActionLogTitleStored() const;
  void SetDescription(const String& value) override;
  bool GetIgnoreFailure() const override { return GetCanIgnoreFailure() && FIgnoreFailure; }
  void SetIgnoreFailure(bool value) override { FIgnoreFailure = value; }
  bool GetEnabled() const override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }
  bool GetFiltered() const override { return FFiltered.load(); }
  void SetFiltered(bool value) override { FFiltered.store(value); }
  bool GetLocked() const override { return FLocked; }
  void SetLocked(bool value) override { FLocked = value; }
  String GetActionLogTitle() const override;
  void SetActionLogTitle(const String& value) override;
  bool GetNodeCollapsed() const override { return FNodeCollapsed; }
  void SetNodeCollapsed(bool value) override { FNodeCollapsed = value; }
  std::uint32_t GetPauseInterval() const override { return FPauseInterval; }
  // At most 18,000,000 ms (5 hours).
  void SetPauseInterval(std::uint32_t value) override;
  std::uint32_t GetRetryPauseInterval() const override { return FRetryPauseInterval; }
  void SetRtryPauseInterval(std::uint32_t value) override { FRetryPauseInterval = value; }
  std::uint32_t GetMaxRetryAttempts() const override { return FMaxRetryAttempts; }
  int GetRetryCount() const override { return static_cast<int>(FRetryCount.load()); }
  void SetMaxRetryAttempts(std::uint32_t value) override { FMaxRetryAttempts = value; }
  void SetRetryCount(int value) override { FRetryCount.store(static_cast<std::uint32_t>(value)); }
  bool GetExpandActionLogTitle() const override { return FExpandActionLogTitle; }
  void SetExpandActionLogTitle(bool value) override { FExpandActionLogTitle = value; }
  bool GetSuppressStatusMessages() const override { return FSuppressStatusMessages; }
  void SetSuppressStatusMessages(bool value) override { FSuppressStatusMessages = value; }
  String GetActionComment() const override { return FActionComment; }
  void SetActionComment(const String& value) override { FActionComment = value; }
  std::uint32_t GetActionTextColor() const override { return FActionTextColor; }
  void SetActionTextColor(std::uint32_t value) override { FActionTextColor = value; }
  bool GetLogActionProperties() const override { return FLogActionProperties; }
  void SetLogActionProperties(bool value) override { FLogActionProperties = value; }
  bool GetHideActionFromLog() const override { return FHideActionFromLog; }
  void SetHideActionFromLog(bool value) override { FHideActionFromLog = value; }
  TVariableName GetLogToVariable() const override { return FLogToVariable; }
  void SetLogToVariable(const TVariableName& value) override { FLogToVariable = value; }

  // --- Capabilities ---
  bool GetCanHaveScripts() const override { return true; }
  bool GetCanIgnoreFailure() const override { return GetActionType() != atRunActionListAction; }
  bool GetIsErrorFatal() const override { return false; }
  bool GetIsPausingAfterRun() const override { return FPausingAfterRun.load(); }
  bool CanSkipPause() const override { return FPausingAfterRun.load(); }
  bool GetCanTerminate() const override { return FCanTerminate.load() || FPausingAfterRun.load(); }
  bool GetCanTimeout() const override { return false; }
  bool CanRunUnderAsync() const override { return true; }
  bool GetTimedOut() const override { return false; }
  void SkipPause() override;
  void SetCanTerminate(bool value) override;
  TCanTerminateChangedCallback GetCanTerminateChanged() const override;
  void SetCanTerminateChanged(TCanTerminateChangedCallback value) override;
  virtual bool CanImpersonateUser() const { return false; }

  // --- Status and errors ---
  TZBActionStatus GetActionStatus() const override { return FStatus.load(); }
  // Stores the status and passes it to the injected counterpart.
  void SetActionStatus(TZBActionStatus value) override;
  // Reading the text never changes the status.
  String GetStatusText() const override;
  void ResetBuildStatus() override;
  String GetErrors() const override;
  int GetErrorCount() const;
  String GetErrorActionDescription() override;
  bool GetHasChildErrors() const override;
  bool GetStopSignalled() const override { return FStopSignalled.load(); }
  bool IsStopSignalled() const override { return FStopSignalled.load(); }
  bool GetIsRunning() const { return GetActionStatus() == bsRunning; }

  // --- Run cycle ---
  void StartAction(const IZBActionContextPtr& context) override;
  bool DoExecute() override;
  void EndAction(bool actionResult) override;
  void StopSignalled() override;
  void TerminateAction() override;
  IZBActionContextPtr GetActionContext() const override;
  void ResetChildrenAtRuntime(bool resetParentAction) override;
  void ResetLocalVariables() override {}
  virtual void ResetLocalVariablesEx(bool /*flag*/) {}
  void ResetLocalVariblesForDesignTime() override;
  // Set while a terminate was asked for during the current start of the action (manual reset:
  // every waiter sees it). Actions hand it to child processes and wait on it.
  TEvent& GetTerminationEvent() { return Events().Termination; }
  bool IsTerminated() const { return FTerminated.load(); }
  // While the guard lives, a stop or terminate of this action also calls wake: a wait on another
  // object's condition (a list's items, the run log's progress) that a stop must cut short wakes
  // there and looks at the action's flags. The flag is set before wake runs.
  class TStopWakeGuard {
   public:
    explicit TStopWakeGuard(const TZBAction& action) : FAction(action) {}
    ~TStopWakeGuard();
    TStopWakeGuard(const TStopWakeGuard&) = delete;
    TStopWakeGuard& operator=(const TStopWakeGuard&) = delete;

   private:
    const TZBAction& FAction;
  };
  [[nodiscard]] TStopWakeGuard WakeOnStop(std::function<void()> wake) const;
  String CurrentActionListID() const;

  // --- Scripts ---
  IZBActionScriptPtr GetCondition() const override { return GetScriptByName(u"Condition"); }
  IZBActionScriptPtr GetScript(int index) const override;
  IZBActionScriptPtr GetScriptByName(const String& name) const override;
  int GetScriptCount() const override;
  void SetDefaultScriptLang(const String& language) override;
  bool ActionHasScript() const override;
  bool ActionHasCondition() const override;
  int GetIndexOfScript(const String& name) const;
  // The script of that name (any case), appended when there is none.
  IZBActionScriptPtr AddScript(const String& name);
  // A script read from a project file: replaces the script of the same name (any letter case,
  // the existing spelling kept) or is appended; then gets the parameters of its event.
  void AddChildScript(const IZBActionScriptPtr& script);
  // Drops the scripts; the action's standard set is made again on next use.
  void ClearScripts();
  // Runs the script event through the run context; false without one.
  bool ExecuteScript(const String& name, Variant& result);

  // --- Action tree ---
  IZBActionPtr GetParent() const override { return FParent.lock(); }
  void SetParent(const IZBActionPtr& value) override;
  void InternalSetParent(const IZBActionPtr& value) override;
  void ParentChanged() override;
  virtual void HandleParentChanged() {}
  void RemoveChildren() override;
  void Clear() override;
  void BeforeDeletion() override;
  void Updated() override {}
  void Inject(const IZBActionPtr& action) override { FInjected = action; }
  IZBActionPtr GetActionByOriginalID(const String& originalID) const override;
  IZBActionPtr GetNextSibling() const override;
  IZBActionPtr GetPrevSibling() const override;
  IZBActionPtr GetChildAction(int index) const override;
  int GetChildActionCount() const override { return static_cast<int>(FChildren.size()); }
  bool GetHasChildActions() const override { return !FChildren.empty(); }
  void AddChildAction(const IZBActionPtr& action) override;
  void RemoveChildAction(const IZBActionPtr& action) override;
  void MoveChildBefore(const IZBActionPtr& childAction, const IZBActionPtr& action) override;
  void MoveChildAfter(const IZBActionPtr& childAction, const IZBActionPtr& action) override;
  bool IsChildAction(const IZBActionPtr& action) const override { return GetChildActionIndexOf(action) != -1; }
  bool IsUnder(const IZBActionPtr& action) const override;
  bool IsSibling(const IZBActionPtr& action) const;
  bool IsChild(const IZBActionPtr& action) const;
  int GetChildActionIndexOf(const IZBActionPtr& action) const override;
  IZBActionPtr GetFirstExcutableChildAction() const override;
  bool CanMoveTo(const IZBActionPtr& newParent) const override;
  bool IsUnderAsync() const override;
  bool IsActionOrKidsBannedUnderAsync() const override;

  // --- Next-action walk ---
  IZBActionPtr GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) override;
  IZBActionPtr GetNextAction(const IZBActionPtr& action) override;
  IZBActionPtr GetNextExcutableChildAction(const IZBActionPtr& child) const;

  // --- Breakpoint ---
  IActionBreakPointPtr GetBreakPoint() const override { return FBreakPoint; }
  void CreateBreakPoint() override;
  void AssignBreakPoint(const IActionBreakPointPtr& breakPoint) override { FBreakPoint = breakPoint; }
  void CloneBreakPoint(const IActionBreakPointPtr& breakPoint) override;
  void ClearBreakPoint() override { FBreakPoint.reset(); }

  // --- Output monitors ---
  std::vector<IZBActionOutputMonitorPtr> GetOutputMonitors() const override { return FOutputMonitors; }
  void AddOutputMonitor(const IZBActionOutputMonitorPtr& monitor) { FOutputMonitors.push_back(monitor); }
  void SuspendMonitoring() override { FMonitoringSuspended.fetch_add(1); }
  void ResumeMonitoring() override;

  // --- Log output ---
  void SendMessage(const String& text, TStatusTag tag) override;
  void SendLogMessage(const String& text, TStatusTag tag) { SendMessage(text, tag); }
  void Echo(const String& text) { SendMessage(text, Information); }
  // The script entry "SendLogMessage": (text) or (text, level ordinal).
  void SendMessageFromScript(const std::vector<Variant>& args);
  void SendProgress(const String& statusText, int progress) override;
  void SendMetricInt(const String& category, const String& metric, int value, bool singleton) override;
  void SendMetricString(const String& category, const String& metric, const String& value, bool singleton) override;
  void SetLogTitle(const String& title) override;
  void StartMessageGroup(const String& groupName, TMessageGroupType groupType, TStatusTag tag) override;
  void EndMessageGroup(TStatusTag tag) override;
  void EndMessageGroup() override;
  bool IsInMessageGroup() const;
  void ResetStatusStack();
  bool IsHiddenFromLog() const override;

  // --- Editor metadata ---
  void GetNonSearchProperties(TStringList& list) override;
  void GetHiddenProperties(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  void GetPropertyAlias(TStringList& list) override;
  void GetReadOnlyProperties(TStringList& list) override;
  String GetDefaultPropertyName() const override { return u"Description"; }
  bool ShowInCodeComplete(const TMetaProperty& property) override;
  virtual bool ShowInCodeCompleteEx(const String& /*typeName*/, const String& /*propertyName*/) { return true; }
  String GetQuickHelpFilename() const override { return String(); }
  int GetHelpTopicID() const override { return -1; }

  // --- Persistence, validation and copying ---
  void LoadDynamicProperties() override;
  bool SaveDynamicProperties() override;
  bool InternalValidate(const IInterfacePtr& applicationInstance,
                        const std::shared_ptr<IZBActionValidateErrorList>& errorList,
                        bool validateChildActions) override;
  virtual bool Validate(const IZBActionValidationErrorPtr& error);
  bool IsValidating() const { return FValidating; }
  IInterfacePtr GetAppInstance() const { return FValidationAppInstance; }
  IZBActionPtr CloneAction(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) override;
  // Raises "Cannot register dynamic property X. Property does not exist." when the class does
  // not publish X.
  void RegisterDynamicProperty(const String& name);
  void UnRegisterDynamicProperty(const String& name);
  void ClearDynamicProperties();
  bool PersistValue(const String& description, const String& propertyName, const String& value, String& errorText);
  String RetrieveValue(const String& propertyName, const String& defaultValue);
  void DeletePersistance();

  // --- Project access ---
  // The serialization root when it is a project; null otherwise.
  IInterfacePtr GetProject() const override;
  String GetProjectFileName() const;
  std::shared_ptr<IProjectObjectService> GetProjectObjectService() const override;
  std::shared_ptr<IPropertySetService> GetPropertySetService() const override;
  std::shared_ptr<IFileSetService> GetFileSetService() const override;
  int GetPropSetID(const String& name) override;
  void GetPropSetValue(const String& varName, int varID, Variant& value) override;
  // Marks the project of the context's application instance as modified.
  void SetProjectModified();
  // The variable ISINTERACTIVE as a Boolean.
  bool GetIsInteractive();
  std::shared_ptr<IProcess> CreateProcess() const;
  // Sleeps, waking early on a stop or terminate; false when woken early.
  bool Sleep(std::uint32_t milliseconds);
  // Runs the method through the context (directly in the console runner); nothing without one.
  void Synchronize(const std::function<void()>& method);

  // --- Variables and expansion ---
  bool ActionHasVariables() const override { return false; }
  void GetVariablesList(TStringList& list, bool editableVarsOnly, TVariableScopes updatableScopes,
                        bool includeTypeInfo, TVariableTypes typeFilter) override;
  void GetDateTimeVariables(TStringList& list, bool editableVarsOnly) override;
  void GetVariablesNameDefaultValuePairs(TStringList& list) override;
  IVariableNameSpacePtr GetVariableNameSpace() const override;
  Variant GetVariableValue(const String& name) override;
  String GetVariableAsString(const String& name) override;
  String GetVariableDefaultValue(const String& name) override;
  void SetVariableDefaultValue(const String& name, const String& value);
  TVariableType GetVariableType(const String& name);
  bool IsVariableDefined(const String& name) override;
  void SetVariable(const String& name, const Variant& value) override;
  std::unique_ptr<TStringList> GetDefinedVariables() override;
  virtual bool GetLocalVariableValue(const String& /*name*/, Variant& /*value*/) { return false; }
  virtual bool GetLocalVariableValueAsString(const String& /*name*/, String& /*value*/) { return false; }
  bool ResolveVariable(const String& name, bool raiseExceptions, String& value) override;
  String SafeExpandExpression(const String& value, bool raiseExceptions) override;
  String ExpandExpression(const String& value, bool raiseExceptions) override;
  String ExpandExpressionDefaults(const String& value, bool raiseExceptions) override;
  bool TryExpandExpression(const String& propName, const String& value, String& newValue, bool failIfBlank) override;
  virtual String ActionExpandExpression(const String& value) { return value; }
  // The log title of the current run of the action: expanded (password values masked) at the
  // first ask of a run and kept for the rest of it, so the start, end and children-done messages
  // and the check in DoExecute share one expansion; a title without references is not expanded.
  // A failed expansion gives the plain title, its error kept for DoExecute's warning. Never raises.
  String RunLogTitle();
  // The same where the caller holds the action's description already (the start message sends
  // it too): a title that is the description is not formatted a second time.
  String RunLogTitle(const String& description);
  // RunLogTitle's work without the copy of its answer.
  void PrepareRunLogTitle();
  String ExpandExpressionFunc(bool useDefaults, const IVariableNameSpacePtr& nameSpace,
                              const std::shared_ptr<IVariableAntiRecursion>& antiRecursion, const String& value,
                              bool raiseExceptions);
  String ExpandString(const String& value, bool raiseExceptions) override { return ExpandExpression(value, raiseExceptions); }
  String ExpandStringWithDefaultValues(const String& value, bool raiseExceptions) override {
    return ExpandExpressionDefaults(value, raiseExceptions);
  }
  // The script entry "ExpandExpression": (text) raises errors; (text, raise) as asked.
  Variant ExpandExpressionFromScript(const std::vector<Variant>& args);

  // --- Protected strings ---
  String EncryptString(const String& value);
  String DecryptString(const String& value);
  String EncryptStringWithKey(const String& value, const String& key);
  String DecryptStringWithKey(const String& value, const String& key);
  // The owning project's algorithm; raises when the action belongs to no project.
  TCryptoAlgorithm GetProjectCryptoAlgorithm() const;
  // True for an action whose Execute only works briefly on the calling thread with the
  // project's own objects: it starts no thread, waits for none, runs no script or program. The
  // runner then hands such an action's run records (start, messages, end) on together.
  virtual bool RunsInline() const { return false; }
  // The standard events AddActionScripts gives an action, in order: Condition (all a comment
  // has), BeforeAction, AfterAction, OnStatusMessage, OnRetry.
  static const std::vector<String>& StandardEventNames();

 protected:
  // Hooks of concrete actions (see action_run.cpp).
  virtual bool Execute() { return false; }
  virtual void BeforeActionExecute() {}
  virtual void AfterExecute(bool /*result*/) {}
  virtual void AddActionScripts();
  virtual void InitialiseScriptParams(const IZBActionScriptPtr& /*script*/) {}
  // Gives a script the parameters of its event (the standard events' own, else
  // InitialiseScriptParams); for descendants that build their own script list.
  void SetParamsFor(const IZBActionScriptPtr& script, bool withTypes);
  // Whether the named script has text; never makes the script list, so the run path can ask
  // for every action and message without paying for it.
  bool ScriptHasText(const String& name) const;
  // How a descendant steers the walk: the walk proposes next and the action may change it.
  virtual void GetNextActionSource(TZBNextActionSourceState /*state*/, TZBNextAction& /*next*/) {}

  // Converted statically (an action is an IZBAction): no cast to look up, on paths such as a
  // reader's linking of every child read. Empty while the action is not owned.
  IZBActionPtr Self() {
    std::shared_ptr<TInterfacedObject> owner = weak_from_this().lock();
    return owner ? IZBActionPtr(std::move(owner), this) : nullptr;
  }
  IZBActionPtr SelfConst() const { return const_cast<TZBAction*>(this)->Self(); }
  bool IsDestroying() const;
  // The text with "****" for every password value the run knows. Every text shown is masked
  // where it leaves for the log and the console; an action that shortens a value for a message
  // masks it first, so that no part of a secret is left.
  String MaskSecrets(const String& text) const;

  String FRunAsPassword;  // for descendants that run programs as another user

 private:
  bool InternalExecute();
  bool RetryDecision();
  void LogActionPropertiesToLog();
  void PauseAfterRun(bool& result);
  void LogUnexpectedError(const String& firstLine, const String& message);
  // Hands a masked, monitored message on: through the OnStatusMessage script and the log
  // capture when either is there, else straight to the run context (the caller's, read once
  // per message; never null). Holds FMessageLock.
  void DeliverStatusMessage(const IZBActionContextPtr& context, const String& text, TStatusTag tag);
  void ProcessStatusMessage(TActionStatusMessageScriptImpl& message);
  void CheckStatusStack(TStatusTag tag);
  void SetContext(const IZBActionContextPtr& context);
  IZBActionPtr GetParentGetNextAction();
  IZBActionPtr GetParentGetNextSiblingAction();
  IZBActionPtr ActOnNext(TZBNextAction next);

  std::shared_ptr<class IProjectActionServices> ProjectServices() const;
  // Makes the script list (AddActionScripts) on first use: most actions never have a script,
  // and a project of many actions would otherwise spend its load making empty ones.
  void EnsureScripts() const;

  const String& OriginalActionID() const noexcept { return FOriginalIsID ? ID() : FOriginalActionID; }

  // --- Persisted and design-time state: changed only while no run uses the action ---
  // The original ID is the object ID until the ID is changed apart from it (FOriginalIsID): a
  // new or loaded action keeps no second copy of its ID.
  String FOriginalActionID;
  bool FOriginalIsID = true;
  String FActionTypeID;
  bool FEnabled = true;
  bool FLocked = false;
  bool FIgnoreFailure = false;
  bool FNodeCollapsed = false;
  bool FSuppressStatusMessages = false;
  bool FLogActionProperties = false;
  bool FHideActionFromLog = false;
  bool FExpandActionLogTitle = true;
  bool FValidating = false;
  std::uint32_t FPauseInterval = 0;
  std::uint32_t FMaxRetryAttempts = 0;
  std::uint32_t FRetryPauseInterval = 1000;
  std::uint32_t FActionTextColor = 0;
  static constexpr int kImageIndexUnknown = -2;
  mutable std::atomic<int> FImageIndex{kImageIndexUnknown};
  String FCustomLogTitle;
  String FCustomDescription;
  String FActionComment;
  TVariableName FLogToVariable;
  // Appends an action known to be in no child list (SetParent has just taken it out of its old
  // parent's): no search of the children, which made loading a list of N actions quadratic.
  void AppendChildAction(const IZBActionPtr& action);
  std::vector<IZBActionPtr> FChildren;
  // Where the last child asked for was found: the walk asks for siblings in order, so checking
  // there and just after makes each step constant time. Only a hint, always checked.
  mutable std::atomic<int> FChildIndexHint{0};
  std::weak_ptr<IZBAction> FParent;
  // Made by EnsureScripts; until then every event's script is empty, except those read from
  // the file (FScriptsRead), which FScripts holds in the order read until the list is made and
  // they are merged into it. FScriptsLock is taken only to make the list or keep a script read
  // (re-entrant: AddActionScripts asks for the list while making it).
  mutable std::vector<IZBActionScriptPtr> FScripts;
  mutable std::atomic<bool> FScriptsMade{false};
  std::atomic<bool> FScriptsRead{false};
  // Puts a script read from the file into the made list (AddChildScript's merge).
  void MergeReadScript(const IZBActionScriptPtr& script);
  mutable bool FScriptsMaking = false;  // guarded by FScriptsLock
  mutable std::recursive_mutex FScriptsLock;
  std::vector<IZBActionOutputMonitorPtr> FOutputMonitors;
  std::unique_ptr<TStringList> FDynamicProperties;
  IZBActionPtr FInjected;
  IActionBreakPointPtr FBreakPoint;
  IInterfacePtr FValidationAppInstance;

  // --- Shared with other threads ---
  std::atomic<TZBActionStatus> FStatus{bsReady};
  std::atomic<int> FRunCount{0};
  std::atomic<std::uint32_t> FRetryCount{0};
  std::atomic<bool> FFiltered{false};
  std::atomic<bool> FStopSignalled{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FCanTerminate{false};
  std::atomic<bool> FPausingAfterRun{false};
  std::atomic<int> FMonitoringSuspended{0};

  // The run context: set and cleared by the processing thread, read by any thread.
  mutable std::mutex FContextLock;
  IZBActionContextPtr FContext;  // guarded by FContextLock

  // The events live as long as the action, so a stop, skip or terminate from another thread
  // never meets a freed event. Stop and terminate are manual-reset: they stay set until the
  // next StartAction, so every wait that follows them wakes at once. They are made on first
  // use (Events(), from any thread): most actions of a loaded project never wait on theirs,
  // and an event never made is simply not set.
  struct TRunEvents {
    TEvent Termination{true, false};
    TEvent Stop{true, false};
    TEvent Pause{false, false};
    std::mutex WakeLock;
    std::function<void()> Wake;  // guarded by WakeLock; see WakeOnStop
  };
  void WakeStopWaiter() const;
  TRunEvents& Events() const;
  mutable std::atomic<TRunEvents*> FEvents{nullptr};

  // Guards the message counters, the message-group stack, the log capture and the last
  // progress, which the processing thread and a program's reader threads both touch. Held
  // while one message is processed, so each message's count, script and capture stay together.
  // A plain re-entrant mutex: an over-aligned critical section would send every action through
  // aligned allocation, and per-action locks gain nothing from a cache line of their own.
  mutable std::recursive_mutex FMessageLock;
  int FErrorCount = 0;                        // guarded by FMessageLock
  String FErrors;                             // guarded by FMessageLock
  std::vector<TStatusTag> FStatusStack;       // guarded by FMessageLock
  std::shared_ptr<IZBStringBuilder> FLogCapture;  // guarded by FMessageLock
  std::uint8_t FLastProgress = 254;           // guarded by FMessageLock
  bool FInStatusMessage = false;              // guarded by FMessageLock

  // The run's log title, expanded, and the error of its expansion (empty when it expanded).
  String ComposeRunLogTitle(const String* description, String& error);
  String RunLogTitleOf(const String* description);
  // Composes and keeps the run's title unless this run's is kept already; copies it to *out
  // when asked.
  void KeepRunLogTitle(const String* description, String* out);
  // What a run, or a host that watches one, keeps beside the action: made on first use
  // (Misc(), from any thread), as most actions of a loaded project are never run.
  struct TMiscState {
    std::mutex Lock;
    TCanTerminateChangedCallback CanTerminateChanged;  // guarded by Lock
    String ActionPackage;                              // guarded by Lock
    // RunLogTitle's answer for the run RunLogTitleRun (-1: none yet, or the title changed).
    int RunLogTitleRun = -1;                           // guarded by Lock
    String RunLogTitle;                                // guarded by Lock
    String RunLogTitleError;                           // guarded by Lock
    String CurrentActionListID;                        // processing thread only
  };
  TMiscState& Misc() const;
  TMiscState* MiscIfMade() const noexcept { return FMisc.load(std::memory_order_acquire); }
  mutable std::atomic<TMiscState*> FMisc{nullptr};
};

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

using TZBActionPtr = std::shared_ptr<TZBAction>;

// Registers the action base classes with the serialization registry ("tzbaction",
// "trootaction", "tbuildscript").
void RegisterActionClasses();

TASKELO_API_END
}  // namespace taskelo
