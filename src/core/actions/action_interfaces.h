// The vocabulary every action speaks: the action interface IZBAction, the run context
// IZBActionContext the engine hands a running action, the role interfaces by which special
// actions make themselves known to the engine, and the support interfaces implemented by other
// subsystems (output monitors, validation errors, breakpoints).
//
// The enumerations (TZBActionStatus, TZBActionType, TStatusTag ...) live in
// core/foundation/types.h because the run log stores their ordinals too.
#pragma once

#include "core/base/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/types.h"
#include "core/base/variant.h"
#include "core/base/secrets/crypto.h"
#include "core/project/action_internal.h"
#include "core/project/property_set_interfaces.h"
#include "core/project/validation_error_list.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {
TASKELO_API_BEGIN

class TStringList;
// A forward declaration is enough for the references and smart pointers in this header. Code that
// looks inside one of these types has to include its full definition.
class TMetaProperty;
class IVariableNameSpace;
class IVariableAntiRecursion;
// Declared by the project model and the engine; the action side only passes them on.
class IZBProject;
class IZBApplicationInstance;
class ITarget;
class ITargetDependencyChain;
class IStepper;
class IProjectObjectService;
class IPropertySetService;
class IFileSetService;

// Declared ahead of the pointer aliases because the interfaces refer to each other: the context
// takes actions, actions take the context, and a breakpoint returns its own pointer type from
// Clone.
class IZBAction;
class IZBActionContext;
class IZBActionScript;
class IZBActionOutputMonitor;
class IActionBreakPoint;
class ITargetsRunning;
using IZBActionPtr = std::shared_ptr<IZBAction>;
using IZBActionContextPtr = std::shared_ptr<IZBActionContext>;
using IZBActionScriptPtr = std::shared_ptr<IZBActionScript>;
using IZBActionOutputMonitorPtr = std::shared_ptr<IZBActionOutputMonitor>;
using IActionBreakPointPtr = std::shared_ptr<IActionBreakPoint>;

// How an action steers the walk over the action tree (see action_walk.cpp).
TASKELO_ENUM(TZBNextActionSourceState, std::uint8_t, nsBeforeChildren, nsAfterChildren);
TASKELO_ENUM(TZBNextAction, std::uint8_t, naNone, naFirstChild, naSelf, naDelegateToParent, naParentNextSibling);

// Called with the new value whenever an action's can-terminate flag changes.
using TCanTerminateChangedCallback = std::function<void(bool canTerminate)>;
// The expansion function an action hands to output monitors.
using TActionExpandFunc = std::function<String(const String& text, bool raiseExceptions)>;
// Project search: a test applied to a text, and the receiver of a hit.
using TSearchTestStringFunc = std::function<bool(const String& text)>;
using TSearchRegisterResultProc = std::function<void(const String& propertyName, const String& text)>;

// What a running action may ask of the engine. The target runner implements it.
class IZBActionContext : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionContext)
  TASKELO_INTERFACE_GUID("{47E21D1F-09B8-4AC4-A4D8-77D861866C2C}")
  virtual void SendProgress(const IZBActionPtr& action, const String& statusText, int progress) = 0;
  // The sending action is an argument here, while the method of the same name in IZBAction has
  // none. A context can serve more than one action, so the message has to say where it comes from.
  virtual void SendMessage(const IZBActionPtr& action, const String& text, TStatusTag tag) = 0;
  // Integer and text metrics have separate names instead of being overloads, so the kind of value
  // is chosen by the call and not by an implicit conversion of the argument.
  virtual void SendMetricInt(const IZBActionPtr& action, const String& category, const String& metric, int value,
                             bool singleton) = 0;
  virtual void SendMetricString(const IZBActionPtr& action, const String& category, const String& metric,
                                const String& value, bool singleton) = 0;
  virtual void SendActionGroupEndMessage(const IZBActionPtr& action, bool actionResult) = 0;
  // From this message until the continuing one the pause after the action may be skipped.
  virtual void SendActionPausingMessage(const IZBActionPtr& action) = 0;
  // Closes the span opened by SendActionPausingMessage. It has to be sent also when the pause is
  // cut short, or the action would go on looking as if its pause could still be skipped.
  virtual void SendActionContinuingMessage(const IZBActionPtr& action) = 0;
  // Takes no action, unlike the next method: this title is not tied to one action, while
  // SendSetActionLogTitleMessage renames a single one.
  virtual void SendSetLogTitleMessage(const String& title) = 0;
  virtual void SendSetActionLogTitleMessage(const IZBActionPtr& action, const String& title) = 0;
  virtual void SendExportLogMessage() = 0;
  virtual void SendStartMessageGroup(const IZBActionPtr& action, const String& groupName, TMessageGroupType groupType,
                                     TStatusTag tag) = 0;
  // Names neither the group nor its type, so groups have to nest. After opening A and then B, the
  // first end message belongs to B and the second to A.
  virtual void SendEndMessageGroup(const IZBActionPtr& action, TStatusTag tag) = 0;
  virtual std::shared_ptr<IZBProject> GetProject() = 0;
  virtual std::shared_ptr<IZBApplicationInstance> GetApplicationInstance() = 0;
  virtual std::shared_ptr<ITargetDependencyChain> GetDependencyChain() = 0;
  virtual std::shared_ptr<IStepper> GetStepper() = 0;
  virtual std::shared_ptr<ITargetsRunning> GetRunningList() = 0;
  virtual bool GetEnableBreakPoints() = 0;
  // Runs the named script event of the action; true when it ran (or its text is blank), false
  // when no engine was available or the script failed (the reason is logged by the runner).
  virtual bool ExecuteScript(const IZBActionPtr& action, const String& scriptName, Variant& scriptResult) = 0;
  // Runs the method on the host's user-interface thread.
  virtual void Synchronize(const std::function<void()>& method) = 0;
  virtual String GetCurrentActionListID() = 0;
  virtual bool GetIsAsync() = 0;
  // Lock and unlock are matched by the string alone, as no handle is returned. Keep the ID used
  // for locking and pass that same one to UnLockObject on each way out, exceptions included; an ID
  // computed again later may have changed.
  virtual void LockObject(const String& id) = 0;
  virtual void UnLockObject(const String& id) = 0;
  virtual std::shared_ptr<ITarget> GetCurrentActionList() = 0;
  // Does not tell whether the build was stopped; ask GetBuildStopped for that before giving this
  // value a meaning.
  virtual bool GetBuildStoppedResult() = 0;
  virtual bool GetBuildStopped() = 0;
  virtual bool GetExceptionOccurred() = 0;
  virtual int GetCallDepth() = 0;
  // There is no single step that raises the depth, so a caller going one level deeper reads it,
  // writes the value plus one and later writes the old value back: 3 becomes 4 and then 3 again.
  // Missing the last step on an error path leaves the depth too high.
  virtual void SetCallDepth(int value) = 0;
};

