// Class metadata: what the platform's published-property type information gave the system.
//
// A class that is persisted, edited, shown to scripts or used as an option group declares its
// metadata once: class name, parent class, a factory, class attributes, its properties in
// declaration order (name, type, get and set as a typed Variant, default, stored rule,
// visibility, attributes) and its script-visible methods with their invokers. Serialization,
// the options framework, property sets, file sets, editors and the scripting dispatch wrappers
// all read this one table.
//
//   class TMyAction : public TSerializableObject {
//     TASKELO_META_CLASS(TMyAction, TSerializableObject)
//    public:
//     const String& GetName() const { return FName; }
//     void SetName(const String& v) { FName = v; }
//    private:
//     String FName;
//     int FCount = 3;
//   };
//
//   TASKELO_DEFINE_META(TMyAction, TSerializableObject) {
//     meta.ClassAttr<SerializeAs>(u"action.my");
//     meta.Property(u"Name", &TMyAction::GetName, &TMyAction::SetName);
//     meta.Property(u"Count", &TMyAction::FCount).Default(3);
//   }
//
// A TMetaClass is built once, on first use (a function-local static), and never changes
// afterwards. A process registers every action class at start and uses a few, so the class is
// built in two parts: its name, parent, factory and class attributes at once, and its members
// (the body of TASKELO_DEFINE_META runs a second time, declaring only them) with the lookups by
// name and the merged and sorted lists the first time any member is asked for, under a lock
// once, after which any number of threads read them without one. Metadata objects live until
// the process ends.
#pragma once

#include "core/base/export.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/foundation/metadata/meta_object.h"
#include "core/base/strings.h"
#include "core/base/type_info.h"
#include "core/base/variant.h"

namespace taskelo {
TASKELO_API_BEGIN

using TAttributeList = std::vector<std::shared_ptr<const TCustomAttribute>>;

// Visibility of a member. Writers persist published properties only; the scripting layer also
// shows public members when a class asks for it.
enum TMemberVisibility : std::uint8_t { mvPrivate, mvProtected, mvPublic, mvPublished };

// The metadata of obj's class; raises EInvalidCast when obj carries none.
const TMetaClass& MetaClassOf(const IInterface& obj);
// Same, but null when obj is null or carries none.
const TMetaClass* FindMetaClassOf(const IInterface* obj) noexcept;

namespace meta_internal {
const TCustomAttribute* FindAttribute(const TAttributeList& list, bool (*matches)(const TCustomAttribute*));
}  // namespace meta_internal

// Members shared by properties and methods.
class TMetaMember {
 public:
  const String& Name() const noexcept { return FName; }
  const TMetaClass& DeclaringClass() const noexcept { return *FDeclaring; }
  TMemberVisibility Visibility() const noexcept { return FVisibility; }
  bool IsPublished() const noexcept { return FVisibility == mvPublished; }
  const TAttributeList& Attributes() const noexcept { return FAttributes; }
  // The first attribute of type A on this member, or null.
  template <typename A>
  const A* GetAttribute() const {
    return static_cast<const A*>(meta_internal::FindAttribute(
        FAttributes, [](const TCustomAttribute* a) { return dynamic_cast<const A*>(a) != nullptr; }));
  }
  template <typename A>
  bool HasAttribute() const {
    return GetAttribute<A>() != nullptr;
  }

 protected:
  friend class TMetaClassData;
  template <typename C, typename B>
  friend class TClassBuilder;
  String FName;
  const TMetaClass* FDeclaring = nullptr;
  TMemberVisibility FVisibility = mvPublished;
  TAttributeList FAttributes;
};

class TMetaProperty : public TMetaMember {
 public:
  using Getter = std::function<Variant(const IInterface&)>;
  using Setter = std::function<void(IInterface&, const Variant&)>;
  using StoredFn = std::function<bool(const IInterface&)>;
  using StringSetter = std::function<void(IInterface&, const String&)>;
  using StringTaker = std::function<void(IInterface&, String&&)>;

