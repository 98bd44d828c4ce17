/*
 * Builds and keeps the name-to-member lists that let scripts reach native classes. Registration
 * calls fill one shared state object. CollectMembers turns a class's metadata into a list the
 * first time the class is needed, and GetMemberListForClass merges in the methods and indexed
 * properties added by hand. Wrapping an object goes through WrapperOf, which picks the object's
 * own IDispatch, a registered wrapper class or a plain TDispatchWrapper over the list, and
 * NumberMembers then gives the list's entries their DISPIDs. Lists only grow at the end and
 * Cleanup retires them instead of freeing them, so pointers and numbers already handed out stay
 * valid. Wrapper classes must be registered before RegisterClass is called for their native class,
 * since it caches the list of whichever class it finds then.
 */
#include "core/scripting/dispatch_wrapper_registry.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"
#include "core/scripting/dispatch_wrapper.h"

namespace taskelo {

namespace {

// Everything the registry holds, behind one re-entrant lock (building a list may ask for the
// wrapper class, registering a class builds its list).
struct TRegistryState {
  std::recursive_mutex lock;
  // class name (ignoring case) → member list
  std::unordered_map<String, std::unique_ptr<TMemberList>, TextHash, TextEqual> cache;
  // Kept apart from the cache so that a method can be registered before or after the class's list
  // is built; the merge happens on each GetMemberListForClass.
  std::map<const TMetaClass*, std::unique_ptr<TMemberList>> registered_methods;
  std::map<const TMetaClass*, const TMetaClass*> wrappers;
  std::unordered_map<String, Variant, TextHash, TextEqual> constants;
  // The hash map has no order of its own; this holds each constant's name once, in the order of
  // first registration.
  std::vector<String> constant_order;
  std::uint64_t constants_version = 0;
  // Grows with every change of the constants and of the two global lists; written under the
  // lock, read without it.
  std::atomic<std::uint64_t> script_items_version{0};
  std::vector<const TMetaClass*> global_wrappers;
  // class → (property name, case-sensitive → accessor class), in registration order
  std::map<const TMetaClass*, std::vector<std::pair<String, TIndexedPropertyAccessorClass>>> indexed;
  // Class methods only, keyed by the native class itself even when a wrapper class stands in for
  // it.
  std::map<const TMetaClass*, std::unique_ptr<TMemberList>> class_members;
  std::vector<const TMetaClass*> class_order;
  std::vector<std::pair<String, IDispatchPtr>> global_objects;  // names case-sensitive
  struct Numbered {
    std::uint64_t version = ~std::uint64_t(0);
    TMemberNumberingPtr numbering;
  };
  // The flag is part of the key because instance and class wrappers show different members of a
  // list and so number it differently.
  std::map<std::pair<const TMemberList*, bool>, Numbered> numberings;
};

TRegistryState& State() {
  static TRegistryState* s = new TRegistryState;  // lives until the process ends: wrappers may outlive Cleanup
  return *s;
}

// Null until the class-info cache installs its callback; registrations made before that simply
// notify nobody. Atomic because it is read after the registry lock has been let go.
std::atomic<TClassInfoInvalidator> g_invalidator{nullptr};

// Parameters without a type, or of a kind FindVarType rejects, are left out, so an index into the
// result need not be the parameter's position in the method. Null stands for an empty list.
std::unique_ptr<TParamTypeList> ParamListOf(const TMetaMethod& m) {
  auto list = std::make_unique<TParamTypeList>();
  for (const TMetaParameter& p : m.Parameters()) {
    std::uint16_t vt = 0;
    if (p.Type && FindVarType(*p.Type, vt)) list->Add(p.Name, p.Type, vt);
  }
  if (list->Count() == 0) return nullptr;
  return list;
}

TMemberType MemberTypeOf(const TMetaMethod& m) {
  switch (m.MethodKind()) {
    case mkRawProc: return mtScriptProc;
    case mkRawFunc: return mtScriptFunc;
    default: return mtRttiMember;
  }
}

// The alias replaces the native name rather than adding a second one. CollectMembers drops a
// member whose resulting name is empty.
String ScriptNameOf(const TMetaMember& m) {
  if (auto a = m.GetAttribute<MemberAliasAttribute>()) return a->Alias();
  return m.Name();
}

// Collects the members one class level declares, then those of its ancestors.
void CollectMembers(const TMetaClass& cls, const TMemberListFilter& filter, bool wantMethods, bool wantProps,
                    TMemberList& list) {
  // Starts empty: with neither a filter nor an exposure attribute a class yields its published
  // properties and no methods.
  TVisibilityClasses methodVis;
  TVisibilityClasses propVis{mvPublished};
  TMethodKinds kinds{mkProcedure, mkFunction};
  if (filter) filter(methodVis, propVis, kinds);
  bool inheritMethods = true, inheritProps = true;
  const ExposeBaseAttribute* excludeMethods = nullptr;
  const ExposeBaseAttribute* excludeProps = nullptr;
  // The class's own attribute has the last word over the filter. Both are worked out afresh at
  // each level, so the exclusions of a derived class do not apply to members its ancestors
  // declare.
  if (auto a = cls.GetAttribute<ExposeMethodsAttribute>()) {
    methodVis = {};
    if (a->ExposePublic()) methodVis.Include(mvPublic);
    if (a->ExposePublished()) methodVis.Include(mvPublished);
    inheritMethods = a->IncludeInherited();
    excludeMethods = a;
  }
  if (auto a = cls.GetAttribute<ExposePropertiesAttribute>()) {
    propVis = {};
    if (a->ExposePublic()) propVis.Include(mvPublic);
    if (a->ExposePublished()) propVis.Include(mvPublished);
    inheritProps = a->IncludeInherited();
    excludeProps = a;
  }
  if (wantMethods && !methodVis.IsEmpty()) {
    for (const TMetaMethod* m : cls.DeclaredMethods()) {
      const String name = ScriptNameOf(*m);
      // Levels are visited from the derived class upwards, so the first holder of a name wins: an
      // override shadows the ancestor's method, and of several overloads only the first accepted
      // one gets in.
      if (name.empty() || list.Contains(name) || m->HasAttribute<MemberHideAttribute>()) continue;
      // Class methods belong to the separate lists that RegisterClass builds for class wrappers.
      if (!methodVis.Contains(m->Visibility()) || m->IsClassMethod()) continue;
      // Exclusions are matched against the native name, not the alias.
      if (excludeMethods && excludeMethods->IsExcluded(m->Name())) continue;
      auto data = std::make_unique<TMemberData>();
      data->FMethod = m;
      data->FAlias = name;
      data->FMemberType = MemberTypeOf(*m);
      data->FParamList = ParamListOf(*m);
      list.Add(std::move(data));
    }
  }
  // An empty visibility set skips the properties of this level altogether, even those carrying
  // their own expose attribute.
  if (wantProps && !propVis.IsEmpty()) {
    for (const TMetaProperty* p : cls.DeclaredProperties()) {
      const auto* expose = p->GetAttribute<ExposePropertyAttribute>();
      // An expose attribute on the property itself overrides both visibility and the class's
      // exclusions: a private property exposed with the alias Size enters the list as Size.
      const bool visible = propVis.Contains(p->Visibility()) && !(excludeProps && excludeProps->IsExcluded(p->Name()));
      if (!visible && !expose) continue;
      String name = expose && !expose->Alias().empty() ? expose->Alias() : ScriptNameOf(*p);
      if (name.empty() || list.Contains(name)) continue;
      auto data = std::make_unique<TMemberData>();
      data->FProperty = p;
      data->FAlias = std::move(name);
      list.Add(std::move(data));
    }
  }
  // The want flags can only be switched off on the way up, so once a level refuses inherited
  // methods no higher ancestor can bring them back.
  if ((inheritMethods || inheritProps) && cls.Parent())
    CollectMembers(*cls.Parent(), filter, wantMethods && inheritMethods, wantProps && inheritProps, list);
}

// The caller must hold the registry lock. The key is the class name alone, so the filter counts
// only in the call that builds the list; later calls get the same list whatever filter they pass.
// The reference survives rehashing because the map holds pointers.
TMemberList& CachedList(const TMetaClass& cls, const TMemberListFilter& filter) {
  TRegistryState& s = State();
  auto it = s.cache.find(cls.ClassName());
  if (it != s.cache.end()) return *it->second;
  auto list = std::make_unique<TMemberList>();
  CollectMembers(cls, filter, true, true, *list);
  return *s.cache.emplace(cls.ClassName(), std::move(list)).first->second;
}

void RegisterMethodOfKind(const TMetaClass* cls, const String& methodName, const String& alias, TMemberType kind) {
  TRegistryState& s = State();
  // A unique_lock because it is released early below. Callers must not already hold this lock:
  // unlock gives up one level of a re-entrant lock, and the callback would then still run under
  // it.
  std::unique_lock<std::recursive_mutex> g(s.lock);
  const String key = alias.empty() ? methodName : alias;
  if (!cls) throw Exception(u"No RTTI for class ");
  auto& slot = s.registered_methods[cls];
  if (!slot) slot = std::make_unique<TMemberList>();
  // The first registration of a script name for a class wins; a repeat changes nothing and
  // notifies nobody.
  if (slot->Contains(key)) return;
  const TMetaMethod* m = cls->FindMethod(methodName);
  if (!m) throw Exception(u"No RTTI for method : " + methodName);
  auto data = std::make_unique<TMemberData>();
  data->FMethod = m;
  data->FParamList = ParamListOf(*m);
  data->FAlias = key;
  data->FMemberType = kind;
  // When the alias is also the name of another method of the class, code completion shows that
  // method's parameters. With AddRaw registered as Add, a call runs AddRaw while the hint lists
  // the parameters of Add.
  if (methodName != key) {
    if (const TMetaMethod* other = cls->FindMethod(key); other && other != m) data->FccParamList = ParamListOf(*other);
  }
  slot->Add(std::move(data));
  ++s.script_items_version;  // a global wrapper's method is a global function of the next sessions
  // The class-info cache takes its own lock and then ours: tell it after letting ours go.
  g.unlock();
  if (auto fn = g_invalidator.load()) fn(*cls);
}

// With check set, an object that already answers IDispatch is returned as it is; without it, that
// happens only when the object has no metadata. The owns flag reaches hand-made wrapper classes
// only, as a plain TDispatchWrapper just holds its reference.
IDispatchPtr WrapperOf(const IInterfacePtr& obj, bool check, bool owns, const TMemberListFilter& wrapperFilter,
                       const TMemberListFilter& listFilter) {
  if (!obj) return nullptr;
  if (check) {
    if (auto d = Supports<IDispatch>(obj)) return d;
  }
  const TMetaClass* cls = FindMetaClassOf(obj.get());
  if (!cls) return Supports<IDispatch>(obj);
  if (const TMetaClass* wc = TDispatchWrapperData::GetWrapperClass(*cls)) {
    auto inst = Supports<TBaseWrapper>(wc->CreateInstance());
    if (!inst) throw EInvalidCast(u"The wrapper class " + wc->ClassName() + u" does not derive from TBaseWrapper");
    // Has to run before the wrapper is handed out: until then it has neither an instance nor
    // numbered members.
    inst->CreateWrapper(obj, wrapperFilter, owns);
    return inst;
  }
  const TMemberList& list = TDispatchWrapperData::GetMemberListForClass(*cls, listFilter);
  return std::make_shared<TDispatchWrapper>(obj, nullptr, list, false);
}

}  // namespace

// The sets are captured by value, so the filter may outlive the call. The method kinds are left as
// they came.
TMemberListFilter MakeMemberFilter(TVisibilityClasses methods, TVisibilityClasses props) {
  return [methods, props](TVisibilityClasses& m, TVisibilityClasses& p, TMethodKinds&) {
    m = methods;
    p = props;
  };
}

// Needed because every list owns its entries. Metadata pointers are shared, parameter lists are
// copied, and the accessor is made anew from its class, so any state in the old accessor is not
// carried over.
std::unique_ptr<TMemberData> TMemberData::Clone() const {
  auto c = std::make_unique<TMemberData>();
  c->FMethod = FMethod;
  c->FProperty = FProperty;
  c->FAlias = FAlias;
  c->FMemberType = FMemberType;
  if (FAccessorClass) c->SetAccessor(FAccessorClass);
  if (FParamList) c->FParamList = std::make_unique<TParamTypeList>(*FParamList);
  if (FccParamList) c->FccParamList = std::make_unique<TParamTypeList>(*FccParamList);
  return c;
}

void TMemberData::SetAccessor(TIndexedPropertyAccessorClass cls) {
  FAccessorClass = cls;
  FAccessor = cls ? cls() : nullptr;
}

bool TMemberData::IsClassMethod() const noexcept { return FMethod && FMethod->IsClassMethod(); }

const TMemberData* TMemberList::Find(StringView name) const {
  auto it = index_.find(String(name));
  return it == index_.end() ? nullptr : it->second;
}

bool TMemberList::Add(std::unique_ptr<TMemberData> data) {
  if (!data || index_.count(data->FAlias)) return false;
  // The raw pointer must be taken before the entry is moved into items_. It stays good when the
  // vector grows, since only the owning pointers move.
  index_.emplace(data->FAlias, data.get());
  items_.push_back(std::move(data));
  ++version_;
  return true;
}

bool FindVarType(const TTypeInfo& type, std::uint16_t& varType) {
  switch (type.Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkInt64:
      // The size in bytes decides, for enumerations too: a two-byte enumeration gives varSmallint,
      // and any size other than 1, 2 or 4 gives varInt64.
      varType = type.Size == 1 ? varShortInt : type.Size == 2 ? varSmallint : type.Size == 4 ? varInteger : varInt64;
      return true;
    case TTypeKind::tkFloat:
      varType = type.Size == 4 ? varSingle : varDouble;
      return true;
    case TTypeKind::tkClass:
    case TTypeKind::tkRecord:
    case TTypeKind::tkInterface:
    case TTypeKind::tkDynArray:
    case TTypeKind::tkClassRef:
      // Structured values travel to scripts as dispatch objects, whatever their native kind.
      varType = varDispatch;
      return true;
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString:
      varType = varOleStr;
      return true;
    case TTypeKind::tkVariant:
      varType = varVariant;
      return true;
    default:
      // varType is left untouched here, so callers must test the result before using it.
      return false;
  }
}

const TMemberList& TDispatchWrapperData::RegisterClassInCache(const TMetaClass& cls, const TMemberListFilter& filter) {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  return CachedList(cls, filter);
}

const TMemberList& TDispatchWrapperData::GetMemberListForClass(const TMetaClass& cls, const TMemberListFilter& filter) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // The shared cached list is extended in place, so a method registered after the list was built
  // appears at the next call. When nothing is new, the loops add nothing and the version stays the
  // same.
  TMemberList& list = CachedList(cls, filter);
  // Our metadata has no common root class, so every level of the chain counts.
  for (const TMetaClass* c = &cls; c; c = c->Parent()) {
    auto it = s.registered_methods.find(c);
    if (it == s.registered_methods.end()) continue;
    // Members from metadata keep their names, and a registration for a nearer class beats one for
    // an ancestor. Entries are cloned because the registration list keeps its own.
    const TMemberList& reg = *it->second;
    for (int i = 0; i < reg.Count(); ++i)
      if (!list.Contains(reg[i].FAlias)) list.Add(reg[i].Clone());
  }
  // Looked up for this exact class only, without climbing to the ancestors as the registered
  // methods do.
  auto ix = s.indexed.find(&cls);
  if (ix != s.indexed.end()) {
    for (const auto& [name, accessor] : ix->second) {
      if (list.Contains(name)) continue;
      auto data = std::make_unique<TMemberData>();
      data->FAlias = name;
      data->SetAccessor(accessor);
      list.Add(std::move(data));
    }
  }
  return list;
}

