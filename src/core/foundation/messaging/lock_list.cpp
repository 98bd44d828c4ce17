#include "core/foundation/messaging/lock_list.h"

#include "core/base/format.h"

namespace taskelo {

TZBLockList::~TZBLockList() {
  std::lock_guard guard(FGrabLock);
  FLockList.clear();
}

void TZBLockList::Lock(const String& name) {
  TLockRecord* record;
  {
    std::lock_guard guard(FGrabLock);
    auto it = FLockList.find(name);
    if (it == FLockList.end()) {
      auto fresh = std::make_unique<TLockRecord>();
      record = fresh.get();
      record->Count = 1;
      FLockList.emplace(name, std::move(fresh));
    } else {
      record = it->second.get();
      ++record->Count;  // keeps the record alive while we wait below
    }
  }
  // Entered outside the table lock, even for a new record: the table lock is then never
  // held while a name's lock is taken, so the two can never be taken in opposite orders.
  record->Lock.Enter();
  record->Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++record->Depth;
}

void TZBLockList::Unlock(const String& name) {
  std::lock_guard guard(FGrabLock);
  auto it = FLockList.find(name);
  if (it == FLockList.end()) return;
  TLockRecord* record = it->second.get();
  // Only the holder may write its own id, so seeing our id means we hold the lock.
  if (record->Owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
    throw EZBLockListException(Format(u"Cannot unlock \"%s\": the calling thread does not hold this lock", {name}));
  --record->Count;
  if (--record->Depth == 0) record->Owner.store(std::thread::id(), std::memory_order_relaxed);
  record->Lock.Leave();
  if (record->Count == 0) FLockList.erase(it);
}

int TZBLockList::NameCount() {
  std::lock_guard guard(FGrabLock);
  return static_cast<int>(FLockList.size());
}

std::shared_ptr<IZBLockList> LockList() {
  static const std::shared_ptr<IZBLockList> list = std::make_shared<TZBLockList>();
  return list;
}

}  // namespace taskelo