  const TTypeInfo& PropType() const noexcept { return *FType; }
  TTypeKind Kind() const noexcept { return FType->Kind; }
  const String& TypeName() const noexcept { return FType->Name; }
  bool IsReadable() const noexcept { return static_cast<bool>(FGet); }
  bool IsWritable() const noexcept { return static_cast<bool>(FSet); }
  // Position among the declaring class's own properties.
  int Index() const noexcept { return FIndex; }

  // The value as a typed Variant: ordinals of enumerations as integers, sets as bit masks,
  // string lists as their text, objects as interface references. Raises EInvalidOperation for
  // a property without a getter (or setter), EInvalidCast when obj is not of the declaring class.
  Variant GetValue(const IInterface& obj) const;
  void SetValue(IInterface& obj, const Variant& value) const;
  // A string property's setter called with the text itself, without a Variant between (a
  // reader sets every string property of every object it reads); false when the property has
  // no such setter, and SetValue is the way.
  bool SetString(IInterface& obj, const String& value) const {
    if (!FSetString) return false;
    FSetString(obj, value);
    return true;
  }
  // The same, handing the text over: a field takes it without a copy (setters get it as
  // SetString gives it).
  bool TakeString(IInterface& obj, String&& value) const {
    if (FTakeString) {
      FTakeString(obj, std::move(value));
      return true;
    }
    return SetString(obj, value);
  }
  // The value as text and back, by the rules of TValueUtils.
  String GetAsText(const IInterface& obj) const;
  void SetAsText(IInterface& obj, const String& text) const;

  // Whether the value is stored for this instance (the platform's IsStoredProp).
  bool IsStored(const IInterface& obj) const;
  // Declared Stored(false): never written, whatever the instance (a view of other properties).
  bool IsNeverStored() const noexcept { return !FStored && !FStoredFn; }
  // The declared default, when there is one.
  const std::optional<Variant>& Default() const noexcept { return FDefault; }
  // True only when the property declares a default and obj's value equals it.
  bool IsDefaultValue(const IInterface& obj) const;

 private:
  friend class TMetaClassData;
  template <typename C, typename B>
  friend class TClassBuilder;
  const TTypeInfo* FType = nullptr;
  Getter FGet;
  Setter FSet;
  StringSetter FSetString;  // only for String properties with a setter
  StringTaker FTakeString;  // only for String fields
  StoredFn FStoredFn;
  bool FStored = true;
  std::optional<Variant> FDefault;
  int FIndex = 0;
};

struct TMetaParameter {
  String Name;
  const TTypeInfo* Type = nullptr;
  bool IsVar = false;  // passed by reference: read back after the call
  bool IsConst = false;
};

// The kinds of script-visible methods: ordinary ones get their arguments converted to the
// declared parameter types; raw ones take the script's argument array as it is.
enum TMetaMethodKind : std::uint8_t { mkMethod, mkRawProc, mkRawFunc };

class TMetaMethod : public TMetaMember {
 public:
  // Arguments in script order; by-reference arguments are written back into args.
  using Invoker = std::function<Variant(IInterface* obj, std::span<Variant> args)>;

  const std::vector<TMetaParameter>& Parameters() const noexcept { return FParams; }
  // Null for a procedure.
  const TTypeInfo* ReturnType() const noexcept { return FReturnType; }
  bool IsClassMethod() const noexcept { return FIsStatic; }
  TMetaMethodKind MethodKind() const noexcept { return FKind; }

  // Calls the method. obj may be null for a class method. Raises EArgumentException when the
  // argument count does not match (raw methods take any count).
  Variant Invoke(IInterface* obj, std::span<Variant> args) const;

 private:
  friend class TMetaClassData;
  template <typename C, typename B>
  friend class TClassBuilder;
  std::vector<TMetaParameter> FParams;
  const TTypeInfo* FReturnType = nullptr;
  bool FIsStatic = false;
  TMetaMethodKind FKind = mkMethod;
  Invoker FInvoke;
};

class TMetaClass {
 public:
  using Factory = std::function<IInterfacePtr()>;
  // Declares the members of a class built without them (see TASKELO_DEFINE_META).
  using MemberDescriber = void (*)(const TMetaClass&);

  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;