void TDispatchWrapperData::GetRegisteredMethodsForClass(const TMetaClass& cls, TMemberList& list) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  for (const TMetaClass* c = &cls; c; c = c->Parent()) {
    auto it = s.registered_methods.find(c);
    if (it == s.registered_methods.end()) continue;
    for (int i = 0; i < it->second->Count(); ++i)
      if (!list.Contains((*it->second)[i].FAlias)) list.Add((*it->second)[i].Clone());
  }
}

void TDispatchWrapperData::GetPropertiesForClass(const TMetaClass& cls, TMemberList& list) {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  // The filter matters only if the class has no cached list yet. An existing list may also hold
  // methods and indexed entries, which the FProperty test leaves out.
  const TMemberList& cached = CachedList(cls, MakeMemberFilter({}, {mvPublished}));
  for (int i = 0; i < cached.Count(); ++i)
    if (cached[i].FProperty && !list.Contains(cached[i].FAlias)) list.Add(cached[i].Clone());
}

const TMetaClass* TDispatchWrapperData::GetWrapperClass(const TMetaClass& cls) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // The nearest registration wins, so a wrapper registered for a base class also serves
  // descendants that have none of their own.
  for (const TMetaClass* c = &cls; c; c = c->Parent()) {
    auto it = s.wrappers.find(c);
    if (it != s.wrappers.end()) return it->second;
  }
  return nullptr;
}

