/*
 * Routes the records of a run from the message channel to the log archive, and lets other threads
 * wait for a point in that stream. Apart from the run start, writes go through Writing, which
 * holds FLock for the whole archive call and drops the record when the run is not saved or no
 * archive is set. Export requests touch no archive: their handler adds an ID to FExportFlaggedFor
 * under FExportMutex, where the waiting methods look for it. OnBuildStart decides whether a run is
 * saved, and OnBuildEnd releases the export waits.
 */
#include "core/logging/log_receiver.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "core/base/scope_exit.h"
#include "core/foundation/messaging/messages.h"
#include "platform/db/db_engine.h"

namespace taskelo {

namespace {

bool IsDamagedFile(const EDBError& e) {
  // SQLite keeps the primary code in the low byte of an extended one: 267, SQLITE_CORRUPT_VTAB,
  // gives 11, SQLITE_CORRUPT.
  int primary = e.ErrorCode() & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

TZBLogReceiver::TZBLogReceiver(const std::shared_ptr<IMessageChannel>& channel, TDisableSaveLogQuery disableSave)
    : FDisableSave(std::move(disableSave)) {
  FTarget.SetHandler<TCoreBuildStartMessage>([this](TCoreBuildStartMessage& m) { OnBuildStart(m); });
  FTarget.SetHandler<TCoreBuildEndMessage>([this](TCoreBuildEndMessage& m) { OnBuildEnd(m); });
  FTarget.SetHandler<TCoreBuildSetLogTitleMessage>([this](TCoreBuildSetLogTitleMessage& m) {
    Writing([&](IZBLogArchive& a) { a.Receiver_SetLogTitle(m.LogTitle); });
  });
  FTarget.SetHandler<TCoreBuildExportLogMessage>([this](TCoreBuildExportLogMessage& m) {
    std::lock_guard g(FExportMutex);
    // Kept in a list, so a request reached before its wait begins can still be found. An empty ID
    // adds nothing.
    if (!m.CallingActionID.empty()) FExportFlaggedFor.push_back(m.CallingActionID);
    FExportCond.notify_all();
  });
  FTarget.SetHandler<TCoreActionListStartMessage>([this](TCoreActionListStartMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_StartActionList(m.TargetCurrentID, m.ParentActionID, m.ActionListName, m.ActionListInstance,
                                 m.ParentActionInstance, m.MessageDateTime);
    });
  });
  FTarget.SetHandler<TCoreActionListEndMessage>([this](TCoreActionListEndMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_EndActionList(m.TargetCurrentID, m.ActionListInstance, m.MessageDateTime, m.ActionListResult);
    });
  });
  FTarget.SetHandler<TCoreTargetStatusMessage>([this](TCoreTargetStatusMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_LogTargetMessage(m.ParentTargetID, m.ParentTargetInstance, m.Status, m.MessageText);
    });
  });
  FTarget.SetHandler<TCoreActionStartMessage>([this](TCoreActionStartMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_StartAction(m.ActionID, m.OriginalActionID, m.ParentActionID, m.TargetCurrentID, m.ActionName,
                             m.ActionClassName, m.ActionLogTitle, m.ActionInstance, m.ParentActionInstance,
                             m.TargetInstance, m.ActionStatus, m.MessageDateTime, m.ActionHidden);
    });
  });
  FTarget.SetHandler<TCoreActionEndMessage>([this](TCoreActionEndMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_EndAction(m.ActionID, m.TargetCurrentID, m.ActionInstance, m.ActionListInstance, m.ActionResult,
                           m.ActionStatus, m.MessageDateTime, false);
    });
  });
  FTarget.SetHandler<TCoreActionStatusMessage>([this](TCoreActionStatusMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_LogMessage(m.ActionID, m.ActionInstance, m.MessageText, m.Status, m.MessageDateTime);
    });
  });
  FTarget.SetHandler<TCoreActionSetLogTitleMessage>([this](TCoreActionSetLogTitleMessage& m) {
    Writing([&](IZBLogArchive& a) { a.Receiver_SetActionLogTitle(m.ActionID, m.ActionInstance, m.LogTitle); });
  });
  FTarget.SetHandler<TCoreActionStartMessageGroupMessage>([this](TCoreActionStartMessageGroupMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_StartMessageGroup(m.ActionID, m.ActionInstance, m.MessageGroupName, m.MessageGroupType, m.Status);
    });
  });
  FTarget.SetHandler<TCoreActionEndMessageGroupMessage>([this](TCoreActionEndMessageGroupMessage& m) {
    Writing([&](IZBLogArchive& a) { a.Receiver_EndMessageGroup(m.ActionID, m.ActionInstance, m.Status); });
  });
  FTarget.SetHandler<TCoreActionChildrenDoneMessage>([this](TCoreActionChildrenDoneMessage& m) {
    Writing([&](IZBLogArchive& a) {
      a.Receiver_ActionChildrenDone(m.TargetCurrentID, m.ActionListInstance, m.ActionID, m.ActionInstance,
                                    m.HasChildErrors);
    });
  });

  FMessageDispatcher = TMessageDispatcherFactory::CreateDispatcher();
  FMessageDispatcher->SetTarget(&FTarget);
  FMessageDispatcher->SetEnabled(true);
  // The channel comes last, so handlers, target and enabled state are in place before the first
  // record can arrive.
  if (channel) FMessageDispatcher->SetChannel(channel);
}

TZBLogReceiver::~TZBLogReceiver() {
  Stop();
  FMessageDispatcher->SetEnabled(false);
  FMessageDispatcher->SetTarget(nullptr);  // waits for a delivery in progress
  FMessageDispatcher->SetChannel(nullptr);
  // Taken only after the dispatcher has let go: a handler still running may need FLock, and
  // holding it during SetTarget would deadlock.
  std::lock_guard g(FLock);
  FArchive.reset();
}