// The action interface every action object offers (TZBAction implements it). The validation
// error list of the project model sees actions as IZBValidatableAction.
class IZBAction : public virtual IZBValidatableAction {
 public:
  // The base interface is what lets InternalValidate hand an action to the error list. It is
  // inherited virtually, so a class reaching it by several paths still has one copy, and a
  // static_cast from the base down to this type does not compile; use an interface query such as
  // Supports.
  TASKELO_INTERFACE(IZBAction)
  TASKELO_INTERFACE_GUID("{810113E1-7E8C-48B0-AAEC-26B8AC8D7B13}")
  // The error list's non-const forms stay visible beside the const ones below.
  using IZBValidatableAction::GetDescription;
  using IZBValidatableAction::GetImageIndex;
  // 1. Type and identity
  virtual String GetActionTypeID() const = 0;
  // The type ID is kept out of both the property editor and code completion by TZBAction, so users
  // do not meet it as an ordinary property.
  virtual void SetActionTypeID(const String& value) = 0;
  virtual TZBActionType GetActionType() const = 0;
  virtual int GetRunCount() const = 0;
  virtual void SetRunCount(int value) = 0;
  virtual String GetInstanceID() const = 0;
  virtual String GetParentInstanceID() const = 0;
  // A raw pointer that keeps nothing alive. Hold an IZBActionPtr to the action for as long as the
  // result is in use.
  virtual IInterface* GetObjectImplmentation() = 0;
  virtual bool GetIsRootAction() const = 0;
  virtual bool GetIsRunable() const = 0;
  virtual int GetImageIndex() const = 0;
  virtual void SetimageIndex(int value) = 0;
  virtual String GetParentActionID() const = 0;
  // TZBAction::GetPropertyAlias puts this name in brackets as the heading of the action's own
  // property section.
  virtual String InternalGetActionName() const = 0;
  virtual String GetOriginalActionID() const = 0;
  virtual String GetEffectiveLockID() const = 0;
  // 2. Common properties
  virtual String GetDescription() const = 0;
  // Empty text has a meaning of its own: according to the property help it brings back the
  // automatic description. Reading the description may therefore involve computing it, which is
  // why validation avoids asking for it without need.
  virtual void SetDescription(const String& value) = 0;
  virtual bool GetIgnoreFailure() const = 0;
  // TZBAction hides this property in the editor when GetCanIgnoreFailure returns false.
  virtual void SetIgnoreFailure(bool value) = 0;
  virtual bool GetEnabled() const = 0;
  // A disabled child is left out of its parent's validation along with its whole subtree, so a
  // switched-off branch may hold incomplete settings without failing the run check.
  virtual void SetEnabled(bool value) = 0;
  virtual bool GetFiltered() const = 0;
  virtual void SetFiltered(bool value) = 0;
  virtual bool GetLocked() const = 0;
  virtual void SetLocked(bool value) = 0;
  virtual String GetActionLogTitle() const = 0;
  // With an empty title the log falls back to the description. Variables in the title are expanded
  // only when ExpandActionLogTitle is set.
  virtual void SetActionLogTitle(const String& value) = 0;
  virtual bool GetNodeCollapsed() const = 0;
  virtual void SetNodeCollapsed(bool value) = 0;
  virtual std::uint32_t GetPauseInterval() const = 0;
  // Milliseconds to wait once the action has completed. The type is unsigned, so a negative number
  // does not mean "no pause": -1 converts to 4294967295, which is more than 49 days.
  virtual void SetPauseInterval(std::uint32_t value) = 0;
  virtual std::uint32_t GetRetryPauseInterval() const = 0;
  // Milliseconds between two attempts, independent of the pause after completion. The spelling of
  // the name is part of the interface, and overrides and callers have to match it.
  virtual void SetRtryPauseInterval(std::uint32_t value) = 0;
  virtual std::uint32_t GetMaxRetryAttempts() const = 0;
  // Signed, while GetMaxRetryAttempts is unsigned. Comparing the two directly converts this one,
  // so a count of -1 would become 4294967295 and exceed practically any limit.
  virtual int GetRetryCount() const = 0;
  virtual void SetMaxRetryAttempts(std::uint32_t value) = 0;
  virtual void SetRetryCount(int value) = 0;
  virtual bool GetExpandActionLogTitle() const = 0;
  virtual void SetExpandActionLogTitle(bool value) = 0;
  virtual bool GetSuppressStatusMessages() const = 0;
  virtual void SetSuppressStatusMessages(bool value) = 0;
  virtual String GetActionComment() const = 0;
  virtual void SetActionComment(const String& value) = 0;
  virtual std::uint32_t GetActionTextColor() const = 0;
  virtual void SetActionTextColor(std::uint32_t value) = 0;
  virtual bool GetLogActionProperties() const = 0;
  virtual void SetLogActionProperties(bool value) = 0;
  virtual bool GetHideActionFromLog() const = 0;
  // Only a wish: the property help says that an action that executes in error is logged all the
  // same. IsHiddenFromLog is the separate question about the action itself.
  virtual void SetHideActionFromLog(bool value) = 0;
  virtual TVariableName GetLogToVariable() const = 0;
  virtual void SetLogToVariable(const TVariableName& value) = 0;
  // 3. Capabilities
  virtual bool GetCanHaveScripts() const = 0;
  virtual bool GetCanIgnoreFailure() const = 0;
  virtual bool GetIsErrorFatal() const = 0;
  virtual bool GetIsPausingAfterRun() const = 0;
  virtual bool CanSkipPause() const = 0;
  virtual bool GetCanTerminate() const = 0;
  virtual bool GetCanTimeout() const = 0;
  virtual bool CanRunUnderAsync() const = 0;
  virtual bool GetTimedOut() const = 0;
  // Has a use only between the pausing and the continuing message of the context; CanSkipPause
  // tells beforehand whether the action allows it.
  virtual void SkipPause() = 0;
  virtual void SetCanTerminate(bool value) = 0;
  virtual TCanTerminateChangedCallback GetCanTerminateChanged() const = 0;
  // Holds one callback and not a list, so setting a new one displaces the old. To keep both, fetch
  // the current one with GetCanTerminateChanged and call it from the new one.
  virtual void SetCanTerminateChanged(TCanTerminateChangedCallback value) = 0;
  // 4. Status and errors
  virtual TZBActionStatus GetActionStatus() const = 0;
  virtual void SetActionStatus(TZBActionStatus value) = 0;
  virtual String GetStatusText() const = 0;
  virtual void ResetBuildStatus() = 0;
  virtual String GetErrors() const = 0;
  // Goes together with GetErrors: the two texts are what SetErrors, StoreErrors and SetErrorsInfo
  // of the role interfaces take, in this order. Unlike GetErrors it is not const and cannot be
  // called through a const action.
  virtual String GetErrorActionDescription() = 0;
  virtual bool GetHasChildErrors() const = 0;
  virtual bool GetStopSignalled() const = 0;
  // 5. Run cycle
  virtual void StartAction(const IZBActionContextPtr& context) = 0;
  // Runs between StartAction, which supplies the context, and EndAction, which is told the result.
  // Since EndAction gets that result as an argument, the caller can pass one that was changed in
  // between, for example by an output monitor.
  virtual bool DoExecute() = 0;
  virtual void EndAction(bool actionResult) = 0;
  virtual void StopSignalled() = 0;
  virtual void TerminateAction() = 0;
  virtual IZBActionContextPtr GetActionContext() const = 0;
  virtual void ResetChildrenAtRuntime(bool resetParentAction) = 0;
  virtual void ResetLocalVariables() = 0;
  virtual void ResetLocalVariblesForDesignTime() = 0;
  // 6. Scripts
  virtual IZBActionScriptPtr GetCondition() const = 0;
  virtual IZBActionScriptPtr GetScript(int index) const = 0;
  virtual IZBActionScriptPtr GetScriptByName(const String& name) const = 0;
  virtual int GetScriptCount() const = 0;
  virtual void SetDefaultScriptLang(const String& language) = 0;
  virtual bool ActionHasScript() const = 0;
  virtual bool ActionHasCondition() const = 0;
  // 7. Action tree
  virtual IZBActionPtr GetParent() const = 0;
  // A null parent detaches the action, which is how CloneAction drops unwanted children. Doing
  // this inside a loop over the parent's children changes their count and indexes.
  virtual void SetParent(const IZBActionPtr& value) = 0;
  virtual void InternalSetParent(const IZBActionPtr& value) = 0;
  virtual void ParentChanged() = 0;
  virtual void RemoveChildren() = 0;
  virtual void Clear() = 0;
  virtual void BeforeDeletion() = 0;
  virtual void Updated() = 0;
  virtual void Inject(const IZBActionPtr& action) = 0;
  virtual IZBActionPtr GetActionByOriginalID(const String& originalID) const = 0;
  virtual IZBActionPtr GetNextSibling() const = 0;
  virtual IZBActionPtr GetPrevSibling() const = 0;
  virtual IZBActionPtr GetChildAction(int index) const = 0;
  // Valid indexes for GetChildAction run from 0 to this count minus one: with three children they
  // are 0, 1 and 2, and with none there is no valid index.
  virtual int GetChildActionCount() const = 0;
  virtual bool GetHasChildActions() const = 0;
  virtual void AddChildAction(const IZBActionPtr& action) = 0;
  virtual void RemoveChildAction(const IZBActionPtr& action) = 0;
  // Both arguments have the same type, so swapping them compiles without a warning and names the
  // wrong action as the one to move. The same holds for MoveChildAfter.
  virtual void MoveChildBefore(const IZBActionPtr& childAction, const IZBActionPtr& action) = 0;
  virtual void MoveChildAfter(const IZBActionPtr& childAction, const IZBActionPtr& action) = 0;
  virtual bool IsChildAction(const IZBActionPtr& action) const = 0;
  virtual bool IsUnder(const IZBActionPtr& action) const = 0;
  virtual int GetChildActionIndexOf(const IZBActionPtr& action) const = 0;
  virtual IZBActionPtr GetFirstExcutableChildAction() const = 0;
  // Only a query: being const it moves nothing, and the move itself is made by setting the parent.
  virtual bool CanMoveTo(const IZBActionPtr& newParent) const = 0;
  virtual bool IsUnderAsync() const = 0;
  virtual bool IsActionOrKidsBannedUnderAsync() const = 0;
  // 8. Next-action walk
  virtual IZBActionPtr GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) = 0;
  // For callers that have no run context. A derived class that overrides just one of the two
  // overloads hides the other from calls made through the derived type, unless it brings it back
  // with a using declaration.
  virtual IZBActionPtr GetNextAction(const IZBActionPtr& action) = 0;
  // 9. Breakpoint
  virtual IActionBreakPointPtr GetBreakPoint() const = 0;
  // Returns nothing, so a caller has to look at GetBreakPoint afterwards to learn whether there is
  // one; without a breakpoint factory the state stays as it was.
  virtual void CreateBreakPoint() = 0;
  virtual void AssignBreakPoint(const IActionBreakPointPtr& breakPoint) = 0;
  virtual void CloneBreakPoint(const IActionBreakPointPtr& breakPoint) = 0;
  virtual void ClearBreakPoint() = 0;
  // 10. Output monitors
  virtual std::vector<IZBActionOutputMonitorPtr> GetOutputMonitors() const = 0;
  virtual void SuspendMonitoring() = 0;
  // Has to be reached after each SuspendMonitoring, also when the work in between throws;
  // otherwise the action's later output goes unwatched.
  virtual void ResumeMonitoring() = 0;
  // 11. Log output
  virtual void SendMessage(const String& text, TStatusTag tag) = 0;
  virtual void SendProgress(const String& statusText, int progress) = 0;
  virtual void SendMetricInt(const String& category, const String& metric, int value, bool singleton) = 0;
  virtual void SendMetricString(const String& category, const String& metric, const String& value,
                                bool singleton) = 0;
  virtual void SetLogTitle(const String& title) = 0;
  virtual void StartMessageGroup(const String& groupName, TMessageGroupType groupType, TStatusTag tag) = 0;
  virtual void EndMessageGroup(TStatusTag tag) = 0;
  virtual void EndMessageGroup() = 0;
  virtual bool IsHiddenFromLog() const = 0;
  // 12. Editor metadata
  virtual void GetNonSearchProperties(TStringList& list) = 0;
  virtual void GetHiddenProperties(TStringList& list) = 0;
  virtual void GetPropertyHelp(TStringList& list) = 0;
  // Needs a list of its own. TZBAction clears it first, whereas its hidden, help, read-only and
  // non-search methods append, so hidden names collected earlier in the same list would vanish.
  virtual void GetPropertyAlias(TStringList& list) = 0;
  virtual void GetReadOnlyProperties(TStringList& list) = 0;
  virtual String GetDefaultPropertyName() const = 0;
  virtual bool ShowInCodeComplete(const TMetaProperty& property) = 0;
  virtual String GetQuickHelpFilename() const = 0;
  virtual int GetHelpTopicID() const = 0;
  // 13. Persistence, validation and copying
  virtual void LoadDynamicProperties() = 0;
  virtual bool SaveDynamicProperties() = 0;
  // The bool gives only the overall verdict; what went wrong, and in which action, is in
  // errorList. TZBAction holds applicationInstance just for the duration of the call.
  virtual bool InternalValidate(const IInterfacePtr& applicationInstance,
                                const std::shared_ptr<IZBActionValidateErrorList>& errorList,
                                bool validateChildActions) = 0;
  // With newIDs false TZBAction does not reset the copy's ID, so decide on the flag according to
  // whether the copy will live beside its source.
  virtual IZBActionPtr CloneAction(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) = 0;
  // 14. Project access
  virtual IInterfacePtr GetProject() const = 0;
  virtual std::shared_ptr<IProjectObjectService> GetProjectObjectService() const = 0;
  virtual std::shared_ptr<IPropertySetService> GetPropertySetService() const = 0;
  virtual std::shared_ptr<IFileSetService> GetFileSetService() const = 0;
  // The project's property-set index of the name; -1 when none (or no project).
  virtual int GetPropSetID(const String& name) = 0;
  // value becomes the set at that index as a script object when its name is varName (any case).
  virtual void GetPropSetValue(const String& varName, int varID, Variant& value) = 0;
  // 15. Variables and expansion
  virtual bool ActionHasVariables() const = 0;
  virtual void GetVariablesList(TStringList& list, bool editableVarsOnly, TVariableScopes updatableScopes,
                                bool includeTypeInfo, TVariableTypes typeFilter) = 0;
  virtual void GetDateTimeVariables(TStringList& list, bool editableVarsOnly) = 0;
  virtual std::shared_ptr<IVariableNameSpace> GetVariableNameSpace() const = 0;
  virtual Variant GetVariableValue(const String& name) = 0;
  virtual String GetVariableAsString(const String& name) = 0;
  virtual String GetVariableDefaultValue(const String& name) = 0;
  // Tells a missing variable from one that is defined but empty, a difference the plain text of
  // GetVariableAsString cannot express.
  virtual bool IsVariableDefined(const String& name) = 0;
  virtual void SetVariable(const String& name, const Variant& value) = 0;
  // The caller owns the returned list. TStringList is only declared in this header, so code that
  // lets the result go out of scope has to include its full definition.
  virtual std::unique_ptr<TStringList> GetDefinedVariables() = 0;
  virtual String SafeExpandExpression(const String& value, bool raiseExceptions) = 0;
  // With raiseExceptions false the returned text alone does not show whether the expansion worked.
  // Where that matters, TryExpandExpression reports it separately.
  virtual String ExpandExpression(const String& value, bool raiseExceptions) = 0;
  virtual String ExpandExpressionDefaults(const String& value, bool raiseExceptions) = 0;
  // Success is the return value and the text comes back in newValue; after false, newValue should
  // not be used. With failIfBlank set, an expression that expands to empty text counts as a
  // failure, without it as a valid empty result.
  virtual bool TryExpandExpression(const String& propName, const String& value, String& newValue,
                                   bool failIfBlank) = 0;
};