String TDispatchWrapperData::DefaultIndexedPropertyName(const TMetaClass& cls) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  for (const TMetaClass* c = &cls; c; c = c->Parent()) {
    auto it = s.indexed.find(c);
    if (it == s.indexed.end()) continue;
    // Only accessor factories are stored, so a temporary accessor is made to ask whether it is the
    // default. A class with no default among its entries does not stop the climb.
    for (const auto& [name, accessor] : it->second)
      if (accessor && accessor()->IsDefault()) return name;
  }
  return {};
}

TMemberNumberingPtr TDispatchWrapperData::NumberMembers(const TMemberList& list, bool classWrapper) {
  static const char16_t* const kHidden[] = {u"AfterConstruction", u"BeforeDestruction", u"CleanupInstance",
                                            u"FreeInstance", u"Free"};
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  auto& slot = s.numberings[{&list, classWrapper}];
  // The version grows with every added entry, so an equal version means the numbering still covers
  // the whole list.
  if (slot.numbering && slot.version == list.Version()) return slot.numbering;
  auto n = std::make_shared<TMemberNumbering>();
  // Slot 0 is reserved for the default member and stays null when there is none; ordinary members
  // therefore start at 1.
  n->ByID.push_back(nullptr);
  for (int i = 0; i < list.Count(); ++i) {
    const TMemberData& m = list[i];
    if (m.FMethod) {
      bool hidden = false;
      // Lifetime methods are kept from scripts by native name, so an alias cannot bring them back.
      for (const char16_t* h : kHidden) hidden = hidden || m.FMethod->Name() == h;
      if (hidden || m.FMethod->IsClassMethod() != classWrapper) continue;
    }
    int id;
    // The first default accessor takes 0, and a second one gets an ordinary number. A list of Add,
    // Count and a default Values gives Add 1, Count 2 and Values 0. As lists only grow at the end,
    // these members keep their numbers when the list is numbered again.
    if (!m.FMethod && !m.FProperty && m.FAccessor && m.FAccessor->IsDefault() && !n->ByID[0]) {
      id = 0;
      n->ByID[0] = &m;
    } else {
      id = static_cast<int>(n->ByID.size());
      n->ByID.push_back(&m);
    }
    n->IDs[m.FAlias] = id;
  }
  slot.version = list.Version();
  slot.numbering = n;
  return n;
}

