/*
 * Passes registrations and object conversions on to the dispatch wrapper registry, and supplies
 * the common dispatch logic for hand-written script objects. Wrappers coming back from the
 * registry go through AsVariant, and the enumeration helpers break a type down into single
 * RegisterConstant calls. For script objects, a caller first turns a name into an id with
 * DispGetIDsOfNames, which asks the subclass through GetIDOfName, and then passes that id to
 * DispInvoke. DispInvoke sorts the call into a write or a read and hands it to one of two virtual
 * methods, which refuse unless overridden.
 */
#include "core/scripting/core_scripting_service.h"

#include "core/foundation/services/ioc.h"
#include "core/base/type_info.h"
#include "core/scripting/dispatch_wrapper_registry.h"

namespace taskelo {

namespace {
// A null dispatch pointer becomes an empty variant, not an object variant that holds null.
Variant AsVariant(const IDispatchPtr& d) { return d ? Variant(IInterfacePtr(d)) : Variant(); }
}  // namespace

Variant TCoreScriptingService::GetDispatchWrapper(const IInterfacePtr& obj, bool owns) {
  return AsVariant(TDispatchWrapperRegistry::GetDispatchWrapper(obj, owns));
}
Variant TCoreScriptingService::GetDispatchWrapper2(const IInterfacePtr& obj, bool owns) {
  return AsVariant(TDispatchWrapperRegistry::GetDispatchWrapper2(obj, false, owns));
}
Variant TCoreScriptingService::GetDispatchWrapper3(const IInterfacePtr& obj, bool owns) {
  return AsVariant(TDispatchWrapperRegistry::GetDispatchWrapper3(obj, false, owns));
}
IInterfacePtr TCoreScriptingService::ObjectFromVar(const Variant& value) {
  return TDispatchWrapperRegistry::ObjectFromVar(value);
}
void TCoreScriptingService::RegisterConstant(const String& name, const Variant& value) {
  TDispatchWrapperRegistry::RegisterConstant(name, value);
}
// Each name gets its position as value, so for an enumeration (Red, Green, Blue) Blue is
// registered as 2.
void TCoreScriptingService::RegisterEnumConstants(const TTypeInfo& enumType) {
  for (int i = 0; i < enumType.EnumCount(); ++i)
    RegisterConstant(enumType.EnumNames[static_cast<std::size_t>(i)], Variant(static_cast<std::int32_t>(i)));
}
// Each name gets one bit, so scripts can combine them with Or: index 0 gives 1, index 3 gives 8.
// The shift is done unsigned because bit 31 does not fit a signed 32-bit value, and the modulo
// keeps the shift count in range, so index 32 gives 1 again.
void TCoreScriptingService::RegisterSetConstants(const TTypeInfo& enumType) {
  for (int i = 0; i < enumType.EnumCount(); ++i)
    RegisterConstant(enumType.EnumNames[static_cast<std::size_t>(i)],
                     Variant(static_cast<std::int32_t>(std::uint32_t(1) << (i % 32))));
}
void TCoreScriptingService::RegisterMethod(const TMetaClass* cls, const String& methodName, const String& alias) {
  TDispatchWrapperRegistry::RegisterMethod(cls, methodName, alias);
}
void TCoreScriptingService::RegisterScriptProc(const TMetaClass* cls, const String& methodName, const String& alias) {
  TDispatchWrapperRegistry::RegisterScriptProc(cls, methodName, alias);
}
void TCoreScriptingService::RegisterScriptFunction(const TMetaClass* cls, const String& methodName,
                                                   const String& alias) {
  TDispatchWrapperRegistry::RegisterScriptFunction(cls, methodName, alias);
}
void TCoreScriptingService::RegisterGlobalWrapper(const TMetaClass& cls) {
  TDispatchWrapperRegistry::RegisterGlobalWrapper(cls);
}
void TCoreScriptingService::RegisterGlobalObject(const String& name, const IDispatchPtr& obj) {
  TDispatchWrapperRegistry::RegisterGlobalObject(name, obj);
}

ICoreScriptingServicePtr CoreScriptingService() { return TCoreIoC::Resolve<ICoreScriptingService>(); }

void RegisterCoreScriptingServiceTypes() {
  TCoreIoCRegister::RegisterType<ICoreScriptingService, TCoreScriptingService>(true);
}

HRESULT TZBInterfacedDispatchWrapper::DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) {
  // All ids are preset because the loop stops at the first unknown name. For a known, an unknown
  // and another known name the result is the first id followed by two DISPID_UNKNOWN entries.
  dispIDs.assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return DISP_E_UNKNOWNNAME;
  for (std::size_t i = 0; i < names.size(); ++i) {
    dispIDs[i] = GetIDOfName(names[i]);
    if (dispIDs[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  }
  return S_OK;
}

HRESULT TZBInterfacedDispatchWrapper::DispInvoke(int dispID, std::uint16_t flags, TDispParams& params,
                                                 Variant& result, TExcepInfo* excepInfo) {
  if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
  try {
    const std::uint16_t put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    const std::uint16_t get = flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    // A write flag combined with DISPATCH_PROPERTYGET matches neither branch and ends in
    // DISP_E_MEMBERNOTFOUND.
    if (put && !(flags & DISPATCH_PROPERTYGET)) {
      if (params.Args.empty()) return E_FAIL;
      // The value to assign is the last argument and the indexes come before it. Setting Cells(2,
      // 3) to 7 arrives as 2, 3, 7 and gives value 7 and highest index 1; a plain property gives
      // highest index -1.
      const Variant value = params.Args.back();
      std::vector<Variant> indexes(params.Args.begin(), params.Args.end() - 1);
      return InvokePropertyPut(dispID, value, static_cast<int>(indexes.size()) - 1, indexes) ? S_OK : E_FAIL;
    }
    if (get && !put) {
      // The call works on a copy, so result keeps its old content when the member refuses or
      // throws.
      Variant r = result;
      if (!InvokeMethodOrGet(dispID, r, static_cast<int>(params.Args.size()) - 1, params.Args)) return E_FAIL;
      result = std::move(r);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  } catch (...) {
    return DispatchExceptionToStatus(excepInfo);
  }
}

// A hand-written script object wraps nothing else, so it is its own implementation.
IInterfacePtr TZBInterfacedDispatchWrapper::GetImplementation() { return SharedThis<IInterface>(); }

// The defaults refuse, which DispInvoke reports as E_FAIL; a subclass overrides just the kinds of
// access it supports.
bool TZBInterfacedDispatchWrapper::InvokePropertyPut(int, const Variant&, int, const std::vector<Variant>&) {
  return false;
}
bool TZBInterfacedDispatchWrapper::InvokeMethodOrGet(int, Variant&, int, std::vector<Variant>&) { return false; }

}  // namespace taskelo
