// The action class of package actions implemented in .NET (type "DotNet"): the definition's
// Assembly names the assembly, its ProgID the class. One instance of the class is made on first
// use and kept until the application domain is unloaded or the action goes; it is driven through
// the bridge's contract interfaces (bridge/Taskelo.Bridge.cs) by the definition's base type:
// ICustomAction (standard and decision), ICustomIteratorAction, ICustomExecuteAction (the action
// runs the program the object describes), and the design-time, clean-up and rename interfaces.
//
// The class is entered in the custom-action class table by ZBRegister; before that, actions of
// this kind cannot be created.
#pragma once

#include <mutex>

#include "core/custom/base_user_action.h"
#include "core/foundation/process/process_interfaces.h"
#include "core/scripting/dotnet/clr_host.h"

namespace taskelo {

class TIteratorItems;

// A .NET failure while the action object was being made.
TASKELO_DECLARE_EXCEPTION(EAssemblyLoadException, Exception);

class TZBDotNetCustomAction : public TZBBaseUserAction,
                              public virtual IStdIOCallback,
                              public virtual IActionRenameVariableReferences,
                              public IAppDomainUnloadNotify {
  TASKELO_META_CLASS(TZBDotNetCustomAction, TZBBaseUserAction)

  TZBDotNetCustomAction();
  ~TZBDotNetCustomAction() override;

  // The cached action object, made on first use; null when the assembly or the type is missing
  // (a missing assembly is logged). Raises EAssemblyLoadException for a .NET failure.
  TManagedObjectPtr GetActionObject(const IZBUserActionDef& definition);
  // Scripts: calls the object's public instance method with one argument. Raises "Could not
  // create action object" when there is no object to call.
  Variant InvokeAssemblyMethod(const String& methodName, const Variant& parameter);

  void TerminateAction() override;
  String GetStatusText() const override;
  void RenameVariableReference(const TStringList& renames) override;
  void NotifyUnloadPending() override;

  bool RequiresSync() override { return false; }
  void OnStdOutData(const std::shared_ptr<IProcess>& process, const String& text) override;
  void OnStdErrData(const std::shared_ptr<IProcess>& process, const String& text) override;

 protected:
  bool DoCustomExecute(TZBCustomActionCallContext& context) override;
  bool DoCustomValidate(TZBCustomActionCallContext& context) override;
  void DoCustomLoaded(TZBCustomActionCallContext& context) override;
  void DoCustomPropertiesChanged(TZBCustomActionCallContext& context) override;
  void DoCustomCleanUp(TZBCustomActionCallContext& context) override;

 private:
  bool RunIteratorStep(const IDispatchPtr& context, const TManagedObjectPtr& object);
  void InitialiseIterator(const IDispatchPtr& context, const TManagedObjectPtr& object);
  void StoreCurrentValue(const IDispatchPtr& context, const TManagedObjectPtr& object);
  bool RunProgram(const IDispatchPtr& context, const TManagedObjectPtr& object, const IZBUserActionDef& definition);
  void LiveOutput(const char16_t* method, const String& text);
  // Runs the object's design-time member when it implements the interface; failures are
  // raised with the prefix and, for .NET ones, the source and stack trace.
  void DesignTimeCall(TZBCustomActionCallContext& call, const char16_t* iface, const char16_t* method,
                      const String& prefix, bool create);
  void CleanUpObject();
  TManagedObjectPtr CachedObject();

  std::mutex FObjectLock;
  TManagedObjectPtr FActionObject;  // guarded by FObjectLock
  TManagedObjectPtr FStdAction;     // guarded by FObjectLock; the object while OnExecute runs
  IDispatchPtr FStdContext;         // guarded by FObjectLock
  // Program runs: live lines are handed on as they come; one lock serialises them. Without live
  // capture the output is kept for OnStdOut once, as UTF-8, each batch ended by CR LF.
  std::mutex FOutputLock;
  bool FLiveCapture = false;     // guarded by FOutputLock
  bool FKeepOutput = false;      // guarded by FOutputLock
  std::string FOutput;           // guarded by FOutputLock
  TManagedObjectPtr FExecAction;  // guarded by FOutputLock; held while the program runs
  IDispatchPtr FExecContext;      // guarded by FOutputLock
};

// Enters the class under the "DotNet" kind and shows InvokeAssemblyMethod to scripts.
void RegisterDotNetCustomAction();

}  // namespace taskelo
