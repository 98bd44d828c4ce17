/*
 * Stores call arguments as an ordered list of shared items, each with a name, a value text and a
 * result variable. The list and every item have a mutex of their own, so single reads and writes
 * are atomic but a sequence of them is not. ToList gives the snapshot that copying and
 * serialization work from, and loading puts items back through AddChildObject and Add.
 */
#include "core/variables/target_param_values.h"

#include <algorithm>

#include "core/foundation/metadata/class_info.h"

namespace taskelo {

TASKELO_DEFINE_META(TTargetParamValue, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"target.argvalue");
  meta.Property(u"VariableName", &TTargetParamValue::GetVariableName, &TTargetParamValue::SetVariableName);
  meta.Property(u"Value", &TTargetParamValue::GetValue, &TTargetParamValue::SetValue);
  meta.Property(u"OutVariableName", &TTargetParamValue::GetOutVariableName, &TTargetParamValue::SetOutVariableName);
}

// The list has no properties of its own here; its content travels as child objects through
// GetChildren and AddChildObject.
TASKELO_DEFINE_META(TTargetParamValueList, TSerializableObject) { meta.ClassAttr<SerializeAs>(u"target.argvalues"); }

String TTargetParamValue::GetVariableName() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FVariableName;
}
void TTargetParamValue::SetVariableName(const String& value) {
  std::lock_guard<std::mutex> guard(FLock);
  FVariableName = value;
}
String TTargetParamValue::GetValue() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FValue;
}
void TTargetParamValue::SetValue(const String& value) {
  std::lock_guard<std::mutex> guard(FLock);
  FValue = value;
}
String TTargetParamValue::GetOutVariableName() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOutVariableName;
}
void TTargetParamValue::SetOutVariableName(const String& value) {
  std::lock_guard<std::mutex> guard(FLock);
  FOutVariableName = value;
}

TTargetParamValueList::~TTargetParamValueList() = default;

int TTargetParamValueList::GetCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FList.size());
}

ITargetParamValuePtr TTargetParamValueList::GetParameterValueItem(int index) const {
  std::lock_guard<std::mutex> guard(FLock);
  // The sign is tested first because a negative index cast to size_t would become a huge number.
  // An empty list refuses every index, 0 included.
  if (index < 0 || static_cast<std::size_t>(index) >= FList.size())
    throw EArgumentOutOfRangeException(u"Argument value index " + IntToStr(index) + u" is out of range (count " +
                                       IntToStr(static_cast<std::int64_t>(FList.size())) + u")");
  return FList[static_cast<std::size_t>(index)];
}

// The item is filled before Add publishes it, so no other thread sees it half set. The result
// variable stays empty.
void TTargetParamValueList::AddParamValue(const String& name, const String& value) {
  auto item = std::make_shared<TTargetParamValue>();
  item->SetVariableName(name);
  item->SetValue(value);
  Add(item);
}

void TTargetParamValueList::Add(const ITargetParamValuePtr& value) {
  // Null is dropped here, which lets IndexOfName call its items without a test.
  if (!value) return;
  std::lock_guard<std::mutex> guard(FLock);
  FList.push_back(value);
}

void TTargetParamValueList::Remove(const ITargetParamValuePtr& value) {
  std::lock_guard<std::mutex> guard(FLock);
  // Compares pointers, not contents. An item added twice loses only its first entry, and an
  // unknown one changes nothing.
  auto it = std::find(FList.begin(), FList.end(), value);
  if (it != FList.end()) FList.erase(it);
}

int TTargetParamValueList::IndexOfName(const String& name) const {
  std::lock_guard<std::mutex> guard(FLock);
  // Each name is read under the item's lock while the list's lock is held. Code that holds an
  // item's lock must therefore not call into the list.
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i]->GetVariableName() == name) return static_cast<int>(i);
  return -1;
}

void TTargetParamValueList::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FList.clear();
}

std::vector<ITargetParamValuePtr> TTargetParamValueList::ToList() const {
  std::lock_guard<std::mutex> guard(FLock);
  // The vector is copied under the lock but the items are shared, so a change to an item shows in
  // every snapshot.
  return FList;
}

void TTargetParamValueList::Apply(const ITargetParamValueListPtr& source) {
  // Copy the source first: applying a list to itself must leave it as it was.
  std::vector<ITargetParamValuePtr> items = source ? source->ToList() : std::vector<ITargetParamValuePtr>{};
  // Taken only after ToList has released the source's lock. The mutex is not recursive, so holding
  // it earlier would deadlock when source is this list. A null source empties the list.
  std::lock_guard<std::mutex> guard(FLock);
  FList = std::move(items);
}

void TTargetParamValueList::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // Walks a snapshot, so proc runs without the list's lock and may call back into the list.
  for (const auto& item : ToList())
    if (auto s = Supports<ISerializable>(item)) proc(s);
}

void TTargetParamValueList::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  // Children of other kinds are left to the base class and do not enter the list.
  if (auto item = Supports<ITargetParamValue>(child)) Add(item);
}

void RegisterTargetParamValueTypes() {
  TSerializationRegistry::RegisterClass<TTargetParamValue>();
  TSerializationRegistry::RegisterClass<TTargetParamValueList>();
}

}  // namespace taskelo