// What other core parts use to log and expand through an action they only know as an interface.
class IZBVariableResolve : public virtual IInterface {
 public:
  // The return value and the text are separate, so a variable that resolves to empty text can
  // still be reported as found.
  TASKELO_INTERFACE(IZBVariableResolve)
  TASKELO_INTERFACE_GUID("{791AC74A-E0A7-479A-B36C-443D8BE00449}")
  virtual bool ResolveVariable(const String& name, bool raiseExceptions, String& value) = 0;
};

// Inherits IZBAction virtually. A class that combines this interface with an action base class
// that also inherits IZBAction virtually therefore has a single IZBAction part, and the base
// class's overrides serve both paths.
class IRootAction : public virtual IZBAction {
 public:
  TASKELO_INTERFACE(IRootAction)
  TASKELO_INTERFACE_GUID("{E09CAE25-BF8E-4A1F-836A-735EB4259CD5}")
  virtual void SetVariableNameSpace(const std::shared_ptr<IVariableNameSpace>& nameSpace) = 0;
};

// Per-target run counters shared by the runners of one run.
class ITargetsRunning : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetsRunning)
  TASKELO_INTERFACE_GUID("{1F710572-848B-4187-953A-2CF926D21318}")
  // Counts one more run; true when the target was already running.
  virtual bool EnterTarget(const String& targetID) = 0;
  // Each EnterTarget needs its own LeaveTarget, including one that returned true. Two entries for
  // a target return false and then true and leave the count at 2; it takes two calls here to bring
  // it back to 0.
  virtual void LeaveTarget(const String& targetID) = 0;
};

