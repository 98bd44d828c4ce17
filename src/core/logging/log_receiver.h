// The log receiver: subscribes a threaded dispatcher to an application instance's action
// message channel and turns each run-event record into one write on the log archive. It also
// lets an export-log action wait until the events posted before its export request are written.
//
// What stays true:
// - Records are handled on the dispatcher's thread, one at a time, in posting order; FLock
//   keeps the writing handlers apart from each other and from destruction.
// - A wait for an export never hangs: it returns when the request has been reached, when the
//   run ends, when the receiver stops (destruction or Stop), or when the caller's stop check
//   says so.
// - Only a damaged file makes a handler rename the archive away; any other failure of a write
//   goes to the channel's error handler, and the archive skips the rest of that run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/foundation/messaging/messaging.h"
#include "core/base/sync.h"
#include "core/base/weak_reference.h"
#include "core/logging/logging_interfaces.h"

namespace taskelo {

struct TCoreBuildStartMessage;
struct TCoreBuildEndMessage;

// What the receiver asks of its application instance at every run start: true when the runs of
// the instance are not to be written to the archive. An empty function means "write".
using TDisableSaveLogQuery = std::function<bool()>;

class TZBLogReceiver : public TInterfacedObject, public virtual IZBLogReceiver {
 public:
  // channel: the instance's action message channel (may be empty: nothing arrives).
  TZBLogReceiver(const std::shared_ptr<IMessageChannel>& channel, TDisableSaveLogQuery disableSave);
  ~TZBLogReceiver() override;

  void SetArchive(const IZBLogArchivePtr& value) override;
  IZBLogArchivePtr GetArchive() override;
  bool GetFinished() override { return FFinished.load(); }
  void WaitForExportReady(const String& ASourceID) override;
  // As WaitForExportReady, also returning when stopRequested() answers true: it is asked when
  // the wait starts and whenever WakeWaiters wakes it (the one who stops calls that after the
  // stop). True when the request was reached.
  bool WaitForExportReadyOrStop(const String& ASourceID, const std::function<bool()>& stopRequested);
  // Wakes the waits for an export to look at their stop requests again.
  void WakeWaiters();
  // Waits until every record posted on the channel before the call has been handled (so its
  // write has reached the archive); false when the receiver stops or the limit passes first.
  // The host calls it after a run, before it exports the run or closes the archive.
  bool WaitUntilWritten(std::chrono::milliseconds limit);
  // Wakes every waiter; later waits return at once.
  void Stop();

 private:
  void OnBuildStart(const TCoreBuildStartMessage& m);
  void OnBuildEnd(const TCoreBuildEndMessage& m);
  template <typename F>
  void Writing(F&& f);

  TMessageHandlerTarget FTarget;
  std::shared_ptr<IMessageDispatcher> FMessageDispatcher;
  TDisableSaveLogQuery FDisableSave;
  std::atomic<bool> FFinished{true};
  TCriticalSection FLock;
  IZBLogArchivePtr FArchive;     // guarded by FLock
  bool FWriteToLogFile = true;   // guarded by FLock
  // Export requests: guarded by FExportMutex.
  std::mutex FExportMutex;
  std::condition_variable FExportCond;
  std::vector<String> FExportFlaggedFor;
  // Removes one flag for id; FExportMutex held.
  bool TakeExportFlag(const String& id);
  std::uint64_t FRunEnds = 0;
  bool FStopped = false;
};

// A receiver subscribed to the channel; the function answers the instance's "do not save the
// log to the archive" setting.
std::shared_ptr<IZBLogReceiver> NewLogReceiver(const std::shared_ptr<IMessageChannel>& channel,
                                               TDisableSaveLogQuery disableSave);

}  // namespace taskelo
