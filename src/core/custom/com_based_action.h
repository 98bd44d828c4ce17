// Package actions implemented by an object class named by a ProgID, and our activation registry
// in place of the platform's: a ProgID maps to a factory, registered in code or found in a
// shared library named by a manifest.
//
// Manifest: a text file of lines "ProgID=/path/to/library.so" ('#' starts a comment). The
// library exports, with C linkage,
//   void TaskeloCreateObject(const char16_t* progID, std::shared_ptr<taskelo::IInterface>* out);
// and leaves out empty for a ProgID it does not make. Manifests come from LoadManifest and from
// the files listed in the environment variable TASKELO_COM_MANIFEST (separated by ':'), read on
// first use. Libraries stay loaded for the life of the process, as activated servers do.
//
// An action creates a fresh object for every execution and validation and calls it through the
// interface of its base kind: ICustomAction (standard) or ICustomIteratorAction (iterator).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/custom/action_context.h"
#include "core/custom/base_user_action.h"

namespace taskelo {

class ICustomAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomAction)
  TASKELO_INTERFACE_GUID("{EF147EEB-EB08-43E3-8985-1FF14E06525D}")
  virtual void OnValidate(const IDispatchPtr& context, bool& result) = 0;
  virtual void OnExecute(const IDispatchPtr& context, bool& result) = 0;
  virtual void GetCanTerminate(bool& result) = 0;
  virtual void Terminate(const IDispatchPtr& context) = 0;
};

class ICustomIteratorAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomIteratorAction)
  TASKELO_INTERFACE_GUID("{C1908797-E1EF-4E43-B032-B849C5566B6C}")
  virtual void OnValidate(const IDispatchPtr& context, bool& result) = 0;
  virtual void OnInitialiseIterator(const IDispatchPtr& context, const std::shared_ptr<TIteratorItems>& items,
                                    bool& result) = 0;
  virtual void OnGetCurrentValue(const IDispatchPtr& context, const std::shared_ptr<TIteratorItems>& items,
                                 int currentIteration, String& result) = 0;
  virtual void IsVariableCompulsory(const IDispatchPtr& context, bool& result) = 0;
};

using TComObjectFactory = std::function<IInterfacePtr()>;

class TComActivationRegistry {
 public:
  static void RegisterFactory(const String& progID, TComObjectFactory factory);
  static void UnregisterFactory(const String& progID);
  // Reads a manifest; raises EInOutError when it cannot be read. Later lines win.
  static void LoadManifest(const String& fileName);
  // A new object of the class; raises "Invalid class string" (with the ProgID) for an unknown
  // one, and the library's load error when its library cannot be opened.
  static IInterfacePtr CreateObject(const String& progID);
};

class TZBComBasedAction : public TZBBaseUserAction {
  TASKELO_META_CLASS(TZBComBasedAction, TZBBaseUserAction)

  void TerminateAction() override;

 protected:
  bool DoCustomExecute(TZBCustomActionCallContext& context) override;
  bool DoCustomValidate(TZBCustomActionCallContext& context) override;
  void ActionDefLoaded(const TZBUserActionDef& definition) override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  bool RunIterator(const IDispatchPtr& context);

  String FProgID;
  std::mutex FObjectLock;
  std::shared_ptr<ICustomAction> FStdAction;  // guarded by FObjectLock
  IDispatchPtr FStdContext;                   // guarded by FObjectLock
  std::shared_ptr<ICustomIteratorAction> FIteratorAction;
  std::shared_ptr<TIteratorItems> FIteratorList;
  bool FInitialised = false;
  int FIterationCount = 0;
  int FCurrentIteration = 0;
  String FVariable;
};

}  // namespace taskelo
