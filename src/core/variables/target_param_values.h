// The persisted arguments a caller passes to an action list (a target): for each parameter its
// name, the value text and optionally the caller's variable that receives the parameter's final
// value. Target dependencies, the run-action-list and include-project actions hold such lists.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/serialization/serialization_common.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class ITargetParamValue : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetParamValue)
  TASKELO_INTERFACE_GUID("{B4808350-4612-40A5-AC81-4CCB87AF8222}")
  virtual String GetVariableName() const = 0;
  virtual void SetVariableName(const String& value) = 0;
  virtual String GetValue() const = 0;
  virtual void SetValue(const String& value) = 0;
  virtual String GetOutVariableName() const = 0;
  virtual void SetOutVariableName(const String& value) = 0;
};
using ITargetParamValuePtr = std::shared_ptr<ITargetParamValue>;

class ITargetParamValueList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetParamValueList)
  TASKELO_INTERFACE_GUID("{D0785748-5FC9-45FF-84BA-B3A8099866D7}")
  virtual int GetCount() const = 0;
  // Index from 0; raises EArgumentOutOfRangeException outside the list.
  virtual ITargetParamValuePtr GetParameterValueItem(int index) const = 0;
  virtual void AddParamValue(const String& name, const String& value) = 0;
  virtual void Add(const ITargetParamValuePtr& value) = 0;
  // Removes that very item.
  virtual void Remove(const ITargetParamValuePtr& value) = 0;
  // First item whose VariableName equals name exactly (case-sensitive); -1 when none.
  virtual int IndexOfName(const String& name) const = 0;
  virtual void Clear() = 0;
  // A new list of the same (shared) items.
  virtual std::vector<ITargetParamValuePtr> ToList() const = 0;
  // Empties this list and appends the source's items, which are then shared, not copied.
  virtual void Apply(const std::shared_ptr<ITargetParamValueList>& source) = 0;
};
using ITargetParamValueListPtr = std::shared_ptr<ITargetParamValueList>;

// One argument. Serialize name "target.argvalue".
class TTargetParamValue : public TSerializableObject, public virtual ITargetParamValue {
  TASKELO_META_CLASS(TTargetParamValue, TSerializableObject)

  String GetVariableName() const override;
  void SetVariableName(const String& value) override;
  String GetValue() const override;
  void SetValue(const String& value) override;
  String GetOutVariableName() const override;
  void SetOutVariableName(const String& value) override;

 private:
  mutable std::mutex FLock;
  String FVariableName;    // guarded by FLock
  String FValue;           // guarded by FLock; expanded by the caller when the call is made
  String FOutVariableName; // guarded by FLock; empty for none
};

// The arguments in insertion order. Serialize name "target.argvalues"; its children are its items.
class TTargetParamValueList : public TSerializableObject, public virtual ITargetParamValueList {
  TASKELO_META_CLASS(TTargetParamValueList, TSerializableObject)

  ~TTargetParamValueList() override;

  int GetCount() const override;
  ITargetParamValuePtr GetParameterValueItem(int index) const override;
  void AddParamValue(const String& name, const String& value) override;
  void Add(const ITargetParamValuePtr& value) override;
  void Remove(const ITargetParamValuePtr& value) override;
  int IndexOfName(const String& name) const override;
  void Clear() override;
  std::vector<ITargetParamValuePtr> ToList() const override;
  void Apply(const ITargetParamValueListPtr& source) override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

 private:
  mutable std::mutex FLock;
  std::vector<ITargetParamValuePtr> FList;  // guarded by FLock
};

// Start-up registration of both classes with the serialization registry.
void RegisterTargetParamValueTypes();

TASKELO_API_END
}  // namespace taskelo
