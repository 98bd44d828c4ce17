/*
 * Keeps an ordered list of project objects, unique by name and category when added, and lends them
 * to threads for exclusive use. One mutex, FListLock, guards both the list and the table of
 * per-object locks; a thread waiting for an object sleeps on that object's condition variable,
 * which frees the mutex meanwhile. Each acquisition needs its own release on the same thread.
 * Scripts reach the count and the lookups through GetIDsOfNames and then Invoke.
 */
#include "core/project/project_object_list.h"

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/project/project_object_dispatch.h"

namespace taskelo {

namespace {

enum : int { cDispCount = 200, cDispFindObjectByName = 201, cDispProjectObjects = 202 };

bool Matches(const IProjectObjectPtr& obj, const String& name, const String& category) {
  return SameText(obj->Get_Name(), name) && SameText(obj->Get_Category(), category);
}

}  // namespace

TZBProjectObjectList::TZBProjectObjectList() = default;

TZBProjectObjectList::~TZBProjectObjectList() = default;

// The caller must already hold FListLock. The entries' Get_Name and Get_Category run under it, so
// they must not call back into this list: the mutex is not recursive.
int TZBProjectObjectList::IndexOfLocked(const String& name, const String& category) const {
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (Matches(FList[i], name, category)) return static_cast<int>(i);
  return -1;
}

void TZBProjectObjectList::AddObject(const IProjectObjectPtr& object) {
  if (!object) return;
  const String name = object->Get_Name();
  const String category = object->Get_Category();
  std::lock_guard<std::mutex> guard(FListLock);
  // The check and the append share one lock, so two threads adding the same pair cannot both
  // succeed.
  if (IndexOfLocked(name, category) < 0) FList.push_back(object);
}

void TZBProjectObjectList::DeleteObject(const String& name, const String& category) {
  IProjectObjectPtr removed;  // dropped after the lock is left
  std::lock_guard<std::mutex> guard(FListLock);
  const int index = IndexOfLocked(name, category);
  if (index < 0) return;
  removed = std::move(FList[static_cast<std::size_t>(index)]);
  FList.erase(FList.begin() + index);
}

IProjectObjectPtr TZBProjectObjectList::GetObjectByName(const String& name, const String& category) {
  std::lock_guard<std::mutex> guard(FListLock);
  const int index = IndexOfLocked(name, category);
  return index < 0 ? nullptr : FList[static_cast<std::size_t>(index)];
}

void TZBProjectObjectList::Clear() {
  // Declared before the guard, so the entries are let go after the mutex is released. FLocks is
  // left alone, and current holders can still release.
  std::vector<IProjectObjectPtr> removed;
  std::lock_guard<std::mutex> guard(FListLock);
  removed.swap(FList);
}

void TZBProjectObjectList::ResetObjects() {
  // The objects are reset outside the lock: a Reset may look objects up itself.
  for (const auto& obj : GetObjects()) obj->Reset();
}

bool TZBProjectObjectList::IsDuplicateObject(const String& name, const String& category) {
  if (name.empty()) return false;
  std::lock_guard<std::mutex> guard(FListLock);
  return IndexOfLocked(name, category) >= 0;
}

IProjectObjectPtr TZBProjectObjectList::AquireObject(const String& name, const String& category) {
  std::unique_lock<std::mutex> guard(FListLock);
  const int index = IndexOfLocked(name, category);
  if (index < 0) return nullptr;
  IProjectObjectPtr object = FList[static_cast<std::size_t>(index)];
  std::shared_ptr<TObjectLock>& slot = FLocks[object.get()];
  if (!slot) {
    slot = std::make_shared<TObjectLock>();
    // The table is keyed by address. Holding the object here keeps that address from being reused,
    // even if DeleteObject takes the object off the list meanwhile.
    slot->object = object;
  }
  // Our own reference: the table entry may be erased only when refCount is 0, which it cannot
  // be while we count ourselves in.
  std::shared_ptr<TObjectLock> lock = slot;
  // refCount counts waiters as well as acquisitions, depth only the owner's acquisitions. If A
  // acquires twice and B waits, refCount is 3 and depth 2; A's two releases leave 1 and 0, so the
  // entry survives for B.
  ++lock->refCount;
  const auto me = std::this_thread::get_id();
  // The owner passes at once, which makes nested acquisition work; others sleep with FListLock
  // released, so ReleaseObject can get in.
  lock->freed.wait(guard, [&] { return lock->depth == 0 || lock->owner == me; });
  lock->owner = me;
  ++lock->depth;
  return object;
}

void TZBProjectObjectList::ReleaseObject(const IProjectObjectPtr& object) {
  if (!object) return;
  std::lock_guard<std::mutex> guard(FListLock);
  auto it = FLocks.find(object.get());
  if (it == FLocks.end()) return;
  TObjectLock& lock = *it->second;
  // Only the owner's release counts: another thread cannot unlock what it does not hold.
  if (lock.depth == 0 || lock.owner != std::this_thread::get_id()) return;
  --lock.refCount;
  if (--lock.depth == 0) {
    lock.owner = std::thread::id();
    lock.freed.notify_all();
  }
  if (lock.refCount == 0) FLocks.erase(it);
}

int TZBProjectObjectList::GetCount() {
  std::lock_guard<std::mutex> guard(FListLock);
  return static_cast<int>(FList.size());
}

std::vector<IProjectObjectPtr> TZBProjectObjectList::GetObjects() {
  std::lock_guard<std::mutex> guard(FListLock);
  return FList;
}

bool TZBProjectObjectList::IsLocked(const IProjectObjectPtr& object) {
  std::lock_guard<std::mutex> guard(FListLock);
  // True while a thread holds the object or still waits for it, as either keeps the table entry.
  return object && FLocks.count(object.get()) != 0;
}

IProjectObjectPtr TZBProjectObjectList::FindObjectByName(const String& name) {
  std::lock_guard<std::mutex> guard(FListLock);
  for (const auto& obj : FList)
    if (SameText(obj->Get_Name(), name)) return obj;
  return nullptr;
}

IProjectObjectPtr TZBProjectObjectList::ProjectObjects(int index) {
  std::lock_guard<std::mutex> guard(FListLock);
  if (index < 0 || static_cast<std::size_t>(index) >= FList.size())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FList[static_cast<std::size_t>(index)];
}

int TZBProjectObjectList::GetIDsOfNames(const String& name) {
  if (SameText(name, u"Get_Count") || SameText(name, u"Count")) return cDispCount;
  if (SameText(name, u"FindObjectByName")) return cDispFindObjectByName;
  if (SameText(name, u"ProjectObjects")) return cDispProjectObjects;
  return DISPID_UNKNOWN;
}

// The flags are ignored, so Count answers alike as a property or a method.
void TZBProjectObjectList::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case cDispCount:
      result = Variant(static_cast<std::int32_t>(GetCount()));
      return;
    case cDispFindObjectByName:
      result = Variant(IInterfacePtr(FindObjectByName(DispatchArg(args, 0, u"FindObjectByName").AsString())));
      return;
    case cDispProjectObjects:
      result = Variant(IInterfacePtr(ProjectObjects(DispatchArg(args, 0, u"ProjectObjects").AsInteger())));
      return;
    default:
      RaiseUnknownDispID(dispID);
  }
}

}  // namespace taskelo
