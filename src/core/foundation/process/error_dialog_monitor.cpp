/*
 * Watches a child process and closes a dialog it is stuck on. A detached thread calls Poll at each
 * interval until the process ends; a poll that finds no new CPU time or I/O since the stored
 * readings asks the probe for a dialog, and one found on two idle polls running is closed, by
 * force if need be. The probe does everything that depends on the system, and the default one
 * reads /proc and reports no windows, so with it the monitor only tracks activity and the end of
 * the process. FPollLock keeps polls apart, while FFieldLock guards the ended flag and the dialog
 * results other threads read.
 */
#include "core/foundation/process/error_dialog_monitor.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/child_process.h"

namespace taskelo {

namespace {

// Handed to the probe's Terminate. The /proc probe ignores it, since a process ended by SIGKILL
// reports the signal and not an exit code.
constexpr int cDialogKilledExitCode = 995;

// CPU times and I/O counts from /proc; windows do not exist here.
class TProcDialogProbe : public IZBDialogProbe {
 public:
  bool ReadRuntime(pid_t pid, std::uint32_t& fingerprint) override {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name may hold blanks and parentheses: fields count from the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    // Skips ") " so the first field read is number 3, the state; utime and stime are then fields
    // 14 and 15. For "42 (a) b) S 1", reading starts at "S".
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) {
        stime = std::stoull(field);
        // Folded to 32 bits because it is only compared for equality: utime 5 and stime 3 give 6.
        fingerprint = static_cast<std::uint32_t>(utime ^ (utime >> 32) ^ stime ^ (stime >> 32));
        return true;
      }
    }
    return false;
  }
  bool ReadIOCounters(pid_t pid, std::uint64_t& fingerprint) override {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    std::uint64_t value = 0, ops = 0;
    bool any = false;
    while (in >> name >> value) {
      if (name == "syscr:" || name == "syscw:") {
        ops ^= value;
        any = true;
      }
    }
    // Without either counter the caller's value is left alone, and false makes IsIdle skip this
    // test.
    if (any) fingerprint = ops;
    return any;
  }
  bool HasPendingIO(pid_t) override { return false; }
  TZBWindow FindDialog(pid_t) override { return 0; }
  bool IsDialog(TZBWindow) override { return false; }
  std::vector<String> WindowTexts(TZBWindow) override { return {}; }
  void PostClose(TZBWindow) override {}
  void PostQuit(TZBWindow) override {}
  void Terminate(pid_t pid, int) override { ::kill(pid, SIGKILL); }
};

}  // namespace

std::shared_ptr<IZBDialogProbe> DefaultDialogProbe() {
  static const std::shared_ptr<IZBDialogProbe> probe = std::make_shared<TProcDialogProbe>();
  return probe;
}

TZBDialogMonitor::TZBDialogMonitor(pid_t processID, std::shared_ptr<IZBDialogProbe> probe, TZBDialogMonitorTiming timing)
    : FProcessID(processID), FProbe(probe ? std::move(probe) : DefaultDialogProbe()), FTiming(timing) {
  FProcessHandle = processID > 0 ? OpenProcessHandle(processID) : -1;
  // Without a handle the monitor counts as ended from the start: Start makes no thread and Poll
  // returns false.
  if (FProcessHandle < 0) FTerminated = true;
}

TZBDialogMonitor::~TZBDialogMonitor() {
  if (FProcessHandle >= 0) close(FProcessHandle);
}

void TZBDialogMonitor::Start() {
  {
    std::lock_guard<TCriticalSection> lock(FFieldLock);
    if (FTerminated) return;
  }
  // The thread's reference keeps the monitor alive for as long as the process runs.
  std::thread([self = SharedThis<IZBDialogMonitorPrivate>(), me = this] {
    while (self->Poll()) me->WaitForPollOrEnd();
  }).detach();
}

void TZBDialogMonitor::WaitForPollOrEnd() const {
  // Wakes early when the process ends, so the thread never outlives it by a whole interval.
  pollfd pf{FProcessHandle, POLLIN, 0};
  ::poll(&pf, 1, FTiming.PollIntervalMs);
}

bool TZBDialogMonitor::HasEnded() {
  std::lock_guard<TCriticalSection> lock(FFieldLock);
  if (FTerminated) return true;
  pollfd pf{FProcessHandle, POLLIN, 0};
  // A zero timeout makes this a check without waiting. The result is kept, so an ended process is
  // never asked about again.
  if (::poll(&pf, 1, 0) != 0) FTerminated = true;  // ended, or the handle failed
  return FTerminated;
}

bool TZBDialogMonitor::Poll() {
  if (HasEnded()) return false;
  std::lock_guard<std::mutex> poll(FPollLock);
  if (IsIdle()) LookForErrorDialog();
  return true;
}

// Each test stores its fingerprint as it runs; the first that shows activity ends the test.
bool TZBDialogMonitor::IsIdle() {
  std::uint32_t runtime = 0;
  if (FProbe->ReadRuntime(FProcessID, runtime)) {
    const bool changed = runtime != FLastRuntime;
    FLastRuntime = runtime;
    // Returning here leaves FLastCounters old, so I/O done meanwhile makes the next poll with
    // steady CPU time count as active too.
    if (changed) return false;
  }
  std::uint64_t counters = 0;
  if (FProbe->ReadIOCounters(FProcessID, counters)) {
    const bool changed = counters != FLastCounters;
    FLastCounters = counters;
    if (changed) return false;
  }
  return !FProbe->HasPendingIO(FProcessID);
}

void TZBDialogMonitor::LookForErrorDialog() {
  const TZBWindow window = FProbe->FindDialog(FProcessID);
  if (!window) {
    FWasShowingDialog = false;
  } else if (!FWasShowingDialog) {
    FWasShowingDialog = true;  // it must still be there at the next poll
  } else {
    CloseDialog(window);
  }
}

void TZBDialogMonitor::CloseDialog(TZBWindow window) {
  String text;
  for (const String& line : FProbe->WindowTexts(window)) text += (text.empty() ? u"" : u"\r\n") + line;
  // Held through both waits, so a reader of the state blocks until the outcome is settled and
  // never sees dsDialogClosed for a dialog that ends up killed.
  std::lock_guard<TCriticalSection> lock(FFieldLock);
  FDialogText = text;
  FDialogState = dsDialogClosed;
  FProbe->PostClose(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(FTiming.CloseWaitMs));
  if (!FProbe->IsDialog(window)) return;
  FProbe->PostQuit(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(FTiming.CloseWaitMs));
  if (!FProbe->IsDialog(window)) return;
  FDialogState = dsDialogKilled;
  FProbe->Terminate(FProcessID, cDialogKilledExitCode);
}

bool TZBDialogMonitor::IsMonitoring() { return !HasEnded(); }

TZBDialogState TZBDialogMonitor::GetDialogState() {
  std::lock_guard<TCriticalSection> lock(FFieldLock);
  return FDialogState;
}

String TZBDialogMonitor::GetDialogText() {
  std::lock_guard<TCriticalSection> lock(FFieldLock);
  return FDialogText;
}

IZBDialogMonitorPtr CreateDialogMonitor(pid_t processID, std::shared_ptr<IZBDialogProbe> probe,
                                        TZBDialogMonitorTiming timing) {
  auto monitor = std::make_shared<TZBDialogMonitor>(processID, std::move(probe), timing);
  // Start needs the shared pointer to exist already, so the constructor cannot call it.
  monitor->Start();
  return monitor;
}

bool GetThreadIOPendingFlag(int /*threadHandle*/, bool& flag) {
  flag = false;
  return false;
}

}  // namespace taskelo