// An action that owns a local variable namespace re-attaches it below the namespace its
// ancestors now supply.
class IOwnsVariableNamespace : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IOwnsVariableNamespace)
  TASKELO_INTERFACE_GUID("{EE42C1D1-C51F-47BC-87D6-A2C4C097E9F1}")
  virtual void UpdateNamespaceParent() = 0;
};

// IZBAction has no plain Reset method, so an action that has to be told to reset takes part by
// offering this interface, and the engine finds it through an interface query.
class IZBActionNeedsRuntimeReset : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionNeedsRuntimeReset)
  TASKELO_INTERFACE_GUID("{E35655FE-2129-487A-B5D4-86F5EDE2EF08}")
  virtual void Reset() = 0;
};

// Watches an action's messages and may change its result.
class IZBActionOutputMonitor : public virtual IInterface {
 public:
  // GetResult receives the result so far, so monitors can be chained: if the first turns true into
  // false, the second is given false and may keep or change it.
  TASKELO_INTERFACE(IZBActionOutputMonitor)
  TASKELO_INTERFACE_GUID("{A4A757E7-ED2A-4271-847F-9A9C8993AFFC}")
  virtual bool GetResult(bool previousResult, const IInterfacePtr& action) = 0;
  // Text, tag and swallow are passed by reference and may all be changed by the monitor. The tag
  // travels as a plain 32-bit integer and not as TStatusTag, so it needs a cast on both sides. The
  // expand function lets a monitor expand text without knowing the action's own interface.
  virtual void MonitorOutput(const IInterfacePtr& action, const TActionExpandFunc& expand, String& text,
                             std::int32_t& tag, bool& swallow) = 0;
  virtual void Reset() = 0;
  virtual TMonitorBehaviour GetBehaviour() const = 0;
  virtual void SetBehaviour(TMonitorBehaviour value) = 0;
  virtual TMonitorMatchMode GetMatchMode() const = 0;
  virtual void SetMatchMode(TMonitorMatchMode value) = 0;
  virtual String GetMatchString() const = 0;
  virtual void SetMatchString(const String& value) = 0;
  virtual bool GetCaseSensitive() const = 0;
  virtual void SetCaseSensitive(bool value) = 0;
  virtual String GetVariableName() const = 0;
  virtual void SetVariableName(const String& value) = 0;
  virtual bool GetWholeWords() const = 0;
  virtual void SetWholeWords(bool value) = 0;
};