  const String& ClassName() const noexcept { return FClassName; }
  const TMetaClass* Parent() const noexcept { return FParent; }
  // True for this class and every class derived from it.
  bool InheritsFrom(const TMetaClass& ancestor) const noexcept;
  const std::type_info& TypeId() const noexcept { return *FTypeId; }
  // The type information of a property or parameter of this class type.
  const TTypeInfo& AsTypeInfo() const noexcept { return FAsType; }

  bool CanCreate() const noexcept { return static_cast<bool>(FFactory); }
  // A new instance through the declared factory (by default the parameterless constructor).
  // Raises EInvalidOperation for an abstract class; EAssertionFailed when the instance reports
  // another class, which means the class forgot TASKELO_META_CLASS.
  IInterfacePtr CreateInstance() const;

  // Attributes declared on this class itself (not inherited).
  const TAttributeList& Attributes() const noexcept { return FAttributes; }
  template <typename A>
  const A* GetAttribute() const {
    return static_cast<const A*>(meta_internal::FindAttribute(
        FAttributes, [](const TCustomAttribute* a) { return dynamic_cast<const A*>(a) != nullptr; }));
  }
  template <typename A>
  std::vector<const A*> GetAttributes() const {
    std::vector<const A*> out;
    for (const auto& a : FAttributes)
      if (auto p = dynamic_cast<const A*>(a.get())) out.push_back(p);
    return out;
  }

  // --- Properties ---
  // Declared by this class, in declaration order.
  TPropertyRange DeclaredProperties() const noexcept { return Indexed().FDeclaredProps; }
  // This class's own properties first, then those of each ancestor, redeclared names included
  // (the order the platform's run-time type information lists them).
  TPropertyRange AllProperties() const noexcept { return Indexed().FAllProps; }
  // One entry per name (a redeclaration hides the ancestor's), ancestors' properties first, in
  // declaration order; a redeclared property takes the ancestor's place.
  TPropertyRange Properties() const noexcept { return Indexed().FProps; }
  // Properties() sorted by name, ignoring ASCII case (an underscore sorts after the letters).
  TPropertyRange SortedProperties() const noexcept { return Indexed().FSortedProps; }
  // The published ones of SortedProperties(): the order in which every writer emits them.
  TPropertyRange SortedPublishedProperties() const noexcept { return Indexed().FSortedPublished; }
  // By name ignoring ASCII case; the most derived declaration; null when there is none.
  const TMetaProperty* FindProperty(StringView name) const noexcept;

  // --- Methods ---
  TMethodRange DeclaredMethods() const noexcept { return Indexed().FDeclaredMethods; }
  // This class's methods first, then each ancestor's.
  TMethodRange Methods() const noexcept { return Indexed().FAllMethods; }
  // By name ignoring ASCII case; the most derived declaration; null when there is none.
  const TMetaMethod* FindMethod(StringView name) const noexcept;

 private:
  friend class TMetaClassData;
  TMetaClass() = default;
  // This class with its members declared and its lookups and merged lists made (the ancestors'
  // first).
  const TMetaClass& Indexed() const noexcept {
    if (!FIndexed.load(std::memory_order_acquire)) BuildIndex();
    return *this;
  }
  void BuildIndex() const noexcept;

