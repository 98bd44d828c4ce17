/*
 * Implements a single dependency and the ordered list that holds them, with the metadata both are
 * serialized by. Plain values are stored as properties, while parameter values and dependencies go
 * out through GetChildren and come back through AddChildObject. Clone copies in depth, but
 * GetItems, GetItem and Assign hand over the same dependency objects. Where the list has to call
 * into its items, it works on the snapshot from GetItems, so its own lock is already free by then.
 */
#include "core/project/target_dependency.h"

#include <algorithm>
#include <utility>

#include "core/foundation/metadata/class_info.h"
#include "core/base/exceptions.h"

namespace taskelo {

TASKELO_DEFINE_META(TTargetDependency, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"target.dependency");
  meta.Property(u"TargetID", &TTargetDependency::GetTargetID, &TTargetDependency::SetTargetID);
  // The values are written as children; a property of an object type has no text form.
  meta.Property(u"Params", &TTargetDependency::GetParams, &TTargetDependency::SetParams).Stored(false);
  meta.Property(u"Enabled", &TTargetDependency::GetEnabled, &TTargetDependency::SetEnabled);
  meta.Property(u"ResetDependencyChain", &TTargetDependency::GetResetDependencyChain,
                &TTargetDependency::SetResetDependencyChain);
}

TASKELO_DEFINE_META(TTargetDependencies, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"target.dependencies");
  // Registered with a getter only, because the count follows from the dependencies held and cannot
  // be set by itself.
  meta.Property(u"Count", &TTargetDependencies::GetCount).Public();
}

// --- TTargetDependency ---

TTargetDependency::TTargetDependency() : FParams(std::make_shared<TTargetParamValueList>()) {}

// Delegates to the default constructor so that the parameter list already exists when Apply fills
// it. No lock is needed, since no other thread can know the object yet.
TTargetDependency::TTargetDependency(const String& targetID, const ITargetParamValueListPtr& params,
                                     bool resetDependencyChain, bool enabled)
    : TTargetDependency() {
  FTargetID = targetID;
  if (params) FParams->Apply(params);
  FResetDependencyChain = resetDependencyChain;
  FEnabled = enabled;
}

bool TTargetDependency::GetEnabled() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEnabled;
}
void TTargetDependency::SetEnabled(bool value) {
  std::lock_guard<std::mutex> guard(FLock);
  FEnabled = value;
}
bool TTargetDependency::GetResetDependencyChain() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FResetDependencyChain;
}
void TTargetDependency::SetResetDependencyChain(bool value) {
  std::lock_guard<std::mutex> guard(FLock);
  FResetDependencyChain = value;
}
String TTargetDependency::GetTargetID() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FTargetID;
}
void TTargetDependency::SetTargetID(const String& targetID) {
  std::lock_guard<std::mutex> guard(FLock);
  FTargetID = targetID;
}

// Replaces the contents and never the list object, so a pointer handed out earlier by GetParams
// still refers to the live list. A null params just empties it. Without the identity test, Clear
// would wipe the source before Apply could read it.
void TTargetDependency::SetParams(const ITargetParamValueListPtr& params) {
  if (params.get() == FParams.get()) return;  // setting the own list keeps its values
  FParams->Clear();
  if (params) FParams->Apply(params);
}

ITargetDependencyPtr TTargetDependency::Clone() const {
  // Each value is copied, so changing the clone's values leaves this dependency as it was.
  auto params = std::make_shared<TTargetParamValueList>();
  for (const auto& value : FParams->ToList()) {
    auto copy = std::make_shared<TTargetParamValue>();
    copy->SetVariableName(value->GetVariableName());
    copy->SetValue(value->GetValue());
    copy->SetOutVariableName(value->GetOutVariableName());
    params->Add(copy);
  }
  // The getters each take FLock, which is not recursive, so this function must not hold it while
  // calling them.
  return std::make_shared<TTargetDependency>(GetTargetID(), params, GetResetDependencyChain(), GetEnabled());
}

void TTargetDependency::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  for (const auto& value : FParams->ToList())
    if (auto s = Supports<ISerializable>(value)) proc(s);
}

void TTargetDependency::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  if (auto value = Supports<ITargetParamValue>(child)) FParams->Add(value);
}

// --- TTargetDependencies ---