void TDispatchWrapperData::Cleanup() {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // Member lists stay alive: wrappers still held by scripts or hosts number from them.
  static std::vector<std::unique_ptr<TMemberList>> retired;
  for (auto& [k, v] : s.cache) retired.push_back(std::move(v));
  for (auto& [k, v] : s.registered_methods) retired.push_back(std::move(v));
  for (auto& [k, v] : s.class_members) retired.push_back(std::move(v));
  // The moved-from maps now hold null pointers, which the lookups would dereference, so they must
  // be emptied before the lock is released.
  s.cache.clear();
  s.registered_methods.clear();
  s.wrappers.clear();
  s.constants.clear();
  s.constant_order.clear();
  // Counted up rather than reset, so that anyone comparing with a remembered version notices the
  // clearing.
  ++s.constants_version;
  ++s.script_items_version;
  s.global_wrappers.clear();
  s.indexed.clear();
  s.class_members.clear();
  s.class_order.clear();
  s.global_objects.clear();
  // Wrappers share ownership of the numbering they use, and its entries point into the retired
  // lists, so dropping the map does not disturb them.
  s.numberings.clear();
}

void SetClassInfoInvalidator(TClassInfoInvalidator fn) { g_invalidator.store(fn); }

void TDispatchWrapperRegistry::RegisterClass(const TMetaClass& cls, const TMemberListFilter& filter) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  const TMetaClass* wc = TDispatchWrapperData::GetWrapperClass(cls);
  CachedList(wc ? *wc : cls, filter);
  // Registering a class again leaves its class-level list and its place in the order as they were.
  if (s.class_members.count(&cls)) return;
  auto list = std::make_unique<TMemberList>();
  for (const TMetaClass* c = &cls; c; c = c->Parent()) {
    for (const TMetaMethod* m : c->DeclaredMethods()) {
      // Class methods are taken whatever their visibility, from the class upwards, so a redeclared
      // one hides its ancestor's.
      if (!m->IsClassMethod()) continue;
      const String name = ScriptNameOf(*m);
      if (list->Contains(name)) continue;
      auto data = std::make_unique<TMemberData>();
      data->FMethod = m;
      data->FAlias = name;
      data->FParamList = ParamListOf(*m);
      list->Add(std::move(data));
    }
  }
  s.class_members.emplace(&cls, std::move(list));
  s.class_order.push_back(&cls);
}