  String FClassName;
  const TMetaClass* FParent = nullptr;
  const std::type_info* FTypeId = nullptr;
  Factory FFactory;
  TAttributeList FAttributes;
  TTypeInfo FAsType;
  MemberDescriber FDescribeMembers = nullptr;  // null when the members were declared with the class
  // Filled by BuildIndex (through FDescribeMembers), under its lock, before FIndexed is set, when
  // not declared with the class; read-only after.
  mutable std::atomic<bool> FIndexed{false};
  std::vector<std::unique_ptr<TMetaProperty>> FOwnedProps;
  std::vector<std::unique_ptr<TMetaMethod>> FOwnedMethods;
  std::vector<std::unique_ptr<TTypeInfo>> FOwnedTypes;
  mutable std::vector<const TMetaProperty*> FDeclaredProps;
  mutable std::vector<const TMetaMethod*> FDeclaredMethods;
  mutable std::vector<const TMetaProperty*> FAllProps, FProps, FSortedProps, FSortedPublished;
  mutable std::vector<const TMetaMethod*> FAllMethods;
  mutable std::unordered_map<String, const TMetaProperty*, TextHash, TextEqual> FPropIndex;
  mutable std::unordered_map<String, const TMetaMethod*, TextHash, TextEqual> FMethodIndex;
};

// Every class whose metadata has been built so far (metadata is built on first use), in the
// order they were built.
std::vector<const TMetaClass*> AllMetaClasses();
// Declares the members of every class built so far that has not declared them yet: a library
// about to be closed takes the code that declares its classes' members with it.
void DescribeAllMetaClasses() noexcept;

// The untyped half of the builder: collects members and turns them into a finished TMetaClass.
class TMetaClassData {
 public:
  TMetaClassData(StringView className, const TMetaClass* parent, const std::type_info& typeId);
  // Adds the members of a class that was finished without them (its MemberDescriber runs this).
  explicit TMetaClassData(const TMetaClass& described);
  ~TMetaClassData();
  TMetaClassData(const TMetaClassData&) = delete;
  TMetaClassData& operator=(const TMetaClassData&) = delete;

  TMetaProperty& AddProperty(StringView name, const TTypeInfo& type, TMetaProperty::Getter get,
                             TMetaProperty::Setter set);
  TMetaMethod& AddMethod(StringView name, std::vector<TMetaParameter> params, const TTypeInfo* returnType,
                         bool isStatic, TMetaMethodKind kind, TMetaMethod::Invoker invoke);
  void AddClassAttribute(std::shared_ptr<const TCustomAttribute> attr);
  void SetFactory(TMetaClass::Factory factory);
  const TTypeInfo& OwnType(TTypeInfo info);
  const TMetaClass& Current() const { return *FMeta; }
  // The class is finished and handed out for good (its lookups and sorted lists are made on
  // first use). With describeMembers, the members are declared then too, by that function.
  const TMetaClass& Finish(TMetaClass::MemberDescriber describeMembers = nullptr);

