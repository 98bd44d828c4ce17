// The base of every package-defined action. Its properties are not C++ members: they live in a
// property store built from the action's definition when the type ID is set, and are read and
// written by the project files as dynamic properties (encrypted ones enciphered). The script
// events the definition names are added beside the framework's own.
//
// A call into custom code (execute, validate, loaded, properties changed, clean-up) goes through
// one frame: a fresh context for the call, the virtual DoCustom... operation, and the frame's
// error handling; nothing custom code raises escapes a destructor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/actions/action.h"
#include "core/custom/custom_types.h"
#include "core/project/property_set_interfaces.h"
#include "core/serialization/serialization_common.h"
#include "platform/com/property_store.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class TZBBaseUserAction;
class TCustomActionContext;
class TIteratorItems;
class IProcess;

// What custom code is handed for one call: the action, its property store, for validation the
// entry messages go to, and the context object of the call's kind, built by the call frame and
// emptied when the call returns.
struct TZBCustomActionCallContext {
  TZBBaseUserAction* Action = nullptr;
  IPropertyStorePtr Properties;
  IZBActionValidationErrorPtr ValidationError;
  std::shared_ptr<TCustomActionContext> Context;
};

class TZBBaseUserAction : public TZBAction,
                          public virtual IZBCustomUserAction,
                          public virtual ICustomPropertyObject,
                          public virtual ISerializeAs,
                          public virtual IHasPropertyStore,
                          public virtual IZBTimeoutAction,
                          public virtual IZBIteratorAction,
                          public virtual IDecisionAction,
                          public virtual IReadCompleteness {
  TASKELO_META_CLASS(TZBBaseUserAction, TZBAction)

  TZBBaseUserAction();
  ~TZBBaseUserAction() override;

  // Resolves a retired type ID, rebuilds the property store and the script events from the
  // definition; without a definition the action stays invalid with no type ID.
  void SetActionTypeID(const String& value) override;
  // A block that never named its action type (an "actiontypeid" line) says so.
  String GetMissingOnRead() const override;
  String GetCustomActionID() const override { return GetActionTypeID(); }
  String GetSerializeAs() const override { return FSerializeAs; }
  std::shared_ptr<IPropertyStore> GetPropertyStore() override { return FPropertyStore; }
  bool GetIsValid() const { return FIsValid; }
  String GetActionName() const override;
  // Raises "ActionDef not found for type <id>".
  IZBUserActionDefPtr GetActionDef() const;

  // The description format: "{?Prop:true text:false text?}" parts, "{Action Name}", and
  // "{Prop}" references (encrypted and unknown properties give nothing); CR LF becomes a blank.
  String GetFormattedDescription() const override;
  // Whether a property counts as true in a condition of the description format.
  bool IsPropertyTrue(const String& name) const;

  // A project reader's value of a property (an enciphered one deciphered first); one that the
  // property's type cannot hold raises EConvertError naming the value and the type, and the read
  // fails. A name the store does not have changes nothing.
  void UpdateProperty(const String& name, const String& value) override;
  bool HasProperty(const String& name) override;
  void WriteProperties(ICustomPropertyWriter& writer) override;

  void Loaded() override;
  void Updated() override;
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  // After packages were reloaded: rebuilds from the new definition, keeping values and scripts.
  void ReloadFromActionDef();
  // The project model's view: the definition was not found when the type ID was set (the ID
  // is then empty), and its reload after packages changed.
  bool GetDefinitionMissing() override { return GetActionTypeID().empty(); }
  void ReloadFromPackageDef() override { ReloadFromActionDef(); }

  // Adds an entry to the validation running now; outside a validation nothing happens.
  void AddValidationErrorMessage(const String& heading, const String& message);

  TZBUserActionBaseType GetBaseType() const { return FBaseType; }
  // The number of the framework's own script events; the package's follow them.
  int GetBaseEventCount() const { return FBaseEventCount; }
  bool GetDecision() const { return FDecision; }
  void SetDecision(bool value) { FDecision = value; }
  // The engine sees an iterator as a loop (Exit Loop ends it) and a decision as an If, whose
  // result an Else after it reads.
  TZBActionType GetActionType() const override;
  void ExitLoop() override { FExitLoop = true; }
  bool IsLoopAction() const override { return FBaseType == IteratorAction; }
  bool TestResult() override { return FDecision; }
  void GetNonSearchProperties(TStringList& list) override;
  void GetReadOnlyProperties(TStringList& list) override;

  // Time-out of the program an execute-program action runs (minutes; only that kind can time
  // out, the others keep the settings hidden and without effect).
  bool GetCanTimeout() const override { return FBaseType == ExecuteProgramAction; }
  bool CanImpersonateUser() const override { return FBaseType == ExecuteProgramAction; }
  bool GetEnableTimeout() const override { return FEnableTimeout && GetCanTimeout(); }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value; }
  std::uint32_t GetTimeoutLength() const override { return FTimeoutlength; }
  void SetTimeoutLength(std::uint32_t value) override { FTimeoutlength = value; }
  bool GetTerminateOnTimeout() const { return FTerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) { FTerminateOnTimeout = value; }
  bool GetTimedOut() const override { return FTimedOut.load(); }
  void ResetBuildStatus() override;
  // Gives the process the action's time-out when one is on (length x 60000 ms, in 64 bits and
  // capped); otherwise leaves it alone.
  void SetTimeoutOptions(IProcess& process) const;
  void GetHiddenProperties(TStringList& list) override;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

  // The loop of a package iterator, whatever implements its items, with the loop events every
  // iterator has (OnFirstRun, OnAfterInitialisation, OnBeforeEachIteration, OnAfterEachIteration).
  // The walk runs the children once per item and the iterator again after each pass, or the
  // iterator alone again when it has no runnable children.
  //
  // One run of the iterator: reports a failure the walk left (OnBeforeEachIteration), advances
  // when initialised, else checks the Variable and FailIfNoIterations properties, runs
  // OnFirstRun, initialise() and OnAfterInitialisation. initialise() fills the item list and the
  // count, sets FCurrentIteration to 1 and FInitialised, checks the variable and publishes the
  // first item's value. An iterator error fails the run with its own message; another error also
  // says that the iterator could not be initialised.
  bool RunIteration(const std::function<void()>& initialise, const std::function<void()>& store);
  // After a pass: OnAfterEachIteration, then the next item (++FCurrentIteration; store()
  // publishes its value while items remain). An iterator error ends the loop with its own
  // message; any other error also names the iteration.
  bool AdvanceIteration(const std::function<void()>& store);
  // What every kind's initialise() does once its item list is filled: counts and says the items,
  // fails as the kind asks when its own initialisation failed (raising failed()), starts at the
  // first item and applies FailIfNoIterations.
  void StartIterations(bool ok, const std::function<void()>& failed);
  // The Variable property, checked: a variable the project defines, or none when the kind says
  // that none is needed (compulsory() answers whether one is).
  String IteratorVariable(const std::function<bool()>& compulsory);
  // Asked to end, or past the last item.
  bool NoMoreIterations() const;
  // The pass is over: the iterator's next run starts afresh.
  void EndIterations();

  // The custom code of each call; the base has none (true, nothing done).
  virtual bool DoCustomExecute(TZBCustomActionCallContext& context);
  virtual bool DoCustomValidate(TZBCustomActionCallContext& context);
  virtual void DoCustomLoaded(TZBCustomActionCallContext& context);
  virtual void DoCustomPropertiesChanged(TZBCustomActionCallContext& context);
  virtual void DoCustomCleanUp(TZBCustomActionCallContext& context);
  // Copies what the action shows of its definition.
  virtual void ActionDefLoaded(const IZBUserActionDef& definition);
  // A script event of the definition's: "Action", "ActionProperties", then the event's own
  // parameters (in/out ones by reference).
  void InitialiseScriptParams(const IZBActionScriptPtr& script) override;
  static void SetEventParams(const IZBActionScriptPtr& script, const IZBUserActionEventDef& event);

  // Splits a batch of output (lines joined by CR LF) into its lines, as views of the batch.
  static std::vector<StringView> OutputLines(const String& batch);

  std::atomic<bool> FDecision{true};
  std::atomic<bool> FExitLoop{false};
  std::atomic<bool> FTimedOut{false};
  // Iterator state, touched by the run thread only.
  std::shared_ptr<TIteratorItems> FIteratorList;
  bool FInitialised = false;
  int FIterationCount = 0;
  int FCurrentIteration = 0;
  // A failure of OnBeforeEachIteration, which the walk runs; the iterator's next run reports it.
  String FPendingError;

 private:
  IPropertyStorePtr FPropertyStore;
  bool FIsValid = false;
  bool FActionTypeIDGiven = false;  // SetActionTypeID was called, whatever it found
  String FActionName, FDescriptionFormat, FSerializeAs;
  TZBUserActionBaseType FBaseType = StandardAction;
  TDateTime FLastLoadedFromActionDef = 0;
  // The package read the definition came from: a reload within the clock's resolution still
  // counts as newer when the package object is another one.
  std::weak_ptr<IZBUserActionPackageDef> FLoadedFrom;
  bool FEncryptedPackage = false;
  int FBaseEventCount = 0;
  bool FEnableTimeout = false;
  std::uint32_t FTimeoutlength = 2;
  bool FTerminateOnTimeout = true;
  std::mutex FValidationLock;
  IZBActionValidationErrorPtr FValidationError;  // guarded by FValidationLock; set while Validate runs
};

// The description format of custom actions over their property store: "{?Prop:when true:when
// false?}" parts, "{Action Name}", and "{Prop}" references (unknown and encrypted properties give
// nothing); CR LF becomes a blank. An empty format, or "{Action Name}" alone, is the name.
String FormatCustomDescription(const String& format, const String& actionName, const IPropertyStorePtr& store);
// Texts and lists: not empty; numbers and dates: not 0; Booleans: true; a missing property: false.
bool IsStorePropertyTrue(const IPropertyStorePtr& store, const String& name);

// Registers the base class with the serialization registry and fills the class table's
// defaults. Safe to call more than once.
void InitCustomActionServices();

TASKELO_API_END
}  // namespace taskelo
