/*
 * Builds read-only descriptions of classes from their metadata and keeps one per requested class.
 * GetClassInfo looks in the map first; on a miss a TClassInfoImpl reads the dispatch registry once
 * and copies names, flags and type names into small method, parameter and property objects, so
 * later queries and ToString calls do not go back to the registry. The map is shared between
 * threads and guarded by FLock, which is not held during a build. RegisterClassInfoCacheTypes
 * connects the registry to the cache, so that DropClassInfo erases the entry of a class whose
 * methods change.
 */
#include "core/scripting/class_info_cache.h"

#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/scripting/dispatch_wrapper_registry.h"

namespace taskelo {

namespace {

class TTypeInfoImpl : public TInterfacedObject, public virtual ITypeInfo {
 public:
  explicit TTypeInfoImpl(const TTypeInfo& t) : FClass(t.ClassType), FName(ClassInfoTypeName(t)) {}
  String GetName() override { return FName; }
  const TMetaClass* GetClass() override { return FClass; }
  // Decided by the class pointer and not by the type kind, so a type whose ClassType is null has a
  // name but reports false.
  bool GetIsClass() override { return FClass != nullptr; }
  String ToString() override { return FName; }

 private:
  const TMetaClass* FClass;
  String FName;
};

class TParameterInfoImpl : public TInterfacedObject, public virtual IParameterInfo {
 public:
  // A parameter that carries no type is described as "Object" with a null class address, so
  // callers must accept a null from GetClassAddress.
  explicit TParameterInfoImpl(const TMetaParameter& p)
      : FName(p.Name),
        FInParam(true),  // const, plain and var parameters all pass a value in
        FOutParam(p.IsVar),
        FTypeName(p.Type ? ClassInfoTypeName(*p.Type) : String(u"Object")),
        FClassAddress(p.Type ? p.Type->ClassType : nullptr) {}
  String GetName() override { return FName; }
  String GetTypeName() override { return FTypeName; }
  bool GetInParam() override { return FInParam; }
  bool GetOutParam() override { return FOutParam; }
  const TMetaClass* GetClassAddress() override { return FClassAddress; }
  // As FInParam is set for each parameter, one that is not var is shown as const, plain value
  // parameters included: "const Count : Int32" against "var Count : Int32".
  String ToString() override {
    return String(FOutParam ? u"var " : FInParam ? u"const " : u"") + FName + u" : " + FTypeName;
  }

 private:
  String FName;
  bool FInParam, FOutParam;
  String FTypeName;
  const TMetaClass* FClassAddress;
};

class TMethodInfoImpl : public TInterfacedObject, public virtual IMethodInfo {
 public:
  // The name is passed in separately because scripts see the alias, which can differ from the
  // metadata name. FReturnType stays null for a procedure, and ToString relies on that to choose
  // the keyword.
  TMethodInfoImpl(const TMetaMethod& m, String name) : FName(std::move(name)) {
    for (const auto& p : m.Parameters()) FParameters.push_back(std::make_shared<TParameterInfoImpl>(p));
    if (m.ReturnType()) FReturnType = std::make_shared<TTypeInfoImpl>(*m.ReturnType());
  }
  String GetName() override { return FName; }
  const std::vector<IParameterInfoPtr>& GetParameters() override { return FParameters; }
  std::shared_ptr<ITypeInfo> GetReturnType() override { return FReturnType; }
  // A function Add gives "function Add(const A : Int32, var B : String) : Int32;" while a
  // procedure Clear without parameters gives "procedure Clear;", with no empty parentheses.
  String ToString() override {
    String s = FReturnType ? u"function " : u"procedure ";
    s += FName;
    if (!FParameters.empty()) {
      s += u"(";
      for (std::size_t i = 0; i < FParameters.size(); ++i) s += (i ? u", " : u"") + FParameters[i]->ToString();
      s += u")";
    }
    return s + (FReturnType ? u" : " + FReturnType->GetName() + u";" : String(u";"));
  }

 private:
  std::vector<IParameterInfoPtr> FParameters;
  std::shared_ptr<ITypeInfo> FReturnType;
  String FName;
};

class TPropertyInfoImpl : public TInterfacedObject, public virtual IPropertyInfo {
 public:
  TPropertyInfoImpl(const TMetaProperty& p, String name, bool isDefault)
      : FCanSet(p.IsWritable()),
        FCanGet(p.IsReadable()),
        FClassAddress(p.PropType().ClassType),
        FTypeName(ClassInfoTypeName(p.PropType())),
        FName(std::move(name)),
        FIsDefault(isDefault) {}
  bool GetCanSet() override { return FCanSet; }
  bool GetCanGet() override { return FCanGet; }
  String GetTypeName() override { return FTypeName; }
  const TMetaClass* GetClassAddress() override { return FClassAddress; }
  String GetName() override { return FName; }
  bool GetIsDefault() override { return FIsDefault; }
  String ToString() override { return u"Property " + FName + u" : " + FTypeName + u";"; }

