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
// interface of its base kind: ICustomAction (standard), ICustomExecuteAction (execute program)
// or ICustomIteratorAction (iterator). Booleans come back through out parameters.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/custom/action_context.h"
#include "core/custom/base_user_action.h"
#include "core/foundation/process/process_interfaces.h"
#include "core/base/string_list.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class ICustomAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomAction)
  TASKELO_INTERFACE_GUID("{EF147EEB-EB08-43E3-8985-1FF14E06525D}")
  virtual void OnValidate(const IDispatchPtr& context, bool& result) = 0;
  virtual void OnExecute(const IDispatchPtr& context, bool& result) = 0;
  virtual void GetCanTerminate(bool& result) = 0;
  virtual void Terminate(const IDispatchPtr& context) = 0;
};

// An object that runs a program: it names the program, folder and arguments, may change how the
// program runs, receives its output and judges its exit code. The action calls OnStdOut and
// OnStdErr one at a time, as the process hands the output over.
class ICustomExecuteAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomExecuteAction)
  TASKELO_INTERFACE_GUID("{2EFED35B-92A4-4AA8-92B1-E98399DD4A4B}")
  virtual void GetExecutablePath(const IDispatchPtr& context, String& result) = 0;
  virtual void GetCommandLine(const IDispatchPtr& context, const std::shared_ptr<TCommandLineBuilder>& commandLine,
                              bool& result) = 0;
  virtual void BeforeExecute(const IDispatchPtr& context, const std::shared_ptr<TCommandLineBuilder>& commandLine,
                             bool& redirectStdOut, bool& redirectStdErr, bool& liveCapture, bool& hideWindow,
                             bool& waitForCompletion, bool& result) = 0;
  virtual void OnValidate(const IDispatchPtr& context, bool& result) = 0;
  virtual void OnInterpretResult(const IDispatchPtr& context, int exitCode, bool& result) = 0;
  virtual void OnSuccess(const IDispatchPtr& context, int exitCode, bool& result) = 0;
  virtual void OnFailure(const IDispatchPtr& context, int exitCode, bool& result) = 0;
  virtual void OnStdOut(const IDispatchPtr& context, const String& text) = 0;
  virtual void OnStdErr(const IDispatchPtr& context, const String& text) = 0;
  virtual void GetStartDir(const IDispatchPtr& context, String& result) = 0;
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

class TZBComBasedAction : public TZBBaseUserAction, public virtual IStdIOCallback {
  TASKELO_META_CLASS(TZBComBasedAction, TZBBaseUserAction)

  void TerminateAction() override;

  // Output of the program an execute-program object runs, as the process hands it over.
  bool RequiresSync() override { return false; }
  void OnStdOutData(const std::shared_ptr<IProcess>& process, const String& text) override;
  void OnStdErrData(const std::shared_ptr<IProcess>& process, const String& text) override;

 protected:
  bool DoCustomExecute(TZBCustomActionCallContext& context) override;
  bool DoCustomValidate(TZBCustomActionCallContext& context) override;
  void ActionDefLoaded(const IZBUserActionDef& definition) override;

 private:
  bool RunIterator(const IDispatchPtr& context);
  bool RunProgram(const IDispatchPtr& context);
  void Output(bool isStdOut, const String& text);

  String FProgID;
  std::mutex FObjectLock;
  std::shared_ptr<ICustomAction> FStdAction;  // guarded by FObjectLock
  IDispatchPtr FStdContext;                   // guarded by FObjectLock
  std::shared_ptr<ICustomIteratorAction> FIteratorAction;
  String FVariable;
  // Program runs. One lock per action serialises the object's OnStdOut/OnStdErr and the
  // collected lines, whatever thread the process hands the output over on.
  std::mutex FOutputLock;
  std::shared_ptr<ICustomExecuteAction> FExecAction;  // guarded by FOutputLock
  IDispatchPtr FCustomActionContext;                  // guarded by FOutputLock
  bool FLiveCapture = false;                          // guarded by FOutputLock
  std::string FOutput;  // output kept for OnStdOut: UTF-8, each batch ended by CR LF; guarded by FOutputLock
};

TASKELO_API_END
}  // namespace taskelo
