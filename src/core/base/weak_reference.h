// Base objects and weak references.
//
// Ownership is std::shared_ptr; parent and back links are weak. TWeakReference<T> keeps the
// system's class name and messages over std::weak_ptr: it dies with its target, and a weak
// reference that outlives its target is harmless.
#pragma once

#include <atomic>
#include <memory>
#include <typeinfo>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/interface.h"
#include "core/base/sync.h"

namespace taskelo {

// Base of reference-counted objects. An object hands out references to itself only after
// construction (SharedThis), never from its constructor.
class TInterfacedObject : public virtual IInterface, public std::enable_shared_from_this<TInterfacedObject> {
 public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) : IInterface(), std::enable_shared_from_this<TInterfacedObject>() {}
  TInterfacedObject& operator=(const TInterfacedObject&) { return *this; }

  // This object as T; empty while it is not owned by a shared_ptr.
  template <typename T>
  std::shared_ptr<T> SharedThis() {
    return Supports<T>(weak_from_this().lock());
  }
  template <typename T>
  std::shared_ptr<const T> SharedThis() const {
    return Supports<const T>(weak_from_this().lock());
  }
  // The number of owners, 0 while not owned.
  long RefCount() const noexcept { return weak_from_this().use_count(); }
};

class IWeakReferenceableObject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IWeakReferenceableObject)
  TASKELO_INTERFACE_GUID("{3D7F9CB5-27F2-41BF-8C5F-F6195C578755}")
  virtual int GetRefCount() const = 0;
};

// An object that weak references may point at. It carries a monitor for its own state, made
// on first use: most such objects (every action of a loaded project) never lock theirs, and a
// monitor is a mutex and two conditions to set up and tear down.
class TWeakReferencedObject : public TInterfacedObject, public virtual IWeakReferenceableObject {
 public:
  TWeakReferencedObject() = default;
  TWeakReferencedObject(const TWeakReferencedObject&) = delete;
  TWeakReferencedObject& operator=(const TWeakReferencedObject&) = delete;
  ~TWeakReferencedObject() override { delete FMonitor.load(std::memory_order_acquire); }

  int GetRefCount() const override { return static_cast<int>(RefCount()); }
  // Safe from any thread: threads that ask at once all get the one monitor.
  TObjectMonitor& Monitor() const { return MadeOnFirstUse(FMonitor); }

 private:
  mutable std::atomic<TObjectMonitor*> FMonitor{nullptr};
};

template <typename T>
String TypeNameOf() {
  if constexpr (requires { T::InterfaceName(); }) return T::InterfaceName();
  else return FromUTF8(typeid(T).name());
}

template <typename T>
class IWeakReference {
 public:
  virtual ~IWeakReference() = default;
  virtual bool IsAlive() const = 0;
  virtual std::shared_ptr<T> Data() const = 0;
};

template <typename T>
class TWeakReference final : public IWeakReference<T> {
 public:
  explicit TWeakReference(const std::shared_ptr<T>& instance) {
    if (!instance) throw Exception(Format(u"[%s] passed to TWeakReference was nil", {TypeNameOf<T>()}));
    if (!Supports<IWeakReferenceableObject>(instance))
      throw Exception(u"TWeakReference can only be used with objects derived from TWeakReferencedObject");
    FData = instance;
  }
  bool IsAlive() const override { return !FData.expired(); }
  std::shared_ptr<T> Data() const override { return FData.lock(); }

 private:
  std::weak_ptr<T> FData;
};

// An object that is never freed by its references: the owner frees it explicitly. AsShared
// hands out shared pointers that do not own it.
class TNonReferenceCountedObject : public virtual IInterface {
 public:
  template <typename I>
  std::shared_ptr<I> AsShared() {
    I* p = dynamic_cast<I*>(this);
    return p ? std::shared_ptr<I>(std::shared_ptr<I>(), p) : nullptr;
  }
};

// Base of objects shown to scripts: each has its own identity for error information.
class TInterfacedErrorObject : public TWeakReferencedObject {
 public:
  TInterfacedErrorObject() : FMyId(TGUID::NewGuid()) {}
  // 0 (S_OK) for this object's own identity, 1 (S_FALSE) for any other.
  int InterfaceSupportsErrorInfo(const TGUID& iid) const noexcept { return iid == FMyId ? 0 : 1; }
  const TGUID& MyID() const noexcept { return FMyId; }

 private:
  TGUID FMyId;
};

}  // namespace taskelo
