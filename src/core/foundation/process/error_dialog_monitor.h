// Watching a started program for a modal error dialog that would keep it waiting for ever.
//
// There is no window system under this library: no program can show a dialog the monitor
// could find, so a monitor never reports one. It keeps the rest of its contract: it opens the
// process when created (a monitor for a process that cannot be opened reports IsMonitoring
// false), it reports IsMonitoring true until it has seen the process end, and its state stays
// dsNoDialog with an empty text. No thread is needed for that: the process's end is looked at
// when asked.
#pragma once

#include <sys/types.h>

#include <memory>

#include "core/foundation/interface.h"
#include "core/foundation/sync.h"
#include "core/foundation/weak_reference.h"

namespace taskelo {

enum TZBDialogState { dsNoDialog, dsDialogClosed, dsDialogKilled };

class IZBDialogMonitor : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBDialogMonitor)
  TASKELO_INTERFACE_GUID("{8763885F-60A8-4A41-B9E5-F5D2F8C2C7D1}")
  // True until the monitor has seen the process end or failed to open it.
  virtual bool IsMonitoring() = 0;
  virtual TZBDialogState GetDialogState() = 0;
  virtual String GetDialogText() = 0;
};

using IZBDialogMonitorPtr = std::shared_ptr<IZBDialogMonitor>;

class IZBDialogMonitorPrivate : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBDialogMonitorPrivate)
  // False once the process has ended.
  virtual bool Poll() = 0;
};

class TZBDialogMonitor : public TInterfacedObject,
                         public virtual IZBDialogMonitor,
                         public virtual IZBDialogMonitorPrivate {
 public:
  explicit TZBDialogMonitor(pid_t processID);
  ~TZBDialogMonitor() override;

  bool IsMonitoring() override;
  TZBDialogState GetDialogState() override;
  String GetDialogText() override;
  bool Poll() override;

  pid_t ProcessID() const noexcept { return FProcessID; }

 private:
  const pid_t FProcessID;
  int FProcessHandle = -1;  // a pidfd; constant after construction

  TCriticalSection FFieldLock;
  bool FTerminated = false;                  // guarded by FFieldLock
  TZBDialogState FDialogState = dsNoDialog;  // guarded by FFieldLock
  String FDialogText;                        // guarded by FFieldLock
};

IZBDialogMonitorPtr CreateDialogMonitor(pid_t processID);

// Whether a thread has I/O pending. The system offers no such query here: always false.
bool GetThreadIOPendingFlag(int threadHandle, bool& flag);

}  // namespace taskelo
