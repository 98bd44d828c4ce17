// Watching a started program for a modal error dialog that would keep it waiting for ever.
//
// A monitor thread polls the process every few seconds. When the process is idle (its CPU
// times and I/O counts did not change and no thread waits on I/O) and shows a dialog-like
// window in two polls in a row, the monitor records the window's texts, asks it to close, then
// to quit, and if it is still there kills the process with exit code 995.
//
// The window system and the process statistics are reached through an IZBDialogProbe. The
// default probe reads CPU times and I/O counts from /proc; there is no window system under this
// library, so it never finds a dialog and a monitor stays dsNoDialog. Tests plug in a probe of
// their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/interface.h"
#include "core/base/sync.h"
#include "core/base/weak_reference.h"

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

// A top-level window, as the probe names it; 0 is none.
using TZBWindow = std::uintptr_t;

// What the monitor asks of the operating system about one process and its windows.
class IZBDialogProbe {
 public:
  virtual ~IZBDialogProbe() = default;
  // Fingerprints of the process's CPU times and I/O operation counts; false when unreadable
  // (a failed read counts as unchanged).
  virtual bool ReadRuntime(pid_t pid, std::uint32_t& fingerprint) = 0;
  virtual bool ReadIOCounters(pid_t pid, std::uint64_t& fingerprint) = 0;
  // True when one of the process's threads has I/O pending.
  virtual bool HasPendingIO(pid_t pid) = 0;
  // The first top-level window of the process, in the system's order, that passes the dialog
  // test (visible, enabled, dialog class or style); 0 when there is none.
  virtual TZBWindow FindDialog(pid_t pid) = 0;
  virtual bool IsDialog(TZBWindow window) = 0;
  // The window's text and then each descendant's, one line each.
  virtual std::vector<String> WindowTexts(TZBWindow window) = 0;
  virtual void PostClose(TZBWindow window) = 0;
  virtual void PostQuit(TZBWindow window) = 0;
  virtual void Terminate(pid_t pid, int exitCode) = 0;
};

// The probe of this machine: /proc statistics, no windows.
std::shared_ptr<IZBDialogProbe> DefaultDialogProbe();

struct TZBDialogMonitorTiming {
  int PollIntervalMs = 5000;  // between two polls
  int CloseWaitMs = 1000;     // after asking the window to close, and again after quit
};

class TZBDialogMonitor : public TInterfacedObject,
                         public virtual IZBDialogMonitor,
                         public virtual IZBDialogMonitorPrivate {
 public:
  explicit TZBDialogMonitor(pid_t processID, std::shared_ptr<IZBDialogProbe> probe = nullptr,
                            TZBDialogMonitorTiming timing = {});
  ~TZBDialogMonitor() override;

  bool IsMonitoring() override;
  TZBDialogState GetDialogState() override;
  String GetDialogText() override;
  bool Poll() override;

  pid_t ProcessID() const noexcept { return FProcessID; }
  // Starts the polling thread; it holds the monitor until the process ends. Nothing when the
  // process could not be opened.
  void Start();

 private:
  bool HasEnded();
  bool IsIdle();
  void LookForErrorDialog();
  void CloseDialog(TZBWindow window);
  void WaitForPollOrEnd() const;

  // Constant after construction.
  const pid_t FProcessID;
  const std::shared_ptr<IZBDialogProbe> FProbe;
  const TZBDialogMonitorTiming FTiming;
  int FProcessHandle = -1;  // a pidfd

  TCriticalSection FFieldLock;
  bool FTerminated = false;                  // guarded by FFieldLock
  TZBDialogState FDialogState = dsNoDialog;  // guarded by FFieldLock
  String FDialogText;                        // guarded by FFieldLock

  // One poll at a time: the thread's and any caller's.
  std::mutex FPollLock;
  std::uint32_t FLastRuntime = 0;     // guarded by FPollLock
  std::uint64_t FLastCounters = 0;    // guarded by FPollLock
  bool FWasShowingDialog = false;     // guarded by FPollLock
};

// A monitor whose polling thread has been started.
IZBDialogMonitorPtr CreateDialogMonitor(pid_t processID, std::shared_ptr<IZBDialogProbe> probe = nullptr,
                                        TZBDialogMonitorTiming timing = {});

// Whether a thread has I/O pending. The system offers no such query here: always false.
bool GetThreadIOPendingFlag(int threadHandle, bool& flag);

}  // namespace taskelo
