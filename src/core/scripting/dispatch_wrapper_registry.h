// What scripts see of native classes. The member cache turns a class's metadata (its methods and
// properties, their visibility and the exposure attributes on them) into a member list, a map
// from script name to member description, built once per class and kept for the life of the
// process. Beside it the registry keeps what other units add by hand: extra methods under script
// names, wrapper classes that stand in for a native class, indexed properties, classes whose
// methods become global script functions, named constants and named global objects.
//
// Registrations happen at start-up; the member cache fills lazily. Every container is guarded
// by one registry lock, so wrapping a new class from two threads builds it once; member lists
// and their entries are never freed before Cleanup, so wrappers may keep pointers to them.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/foundation/metadata/class_info.h"
#include "core/base/type_info.h"
#include "platform/com/dispatch.h"

namespace taskelo {

class TMetaClass;
class TMetaMethod;
class TMetaProperty;

// How a member is called: an ordinary method or property, or a method that takes the script's
// argument array as it is (a procedure, or a function whose result the script gets).
enum TMemberType : std::uint8_t { mtRttiMember, mtScriptProc, mtScriptFunc };

using TVisibilityClasses = TEnumSet<TMemberVisibility>;
enum TMethodKind : std::uint8_t { mkProcedure, mkFunction, mkClassProcedure, mkClassFunction };
using TMethodKinds = TEnumSet<TMethodKind>;

// Receives, by reference, the method visibilities, the property visibilities and the method
// kinds a member list is built with, and may change them (the kinds it returns are not used).
using TMemberListFilter = std::function<void(TVisibilityClasses& methods, TVisibilityClasses& props, TMethodKinds& kinds)>;

// A filter that sets the three to fixed values.
TMemberListFilter MakeMemberFilter(TVisibilityClasses methods, TVisibilityClasses props);

struct TParamTypeRec {
  String Name;
  const TTypeInfo* RttiType = nullptr;
  std::uint16_t VarType = varEmpty;
};

class TParamTypeList {
 public:
  void Add(const String& name, const TTypeInfo* type, std::uint16_t varType) { items_.push_back({name, type, varType}); }
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  const TParamTypeRec& operator[](int i) const { return items_[static_cast<std::size_t>(i)]; }
  const std::vector<TParamTypeRec>& Items() const noexcept { return items_; }

 private:
  std::vector<TParamTypeRec> items_;
};

// An indexed property of a class (obj.Values("x"), obj(3)). One accessor object per member-list
// entry; the default one answers DISPID 0.
class TIndexedPropertyAccessor {
 public:
  virtual ~TIndexedPropertyAccessor() = default;
  virtual void SetValue(const IInterfacePtr& instance, const Variant& index, const Variant& value) = 0;
  virtual Variant GetValue(const IInterfacePtr& instance, const Variant& index) = 0;
  virtual bool IsDefault() const { return false; }
  virtual bool CanGet() const { return true; }
  virtual bool CanSet() const { return true; }
};
// The class-reference of an accessor: makes a new accessor of that class.
using TIndexedPropertyAccessorClass = std::unique_ptr<TIndexedPropertyAccessor> (*)();
template <typename A>
TIndexedPropertyAccessorClass AccessorClassOf() {
  return []() -> std::unique_ptr<TIndexedPropertyAccessor> { return std::make_unique<A>(); };
}

// One script-visible member: a method, a property or an indexed-property entry.
class TMemberData {
 public:
  const TMetaMethod* FMethod = nullptr;      // a method, or
  const TMetaProperty* FProperty = nullptr;  // a property; neither for an indexed-property entry
  std::unique_ptr<TParamTypeList> FccParamList;
  std::unique_ptr<TParamTypeList> FParamList;
  std::unique_ptr<TIndexedPropertyAccessor> FAccessor;
  TIndexedPropertyAccessorClass FAccessorClass = nullptr;
  String FAlias;
  TMemberType FMemberType = mtRttiMember;

  std::unique_ptr<TMemberData> Clone() const;
  const TParamTypeList* GetCodeCompletionParamList() const noexcept {
    return FccParamList ? FccParamList.get() : FParamList.get();
  }
  void SetAccessor(TIndexedPropertyAccessorClass cls);
  bool IsClassMethod() const noexcept;
};

// Script name (ignoring case) → member, in insertion order. Owns its entries.
class TMemberList {
 public:
  bool Contains(StringView name) const { return index_.count(String(name)) != 0; }
  const TMemberData* Find(StringView name) const;
  // Adds unless the name is present; false when it was.
  bool Add(std::unique_ptr<TMemberData> data);
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  const TMemberData& operator[](int i) const { return *items_[static_cast<std::size_t>(i)]; }
  // Grows whenever an entry is added; wrappers renumber only when it changed.
  std::uint64_t Version() const noexcept { return version_; }