 private:
  TMetaClass* FMeta;     // owned until Finish, then kept for the life of the process
  bool FOwned = true;    // false while adding the members of a finished class
};

namespace meta_internal {
// What a builder declares: everything (a class described by hand), the class without its
// members, or the members of a class built without them.
enum class TBuildPart : std::uint8_t { All, ClassOnly, MembersOnly };
[[noreturn]] void RaiseWrongClass(const TMetaClass& expected);
[[noreturn]] void RaiseArgCount(const String& method, std::size_t expected, std::size_t got);
[[noreturn]] void RaiseNoLastMember();

// The C inside obj, null when obj holds none. A cast down from the interface base searches the
// whole class graph, and every property read or written takes one: the place of C within an
// object of a given class never changes, so each thread keeps it for the last class it met
// (forgotten with the interface casts' answers, see interface_cast::ForgetAll).
template <typename C>
C* FindBase(IInterface& obj) {
  struct TLast {
    const std::type_info* type = nullptr;
    std::ptrdiff_t offset = 0;
    unsigned generation = 0;
  };
  thread_local TLast last;
  const std::type_info& type = typeid(obj);
  char* const top = static_cast<char*>(dynamic_cast<void*>(&obj));  // the whole object
  const unsigned generation = interface_cast::Generation();
  if (last.type == &type && last.generation == generation) return reinterpret_cast<C*>(top + last.offset);
  C* p = dynamic_cast<C*>(&obj);
  if (p) last = TLast{&type, reinterpret_cast<char*>(p) - top, generation};
  return p;
}

template <typename C>
C& Cast(IInterface& obj, const TMetaClass& meta) {
  C* p = FindBase<C>(obj);
  if (!p) RaiseWrongClass(meta);
  return *p;
}
template <typename C>
const C& Cast(const IInterface& obj, const TMetaClass& meta) {
  const C* p = FindBase<C>(const_cast<IInterface&>(obj));
  if (!p) RaiseWrongClass(meta);
  return *p;
}

template <typename A>
using Plain = std::remove_cvref_t<A>;

template <typename A>
constexpr bool IsVarParam = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <typename A>
TMetaParameter MakeParam() {
  TMetaParameter p;
  p.Type = &TypeInfoOf<Plain<A>>();
  p.IsVar = IsVarParam<A>;
  p.IsConst = !IsVarParam<A>;
  return p;
}

// Converts the script's arguments, calls, writes by-reference arguments back and converts the
// result.
template <typename R, typename... Args, typename Call, std::size_t... I>
Variant InvokeWith(Call&& call, [[maybe_unused]] std::span<Variant> args, std::index_sequence<I...>) {
  std::tuple<Plain<Args>...> locals{TTypeInfoTraits<Plain<Args>>::FromVariant(args[I])...};
  Variant result;
  if constexpr (std::is_void_v<R>) {
    call(std::get<I>(locals)...);
  } else {
    result = TTypeInfoTraits<Plain<R>>::ToVariant(call(std::get<I>(locals)...));
  }
  ((IsVarParam<Args> ? void(args[I] = TTypeInfoTraits<Plain<Args>>::ToVariant(std::get<I>(locals))) : void()), ...);
  return result;
}
}  // namespace meta_internal

// The typed builder a class uses to declare its metadata. Base is the parent class with
// metadata, or void for a root class.
template <typename C, typename Base>
class TClassBuilder {
 public:
  explicit TClassBuilder(StringView className, meta_internal::TBuildPart part = meta_internal::TBuildPart::All)
      : FData(className, ParentMeta(), typeid(C)), FPart(part) {
    if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>)
      FData.SetFactory([] { return IInterfacePtr(std::make_shared<C>()); });
  }
  // Declares the members of described, a class built by this builder's ClassOnly part.
  explicit TClassBuilder(const TMetaClass& described)
      : FData(described), FPart(meta_internal::TBuildPart::MembersOnly) {}

  // --- Class ---
  template <typename A, typename... Args>
  TClassBuilder& ClassAttr(Args&&... args) {
    if (FPart != meta_internal::TBuildPart::MembersOnly)
      FData.AddClassAttribute(std::make_shared<const A>(std::forward<Args>(args)...));
    return *this;
  }
  // Replaces the factory (a class without a parameterless constructor, or one that must be
  // set up after construction).
  TClassBuilder& Factory(std::function<std::shared_ptr<C>()> make) {
    if (FPart != meta_internal::TBuildPart::MembersOnly)
      FData.SetFactory([m = std::move(make)]() -> IInterfacePtr { return m(); });
    return *this;
  }
  // No factory: the class is abstract for the registries.
  TClassBuilder& Abstract() {
    if (FPart != meta_internal::TBuildPart::MembersOnly) FData.SetFactory(nullptr);
    return *this;
  }