void TDispatchWrapperRegistry::RegisterMethod(const TMetaClass* cls, const String& methodName, const String& alias) {
  RegisterMethodOfKind(cls, methodName, alias, mtRttiMember);
}
void TDispatchWrapperRegistry::RegisterScriptProc(const TMetaClass* cls, const String& methodName, const String& alias) {
  RegisterMethodOfKind(cls, methodName, alias, mtScriptProc);
}
void TDispatchWrapperRegistry::RegisterScriptFunction(const TMetaClass* cls, const String& methodName,
                                                      const String& alias) {
  RegisterMethodOfKind(cls, methodName, alias, mtScriptFunc);
}

void TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(const TMetaClass& cls, const String& propertyName,
                                                               TIndexedPropertyAccessorClass accessor) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  auto& props = s.indexed[&cls];
  // Names are compared exactly here but without case in a member list: Items and items can both be
  // registered, yet only the first becomes a member.
  for (const auto& p : props)
    if (p.first == propertyName) return;
  props.emplace_back(propertyName, accessor);
}

void TDispatchWrapperRegistry::RegisterWrapper(const TMetaClass& nativeClass, const TMetaClass& wrapperClass) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // emplace keeps an existing entry, so the first wrapper class registered for a native class
  // stays.
  s.wrappers.emplace(&nativeClass, &wrapperClass);
}