 private:
  bool FCanSet, FCanGet;
  const TMetaClass* FClassAddress;
  String FTypeName, FName;
  bool FIsDefault;
};

class TClassInfoImpl : public TInterfacedObject, public virtual IClassInfo {
 public:
  // Takes a full snapshot in the constructor. Later registrations do not alter the object; they
  // take effect when a new one is built.
  explicit TClassInfoImpl(const TMetaClass& cls) {
    // A class with a registered wrapper is described by that wrapper, because its members are the
    // ones scripts can call. GetClass and GetClassName then report the wrapper and not the class
    // that was asked for.
    const TMetaClass* wrapper = TDispatchWrapperData::GetWrapperClass(cls);
    FClass = wrapper ? wrapper : &cls;
    TMemberList methods;
    TDispatchWrapperData::GetRegisteredMethodsForClass(*FClass, methods);
    for (int i = 0; i < methods.Count(); ++i) {
      const TMemberData& m = methods[i];
      if (!m.FMethod) continue;
      // The attribute names a further overload, which is listed under its own alias ahead of the
      // method itself. If the declaring class has no method of that name, just the method itself
      // is added.
      if (auto a = m.FMethod->GetAttribute<DotNetAddOverLoadAttribute>()) {
        if (const TMetaMethod* o = m.FMethod->DeclaringClass().FindMethod(a->OverloadName()))
          FMethods.push_back(std::make_shared<TMethodInfoImpl>(*o, a->Alias()));
      }
      FMethods.push_back(std::make_shared<TMethodInfoImpl>(*m.FMethod, m.FAlias));
    }
    // The default property is the one whose indexed accessor the registry marks as default;
    // plain properties never are (their declared defaults concern storage, not indexing).
    FDefaultPropName = TDispatchWrapperData::DefaultIndexedPropertyName(*FClass);
    // This part has to follow the assignment of FDefaultPropName, since each alias is compared
    // with it to set the default flag.
    TMemberList props;
    TDispatchWrapperData::GetPropertiesForClass(*FClass, props);
    for (int i = 0; i < props.Count(); ++i) {
      const TMemberData& p = props[i];
      if (!p.FProperty) continue;
      FProperties.emplace_back(p.FAlias, std::make_shared<TPropertyInfoImpl>(*p.FProperty, p.FAlias,
                                                                             SameText(p.FAlias, FDefaultPropName)));
    }
  }
  const std::vector<std::pair<String, IPropertyInfoPtr>>& GetProperties() override { return FProperties; }
  const std::vector<IMethodInfoPtr>& GetMethods() override { return FMethods; }
  String GetDefaultPropName() override { return FDefaultPropName; }
  const TMetaClass* GetClass() override { return FClass; }
  String GetClassName() override { return FClass->ClassName(); }
  // Both section headings are written even when a class has no methods or no properties. Lines end
  // in CR LF, with members indented by two spaces.
  String ToString() override {
    String s = u"type\r\n " + GetClassName() + u" = class\r\n public\r\n";
    for (const auto& m : FMethods) s += u"  " + m->ToString() + u"\r\n";
    s += u" published\r\n";
    for (const auto& [n, p] : FProperties) s += u"  " + p->ToString() + u"\r\n";
    return s + u" end;\r\n";
  }

 private:
  const TMetaClass* FClass = nullptr;
  std::vector<std::pair<String, IPropertyInfoPtr>> FProperties;
  std::vector<IMethodInfoPtr> FMethods;
  String FDefaultPropName;
};

// The registry may report a method before the cache type is registered, hence the test before
// resolving. The call arrives with the registry's lock held and then takes FLock, so code running
// under FLock must not call the registry, or the two locks could deadlock.
void DropClassInfo(const TMetaClass& cls) {
  if (TCoreIoC::IsRegistered<IClassInfoCache>()) ClassInfoCache()->RemoveClassInfo(&cls);
}

}  // namespace

// Several kinds collapse into one name: integers and enumerations both become "Int32", and the
// four string kinds become "String". Classes keep their own name, and kinds not listed, such as
// interfaces and variants, become "Object".
String ClassInfoTypeName(const TTypeInfo& type) {
  switch (type.Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkEnumeration: return u"Int32";
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar: return u"Char";
    case TTypeKind::tkFloat: return u"Double";
    case TTypeKind::tkSet: return u"Byte";
    case TTypeKind::tkClass: return type.Name;
    // The empty name shows up in renderings: a property OnClick of a method type prints as
    // "Property OnClick : ;".
    case TTypeKind::tkMethod: return {};
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString: return u"String";
    default: return u"Object";
  }
}

IClassInfoPtr TClassInfoCache::GetClassInfo(const TMetaClass* cls) {
  if (!cls) return nullptr;
  {
    // The inner block releases the lock before the build starts; FLock is not recursive, and it is
    // taken again below.
    std::lock_guard<std::mutex> g(FLock);
    auto it = FCache.find(cls);
    if (it != FCache.end()) return it->second;
  }
  // Built outside the lock: building reads the registry, which tells this cache about method
  // registrations while holding its own lock.
  IClassInfoPtr info = std::make_shared<TClassInfoImpl>(*cls);
  std::lock_guard<std::mutex> g(FLock);
  // Two threads can miss and build at the same time. emplace keeps the entry that came first and
  // returns it, so both callers get the same object and the second build is discarded.
  return FCache.emplace(cls, info).first->second;
}

// Erasing a class that has no entry does nothing. Callers that still hold the old description keep
// it alive through their shared pointer.
void TClassInfoCache::RemoveClassInfo(const TMetaClass* cls) {
  std::lock_guard<std::mutex> g(FLock);
  FCache.erase(cls);
}

std::shared_ptr<IClassInfoCache> ClassInfoCache() { return TCoreIoC::Resolve<IClassInfoCache>(); }

void RegisterClassInfoCacheTypes() {
  // The cache has to be a single shared instance: with one instance per request, DropClassInfo
  // would erase from a different map than the one readers use.
  TCoreIoCRegister::RegisterType<IClassInfoCache, TClassInfoCache>(true);
  SetClassInfoInvalidator(&DropClassInfo);
}

}  // namespace taskelo