// Tied to its action by ID and not by pointer, so a breakpoint does not keep an action alive.
// TZBAction::CreateBreakPoint fills the ID in before it stores the new breakpoint.
class IActionBreakPoint : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IActionBreakPoint)
  TASKELO_INTERFACE_GUID("{7A94A914-EE9B-4552-9D87-3072A0CCD4DA}")
  virtual String GetActionID() const = 0;
  virtual void SetActionID(const String& value) = 0;
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual String GetCondition() const = 0;
  virtual void SetCondition(const String& value) = 0;
  virtual String GetConditionLang() const = 0;
  // The condition text means little without its language, so code that replaces one has to
  // consider the other.
  virtual void SetConditionLang(const String& value) = 0;
  virtual int GetPassCount() const = 0;
  virtual void SetPassCount(int value) = 0;
  virtual void Reset() = 0;
  // Has to return a separate object. CloneBreakPoint stores the result directly, and a shared one
  // would let two actions change each other's breakpoint.
  virtual IActionBreakPointPtr Clone() const = 0;
  // Not const, so an evaluation may change the breakpoint's state; asking twice for the same visit
  // to an action may give two different answers.
  virtual bool Evaluate(const IZBActionPtr& action) = 0;
};

// Entries can be found by action ID or by position. A position is good only until the list
// changes: inserting at 0 moves the entry at 2 to 3, so look it up again with IndexOf instead of
// keeping it.
class IActionBreakPointList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IActionBreakPointList)
  TASKELO_INTERFACE_GUID("{33659889-1C37-44C4-8B5B-7B9B2D824B35}")
  virtual int GetCount() const = 0;
  // Makes the breakpoint itself from the action ID and returns it, while Add and Insert take one
  // that already exists.
  virtual IActionBreakPointPtr AddNewBreakPoint(const String& actionID) = 0;
  virtual void Add(const IActionBreakPointPtr& breakPoint) = 0;
  virtual void AddList(const std::shared_ptr<IActionBreakPointList>& list) = 0;
  virtual void Insert(int index, const IActionBreakPointPtr& breakPoint) = 0;
  virtual void Remove(const IActionBreakPointPtr& breakPoint) = 0;
  // Finds the entry by the ID stored in the breakpoint, so a breakpoint whose action ID was not
  // set cannot be found this way.
  virtual IActionBreakPointPtr GetByAction(const String& actionID) const = 0;
  virtual IActionBreakPointPtr GetByIndex(int index) const = 0;
  virtual int IndexOf(const IActionBreakPointPtr& breakPoint) const = 0;
  virtual void Clear() = 0;
};

