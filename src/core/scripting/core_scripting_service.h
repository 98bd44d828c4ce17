// The one facade through which every unit makes something visible to scripts (constants,
// enumeration values, set flags, methods under script names, global wrapper classes, named global
// objects) and turns a native object into a script value and back. It forwards to the dispatch
// wrapper registry and has no state of its own.
//
// TZBInterfacedDispatchWrapper is the base of hand-written late-bound script objects: a subclass
// supplies name lookup and member invocation, the base does the automation plumbing and turns an
// exception into DISP_E_EXCEPTION with code 9999, the message and the exception's class name.
#pragma once

#include "core/base/weak_reference.h"
#include "platform/com/dispatch.h"

namespace taskelo {

class TMetaClass;
class TTypeInfo;

class ICoreScriptingService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICoreScriptingService)
  TASKELO_INTERFACE_GUID("{2516674B-8205-41BC-8C7D-A557EE3A43FF}")
  virtual Variant GetDispatchWrapper(const IInterfacePtr& obj, bool owns) = 0;
  virtual Variant GetDispatchWrapper2(const IInterfacePtr& obj, bool owns) = 0;
  virtual Variant GetDispatchWrapper3(const IInterfacePtr& obj, bool owns) = 0;
  virtual IInterfacePtr ObjectFromVar(const Variant& value) = 0;
  virtual void RegisterConstant(const String& name, const Variant& value) = 0;
  virtual void RegisterEnumConstants(const TTypeInfo& enumType) = 0;
  virtual void RegisterSetConstants(const TTypeInfo& enumType) = 0;
  virtual void RegisterMethod(const TMetaClass* cls, const String& methodName, const String& alias) = 0;
  virtual void RegisterScriptProc(const TMetaClass* cls, const String& methodName, const String& alias) = 0;
  virtual void RegisterScriptFunction(const TMetaClass* cls, const String& methodName, const String& alias) = 0;
  virtual void RegisterGlobalWrapper(const TMetaClass& cls) = 0;
  virtual void RegisterGlobalObject(const String& name, const IDispatchPtr& obj) = 0;
};
using ICoreScriptingServicePtr = std::shared_ptr<ICoreScriptingService>;

class TCoreScriptingService : public TInterfacedObject, public virtual ICoreScriptingService {
 public:
  Variant GetDispatchWrapper(const IInterfacePtr& obj, bool owns) override;
  Variant GetDispatchWrapper2(const IInterfacePtr& obj, bool owns) override;
  Variant GetDispatchWrapper3(const IInterfacePtr& obj, bool owns) override;
  IInterfacePtr ObjectFromVar(const Variant& value) override;
  void RegisterConstant(const String& name, const Variant& value) override;
  void RegisterEnumConstants(const TTypeInfo& enumType) override;
  void RegisterSetConstants(const TTypeInfo& enumType) override;
  void RegisterMethod(const TMetaClass* cls, const String& methodName, const String& alias) override;
  void RegisterScriptProc(const TMetaClass* cls, const String& methodName, const String& alias) override;
  void RegisterScriptFunction(const TMetaClass* cls, const String& methodName, const String& alias) override;
  void RegisterGlobalWrapper(const TMetaClass& cls) override;
  void RegisterGlobalObject(const String& name, const IDispatchPtr& obj) override;
};

// The singleton from the service registry.
ICoreScriptingServicePtr CoreScriptingService();
// Load-time registration: TCoreScriptingService as the ICoreScriptingService singleton.
void RegisterCoreScriptingServiceTypes();

class IZBDispatchWrapper : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBDispatchWrapper)
  TASKELO_INTERFACE_GUID("{41DA31F8-DE29-490D-9193-A9F6C7E57A78}")
  virtual IInterfacePtr GetImplementation() = 0;
};

class TZBInterfacedDispatchWrapper : public TInterfacedErrorObject,
                                     public TDispatchStatusBridge,
                                     public virtual IZBDispatchWrapper {
 public:
  HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) override;
  HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                     TExcepInfo* excepInfo) override;
  HRESULT GetTypeInfoCount(int& count) const {
    count = 0;
    return S_OK;
  }
  IInterfacePtr GetImplementation() override;

 protected:
  // args in script order; false answers E_FAIL.
  virtual bool InvokePropertyPut(int dispID, const Variant& value, int highestIndex, const std::vector<Variant>& indexes);
  virtual bool InvokeMethodOrGet(int dispID, Variant& result, int highestArg, std::vector<Variant>& args);
  // -1 when the name is unknown.
  virtual int GetIDOfName(const String& name) = 0;
};

}  // namespace taskelo
