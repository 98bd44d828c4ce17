// Target dependencies: a target may depend on other targets of its project. Each dependency
// names the target by its target ID, carries the parameter values passed to it, and two flags
// the dependency runner reads. A target owns one ordered list of them.
//
// Persisted form: "target.dependencies" holds its dependencies as children; each
// "target.dependency" writes TargetID, Enabled and ResetDependencyChain (always, there are no
// defaults) and its parameter values as children, never as a property.
//
// Thread safety: the fields are read by run threads while the editor may change them, so each
// object guards its fields with its own small lock, never held while another object is called.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/serialization/serialization_common.h"
#include "core/variables/target_param_values.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class ITargetDependency : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetDependency)
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual bool GetResetDependencyChain() const = 0;
  virtual void SetResetDependencyChain(bool value) = 0;
  virtual String GetTargetID() const = 0;
  virtual void SetTargetID(const String& targetID) = 0;
  // The dependency's own list.
  virtual ITargetParamValueListPtr GetParams() const = 0;
  // Replaces the values with those of params (the items are shared with params).
  virtual void SetParams(const ITargetParamValueListPtr& params) = 0;
  // A new dependency with equal values and its own parameter list, and a new object ID.
  virtual std::shared_ptr<ITargetDependency> Clone() const = 0;
};
using ITargetDependencyPtr = std::shared_ptr<ITargetDependency>;

class ITargetDependencies : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetDependencies)
  virtual int GetCount() const = 0;
  // A copy of the items, in order.
  virtual std::vector<ITargetDependencyPtr> GetItems() const = 0;
  // Raise EArgumentOutOfRangeException outside 0 .. count - 1.
  virtual ITargetDependencyPtr GetItem(int index) const = 0;
  virtual void SetItem(int index, const ITargetDependencyPtr& dependency) = 0;
  // Empties this list, then appends the items of other: the items are shared, not cloned.
  virtual void Assign(const std::shared_ptr<ITargetDependencies>& other) = 0;
  // Index of the first dependency whose target ID equals key ignoring ASCII case; -1 when none.
  virtual int IndexOf(const String& key) const = 0;
  virtual void Clear() = 0;
  // Removes that very dependency; one that is not in the list changes nothing.
  virtual void Delete(const ITargetDependencyPtr& dependency) = 0;
  virtual void Add(const String& targetID, const ITargetParamValueListPtr& params, bool resetDependencyChain,
                   bool enabled) = 0;
  // A new list holding a clone of each dependency, in order.
  virtual std::shared_ptr<ITargetDependencies> Clone() const = 0;
};
using ITargetDependenciesPtr = std::shared_ptr<ITargetDependencies>;

class TTargetDependency : public TSerializableObject, public virtual ITargetDependency {
  TASKELO_META_CLASS(TTargetDependency, TSerializableObject)

  TTargetDependency();
  // params null: no values; otherwise its values are copied into the dependency's own list.
  TTargetDependency(const String& targetID, const ITargetParamValueListPtr& params, bool resetDependencyChain,
                    bool enabled);

  bool GetEnabled() const override;
  void SetEnabled(bool value) override;
  bool GetResetDependencyChain() const override;
  void SetResetDependencyChain(bool value) override;
  String GetTargetID() const override;
  void SetTargetID(const String& targetID) override;
  ITargetParamValueListPtr GetParams() const override { return FParams; }
  void SetParams(const ITargetParamValueListPtr& params) override;
  ITargetDependencyPtr Clone() const override;

  // Children: each parameter value, in order.
  void GetChildren(const TSerializeChildProc& proc) override;
  // Takes a parameter value; other objects are ignored.
  void AddChildObject(const ISerializablePtr& child) override;

 private:
  mutable std::mutex FLock;
  String FTargetID;                      // guarded by FLock
  const ITargetParamValueListPtr FParams;  // the list locks itself
  bool FResetDependencyChain = false;    // guarded by FLock
  bool FEnabled = true;                  // guarded by FLock
};

class TTargetDependencies : public TSerializableObject, public virtual ITargetDependencies {
  TASKELO_META_CLASS(TTargetDependencies, TSerializableObject)

  TTargetDependencies() = default;
  // Fills the new list with a clone of each item of list.
  explicit TTargetDependencies(const std::vector<ITargetDependencyPtr>& list);

  int GetCount() const override;
  std::vector<ITargetDependencyPtr> GetItems() const override;
  ITargetDependencyPtr GetItem(int index) const override;
  void SetItem(int index, const ITargetDependencyPtr& dependency) override;
  void Assign(const ITargetDependenciesPtr& other) override;
  int IndexOf(const String& key) const override;
  void Clear() override;
  void Delete(const ITargetDependencyPtr& dependency) override;
  void Add(const String& targetID, const ITargetParamValueListPtr& params, bool resetDependencyChain,
           bool enabled) override;
  ITargetDependenciesPtr Clone() const override;

  // Children: each dependency, in order.
  void GetChildren(const TSerializeChildProc& proc) override;
  // Takes a dependency; other objects are ignored.
  void AddChildObject(const ISerializablePtr& child) override;

 private:
  void CheckIndex(int index) const;  // caller holds FLock

  mutable std::mutex FLock;
  std::vector<ITargetDependencyPtr> FDependencies;  // guarded by FLock
};

// Registers both classes with the serialization registry; runs when the library loads.
void RegisterTargetDependencyTypes();

TASKELO_API_END
}  // namespace taskelo