 private:
  std::vector<std::unique_ptr<TMemberData>> items_;
  std::unordered_map<String, TMemberData*, TextHash, TextEqual> index_;
  std::uint64_t version_ = 0;
};

// The numbers a dispatch wrapper gives the members of a list: DISPID → member and script name
// (ignoring case) → DISPID. Shared by every wrapper of a class; rebuilt only when the list grew.
struct TMemberNumbering {
  std::vector<const TMemberData*> ByID;  // index = DISPID; entry 0 is the default member or null
  std::unordered_map<String, int, TextHash, TextEqual> IDs;
};
using TMemberNumberingPtr = std::shared_ptr<const TMemberNumbering>;

// Variant type of a parameter or property type; false for kinds that have none.
bool FindVarType(const TTypeInfo& type, std::uint16_t& varType);

class TDispatchWrapperData {
 public:
  static const TMemberList& RegisterClassInCache(const TMetaClass& cls, const TMemberListFilter& filter);
  static const TMemberList& GetMemberListForClass(const TMetaClass& cls, const TMemberListFilter& filter);
  static void GetRegisteredMethodsForClass(const TMetaClass& cls, TMemberList& list);
  static void GetPropertiesForClass(const TMetaClass& cls, TMemberList& list);
  static const TMetaClass* GetWrapperClass(const TMetaClass& cls);
  // The name of the indexed property whose accessor is the default one, registered for the
  // class or its nearest ancestor; empty when none is.
  static String DefaultIndexedPropertyName(const TMetaClass& cls);
  // The numbering of a member list for instance or class wrappers.
  static TMemberNumberingPtr NumberMembers(const TMemberList& list, bool classWrapper);
  static void Cleanup();
};

// Called whenever a method is registered for a class, so that the class-info cache drops what
// it holds for the class. Installed by the class-info cache.
using TClassInfoInvalidator = void (*)(const TMetaClass& cls);
void SetClassInfoInvalidator(TClassInfoInvalidator fn);

class TDispatchWrapperRegistry {
 public:
  static void RegisterClass(const TMetaClass& cls, const TMemberListFilter& filter = nullptr);
  static void RegisterMethod(const TMetaClass* cls, const String& methodName, const String& alias = {});
  static void RegisterScriptProc(const TMetaClass* cls, const String& methodName, const String& alias = {});
  static void RegisterScriptFunction(const TMetaClass* cls, const String& methodName, const String& alias = {});
  static void RegisterIndexedPropertyAccessor(const TMetaClass& cls, const String& propertyName,
                                              TIndexedPropertyAccessorClass accessor);
  static void RegisterWrapper(const TMetaClass& nativeClass, const TMetaClass& wrapperClass);
  static void RegisterGlobalWrapper(const TMetaClass& cls);
  static void RegisterGlobalObject(const String& name, const IDispatchPtr& obj);
  static void RegisterConstant(const String& name, const Variant& value);

  static IDispatchPtr GetDispatchWrapper(const IInterfacePtr& obj, bool owns = false);
  static IDispatchPtr GetDispatchWrapper2(const IInterfacePtr& obj, bool check, bool owns);
  static IDispatchPtr GetDispatchWrapper3(const IInterfacePtr& obj, bool check, bool owns);
  static IDispatchPtr GetClassDispatchWrapper(const TMetaClass& cls);
  static IInterfacePtr ObjectFromVar(const Variant& value);

  // Snapshots for the script site, which reads them each time it prepares a script.
  static std::vector<std::pair<String, Variant>> Constants();
  // Grows whenever a constant is added or replaced.
  static std::uint64_t ConstantsVersion();
  static std::vector<const TMetaClass*> GlobalWrappers();
  static std::vector<std::pair<String, IDispatchPtr>> GlobalObjects();
  // Grows whenever anything a script site registers from changes: a constant added or replaced,
  // a global wrapper or a global object added, or everything cleared. Takes no lock: a site asks
  // for it at every session.
  static std::uint64_t ScriptItemsVersion();
  // Classes with a class-level member list, in registration order.
  static std::vector<const TMetaClass*> RegisteredClasses();
};

}  // namespace taskelo