  // --- Properties ---
  // A field, read and written directly.
  template <typename T, typename K>
  TClassBuilder& Property(StringView name, T K::*field) {
    if (SkipMember(true)) return *this;
    const TMetaClass& m = FData.Current();
    Add(FData.AddProperty(
        name, TypeInfoOf<T>(),
        [field, &m](const IInterface& o) { return TTypeInfoTraits<T>::ToVariant(meta_internal::Cast<C>(o, m).*field); },
        [field, &m](IInterface& o, const Variant& v) {
          meta_internal::Cast<C>(o, m).*field = TTypeInfoTraits<T>::FromVariant(v);
        }));
    if constexpr (std::is_same_v<T, String>) {
      LastProp().FSetString = [field, &m](IInterface& o, const String& v) { meta_internal::Cast<C>(o, m).*field = v; };
      LastProp().FTakeString = [field, &m](IInterface& o, String&& v) { meta_internal::Cast<C>(o, m).*field = std::move(v); };
    }
    return *this;
  }
  // A read-only property.
  template <typename R, typename K>
  TClassBuilder& Property(StringView name, R (K::*getter)() const) {
    using T = meta_internal::Plain<R>;
    if (SkipMember(true)) return *this;
    const TMetaClass& m = FData.Current();
    Add(FData.AddProperty(
        name, TypeInfoOf<T>(),
        [getter, &m](const IInterface& o) { return TTypeInfoTraits<T>::ToVariant((meta_internal::Cast<C>(o, m).*getter)()); },
        nullptr));
    return *this;
  }
  // A property with getter and setter.
  template <typename R, typename K, typename A, typename K2>
  TClassBuilder& Property(StringView name, R (K::*getter)() const, void (K2::*setter)(A)) {
    using T = meta_internal::Plain<R>;
    static_assert(std::is_same_v<T, meta_internal::Plain<A>>, "getter and setter types differ");
    if (SkipMember(true)) return *this;
    const TMetaClass& m = FData.Current();
    Add(FData.AddProperty(
        name, TypeInfoOf<T>(),
        [getter, &m](const IInterface& o) { return TTypeInfoTraits<T>::ToVariant((meta_internal::Cast<C>(o, m).*getter)()); },
        [setter, &m](IInterface& o, const Variant& v) {
          (meta_internal::Cast<C>(o, m).*setter)(TTypeInfoTraits<T>::FromVariant(v));
        }));
    if constexpr (std::is_same_v<T, String>)
      LastProp().FSetString = [setter, &m](IInterface& o, const String& v) { (meta_internal::Cast<C>(o, m).*setter)(v); };
    return *this;
  }
  // A property computed by functions (wrappers, or values kept outside plain members).
  template <typename T>
  TClassBuilder& PropertyFn(StringView name, std::function<T(const C&)> get, std::function<void(C&, const T&)> set = nullptr) {
    if (SkipMember(true)) return *this;
    const TMetaClass& m = FData.Current();
    TMetaProperty::Getter g;
    if (get)
      g = [get, &m](const IInterface& o) { return TTypeInfoTraits<T>::ToVariant(get(meta_internal::Cast<C>(o, m))); };
    TMetaProperty::Setter s;
    if (set)
      s = [set, &m](IInterface& o, const Variant& v) { set(meta_internal::Cast<C>(o, m), TTypeInfoTraits<T>::FromVariant(v)); };
    Add(FData.AddProperty(name, TypeInfoOf<T>(), std::move(g), std::move(s)));
    if constexpr (std::is_same_v<T, String>)
      if (set) LastProp().FSetString = [set, &m](IInterface& o, const String& v) { set(meta_internal::Cast<C>(o, m), v); };
    return *this;
  }

  // Modifiers of the property declared last.
  TClassBuilder& Default(Variant value) {
    if (SkipModifier(true)) return *this;
    LastProp().FDefault = std::move(value);
    return *this;
  }
  TClassBuilder& Stored(bool stored) {
    if (SkipModifier(true)) return *this;
    LastProp().FStored = stored;
    return *this;
  }
  template <typename K>
  TClassBuilder& Stored(bool (K::*isStored)() const) {
    if (SkipModifier(true)) return *this;
    const TMetaClass& m = FData.Current();
    LastProp().FStoredFn = [isStored, &m](const IInterface& o) { return (meta_internal::Cast<C>(o, m).*isStored)(); };
    return *this;
  }
  // The declared type's name when it differs from the C++ type's ("TScriptProperty",
  // "TVariableName", "TDateTime", "WordBool").
  TClassBuilder& TypeName(StringView name) {
    if (SkipModifier(true)) return *this;
    TMetaProperty& p = LastProp();
    p.FType = &FData.OwnType(p.FType->Renamed(name));
    return *this;
  }