void TDispatchWrapperRegistry::RegisterGlobalWrapper(const TMetaClass& cls) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  for (const TMetaClass* c : s.global_wrappers)
    if (c == &cls) return;
  s.global_wrappers.push_back(&cls);
  ++s.script_items_version;
  // Building the list now settles its contents for later callers: public and published methods
  // and, unless the class's own attributes say otherwise, no properties.
  CachedList(cls, MakeMemberFilter({mvPublic, mvPublished}, {}));
}

void TDispatchWrapperRegistry::RegisterGlobalObject(const String& name, const IDispatchPtr& obj) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  for (const auto& o : s.global_objects)
    if (o.first == name) return;
  s.global_objects.emplace_back(name, obj);
  ++s.script_items_version;
}

void TDispatchWrapperRegistry::RegisterConstant(const String& name, const Variant& value) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  // A replaced constant keeps its place: after A, B and A again, the order is A, B with the new
  // value of A. Both versions grow even if the value is the same.
  auto [it, added] = s.constants.insert_or_assign(name, value);
  if (added) s.constant_order.push_back(name);
  ++s.constants_version;
  ++s.script_items_version;
}

IDispatchPtr TDispatchWrapperRegistry::GetDispatchWrapper(const IInterfacePtr& obj, bool owns) {
  return GetDispatchWrapper2(obj, true, owns);
}