// --- Role interfaces of special actions ---

class IZBTryAction : public virtual IInterface {
 public:
  // The catch and end interfaces have the same pair of exception methods, so the state can be
  // passed on from one kind of action to the next without knowing their classes.
  TASKELO_INTERFACE(IZBTryAction)
  TASKELO_INTERFACE_GUID("{5283B0D1-458E-4152-A661-69C2C724C1DD}")
  virtual bool GetException() const = 0;
  virtual void SetException(bool value) = 0;
};

class IZBCatchAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCatchAction)
  TASKELO_INTERFACE_GUID("{536F0F71-8128-4ACA-BA7C-1C44E9BBDB91}")
  virtual void SetException(bool value) = 0;
  virtual bool GetException() const = 0;
  // Carries the texts only; the exception flag is set separately. This interface has no getter for
  // them, so a caller that needs the texts later has to keep its own copy.
  virtual void SetErrors(const String& errors, const String& errorActionDescription) = 0;
};

// Has no methods of its own. That an action offers the interface is the whole message, so an
// interface query is the only test needed.
class IZBFinallyAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFinallyAction)
  TASKELO_INTERFACE_GUID("{67CC0ED5-C2F7-43D6-95A7-82FAC7795990}")
};

// Keeps run result, exception and stop request as three separate values, so setting one implies
// nothing about the others: a failed result alone is not a request to stop the build.
class IZBEndAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBEndAction)
  TASKELO_INTERFACE_GUID("{877AF29E-C708-47C2-A29A-BF929C185117}")
  virtual void SetRunResult(bool value) = 0;
  virtual bool GetRunResult() const = 0;
  virtual void SetException(bool value) = 0;
  virtual bool GetException() const = 0;
  virtual void SetStopBuild(bool value) = 0;
  virtual bool GetStopBuild() const = 0;
  virtual void StoreErrors(const String& errors, const String& errorActionDescription) = 0;
};