void TZBLogReceiver::SetArchive(const IZBLogArchivePtr& value) {
  std::lock_guard g(FLock);
  FArchive = value;
}

IZBLogArchivePtr TZBLogReceiver::GetArchive() {
  std::lock_guard g(FLock);
  return FArchive;
}

template <typename F>
void TZBLogReceiver::Writing(F&& f) {
  std::lock_guard g(FLock);
  if (!FWriteToLogFile || !FArchive) return;
  try {
    f(*FArchive);
  } catch (const EDBError& e) {
    // A damaged file is renamed away and a fresh one started; anything else goes on to the
    // dispatcher (and the archive skips the rest of the run).
    if (IsDamagedFile(e)) {
      FArchive->RecoverFromBrokenLogFile(e);
      return;
    }
    throw;
  }
}

void TZBLogReceiver::OnBuildStart(const TCoreBuildStartMessage& m) {
  std::lock_guard g(FLock);
  FFinished.store(false);
  // Asked once per run and kept for its later records; without a query the run is saved. The query
  // runs with FLock held, so it must not wait on a thread that needs that lock.
  FWriteToLogFile = !(FDisableSave && FDisableSave());
  if (!FWriteToLogFile || !FArchive) return;
  try {
    FArchive->Receiver_StartBuild(m.ProjectFile, m.MessageDateTime, m.IsRestart, m.ServerProjectID, m.IsAutoStart,
                                  m.StartedBy);
  } catch (const EDBError& e) {
    if (!IsDamagedFile(e)) throw;
    FArchive->RecoverFromBrokenLogFile(e);
  }
}

void TZBLogReceiver::OnBuildEnd(const TCoreBuildEndMessage& m) {
  // Runs when the method is left, after the final write and also when that write throws; otherwise
  // a failed end record would leave waiters asleep.
  const auto finish = ScopeExit([this]() noexcept {
    {
      std::lock_guard g(FExportMutex);
      FExportFlaggedFor.clear();
      // A counter and not a flag: a waiter that entered at 4 sees 5 and returns, even if a new run
      // has started meanwhile.
      ++FRunEnds;
    }
    FExportCond.notify_all();
    FFinished.store(true);
  });
  Writing([&](IZBLogArchive& a) {
    a.Receiver_EndBuild(m.BuildResult, m.MessageDateTime, m.BuildStopped, m.ErrorActionID, m.ErrorActionInstance);
  });
}

bool TZBLogReceiver::TakeExportFlag(const String& id) {
  auto it = std::find(FExportFlaggedFor.begin(), FExportFlaggedFor.end(), id);
  if (it == FExportFlaggedFor.end()) return false;
  // One request releases one wait; two with the same ID serve two.
  FExportFlaggedFor.erase(it);
  return true;
}

// The empty function means no stop check. The result is dropped, so the caller cannot tell a
// reached request from an ended run.
void TZBLogReceiver::WaitForExportReady(const String& ASourceID) { WaitForExportReadyOrStop(ASourceID, {}); }

// Must not run on the dispatcher's thread, which has to deliver the request. stopRequested is
// called with FExportMutex held, so it must not call WakeWaiters or Stop.
bool TZBLogReceiver::WaitForExportReadyOrStop(const String& ASourceID, const std::function<bool()>& stopRequested) {
  std::unique_lock lock(FExportMutex);
  std::uint64_t ends = FRunEnds;
  for (;;) {
    if (TakeExportFlag(ASourceID)) return true;
    if (FStopped || FRunEnds != ends) return false;
    // Asked under the lock that WakeWaiters takes: a stop between the question and the wait is
    // not missed.
    if (stopRequested && stopRequested()) return false;
    FExportCond.wait(lock);
  }
}

void TZBLogReceiver::WakeWaiters() {
  {
    // The empty block is needed: it waits until a waiter that has just asked its stop question is
    // asleep, so the notify below reaches it.
    std::lock_guard g(FExportMutex);
  }
  FExportCond.notify_all();
}

bool TZBLogReceiver::WaitUntilWritten(std::chrono::milliseconds limit) {
  auto channel = FMessageDispatcher->GetChannel();
  if (!channel) return true;
  // A marker behind everything posted so far: records are handled in posting order, so once
  // the marker arrives every record before it has been written.
  String marker = NewGUIDString();
  // Reuses the export request, so its handler flags the marker like an action ID. On the
  // dispatcher's thread the marker could not be handled during this wait.
  channel->GetQueue().Send(TCoreBuildExportLogMessage(marker));
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(FExportMutex);
  for (;;) {
    // Looked at before the deadline, so even with a limit of 0 a marker already flagged gives
    // true.
    if (TakeExportFlag(marker)) return true;
    if (FStopped || std::chrono::steady_clock::now() >= deadline) return false;
    FExportCond.wait_until(lock, deadline);
  }
}

void TZBLogReceiver::Stop() {
  {
    std::lock_guard g(FExportMutex);
    // Nothing sets this back, so a stopped receiver stays stopped. The mutex keeps a waiter from
    // missing it between its check and its sleep.
    FStopped = true;
  }
  FExportCond.notify_all();
}

std::shared_ptr<IZBLogReceiver> NewLogReceiver(const std::shared_ptr<IMessageChannel>& channel,
                                               TDisableSaveLogQuery disableSave) {
  // The new receiver has no archive yet: records are dropped until SetArchive is called.
  return std::make_shared<TZBLogReceiver>(channel, std::move(disableSave));
}

}  // namespace taskelo
