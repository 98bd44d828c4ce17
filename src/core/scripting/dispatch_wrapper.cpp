/*
 * Lets scripts call native objects through late-bound dispatch, using class metadata.
 * DispGetIDsOfNames turns a name into an id, an index into the member table FMembers, and
 * DispInvoke uses that id to read, call or write the member. Arguments go through ScriptToNative
 * on the way in, and results of properties and methods go through NativeToScriptValue, which may
 * ask the registry for a further wrapper. FMembers is filled by the constructor or by Init, and
 * one of them must have run before the first dispatch call. TBaseWrapper uses Init to expose its
 * own members instead of those of a separate object.
 */
#include "core/scripting/dispatch_wrapper.h"

#include "core/foundation/metadata/class_info.h"

namespace taskelo {

namespace {

// The compatibility group of a variant type; -1 for types that belong to none (unsigned
// integers among them), strings get a group of their own.
int GroupOf(std::uint16_t vt) {
  // An empty value shares the group of the object types, so it passes for an object parameter.
  // Booleans share the group of the signed integers, and dates that of the floating-point types.
  switch (vt) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varInt64: return 1;
    case varEmpty:
    case varDispatch:
    case varUnknown: return 2;
    case varSingle:
    case varDouble:
    case varDate: return 3;
    case varOleStr:
    case varUString: return 4;
    default: return -1;
  }
}

// Folds the two string types into one, so that either is accepted where the other is declared.
std::uint16_t Normal(std::uint16_t vt) { return vt == varUString ? std::uint16_t(varOleStr) : vt; }

// Identical types match first, which lets types outside the groups match themselves. Strings match
// nothing but strings and variant parameters. An integer passes for a Boolean parameter (both
// group 1) but not for a Double one (group 1 against 3).
bool Compatible(const Variant& arg, std::uint16_t paramType) {
  const std::uint16_t a = Normal(arg.VarType());
  const std::uint16_t p = Normal(paramType);
  if (a == p || p == varVariant) return true;
  if (a == varOleStr || p == varOleStr) return false;
  const int g = GroupOf(a);
  return g >= 0 && g == GroupOf(p);
}

bool IsObjectKind(const TTypeInfo* t) {
  return t && (t->Kind == TTypeKind::tkClass || t->Kind == TTypeKind::tkInterface);
}

// Argument conversion before a native call: a dispatch wrapper given for an object parameter
// becomes the native object it wraps; characters and texts take integers by code or as text.
Variant ScriptToNative(const Variant& v, const TTypeInfo* type) {
  if (!type) return v;
  // A variant parameter takes the value untouched, so a wrapper passed to it stays a wrapper.
  if (type->Kind == TTypeKind::tkVariant) return v;
  // An integer is taken as a character code, so 65 becomes "A". Booleans are excluded by name
  // because IsOrdinal alone does not rule them out.
  if ((type->Kind == TTypeKind::tkWChar || type->Kind == TTypeKind::tkChar) && v.IsOrdinal() &&
      v.VarType() != varBoolean)
    return Variant(String(1, static_cast<char16_t>(v.AsInteger())));
  if (v.IsObject() && IsObjectKind(type)) {
    if (auto w = Supports<IDispatchWrapper>(v.AsObject())) return Variant(w->GetObject());
  }
  return v;
}

}  // namespace

Variant NativeToScriptValue(const Variant& native) {
  if (!native.IsObject()) return native;
  IInterfacePtr obj = native.AsObject();
  if (!obj) return Variant::Null();
  // An object that already supports dispatch is handed over directly, without a second wrapper
  // around it.
  if (auto d = Supports<IDispatch>(obj)) return Variant(IInterfacePtr(d));
  // Wrapping depends on metadata. An object without it becomes Null, as a script would have no
  // members to call on it.
  if (FindMetaClassOf(obj.get())) {
    if (auto w = TDispatchWrapperRegistry::GetDispatchWrapper(obj, false)) return Variant(IInterfacePtr(w));
  }
  return Variant::Null();
}

// The raw pointer has to be taken before obj is moved into FSource, since the move leaves obj
// null. C++ initialises members in the order the class declares them, not in the order written
// here, so FSourceAsRefType must stay declared ahead of FSource.
TDispatchWrapper::TDispatchWrapper(IInterfacePtr obj, const TMetaClass* cls, const TMemberList& list, bool classWrapper)
    : FSourceAsRefType(obj.get()), FSource(std::move(obj)), FClass(cls) {
  if (!FClass && FSourceAsRefType) FClass = FindMetaClassOf(FSourceAsRefType);
  FMembers = TDispatchWrapperData::NumberMembers(list, classWrapper);
}

