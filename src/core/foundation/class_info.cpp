/*
 * Builds the run-time description of classes and answers questions about it: ancestry, properties,
 * methods and the creation of instances. A TMetaClassData collects members into one TMetaClass;
 * Finish then derives the lists and name indexes, gives the object up for good and enters it in a
 * process-wide list. Finish copies the parent's derived lists, so a parent has to be finished
 * before its children. BuiltLock guards just the list of classes; lookups in a finished class take
 * no lock.
 */
#include "core/foundation/class_info.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/foundation/format.h"
#include "core/foundation/rtti.h"

namespace taskelo {

const TMetaClass& MetaClassOf(const IInterface& obj) {
  const auto* m = dynamic_cast<const IMetaObject*>(&obj);
  if (!m) throw EInvalidCast(u"Object has no class metadata");
  return m->GetMetaClass();
}

const TMetaClass* FindMetaClassOf(const IInterface* obj) noexcept {
  // A dynamic_cast of a null pointer gives null, so a null object and one without metadata get the
  // same answer, where MetaClassOf would throw for the latter.
  const auto* m = dynamic_cast<const IMetaObject*>(obj);
  return m ? &m->GetMetaClass() : nullptr;
}

namespace meta_internal {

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
  if (!get_) throw EInvalidOperation(u"Property " + name_ + u" is write-only");
  return get_(obj);
}

void TMetaProperty::SetValue(IInterface& obj, const Variant& value) const {
  if (!set_) throw EInvalidOperation(u"Property " + name_ + u" is read-only");
  set_(obj, value);
}

String TMetaProperty::GetAsText(const IInterface& obj) const { return TValueUtils::GetPropAsString(obj, this); }

void TMetaProperty::SetAsText(IInterface& obj, const String& text) const {
  TValueUtils::SetPropAsString(obj, this, text);
}

bool TMetaProperty::IsStored(const IInterface& obj) const {
  // A function, when set, decides per object and overrides the fixed flag.
  if (stored_fn_) return stored_fn_(obj);
  return stored_;
}

bool TMetaProperty::IsDefaultValue(const IInterface& obj) const {
  // Without a default or a getter there is nothing to compare, and the answer is false.
  if (!default_ || !get_) return false;
  Variant v = get_(obj);
  if (type_->Kind == TTypeKind::tkEnumeration && default_->IsString()) {
    // A default written as a value name.
    return type_->GetEnumValue(default_->AsString()) == v.AsInteger();
  }
  // A set default given as text is turned into its bit mask, so both sides are compared as
  // numbers.
  if (type_->Kind == TTypeKind::tkSet && default_->IsString())
    return type_info_internal::SetMaskFromVariant(*type_, *default_) == static_cast<std::uint64_t>(v.AsInt64());
  try {
    // A value and default that cannot be compared count as different instead of failing the
    // caller.
    return v.Equals(*default_);
  } catch (const Exception&) {
    return false;
  }
}

// --- TMetaMethod ---

Variant TMetaMethod::Invoke(IInterface* obj, std::span<Variant> args) const {
  // The count is checked just for plain methods; the other kinds reach their invoker with whatever
  // arguments were given.
  if (kind_ == mkMethod && args.size() != params_.size())
    meta_internal::RaiseArgCount(name_, params_.size(), args.size());
  return invoke_(obj, args);
}

// --- TMetaClass ---

bool TMetaClass::InheritsFrom(const TMetaClass& ancestor) const noexcept {
  // The walk starts at the class itself, so a class inherits from itself. Classes are told apart
  // by address, not by name.
  for (const TMetaClass* c = this; c; c = c->parent_)
    if (c == &ancestor) return true;
  return false;
}

IInterfacePtr TMetaClass::CreateInstance() const {
  if (!factory_) throw EInvalidOperation(u"Cannot create an instance of abstract class " + class_name_);
  IInterfacePtr obj = factory_();
  if (!obj) throw EInvalidOperation(u"The factory of class " + class_name_ + u" returned nothing");
  // A factory makes objects of one class, so a class that passed the check is not asked again:
  // the cast costs more than the rest of a small object's creation. Per thread, so no lock.
  thread_local std::unordered_set<const TMetaClass*> verified;
  if (verified.contains(this)) return obj;
  const TMetaClass* actual = FindMetaClassOf(obj.get());
  // A class without its own metadata declaration would report its ancestor's, and the two
  // addresses would differ here.
  TASKELO_ASSERT(actual == this, u"Class " + class_name_ + u" creates objects that report class " +
                                     (actual ? actual->class_name_ : String(u"(none)")) +
                                     u"; declare its metadata with TASKELO_META_CLASS");
  verified.insert(this);
  return obj;
}

const TMetaProperty* TMetaClass::FindProperty(StringView name) const noexcept {
  auto it = prop_index_.find(name);
  return it == prop_index_.end() ? nullptr : it->second;
}

const TMetaMethod* TMetaClass::FindMethod(StringView name) const noexcept {
  auto it = method_index_.find(name);
  return it == method_index_.end() ? nullptr : it->second;
}

// --- TMetaClassData ---

namespace {
// Function-local statics are built at first use, so classes finished during static initialisation
// find the lock and the list ready in whatever order the units start.
std::mutex& BuiltLock() {
  static std::mutex m;
  return m;
}
std::vector<const TMetaClass*>& BuiltClasses() {
  static auto* list = new std::vector<const TMetaClass*>();  // lives as long as the process
  return *list;
}
}  // namespace

std::vector<const TMetaClass*> AllMetaClasses() {
  // The caller gets a copy made under the lock and can walk it while other classes are being
  // finished. The order is that of the Finish calls.
  std::lock_guard<std::mutex> g(BuiltLock());
  return BuiltClasses();
}


TMetaClassData::TMetaClassData(StringView className, const TMetaClass* parent, const std::type_info& typeId)
    : meta_(new TMetaClass()) {
  meta_->class_name_ = String(className);
  meta_->parent_ = parent;
  meta_->type_id_ = &typeId;
}

// Until Finish the builder owns the class, so one abandoned halfway is freed here. Finish leaves
// meta_ null, and deleting null does nothing.
TMetaClassData::~TMetaClassData() { delete meta_; }

TMetaProperty& TMetaClassData::AddProperty(StringView name, const TTypeInfo& type, TMetaProperty::Getter get,
                                           TMetaProperty::Setter set) {
  auto p = std::make_unique<TMetaProperty>();
  p->name_ = String(name);
  p->declaring_ = meta_;
  p->visibility_ = mvPublished;
  p->type_ = &type;
  p->get_ = std::move(get);
  p->set_ = std::move(set);
  // The position among this class's own properties, counted from 0 before the append: the third
  // one added gets 2. Ancestors count separately, so the index alone does not identify a property
  // in a hierarchy.
  p->index_ = static_cast<int>(meta_->owned_props_.size());
  meta_->owned_props_.push_back(std::move(p));
  // The vector holds pointers to the properties, so this reference stays good when later additions
  // make it grow.
  return *meta_->owned_props_.back();
}

TMetaMethod& TMetaClassData::AddMethod(StringView name, std::vector<TMetaParameter> params,
                                       const TTypeInfo* returnType, bool isStatic, TMetaMethodKind kind,
                                       TMetaMethod::Invoker invoke) {
  auto m = std::make_unique<TMetaMethod>();
  m->name_ = String(name);
  m->declaring_ = meta_;
  m->visibility_ = mvPublic;
  m->params_ = std::move(params);
  m->return_type_ = returnType;
  m->is_static_ = isStatic;
  m->kind_ = kind;
  m->invoke_ = std::move(invoke);
  meta_->owned_methods_.push_back(std::move(m));
  return *meta_->owned_methods_.back();
}

void TMetaClassData::AddClassAttribute(std::shared_ptr<const TCustomAttribute> attr) {
  meta_->attributes_.push_back(std::move(attr));
}

void TMetaClassData::SetFactory(TMetaClass::Factory factory) { meta_->factory_ = std::move(factory); }

const TTypeInfo& TMetaClassData::OwnType(TTypeInfo info) {
  // Each type gets its own allocation because others keep its address, which must not move as more
  // types are added.
  meta_->owned_types_.push_back(std::make_unique<TTypeInfo>(std::move(info)));
  return *meta_->owned_types_.back();
}

// Call this once and last: it leaves meta_ null, and the methods that add members go through that
// pointer.
const TMetaClass& TMetaClassData::Finish() {
  TMetaClass& m = *meta_;
  const TMetaClass* parent = m.parent_;

  m.as_type_.Name = m.class_name_;
  m.as_type_.Kind = TTypeKind::tkClass;
  m.as_type_.Size = sizeof(void*);
  m.as_type_.ClassType = meta_;

  for (const auto& p : m.owned_props_) m.declared_props_.push_back(p.get());
  for (const auto& mm : m.owned_methods_) m.declared_methods_.push_back(mm.get());

  // Own members first, then the ancestors' (which are already finished).
  m.all_props_ = m.declared_props_;
  // Own methods have to lead, because the name index built below keeps the first entry for a name.
  // If this class and its parent both declare Run, the own one is entered and the parent's is
  // passed over.
  m.all_methods_ = m.declared_methods_;
  if (parent) {
    // These lists keep a redeclared property twice, the own one ahead of the ancestor's; props_
    // below holds it once.
    m.all_props_.insert(m.all_props_.end(), parent->all_props_.begin(), parent->all_props_.end());
    m.all_methods_.insert(m.all_methods_.end(), parent->all_methods_.begin(), parent->all_methods_.end());
  }

  // One property per name: the ancestors' list, with a redeclaration taking the ancestor's place,
  // then this class's new names. The first name declared wins inside one class.
  if (parent) m.props_ = parent->props_;
  // With a parent list A, B and own declarations B, C, C, the own B replaces the parent's at its
  // place, the first C is appended, and the second C finds an entry of this same class and is left
  // out. The result is A, own B, C.
  for (const TMetaProperty* p : m.declared_props_) {
    auto same = std::find_if(m.props_.begin(), m.props_.end(),
                             [p](const TMetaProperty* q) { return SameText(q->Name(), p->Name()); });
    if (same == m.props_.end()) m.props_.push_back(p);
    else if (&(*same)->DeclaringClass() != meta_) *same = p;
  }
  for (const TMetaProperty* p : m.props_) m.prop_index_.emplace(p->Name(), p);

  m.sorted_props_ = m.props_;
  std::stable_sort(m.sorted_props_.begin(), m.sorted_props_.end(), [](const TMetaProperty* a, const TMetaProperty* b) {
    return CompareText(a->Name(), b->Name()) < 0;
  });
  // Filtering the sorted list keeps its order, so the published list needs no sort of its own.
  for (const TMetaProperty* p : m.sorted_props_)
    if (p->IsPublished()) m.sorted_published_.push_back(p);

  // Methods: the most derived declaration of a name answers a lookup.
  for (const TMetaMethod* mm : m.all_methods_) m.method_index_.emplace(mm->Name(), mm);

  meta_ = nullptr;  // handed out for good: metadata lives as long as the process
  std::lock_guard<std::mutex> g(BuiltLock());
  // Entered as the last step, so AllMetaClasses shows no class whose lists are still being built.
  BuiltClasses().push_back(&m);
  return m;
}

}  // namespace taskelo