TTargetDependencies::TTargetDependencies(const std::vector<ITargetDependencyPtr>& list) {
  // Null entries are dropped, which moves later ones forward: {a, null, b} becomes clones of a and
  // b at indexes 0 and 1.
  for (const auto& item : list)
    if (item) FDependencies.push_back(item->Clone());
}

// With 3 items, 0 to 2 pass while -1 and 3 throw; on an empty list every index throws.
void TTargetDependencies::CheckIndex(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FDependencies.size())
    throw EArgumentOutOfRangeException(u"Dependency index " + IntToStr(index) + u" is out of range (count " +
                                       IntToStr(static_cast<std::int64_t>(FDependencies.size())) + u")");
}

int TTargetDependencies::GetCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FDependencies.size());
}

// Copies the vector but not the dependencies: later additions or removals do not show in the
// result, while a change to a dependency does.
std::vector<ITargetDependencyPtr> TTargetDependencies::GetItems() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDependencies;
}

ITargetDependencyPtr TTargetDependencies::GetItem(int index) const {
  std::lock_guard<std::mutex> guard(FLock);
  CheckIndex(index);
  return FDependencies[static_cast<std::size_t>(index)];
}

void TTargetDependencies::SetItem(int index, const ITargetDependencyPtr& dependency) {
  // Locals are destroyed in reverse order, so declaring this before the guard means the mutex is
  // unlocked before the replaced dependency can be destroyed.
  ITargetDependencyPtr old;  // released outside the lock
  std::lock_guard<std::mutex> guard(FLock);
  CheckIndex(index);
  old = std::exchange(FDependencies[static_cast<std::size_t>(index)], dependency);
}

void TTargetDependencies::Assign(const ITargetDependenciesPtr& other) {
  // Read the other list first: assigning a list to itself keeps its items.
  std::vector<ITargetDependencyPtr> items = other ? other->GetItems() : std::vector<ITargetDependencyPtr>{};
  // Locking only now also matters for self-assignment, because GetItems takes this same
  // non-recursive mutex. After the swap, items holds the former entries and, being declared before
  // the guard, lets go of them once the lock is released.
  std::lock_guard<std::mutex> guard(FLock);
  FDependencies.swap(items);
}

int TTargetDependencies::IndexOf(const String& key) const {
  // The items are asked outside the lock: each dependency takes its own.
  const auto items = GetItems();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (SameText(items[i]->GetTargetID(), key)) return static_cast<int>(i);
  return -1;
}

void TTargetDependencies::Clear() {
  // Declared ahead of the guard so that the removed dependencies are released after the mutex is
  // unlocked.
  std::vector<ITargetDependencyPtr> removed;
  std::lock_guard<std::mutex> guard(FLock);
  removed.swap(FDependencies);
}

// Compares pointers, not target IDs, so an equal clone does not match. If the same object was
// added twice, only its first occurrence goes. The caller's own pointer keeps the dependency alive
// through the erase.
void TTargetDependencies::Delete(const ITargetDependencyPtr& dependency) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = std::find(FDependencies.begin(), FDependencies.end(), dependency);
  if (it != FDependencies.end()) FDependencies.erase(it);
}

void TTargetDependencies::Add(const String& targetID, const ITargetParamValueListPtr& params,
                              bool resetDependencyChain, bool enabled) {
  // Built before locking, so applying the parameter values does not happen under the list's lock.
  auto dependency = std::make_shared<TTargetDependency>(targetID, params, resetDependencyChain, enabled);
  std::lock_guard<std::mutex> guard(FLock);
  FDependencies.push_back(dependency);
}

// The snapshot is complete before the constructor starts cloning, so the items' locks are taken
// without this list's lock.
ITargetDependenciesPtr TTargetDependencies::Clone() const { return std::make_shared<TTargetDependencies>(GetItems()); }

void TTargetDependencies::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // Walks a snapshot, so proc may call back into this list without blocking on FLock.
  for (const auto& item : GetItems())
    if (auto s = Supports<ISerializable>(item)) proc(s);
}

void TTargetDependencies::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  if (auto dependency = Supports<ITargetDependency>(child)) {
    std::lock_guard<std::mutex> guard(FLock);
    // The child itself is stored, not a clone, and appending makes the list order the order in
    // which children arrive.
    FDependencies.push_back(dependency);
  }
}

void RegisterTargetDependencyTypes() {
  TSerializationRegistry::RegisterClass<TTargetDependency>();
  TSerializationRegistry::RegisterClass<TTargetDependencies>();
}

}  // namespace taskelo