  // --- Methods ---
  template <typename R, typename K, typename... Args>
  TClassBuilder& Method(StringView name, R (K::*method)(Args...), std::initializer_list<StringView> paramNames = {}) {
    if (SkipMember(false)) return *this;
    const TMetaClass& m = FData.Current();
    AddMethod<R, Args...>(name, paramNames, false, [method, &m](IInterface* o, std::span<Variant> args) {
      C& self = meta_internal::Cast<C>(*CheckObj(o, m), m);
      return meta_internal::InvokeWith<R, Args...>(
          [&](auto&&... a) -> decltype(auto) { return (self.*method)(std::forward<decltype(a)>(a)...); }, args,
          std::index_sequence_for<Args...>{});
    });
    return *this;
  }
  template <typename R, typename K, typename... Args>
  TClassBuilder& Method(StringView name, R (K::*method)(Args...) const, std::initializer_list<StringView> paramNames = {}) {
    if (SkipMember(false)) return *this;
    const TMetaClass& m = FData.Current();
    AddMethod<R, Args...>(name, paramNames, false, [method, &m](IInterface* o, std::span<Variant> args) {
      const C& self = meta_internal::Cast<C>(*CheckObj(o, m), m);
      return meta_internal::InvokeWith<R, Args...>(
          [&](auto&&... a) -> decltype(auto) { return (self.*method)(std::forward<decltype(a)>(a)...); }, args,
          std::index_sequence_for<Args...>{});
    });
    return *this;
  }
  // A class method (static member function).
  template <typename R, typename... Args>
  TClassBuilder& Method(StringView name, R (*fn)(Args...), std::initializer_list<StringView> paramNames = {}) {
    if (SkipMember(false)) return *this;
    AddMethod<R, Args...>(name, paramNames, true, [fn](IInterface*, std::span<Variant> args) {
      return meta_internal::InvokeWith<R, Args...>(
          [&](auto&&... a) -> decltype(auto) { return fn(std::forward<decltype(a)>(a)...); }, args,
          std::index_sequence_for<Args...>{});
    });
    return *this;
  }
  // A method that takes the script's arguments as they are (kind mkRawProc, or mkRawFunc when
  // it returns a value).
  TClassBuilder& RawMethod(StringView name, std::function<Variant(C&, std::span<Variant>)> fn, bool isFunction = true) {
    if (SkipMember(false)) return *this;
    const TMetaClass& m = FData.Current();
    Add(FData.AddMethod(name, {}, isFunction ? &TypeInfoOf<Variant>() : nullptr, false,
                        isFunction ? mkRawFunc : mkRawProc, [fn, &m](IInterface* o, std::span<Variant> args) {
                          return fn(meta_internal::Cast<C>(*CheckObj(o, m), m), args);
                        }));
    return *this;
  }

  // --- Modifiers of the member declared last ---
  template <typename A, typename... Args>
  TClassBuilder& Attr(Args&&... args) {
    if (SkipModifier(false)) return *this;
    LastMember().FAttributes.push_back(std::make_shared<const A>(std::forward<Args>(args)...));
    return *this;
  }
  TClassBuilder& Visibility(TMemberVisibility v) {
    if (SkipModifier(false)) return *this;
    LastMember().FVisibility = v;
    return *this;
  }
  // Shorthand: a public (not published) member. Properties are published and methods public
  // unless told otherwise.
  TClassBuilder& Public() { return Visibility(mvPublic); }
  TClassBuilder& Published() { return Visibility(mvPublished); }

  const TMetaClass& Build() { return FData.Finish(); }
  // The ClassOnly part: the class, whose members describeMembers declares when first asked for.
  const TMetaClass& Build(TMetaClass::MemberDescriber describeMembers) { return FData.Finish(describeMembers); }

