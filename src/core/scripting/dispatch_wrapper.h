// TDispatchWrapper lets a script engine call a native object late-bound: it answers IDispatch
// over the object and the member list the registry built for the object's class. Script names
// resolve to DISPIDs ignoring case; calls and property reads and writes convert between script
// values and the members' declared types. TBaseWrapper is the base of hand-made wrapper classes
// that stand in for a native class (the string-list wrapper); TGlobalWrapper the base of wrappers
// whose methods become global script functions.
//
// A wrapper is used by the thread of the script engine holding it and takes no locks; the member
// numbering it reads is shared and immutable.
#pragma once

#include "core/foundation/metadata/meta_object.h"
#include "core/base/weak_reference.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "platform/com/dispatch.h"

namespace taskelo {

// Every dispatch wrapper implements it beside IDispatch, so that a value handed back from a
// script turns into the native object again.
class IDispatchWrapper : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDispatchWrapper)
  TASKELO_INTERFACE_GUID("{CA279CED-4DB1-427F-AF8A-FE08BCEBB511}")
  virtual IInterfacePtr GetObject() = 0;
};

class TDispatchWrapper : public TInterfacedObject,
                         public TDispatchStatusBridge,
                         public virtual IDispatchWrapper,
                         public virtual IDispatchMemberInfo {
 public:
  // A wrapper over obj (held while the wrapper lives) with the members of list; a class wrapper
  // (obj null, cls the class) shows the class methods only.
  TDispatchWrapper(IInterfacePtr obj, const TMetaClass* cls, const TMemberList& list, bool classWrapper);
  ~TDispatchWrapper() override = default;

  HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) override;
  HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                     TExcepInfo* excepInfo) override;
  HRESULT GetTypeInfoCount(int& count) const {
    count = 0;
    return E_NOTIMPL;
  }

  // args in script order; by-reference results are written back into them.
  HRESULT InvokeMethodOrGet(int dispID, Variant& result, std::vector<Variant>& args);
  HRESULT InvokePropertyPut(int dispID, const Variant& value, int highestIndex, const std::vector<Variant>& indexes);
  static bool IsValidDispID(int dispID) noexcept { return dispID >= 0; }

  IInterfacePtr GetObject() override;
  const TMetaClass* WrappedClass() const noexcept { return FClass; }
  // Methods and indexed properties are called with arguments; properties are read.
  TDispMemberKind GetMemberKind(int dispID) override;
  // The script names of the members, in the order of their numbers.
  std::vector<String> MemberNames() const;

 protected:
  // For TBaseWrapper: numbered later by Init, over the wrapper object itself.
  TDispatchWrapper() = default;
  void Init(IInterface* self, const TMemberList& list);

  IInterface* FSourceAsRefType = nullptr;  // the instance members are called on
  IInterfacePtr FSource;                   // holds the wrapped object while the wrapper lives
  const TMetaClass* FClass = nullptr;
  TMemberNumberingPtr FMembers;
  int FComponentIDStart = -1;  // no component containers here: always -1
};

// Base of hand-made wrapper classes: the wrapper shows its own members (those of its class's
// metadata, built with the filter it is given) and keeps the native instance.
class TBaseWrapper : public TDispatchWrapper, public virtual IMetaObject {
  TASKELO_META_CLASS(TBaseWrapper, void)
 public:
  TBaseWrapper() = default;
  // Keeps the instance and the owns flag, then numbers the members of this wrapper's class.
  virtual void CreateWrapper(const IInterfacePtr& instance, const TMemberListFilter& filter, bool owns);
  IInterfacePtr GetObject() override { return FInstance; }
  const IInterfacePtr& Instance() const noexcept { return FInstance; }
  bool Owns() const noexcept { return FOwns; }

 protected:
  IInterfacePtr FInstance;
  bool FOwns = false;
};

// Base of wrappers whose public methods become global script functions.
class TGlobalWrapper : public TBaseWrapper {
  TASKELO_META_CLASS(TGlobalWrapper, TBaseWrapper)
 public:
  TGlobalWrapper() = default;
  void CreateGlobalWrapper();
};

// Converts a native value for a script: objects become their IDispatch, or a dispatch wrapper
// when they have metadata, else Null.
Variant NativeToScriptValue(const Variant& native);

}  // namespace taskelo
