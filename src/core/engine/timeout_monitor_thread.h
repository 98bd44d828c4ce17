// A one-shot watchdog that hosts may use: it waits a number of minutes for one watched object
// and, when the time runs out before it is cancelled, tells the object that its time is up.
// Nothing inside the library creates one.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/base/interface.h"
#include "core/base/threads.h"

namespace taskelo {

class IZBTimeoutTarget : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBTimeoutTarget)
  TASKELO_INTERFACE_GUID("{77F1EF1A-340F-4462-9D41-C9F881A43D8B}")
  virtual int GetTimeoutMinutes() = 0;
  // Called once, on the watchdog's thread, when the time is up.
  virtual void HandleTimeout() = 0;
};
using IZBTimeoutTargetPtr = std::shared_ptr<IZBTimeoutTarget>;

class TTimeoutMonitorThread : public TThread {
 public:
  // Starts watching at once.
  explicit TTimeoutMonitorThread(IZBTimeoutTargetPtr target);
  // Cancels and waits for the thread; returns promptly however long the time-out is.
  ~TTimeoutMonitorThread() override;
  // Marks the watchdog terminated and wakes its wait: HandleTimeout is then never called.
  void Cancel();

 protected:
  void Execute() override;

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FCancelled = false;  // guarded by FLock
  IZBTimeoutTargetPtr FTarget;  // the thread's own until it ends
};

}  // namespace taskelo