// Offering this interface does not yet make an action a loop; IsLoopAction has to be asked as well
// before treating it as one.
class IZBIteratorAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBIteratorAction)
  TASKELO_INTERFACE_GUID("{91C375E3-1062-4D00-AEB1-7AE5F786D696}")
  virtual void ExitLoop() = 0;
  virtual bool IsLoopAction() const = 0;
};

// The loop comes back as a general action, so a caller that wants to end it still has to query the
// result for IZBIteratorAction to reach ExitLoop.
class IZBExitLoopAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBExitLoopAction)
  TASKELO_INTERFACE_GUID("{A6315A95-2D82-4454-AEC5-588177B5B634}")
  virtual IZBActionPtr GetLoopAction() const = 0;
};

// TestResult is not const and may do work or change state, so keep its answer in a variable when
// it is needed more than once.
class IDecisionAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDecisionAction)
  TASKELO_INTERFACE_GUID("{FAE715FB-A236-4AEF-97EF-3FFBCABF9834}")
  virtual bool TestResult() = 0;
};

// TestValue may change the action while CaseFound only reads it, so a match can be remembered by
// the first and reported by the second. Asking CaseFound before the values were tested says
// nothing about later ones.
class IZBSwitchAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBSwitchAction)
  TASKELO_INTERFACE_GUID("{70E6BD10-D6E8-4301-AF53-33A14DB497EF}")
  virtual bool TestValue(const String& value) = 0;
  virtual bool CaseFound() const = 0;
};

// Answers for this group alone. The context has a method of the same name, and the two may differ.
class IZBAsyncGroupAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBAsyncGroupAction)
  TASKELO_INTERFACE_GUID("{A24B8DB0-B568-4687-A0CB-57EF3A443640}")
  virtual bool GetBuildStopped() const = 0;
};

class IZBIncludeProjectAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBIncludeProjectAction)
  TASKELO_INTERFACE_GUID("{AF017749-58D4-41F2-B6C7-DD17F2D7CBB2}")
  virtual String GetProjectFileName() const = 0;
};

// Lets the errors of the list that was run be handed to the action that ran it, in the same order
// as SetErrors of the catch interface: error texts first, then the description of the failing
// action.
class IZBRunActionListAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBRunActionListAction)
  TASKELO_INTERFACE_GUID("{5AAC5567-875C-4682-ABA9-CA97292DE78D}")
  virtual void SetErrorsInfo(const String& errors, const String& errorActionDescription) = 0;
  virtual String GetActionListID() const = 0;
};

