// The process-wide table of named locks.
//
// Threads that share an object by name (actions of parallel action lists) lock it here. A name
// is one re-entrant lock whatever its letter case; its record lives while any thread holds or
// waits for the name and is freed by the last Unlock. Waiting for a busy name happens outside
// the table's own lock, so one long wait never holds up other names.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/sync.h"
#include "core/base/weak_reference.h"

namespace taskelo {

TASKELO_DECLARE_EXCEPTION(EZBLockListException, Exception);

class IZBLockList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLockList)
  TASKELO_INTERFACE_GUID("{BBEC0620-6834-48A5-A7DF-17F9806CB9F8}")
  // Waits until the calling thread holds the name; a holder enters again at once.
  virtual void Lock(const String& name) = 0;
  // Undoes one Lock of the calling thread. A name nobody locked is ignored; a name held by
  // another thread raises EZBLockListException.
  virtual void Unlock(const String& name) = 0;
};

// One name's lock. Count is the number of Lock calls not yet matched by Unlock, over every
// thread holding or waiting for the name.
class TLockRecord {
 public:
  TCriticalSection Lock;
  int Count = 0;                         // guarded by the table's FGrabLock
  std::atomic<std::thread::id> Owner{};  // written only by the thread that holds Lock
  int Depth = 0;                         // touched only by the owner thread
};

class TZBLockList : public TInterfacedObject, public virtual IZBLockList {
 public:
  TZBLockList() = default;
  ~TZBLockList() override;

  void Lock(const String& name) override;
  void Unlock(const String& name) override;

  // Names with a live record (for tests and diagnostics).
  int NameCount();

 private:
  std::mutex FGrabLock;
  // Keys compared ignoring letter case; guarded by FGrabLock.
  std::unordered_map<String, std::unique_ptr<TLockRecord>, TextHash, TextEqual> FLockList;
};

// The process-wide table, created on first use.
std::shared_ptr<IZBLockList> LockList();

}  // namespace taskelo