// Used when the object exposes itself. It stores just the raw pointer, because a shared pointer to
// itself in FSource would keep the object alive for ever.
void TDispatchWrapper::Init(IInterface* self, const TMemberList& list) {
  FSourceAsRefType = self;
  FClass = FindMetaClassOf(self);
  FMembers = TDispatchWrapperData::NumberMembers(list, false);
}

IInterfacePtr TDispatchWrapper::GetObject() { return FSource; }

// Entries without FProperty count as methods, and that includes those served by an accessor. Ids
// out of range and empty slots in the table give Unknown.
TDispMemberKind TDispatchWrapper::GetMemberKind(int dispID) {
  const auto& byID = FMembers->ByID;
  if (dispID < 0 || static_cast<std::size_t>(dispID) >= byID.size() || !byID[static_cast<std::size_t>(dispID)])
    return TDispMemberKind::Unknown;
  return byID[static_cast<std::size_t>(dispID)]->FProperty ? TDispMemberKind::Property : TDispMemberKind::Method;
}

HRESULT TDispatchWrapper::DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) {
  if (names.empty()) return E_INVALIDARG;
  dispIDs.assign(names.size(), DISPID_UNKNOWN);
  auto it = FMembers->IDs.find(names[0]);
  if (it == FMembers->IDs.end()) return DISP_E_UNKNOWNNAME;
  dispIDs[0] = it->second;
  // Names after the first stand for named arguments, which are not supported. The member's id is
  // still filled in, but the call reports DISP_E_UNKNOWNNAME.
  return names.size() == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT TDispatchWrapper::DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                                     TExcepInfo* excepInfo) {
  if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
  try {
    const std::uint16_t put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    const std::uint16_t get = flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    if (put && !(flags & DISPATCH_PROPERTYGET)) {
      if (params.Args.empty()) return DISP_E_BADPARAMCOUNT;
      // The new value comes last, after the indexes: setting Items("a") to 7 arrives as "a", 7 and
      // leaves "a" as the single index.
      const Variant value = params.Args.back();
      std::vector<Variant> indexes(params.Args.begin(), params.Args.end() - 1);
      return InvokePropertyPut(dispID, value, static_cast<int>(indexes.size()) - 1, indexes);
    }
    if (get && !put) {
      if (params.NamedArgCount > 0) return DISP_E_NONAMEDARGS;
      Variant r = result;
      const HRESULT hr = InvokeMethodOrGet(dispID, r, params.Args);
      // The caller's result is replaced on success alone; a failed call leaves it as it was.
      if (Succeeded(hr)) result = std::move(r);
      return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
  } catch (...) {
    return DispatchExceptionToStatus(excepInfo);
  }
}

// Tries the member as a property, then as a method, then as an indexed accessor. args is changed
// in place, which is how var parameters get back to the script.
HRESULT TDispatchWrapper::InvokeMethodOrGet(int dispID, Variant& result, std::vector<Variant>& args) {
  if (dispID < 0) return DISP_E_MEMBERNOTFOUND;
  const auto& byID = FMembers->ByID;
  if (static_cast<std::size_t>(dispID) >= byID.size() || !byID[static_cast<std::size_t>(dispID)])
    return DISP_E_MEMBERNOTFOUND;
  const TMemberData& m = *byID[static_cast<std::size_t>(dispID)];
  if (m.FProperty) {
    // A wrapper made for a class without an object has no instance to read a property from.
    if (!FSourceAsRefType) return DISP_E_MEMBERNOTFOUND;
    result = NativeToScriptValue(m.FProperty->GetValue(*FSourceAsRefType));
    return S_OK;
  }
  if (m.FMethod) {
    if (m.FMemberType == mtRttiMember) {
      if (!args.empty()) {
        const int n = m.FParamList ? m.FParamList->Count() : 0;
        if (n != static_cast<int>(args.size())) return DISP_E_BADPARAMCOUNT;
        for (int i = 0; i < n; ++i)
          if (!Compatible(args[static_cast<std::size_t>(i)], (*m.FParamList)[i].VarType)) return DISP_E_TYPEMISMATCH;
      }
      // The method runs on converted copies, so the script's own arguments stay unchanged until
      // the var parameters are written back.
      std::vector<Variant> native(args.size());
      const auto& params = m.FMethod->Parameters();
      for (std::size_t i = 0; i < args.size(); ++i)
        native[i] = ScriptToNative(args[i], i < params.size() ? params[i].Type : nullptr);
      Variant r = m.FMethod->Invoke(FSourceAsRefType, native);
      // Just the var positions are copied back: for a method (A; var B) called with 1 and 2, the
      // second argument is replaced and the first stays 1.
      for (std::size_t i = 0; i < args.size() && i < params.size(); ++i)
        if (params[i].IsVar) args[i] = NativeToScriptValue(native[i]);
      result = m.FMethod->ReturnType() ? NativeToScriptValue(r) : Variant::Null();
      return S_OK;
    }
    // A method that takes the argument array: it must be declared as one.
    if (m.FMethod->MethodKind() == mkMethod) return DISP_E_TYPEMISMATCH;
    // Here the method gets the script's argument array itself, with no type check or conversion,
    // so it may find wrappers in it and has to unpack them on its own.
    Variant r = m.FMethod->Invoke(FSourceAsRefType, args);
    // For a script procedure the returned value is dropped and result keeps what it held on entry.
    if (m.FMemberType == mtScriptFunc) result = NativeToScriptValue(r);
    return S_OK;
  }
  if (!m.FAccessor) return DISP_E_TYPEMISMATCH;
  // An accessor needs an index, and the first argument is the one used.
  if (args.empty()) return DISP_E_MEMBERNOTFOUND;
  result = m.FAccessor->GetValue(GetObject(), args[0]);
  return S_OK;
}

HRESULT TDispatchWrapper::InvokePropertyPut(int dispID, const Variant& value, int /*highestIndex*/,
                                            const std::vector<Variant>& indexes) {
  const auto& byID = FMembers->ByID;
  if (dispID < 0 || static_cast<std::size_t>(dispID) >= byID.size() || !byID[static_cast<std::size_t>(dispID)])
    return E_FAIL;
  const TMemberData& m = *byID[static_cast<std::size_t>(dispID)];
  if (m.FProperty) {
    if (!m.FProperty->IsWritable() || !FSourceAsRefType) return DISP_E_TYPEMISMATCH;
    const TTypeInfo& t = m.FProperty->PropType();
    const Variant native = ScriptToNative(value, &t);
    // Checked after conversion, so that SetValue is not asked to store an empty or Null value in a
    // property type that cannot hold one. Assigning Null to an integer property gives
    // DISP_E_TYPEMISMATCH, while variant and interface properties accept it as a way to clear
    // them.
    if ((native.IsClear() || native.IsNull()) && t.Kind != TTypeKind::tkVariant && t.Kind != TTypeKind::tkInterface)
      return DISP_E_TYPEMISMATCH;
    m.FProperty->SetValue(*FSourceAsRefType, native);
    return S_OK;
  }
  if (!m.FAccessor || indexes.empty()) return E_FAIL;
  // The accessor gets the value as the script passed it, without ScriptToNative.
  m.FAccessor->SetValue(GetObject(), indexes[0], value);
  return S_OK;
}

// Lists the aliases in id order, leaving out empty slots and members without an alias. It also
// works before the member table is set and then returns an empty list.
std::vector<String> TDispatchWrapper::MemberNames() const {
  std::vector<String> names;
  if (FMembers)
    for (const TMemberData* m : FMembers->ByID)
      if (m && !m->FAlias.empty()) names.push_back(m->FAlias);
  return names;
}

TASKELO_DEFINE_META(TBaseWrapper, void) { (void)meta; }

void TBaseWrapper::CreateWrapper(const IInterfacePtr& instance, const TMemberListFilter& filter, bool owns) {
  FInstance = instance;
  FOwns = owns;
  // The members come from the wrapper's own class and Init gets this, so script calls land on the
  // wrapper's methods; the wrapped object is kept in FInstance for them to use.
  Init(this, TDispatchWrapperData::GetMemberListForClass(GetMetaClass(), filter));
}

TASKELO_DEFINE_META(TGlobalWrapper, TBaseWrapper) { (void)meta; }

// A global wrapper stands for no native object, so the instance is null and there is nothing to
// own.
void TGlobalWrapper::CreateGlobalWrapper() { CreateWrapper(nullptr, MakeMemberFilter({mvPublic}, {}), false); }

}  // namespace taskelo
