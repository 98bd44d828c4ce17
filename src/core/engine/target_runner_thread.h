// Runs one action list on a thread of its own, with a private stepper bound to the caller's
// cancellation token and a private target runner (asynchronous, breakpoints off). The parallel
// action group makes one per branch, starts them, stops or terminates them and collects their
// results.
//
// Threads: Start, StopSignalled and TerminateAction come from the thread that owns the branch;
// the results are written by the branch thread before Finished turns true.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/engine/stepper.h"
#include "core/engine/target_dependency_chain.h"
#include "core/engine/target_runner.h"
#include "core/base/sync.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

class TTargetRunnerThread {
 public:
  TTargetRunnerThread(const IZBProjectPtr& project, const ITargetPtr& target,
                      const std::shared_ptr<IZBApplicationInstance>& appInstance,
                      const std::shared_ptr<IVariableNameSpace>& variableNamespace,
                      const ITargetDependencyChainPtr& dependencyChain,
                      const std::shared_ptr<ICancellationToken>& cancellationToken);
  // Releases the gate (the target does not run when it was never started) and waits.
  ~TTargetRunnerThread();
  TTargetRunnerThread(const TTargetRunnerThread&) = delete;
  TTargetRunnerThread& operator=(const TTargetRunnerThread&) = delete;

  void Start();
  void StopSignalled();
  void TerminateAction();
  void WaitFor();

  bool GetRunResult() const { return FRunResult.load(); }
  bool GetBuildStopped() const { return FBuildStopped.load(); }
  bool GetBuildStoppedResult() const { return FBuildStoppedResult.load(); }
  bool Finished() const { return FFinished.load(); }
  String Errors();
  String ErrorActionDescription();
  // Called on the branch thread as it ends; set before Start.
  std::function<void()> OnRunnerTerminate;

 private:
  void Execute();

  TEvent FEvent{true, false};
  std::atomic<bool> FStopSignalled{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FRunResult{true};
  std::atomic<bool> FBuildStopped{false};
  std::atomic<bool> FBuildStoppedResult{true};
  std::mutex FLock;
  std::shared_ptr<TTargetRunner> FTargetRunner;  // guarded by FLock while the thread runs
  String FErrors;                                // guarded by FLock
  String FErrorActionDescription;                // guarded by FLock
  const std::shared_ptr<TStepper> FDebugStepper;
  std::shared_ptr<IZBApplicationInstance> FApplicationInstance;
  IZBProjectPtr FProject;
  std::shared_ptr<IVariableNameSpace> FVariableNamespace;
  ITargetPtr FTarget;
  ITargetDependencyChainPtr FDependencyChain;
  std::thread FThread;
};

}  // namespace taskelo