IDispatchPtr TDispatchWrapperRegistry::GetDispatchWrapper2(const IInterfacePtr& obj, bool check, bool owns) {
  // No list filter is given, so a class without exposure attributes shows published properties and
  // hand-registered members only; GetDispatchWrapper3 differs in asking for public methods as
  // well.
  return WrapperOf(obj, check, owns, MakeMemberFilter({mvPublic}, {mvPublic, mvPublished}), nullptr);
}

IDispatchPtr TDispatchWrapperRegistry::GetDispatchWrapper3(const IInterfacePtr& obj, bool check, bool owns) {
  return WrapperOf(obj, check, owns, MakeMemberFilter({mvPublic}, {mvPublic, mvPublished}),
                   MakeMemberFilter({mvPublic}, {mvPublished}));
}

IDispatchPtr TDispatchWrapperRegistry::GetClassDispatchWrapper(const TMetaClass& cls) {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  auto it = s.class_members.find(&cls);
  // Only RegisterClass creates these lists, and registering an ancestor is not enough.
  if (it == s.class_members.end()) return nullptr;
  return std::make_shared<TDispatchWrapper>(nullptr, &cls, *it->second, true);
}

// Null for plain values and for dispatch objects that are not wrappers of native objects.
IInterfacePtr TDispatchWrapperRegistry::ObjectFromVar(const Variant& value) {
  if (value.IsNull() || !value.IsObject()) return nullptr;
  auto w = Supports<IDispatchWrapper>(value.AsObject());
  return w ? w->GetObject() : nullptr;
}

std::vector<std::pair<String, Variant>> TDispatchWrapperRegistry::Constants() {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  std::vector<std::pair<String, Variant>> out;
  out.reserve(s.constant_order.size());
  // at cannot fail here, since names enter both containers together and Cleanup empties both under
  // the same lock.
  for (const String& n : s.constant_order) out.emplace_back(n, s.constants.at(n));
  return out;
}

std::uint64_t TDispatchWrapperRegistry::ConstantsVersion() {
  TRegistryState& s = State();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  return s.constants_version;
}

// Read this before taking the snapshots: a change that slips in between then shows up as a newer
// version at the next comparison.
std::uint64_t TDispatchWrapperRegistry::ScriptItemsVersion() { return State().script_items_version.load(); }

std::vector<const TMetaClass*> TDispatchWrapperRegistry::GlobalWrappers() {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  // Returned as a copy, so the caller can walk it without the lock while registrations go on.
  return State().global_wrappers;
}

std::vector<std::pair<String, IDispatchPtr>> TDispatchWrapperRegistry::GlobalObjects() {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  return State().global_objects;
}

std::vector<const TMetaClass*> TDispatchWrapperRegistry::RegisteredClasses() {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  return State().class_order;
}

}  // namespace taskelo
