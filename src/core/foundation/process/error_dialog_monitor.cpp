#include "core/foundation/process/error_dialog_monitor.h"

#include <poll.h>
#include <unistd.h>

#include <mutex>

#include "platform/process/child_process.h"

namespace taskelo {

TZBDialogMonitor::TZBDialogMonitor(pid_t processID) : FProcessID(processID) {
  FProcessHandle = processID > 0 ? OpenProcessHandle(processID) : -1;
  if (FProcessHandle < 0) FTerminated = true;
}

TZBDialogMonitor::~TZBDialogMonitor() {
  if (FProcessHandle >= 0) close(FProcessHandle);
}

bool TZBDialogMonitor::Poll() {
  std::lock_guard<TCriticalSection> lock(FFieldLock);
  if (FTerminated) return false;
  pollfd pf{FProcessHandle, POLLIN, 0};
  if (poll(&pf, 1, 0) != 0) {  // ended (or the handle failed): nothing more to watch
    FTerminated = true;
    return false;
  }
  // An idle process showing a dialog would be handled here; no dialog can exist.
  return true;
}

bool TZBDialogMonitor::IsMonitoring() { return Poll(); }

TZBDialogState TZBDialogMonitor::GetDialogState() {
  std::lock_guard<TCriticalSection> lock(FFieldLock);
  return FDialogState;
}

String TZBDialogMonitor::GetDialogText() {
  std::lock_guard<TCriticalSection> lock(FFieldLock);
  return FDialogText;
}

IZBDialogMonitorPtr CreateDialogMonitor(pid_t processID) { return std::make_shared<TZBDialogMonitor>(processID); }

bool GetThreadIOPendingFlag(int /*threadHandle*/, bool& flag) {
  flag = false;
  return false;
}

}  // namespace taskelo
