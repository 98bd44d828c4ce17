// The stepper: the command processor of a run. It keeps the stack of stepper targets (the
// project task at the bottom as the base target, then the dependency runner and target runner of
// each action list being run, nested calls on top); a command goes to the top of the stack, or to
// the base target when the stack is empty. It summarises the state of the targets it runs into
// the command-availability summary and reports every change to its owner (reply 50).
//
// Threads: the command handlers run on the stepper's worker thread ("ProjectRunner");
// ProcessCommands runs on the thread that processes commands ("CentralProcessing" or an
// asynchronous target's thread). The stack is shared under FTargetStackLock, never held while a
// target runs. A stepper made with a token has no worker and never reports summaries.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/engine/stepping_interfaces.h"
#include "core/engine/worker_task.h"
#include "core/base/weak_reference.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class ICancellationTokenSource;
class IZBApplicationInstance;

// Message ids on the stepper's worker.
enum : int {
  kStepperMsgPump = 1,
  kStepperMsgRun = 10,
  kStepperMsgStepInto = 11,
  kStepperMsgStepOver = 12,
  kStepperMsgPause = 14,
  kStepperMsgStop = 15,
  kStepperMsgTerminateAction = 16,
  kStepperMsgSkipPauseInterval = 17,
  kStepperReplyCompleted = 20,
  kStepperReplySummary = 50,
  kStepperReplyException = 99,
};

// What the host may do now, as the targets' states allow.
struct TSummaryState {
  bool FCanTerminateAction = false;
  bool FCanSkipPauseInterval = false;
  bool FCanPause = false;
  bool FCanRun = true;
  bool FCanStepOver = false;
  bool FCanStepInto = false;
  bool FCanStop = false;
  bool FCanProcessCommands = true;
  bool FIsStopped = true;
  bool FIsRunning = false;
  bool FIsWaiting = false;

  void Assign(const TSummaryState& other) { *this = other; }
  void Assign(ISteppingTargetState& state);
  bool IsDifferent(const TSummaryState& other) const;
  // Compares the ten flags that come from a state (not CanProcessCommands).
  bool IsDifferent(ISteppingTargetState& state) const;
  bool operator==(const TSummaryState&) const = default;
};

// Carries a summary copy in a reply's value.
class TSummaryStateHolder : public TInterfacedObject {
 public:
  explicit TSummaryStateHolder(const TSummaryState& s) : State(s) {}
  const TSummaryState State;
};

// Carries the exception that ended the processing thread in a reply's value.
class TExceptionHolder : public TInterfacedObject {
 public:
  explicit TExceptionHolder(std::exception_ptr e) : Error(std::move(e)) {}
  const std::exception_ptr Error;
};

using TOnOpenProject = std::function<std::shared_ptr<IZBApplicationInstance>(
    const String& projectFile, const std::shared_ptr<IZBApplicationInstance>& parent, bool useLogFile,
    bool hookNamespace)>;
using TOnReleaseProject = std::function<bool(const String& projectFile, const String& parentProjectFile)>;
using TOnProjectReady = std::function<void(const std::shared_ptr<IZBApplicationInstance>& app)>;

class TStepper : public TInterfacedObject, public virtual IStepper {
 public:
  // A stepper for the run controller: it reports summaries through its worker.
  TStepper();
  // A private stepper bound to a token (an asynchronous target's thread): no worker, no summaries.
  explicit TStepper(std::shared_ptr<ICancellationToken> tokenOverride);
  ~TStepper() override;

  // --- IStepper ---
  std::shared_ptr<ICancellationToken> GetCancellationToken() override;
  TSteppingMode GetStepMode() override { return FStepMode.load(); }
  void ProcessCommands(const IStepperTargetPtr& target, TSteppingMode initialStepMode,
                       const IZBActionPtr& firstAction) override;

  void PushTarget(const IStepperTargetPtr& value);
  IStepperTargetPtr PopTarget();
  IStepperTargetPtr PeekTarget();
  int TargetCount();
  void UpdateStackTarget(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult, bool interupted,
                         const String& errorMsg, const String& errorActionDesc);
  void Init(const IStepperTargetPtr& baseTarget);
  void TargetUpdated();
  void Reset();
  // The top of the stack, or the base target when the stack is empty; null when neither.
  IStepperTargetPtr CurrentTarget();
  // CurrentTarget into target; false when there is none.
  bool TryGetCurrentTarget(IStepperTargetPtr& target);
  TSummaryState GetSummaryState();

  bool OpenProject(std::shared_ptr<IZBApplicationInstance>& instance, const String& projectFile,
                   const std::shared_ptr<IZBApplicationInstance>& parent, bool useLogFile, bool hookNamespace);
  bool ReleaseProject(const std::shared_ptr<IZBApplicationInstance>& app,
                      const std::shared_ptr<IZBApplicationInstance>& parent);
  void ProjectReady(const std::shared_ptr<IZBApplicationInstance>& app);
  // The host's callbacks (empty until set): copies of what was set.
  TOnOpenProject GetOnOpenProject();
  void SetOnOpenProject(TOnOpenProject value);
  TOnReleaseProject GetOnReleaseProject();
  void SetOnReleaseProject(TOnReleaseProject value);
  TOnProjectReady GetOnProjectReady();
  void SetOnProjectReady(TOnProjectReady value);
  // Runs the method on the host's main thread and waits.
  void InternalSync(const std::function<void()>& method);

  // Makes the worker this stepper runs in (not started), with the 100 ms pump timer, and the
  // cancellation token of that worker. Once.
  std::shared_ptr<TWorkerTask> CreateTask(const String& name);
  std::shared_ptr<ICancellationTokenSource> TaskCancellation() const { return FTaskCancellation; }
  // Handles one command id as the worker does (tests drive it directly).
  void HandleCommand(int msgID);

 private:
  void OnStateChanged(const ISteppingTargetStatePtr& state);
  void SendState();

  const std::shared_ptr<ICancellationToken> FCancelationTokenOverride;
  const bool FSendState;
  std::atomic<TSteppingMode> FStepMode{TSteppingMode::None};

  std::mutex FTargetStackLock;
  IStepperTargetPtr FBaseTarget;              // guarded by FTargetStackLock
  std::vector<IStepperTargetPtr> FTargetStack;  // guarded by FTargetStackLock

  std::mutex FSummaryLock;
  TSummaryState FSummaryState;  // guarded by FSummaryLock

  std::mutex FCallbackLock;
  TOnOpenProject FOnOpenProject;        // guarded by FCallbackLock
  TOnReleaseProject FOnReleaseProject;  // guarded by FCallbackLock
  TOnProjectReady FOnProjectReady;      // guarded by FCallbackLock

  // Set once by CreateTask before the worker starts.
  std::weak_ptr<TWorkerTask> FTask;
  std::shared_ptr<ICancellationTokenSource> FTaskCancellation;
};
using TStepperPtr = std::shared_ptr<TStepper>;

TASKELO_API_END
}  // namespace taskelo