 private:
  // True when the ClassOnly part passes over a member declaration (noting what it was, so that
  // a modifier in the wrong place is refused as it is when the member is declared).
  bool SkipMember(bool isProperty) {
    if (FPart != meta_internal::TBuildPart::ClassOnly) return false;
    FSkippedProp = isProperty;
    FSkippedMember = true;
    return true;
  }
  bool SkipModifier(bool needsProperty) {
    if (FPart != meta_internal::TBuildPart::ClassOnly) return false;
    if (needsProperty ? !FSkippedProp : !FSkippedMember) meta_internal::RaiseNoLastMember();
    return true;
  }
  static const TMetaClass* ParentMeta() {
    if constexpr (std::is_void_v<Base>) return nullptr;
    else {
      static_assert(std::is_base_of_v<Base, C>, "Base must be a base class of C");
      return &Base::MetaClass();
    }
  }
  static IInterface* CheckObj(IInterface* o, const TMetaClass& m) {
    if (!o) meta_internal::RaiseWrongClass(m);
    return o;
  }
  template <typename R, typename... Args, typename Inv>
  void AddMethod(StringView name, std::initializer_list<StringView> paramNames, bool isStatic, Inv&& invoke) {
    std::vector<TMetaParameter> params{meta_internal::MakeParam<Args>()...};
    std::size_t i = 0;
    for (StringView pn : paramNames) {
      if (i < params.size()) params[i].Name = String(pn);
      ++i;
    }
    for (std::size_t k = 0; k < params.size(); ++k)
      if (params[k].Name.empty()) params[k].Name = u"Arg" + IntToStr(static_cast<std::int64_t>(k + 1));
    const TTypeInfo* ret = nullptr;
    if constexpr (!std::is_void_v<R>) ret = &TypeInfoOf<meta_internal::Plain<R>>();
    Add(FData.AddMethod(name, std::move(params), ret, isStatic, mkMethod, std::forward<Inv>(invoke)));
  }
  void Add(TMetaProperty& p) {
    FLastProp = &p;
    FLastMember = &p;
  }
  void Add(TMetaMethod& m) {
    FLastProp = nullptr;
    FLastMember = &m;
  }
  TMetaProperty& LastProp() {
    if (!FLastProp) meta_internal::RaiseNoLastMember();
    return *FLastProp;
  }
  TMetaMember& LastMember() {
    if (!FLastMember) meta_internal::RaiseNoLastMember();
    return *FLastMember;
  }

  TMetaClassData FData;
  meta_internal::TBuildPart FPart;
  TMetaProperty* FLastProp = nullptr;
  TMetaMember* FLastMember = nullptr;
  bool FSkippedProp = false, FSkippedMember = false;  // the ClassOnly part's view of the last member
};

template <typename I>
const TTypeInfo& TTypeInfoTraits<std::shared_ptr<I>>::Info() {
  if constexpr (requires { I::MetaClass(); }) {
    return I::MetaClass().AsTypeInfo();
  } else if constexpr (requires { I::InterfaceName(); }) {
    static const TTypeInfo& info = type_info_internal::InterfaceInfo(I::InterfaceName());
    return info;
  } else {
    static const TTypeInfo& info = type_info_internal::InterfaceInfo(u"IInterface");
    return info;
  }
}

TASKELO_API_END
}  // namespace taskelo

// In the class's source file, followed by the body that fills `meta`. The body runs once for
// the class and once more, when a member is first asked for, for its members; so it declares
// and does nothing else.
#define TASKELO_DEFINE_META(Class, Base)                                                           \
  const ::taskelo::TMetaClass& Class::MetaClass() {                                                \
    static const ::taskelo::TMetaClass& built = [] {                                               \
      ::taskelo::TClassBuilder<Class, Base> meta(u"" #Class,                                       \
                                                 ::taskelo::meta_internal::TBuildPart::ClassOnly); \
      DescribeMeta(meta);                                                                          \
      return std::cref(meta.Build([](const ::taskelo::TMetaClass& described) {                     \
        ::taskelo::TClassBuilder<Class, Base> members(described);                                  \
        DescribeMeta(members);                                                                     \
      }));                                                                                         \
    }();                                                                                           \
    return built;                                                                                  \
  }                                                                                                \
  void Class::DescribeMeta(::taskelo::TClassBuilder<Class, Base>& meta)