// Package-defined actions; the custom-action code gives it its one operation.
class IZBCustomUserAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCustomUserAction)
  TASKELO_INTERFACE_GUID("{76670633-4919-41EA-BE5E-27B2C6BEAEA4}")
  virtual String GetCustomActionID() const = 0;
};

// A timeout value alone does not mean that a limit applies; read GetEnableTimeout first. Whether
// running out of time is a failure is a further setting, GetFailTimeout. Both numbers are
// unsigned, so a negative one cannot stand for "no limit".
class IZBWaitAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBWaitAction)
  TASKELO_INTERFACE_GUID("{39D2B507-E416-4528-8422-6CD1DB33225A}")
  virtual bool GetEnableTimeout() const = 0;
  virtual bool GetFailTimeout() const = 0;
  virtual std::uint32_t GetPollFreq() const = 0;
  virtual std::uint32_t GetTimeout() const = 0;
  virtual void SetEnableTimeout(bool value) = 0;
  virtual void SetFailTimeout(bool value) = 0;
  virtual void SetPollFreq(std::uint32_t value) = 0;
  virtual void SetTimeout(std::uint32_t value) = 0;
};

class IZBTimeoutAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBTimeoutAction)
  TASKELO_INTERFACE_GUID("{E783E26F-B42C-4922-B823-82CC82455171}")
  virtual bool GetEnableTimeout() const = 0;
  virtual void SetEnableTimeout(bool value) = 0;
  virtual std::uint32_t GetTimeoutLength() const = 0;
  virtual void SetTimeoutLength(std::uint32_t value) = 0;
  // IZBAction declares the same method with the same signature, so in a class that implements both
  // interfaces one override answers for both.
  virtual bool GetCanTimeout() const = 0;
};

// All renames arrive in one list, and their order can matter. Given A=B and B=C, applying the
// pairs one after another to the same text turns A into C and not into B.
class IActionRenameVariableReferences : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IActionRenameVariableReferences)
  TASKELO_INTERFACE_GUID("{1359A31F-88A9-4EA7-B054-D04952F2BEAF}")
  // The list holds old=new name pairs.
  virtual void RenameVariableReference(const TStringList& renames) = 0;
};

// A search gets its test as a function, so the action needs to know nothing about case or pattern
// options and just reports property name and text for each hit. A replacement gets the literal
// texts and the case flag instead, and has to do the matching itself.
class IActionSearchInternals : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IActionSearchInternals)
  TASKELO_INTERFACE_GUID("{084529C6-0D7F-4902-9005-CEEAFEC121A2}")
  virtual void DoInternalSearch(const TSearchTestStringFunc& test, const TSearchRegisterResultProc& registerResult) = 0;
  virtual void DoInternalReplace(const String& oldText, const String& newText, bool matchCase) = 0;
};

// No action of the core offers it; the custom-action code decides its operation.
class IZBCustomUnusedVariableSearch : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCustomUnusedVariableSearch)
  TASKELO_INTERFACE_GUID("{F5DE2AFD-B778-487B-8AF8-9CAA6C9BE212}")
  virtual bool IsVariableUsed(const String& variableName) = 0;
};

class IZBDotNetBackedAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBDotNetBackedAction)
  TASKELO_INTERFACE_GUID("{1DB17504-412C-408E-AA39-E3B3481A9058}")
  virtual String GetAssemblyName() const = 0;
  virtual String GetTypeName() const = 0;
  // Unlike the two names, this cannot be read from a const action, which leaves room for creating
  // the object on first use. Code that only needs to identify the class should use the names.
  virtual IInterfacePtr GetActionObject() = 0;
};

// One method reports a problem by property name, the other by the options object it belongs to,
// for settings that are not direct properties of the action.
class IZBActionValidation : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionValidation)
  TASKELO_INTERFACE_GUID("{1BA08D4E-2C34-4DA2-914C-1C7828858CF9}")
  virtual void AddValidationErrorMessage(const String& propertyName, const String& message) = 0;
  virtual void AddOptionsValidationError(const String& message, const IInterfacePtr& optionsObject) = 0;
};

// The three script methods have the same signatures as those in IZBAction, so a class offering
// both interfaces implements them once. Only GetBaseEventCount is added here.
class IZBCustomActionEvents : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCustomActionEvents)
  TASKELO_INTERFACE_GUID("{6BDA5A42-4BB7-4CA0-A298-C2386F3385C3}")
  virtual IZBActionScriptPtr GetScript(int index) const = 0;
  virtual IZBActionScriptPtr GetScriptByName(const String& name) const = 0;
  virtual int GetScriptCount() const = 0;
  virtual int GetBaseEventCount() const = 0;
};


TASKELO_API_END
}  // namespace taskelo
