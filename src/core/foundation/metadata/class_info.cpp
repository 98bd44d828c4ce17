/*
 * Builds class metadata, looks members up in it and runs the getters, setters and invokers stored
 * there. TMetaClassData fills a TMetaClass, and Finish puts it on a process-wide list, its members
 * perhaps still undeclared. The first question about members reaches BuildIndex, which declares
 * them under a lock and merges in the parent's lists. Those lists point at members owned by the
 * declaring class, so a class relies on its ancestors staying alive.
 */
#include "core/foundation/metadata/class_info.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/base/format.h"
#include "core/foundation/metadata/rtti.h"

namespace taskelo {

const TMetaClass& MetaClassOf(const IInterface& obj) {
  const auto* m = dynamic_cast<const IMetaObject*>(&obj);
  if (!m) throw EInvalidCast(u"Object has no class metadata");
  return m->GetMetaClass();
}

const TMetaClass* FindMetaClassOf(const IInterface* obj) noexcept {
  const auto* m = InterfaceCast<const IMetaObject>(obj);  // answered once per class
  return m ? &m->GetMetaClass() : nullptr;
}

namespace meta_internal {

// The list keeps ownership. GetAttribute casts the result statically, which holds only because
// matches has tested for that same type.
const TCustomAttribute* FindAttribute(const TAttributeList& list, bool (*matches)(const TCustomAttribute*)) {
  for (const auto& a : list)
    if (matches(a.get())) return a.get();
  return nullptr;
}

void RaiseWrongClass(const TMetaClass& expected) {
  throw EInvalidCast(u"Object is not of class " + expected.ClassName());
}

void RaiseArgCount(const String& method, std::size_t expected, std::size_t got) {
  throw EArgumentException(Format(u"Method %s takes %d arguments, %d given",
                                  {method, static_cast<std::uint64_t>(expected), static_cast<std::uint64_t>(got)}));
}

void RaiseNoLastMember() {
  throw EInvalidOperation(u"A member modifier was used before any member was declared");
}

}  // namespace meta_internal

// --- TMetaProperty ---

Variant TMetaProperty::GetValue(const IInterface& obj) const {
  if (!FGet) throw EInvalidOperation(u"Property " + FName + u" is write-only");
  return FGet(obj);
}

void TMetaProperty::SetValue(IInterface& obj, const Variant& value) const {
  if (!FSet) throw EInvalidOperation(u"Property " + FName + u" is read-only");
  FSet(obj, value);
}

String TMetaProperty::GetAsText(const IInterface& obj) const { return TValueUtils::GetPropAsString(obj, this); }

void TMetaProperty::SetAsText(IInterface& obj, const String& text) const {
  TValueUtils::SetPropAsString(obj, this, text);
}

bool TMetaProperty::IsStored(const IInterface& obj) const {
  // A stored function outranks the flag: after Stored(false) and a function, the function alone
  // decides.
  if (FStoredFn) return FStoredFn(obj);
  return FStored;
}

bool TMetaProperty::IsDefaultValue(const IInterface& obj) const {
  if (!FDefault || !FGet) return false;
  Variant v = FGet(obj);
  if (FType->Kind == TTypeKind::tkEnumeration && FDefault->IsString()) {
    // A default written as a value name.
    return FType->GetEnumValue(FDefault->AsString()) == v.AsInteger();
  }
  // Compared as unsigned masks, so a set using bit 63, negative as a signed value, can still match
  // its default; elements at bits 0 and 2 give 5.
  if (FType->Kind == TTypeKind::tkSet && FDefault->IsString())
    return type_info_internal::SetMaskFromVariant(*FType, *FDefault) == static_cast<std::uint64_t>(v.AsInt64());
  // Values whose comparison raises an Exception count as different from the default.
  try {
    return v.Equals(*FDefault);
  } catch (const Exception&) {
    return false;
  }
}

// --- TMetaMethod ---

Variant TMetaMethod::Invoke(IInterface* obj, std::span<Variant> args) const {
  // InvokeWith reads one argument per parameter without a check of its own, so this test keeps it
  // inside the span: with two parameters, a single argument is refused here.
  if (FKind == mkMethod && args.size() != FParams.size())
    meta_internal::RaiseArgCount(FName, FParams.size(), args.size());
  return FInvoke(obj, args);
}

// --- TMetaClass ---

bool TMetaClass::InheritsFrom(const TMetaClass& ancestor) const noexcept {
  for (const TMetaClass* c = this; c; c = c->FParent)
    if (c == &ancestor) return true;
  return false;
}

IInterfacePtr TMetaClass::CreateInstance() const {
  if (!FFactory) throw EInvalidOperation(u"Cannot create an instance of abstract class " + FClassName);
  IInterfacePtr obj = FFactory();
  if (!obj) throw EInvalidOperation(u"The factory of class " + FClassName + u" returned nothing");
  // A factory makes objects of one class, so a class that passed the check is not asked again:
  // the cast costs more than the rest of a small object's creation. Per thread, so no lock.
  thread_local std::unordered_set<const TMetaClass*> verified;
  if (verified.contains(this)) return obj;
  const TMetaClass* actual = FindMetaClassOf(obj.get());
  TASKELO_ASSERT(actual == this, u"Class " + FClassName + u" creates objects that report class " +
                                     (actual ? actual->FClassName : String(u"(none)")) +
                                     u"; declare its metadata with TASKELO_META_CLASS");
  verified.insert(this);
  return obj;
}

const TMetaProperty* TMetaClass::FindProperty(StringView name) const noexcept {
  const auto& index = Indexed().FPropIndex;
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

const TMetaMethod* TMetaClass::FindMethod(StringView name) const noexcept {
  const auto& index = Indexed().FMethodIndex;
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

namespace {
// Re-entrant: declaring a class's members may build the metadata of the classes its properties
// hold, which ask for their own members.
std::recursive_mutex& IndexLock() {
  static std::recursive_mutex m;
  return m;
}
}  // namespace

// The describer must not ask for this class's own members: FIndexed is still false then, and the
// build would start again inside itself. An exception that leaves this noexcept method ends the
// process.
void TMetaClass::BuildIndex() const noexcept {
  // The parent's lists are merged into this class's, so they are made first.
  if (FParent) FParent->Indexed();
  std::lock_guard<std::recursive_mutex> g(IndexLock());
  // Another thread may have finished the build while this one waited; without this second look the
  // members would be declared twice. The lock already orders the two threads, so a relaxed load is
  // enough.
  if (FIndexed.load(std::memory_order_relaxed)) return;
  const TMetaClass* parent = FParent;

  if (FDescribeMembers) FDescribeMembers(*this);
  FDeclaredProps.reserve(FOwnedProps.size());
  for (const auto& p : FOwnedProps) FDeclaredProps.push_back(p.get());
  FDeclaredMethods.reserve(FOwnedMethods.size());
  for (const auto& mm : FOwnedMethods) FDeclaredMethods.push_back(mm.get());

  // Own members first, then the ancestors'.
  FAllProps = FDeclaredProps;
  FAllMethods = FDeclaredMethods;
  if (parent) {
    FAllProps.insert(FAllProps.end(), parent->FAllProps.begin(), parent->FAllProps.end());
    FAllMethods.insert(FAllMethods.end(), parent->FAllMethods.begin(), parent->FAllMethods.end());
  }

  // One property per name: the ancestors' list, with a redeclaration taking the ancestor's place,
  // then this class's new names. The first name declared wins inside one class.
  if (parent) FProps = parent->FProps;
  for (const TMetaProperty* p : FDeclaredProps) {
    auto same = std::find_if(FProps.begin(), FProps.end(),
                             [p](const TMetaProperty* q) { return SameText(q->Name(), p->Name()); });
    // An entry found here is either inherited, and replaced in its position, or an earlier
    // declaration of this class, and kept. Parent names Name, Count with own names count, Size,
    // Size give Name, count, Size.
    if (same == FProps.end()) FProps.push_back(p);
    else if (&(*same)->DeclaringClass() != this) *same = p;
  }
  FPropIndex.reserve(FProps.size());
  for (const TMetaProperty* p : FProps) FPropIndex.emplace(p->Name(), p);

  FSortedProps = FProps;
  std::stable_sort(FSortedProps.begin(), FSortedProps.end(), [](const TMetaProperty* a, const TMetaProperty* b) {
    return CompareText(a->Name(), b->Name()) < 0;
  });
  for (const TMetaProperty* p : FSortedProps)
    if (p->IsPublished()) FSortedPublished.push_back(p);

  // Methods: the most derived declaration of a name answers a lookup.
  FMethodIndex.reserve(FAllMethods.size());
  // emplace leaves an existing key alone and own methods come first, so an ancestor's method of
  // the same name, or a second one in this class, stays in FAllMethods but is not found by name.
  for (const TMetaMethod* mm : FAllMethods) FMethodIndex.emplace(mm->Name(), mm);

  // Must stay last: it pairs with the acquire load in Indexed, so a thread that sees true also
  // sees every list and index filled.
  FIndexed.store(true, std::memory_order_release);
}

// --- TMetaClassData ---

namespace {
std::mutex& BuiltLock() {
  static std::mutex m;
  return m;
}
std::vector<const TMetaClass*>& BuiltClasses() {
  static auto* list = new std::vector<const TMetaClass*>();  // lives as long as the process
  return *list;
}
}  // namespace

// Returns a copy, so the caller walks it without the lock. Declaring members can build further
// classes, and their Finish takes this same lock, which is not recursive.
std::vector<const TMetaClass*> AllMetaClasses() {
  std::lock_guard<std::mutex> g(BuiltLock());
  return BuiltClasses();
}

void DescribeAllMetaClasses() noexcept {
  try {
    for (const TMetaClass* c : AllMetaClasses()) c->DeclaredProperties();
  } catch (...) {
    // Out of memory copying the list: the members stay to be declared on first use.
  }
}


TMetaClassData::TMetaClassData(StringView className, const TMetaClass* parent, const std::type_info& typeId)
    : FMeta(new TMetaClass()) {
  FMeta->FClassName = String(className);
  FMeta->FParent = parent;
  FMeta->FTypeId = &typeId;
}

TMetaClassData::TMetaClassData(const TMetaClass& described)
    : FMeta(const_cast<TMetaClass*>(&described)), FOwned(false) {}  // built by this unit, never const

TMetaClassData::~TMetaClassData() {
  // After Finish FMeta is null and the delete does nothing; a class abandoned earlier, say by an
  // exception while it is described, is freed here.
  if (FOwned) delete FMeta;
}

TMetaProperty& TMetaClassData::AddProperty(StringView name, const TTypeInfo& type, TMetaProperty::Getter get,
                                           TMetaProperty::Setter set) {
  auto p = std::make_unique<TMetaProperty>();
  p->FName = String(name);
  p->FDeclaring = FMeta;
  p->FVisibility = mvPublished;
  p->FType = &type;
  p->FGet = std::move(get);
  p->FSet = std::move(set);
  // Taken before the push, so the first property gets 0 and the third 2.
  p->FIndex = static_cast<int>(FMeta->FOwnedProps.size());
  FMeta->FOwnedProps.push_back(std::move(p));
  // The property has its own heap block, so this reference stays good when the vector grows; the
  // builder's modifiers rely on that.
  return *FMeta->FOwnedProps.back();
}

TMetaMethod& TMetaClassData::AddMethod(StringView name, std::vector<TMetaParameter> params,
                                       const TTypeInfo* returnType, bool isStatic, TMetaMethodKind kind,
                                       TMetaMethod::Invoker invoke) {
  auto m = std::make_unique<TMetaMethod>();
  m->FName = String(name);
  m->FDeclaring = FMeta;
  m->FVisibility = mvPublic;
  m->FParams = std::move(params);
  m->FReturnType = returnType;
  m->FIsStatic = isStatic;
  m->FKind = kind;
  m->FInvoke = std::move(invoke);
  FMeta->FOwnedMethods.push_back(std::move(m));
  return *FMeta->FOwnedMethods.back();
}

void TMetaClassData::AddClassAttribute(std::shared_ptr<const TCustomAttribute> attr) {
  FMeta->FAttributes.push_back(std::move(attr));
}

void TMetaClassData::SetFactory(TMetaClass::Factory factory) { FMeta->FFactory = std::move(factory); }

// Keeps the type information at a fixed address for the life of the class, since properties hold a
// bare pointer to it.
const TTypeInfo& TMetaClassData::OwnType(TTypeInfo info) {
  FMeta->FOwnedTypes.push_back(std::make_unique<TTypeInfo>(std::move(info)));
  return *FMeta->FOwnedTypes.back();
}

const TMetaClass& TMetaClassData::Finish(TMetaClass::MemberDescriber describeMembers) {
  // This reference is needed because FMeta is cleared below, after which the builder must add
  // nothing more.
  TMetaClass& m = *FMeta;

  m.FAsType.Name = m.FClassName;
  m.FAsType.Kind = TTypeKind::tkClass;
  m.FAsType.Size = sizeof(void*);
  m.FAsType.ClassType = FMeta;
  m.FDescribeMembers = describeMembers;

  FMeta = nullptr;  // handed out for good: metadata lives as long as the process
  std::lock_guard<std::mutex> g(BuiltLock());
  // Listed last, once the type information and describer are set, since another thread may copy
  // the list and ask for members at once.
  BuiltClasses().push_back(&m);
  return m;
}

}  // namespace taskelo
