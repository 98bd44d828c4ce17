/*
 * Supplies the base behaviour of persisted objects and the process-wide services that reading and
 * writing them relies on. An object makes its ID lazily and links weakly to its root, while ID
 * changes travel down the tree through GetChildren. Property lists are cached per class and
 * serialize name, and ClearValuesOf walks such a list to collect an object's plain values, which
 * FindSecretInClear tests over a whole tree. Hooks and the encoding name sit behind one mutex; a
 * hook is copied under it and called after it is released. TChildNameCheck gathers warnings that
 * ReportReadWarnings can later pass to its hook.
 */
#include "core/serialization/serialization_common.h"

#include "core/base/io/encoding.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/base/secrets/secret_registry.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/metadata/rtti.h"

namespace taskelo {

// --- TSerializableObject ---

TASKELO_DEFINE_META(TSerializableObject, void) {
  // No published properties: the ID and the root link are public only.
  (void)meta;
}

TSerializableObject::TSerializableObject() = default;

// The state goes from none to making to made, and only the thread that wins the exchange writes
// FId. The release store pairs with the acquire load in ID(), so a thread that sees the made state
// also sees the finished string. Being noexcept, an exception while making the GUID would end the
// process.
const String& TSerializableObject::MakeID() const noexcept {
  std::uint8_t expected = kIdNone;
  if (FIdState.compare_exchange_strong(expected, kIdMaking, std::memory_order_acq_rel)) {
    FId = NewGUIDString();
    FIdState.store(kIdMade, std::memory_order_release);
    return FId;
  }
  // Another thread is making it.
  while (FIdState.load(std::memory_order_acquire) != kIdMade) std::this_thread::yield();
  // Also reached at once when the ID was already made before the exchange was tried, since the
  // loop then ends on its first test.
  return FId;
}

void TSerializableObject::CreateEx(const ISerializablePtr& /*parentObject*/, const String& originalClass) {
  FOriginalClass = originalClass;
}

void TSerializableObject::GetChildren(const TSerializeChildProc& /*proc*/) {}

void TSerializableObject::AddChildObject(const ISerializablePtr& /*child*/) {}

ISerializablePtr TSerializableObject::GetRootObject() const { return FRootObject.lock(); }

void TSerializableObject::SetRootObject(const ISerializablePtr& value) {
  if (!value) {
    FRootObject.reset();
    return;
  }
  // Held as a plain weak pointer (no reference object of its own per object read), with the
  // weak reference's rule: only objects made for weak references may be a root.
  if (!InterfaceCast<IWeakReferenceableObject>(value.get()))
    throw Exception(u"TWeakReference can only be used with objects derived from TWeakReferencedObject");
  // A strong link here would form a cycle with a root that owns its children, and neither would be
  // freed.
  FRootObject = value;
}

// Works top down: this object first, then each non-null child through its own virtual ResetID, so
// a subclass can change what happens in its subtree. SetID is not guarded against concurrent
// readers of the ID, so no other thread may use the tree meanwhile.
void TSerializableObject::ResetID() {
  SetID(NewGUIDString());
  GetChildren([](const ISerializablePtr& child) {
    if (child) child->ResetID();
  });
}

// The base keeps no earlier ID, so its own stays as it is and the call is only passed on to the
// children.
void TSerializableObject::RestoreID() {
  GetChildren([](const ISerializablePtr& child) {
    if (child) child->RestoreID();
  });
}

void TSerializableObject::ResetAllIDs() {
  SetID(NewGUIDString());
  GetChildren([](const ISerializablePtr& child) {
    if (child) child->ResetAllIDs();
  });
}

// CreateEx runs after construction because a virtual call made inside the base constructor would
// not reach the subclass override. The cast comes first, so an instance of an unsuitable class is
// dropped by the exception without CreateEx being called.
ISerializablePtr CreateSerializable(const TMetaClass& cls, const ISerializablePtr& parentObject,
                                    const String& originalClass) {
  IInterfacePtr obj = cls.CreateInstance();
  auto ser = Supports<TSerializableObject>(obj);
  if (!ser) throw EInvalidCast(u"Class " + cls.ClassName() + u" is not serializable");
  ser->CreateEx(parentObject, originalClass);
  return ser;
}

// --- Property cache ---

namespace {

// Items are made once and never freed, so references handed out stay valid; the per-class
// lists are read under a shared lock and added to under the exclusive one.
struct TRttiCache {
  std::shared_mutex lock;
  std::unordered_map<const TMetaClass*, std::vector<const TRttiCacheItem*>> by_class;
  // A deque, because adding at its end leaves existing elements where they are; a vector would
  // move them and break the pointers in by_class.
  std::deque<TRttiCacheItem> items;
};

TRttiCache& Cache() {
  static TRttiCache* c = new TRttiCache();  // lives as long as the process
  return *c;
}

// An empty name is matched like the others, so a class without a serialize name still gets its own
// cached entry.
const TRttiCacheItem* FindItem(const std::vector<const TRttiCacheItem*>& list, StringView name) {
  for (const TRttiCacheItem* item : list)
    if (item->typeName == name) return item;
  return nullptr;
}

}  // namespace

const TRttiCacheItem& GetObjectTypeInfo(const IMetaObject& obj) {
  const TMetaClass& cls = obj.GetMetaClass();
  // Declared outside the branch because name is only a view into it and is used until the end of
  // the function.
  String perInstance;
  StringView name;
  if (const auto* as = dynamic_cast<const ISerializeAs*>(&obj)) {
    perInstance = as->GetSerializeAs();
    name = perInstance;
  } else if (const String* registered = TSerializationRegistry::FindSerializeNameRef(cls)) {
    name = *registered;
  }

  TRttiCache& c = Cache();
  {
    std::shared_lock<std::shared_mutex> g(c.lock);
    auto it = c.by_class.find(&cls);
    if (it != c.by_class.end())
      if (const TRttiCacheItem* item = FindItem(it->second, name)) return *item;
  }
  std::unique_lock<std::shared_mutex> g(c.lock);
  auto& list = c.by_class[&cls];
  // Looked up again because another thread may have added the same entry between the release of
  // the shared lock and the taking of the exclusive one.
  if (const TRttiCacheItem* item = FindItem(list, name)) return *item;
  TRttiCacheItem& item = c.items.emplace_back();
  item.rType = &cls;
  item.props = cls.SortedPublishedProperties();
  // Copied into an owned string, as the view may point at perInstance, which dies with this call.
  item.typeName = String(name);
  list.push_back(&item);
  return item;
}

String GetSerializeName(const IMetaObject& obj) {
  if (const auto* as = dynamic_cast<const ISerializeAs*>(&obj)) return as->GetSerializeAs();
  return TSerializationRegistry::FindSerializeName(obj.GetMetaClass());
}

// --- File encoding and the class-not-found hook ---

namespace {
// How many TQuietUnknownProperties live on this thread.
thread_local int tQuietUnknownProperties = 0;
// Guards all four variables below. It is not recursive, so code holding it must not call the
// accessors that lock it.
std::mutex& GlobalsLock() {
  static std::mutex m;
  return m;
}
String& FileEncodingVar() {
  static String* s = new String(u"UTF-16");
  return *s;
}
TClassNotFoundProc& ClassNotFoundVar() {
  static TClassNotFoundProc* p = new TClassNotFoundProc();
  return *p;
}
TUnknownPropertyProc& UnknownPropertyVar() {
  static TUnknownPropertyProc* p = new TUnknownPropertyProc();
  return *p;
}
TReadWarningProc& ReadWarningVar() {
  static TReadWarningProc* p = new TReadWarningProc();
  return *p;
}
}  // namespace

String FileEncoding() {
  std::lock_guard<std::mutex> g(GlobalsLock());
  return FileEncodingVar();
}

void SetFileEncoding(const String& name) {
  std::lock_guard<std::mutex> g(GlobalsLock());
  FileEncodingVar() = name;
}

const TEncoding* GetDefaultFileEncoding() {
  return FileEncoding() == u"UTF-8" ? TEncoding::UTF8() : TEncoding::Unicode();
}

void SetClassNotFoundProc(TClassNotFoundProc proc) {
  std::lock_guard<std::mutex> g(GlobalsLock());
  ClassNotFoundVar() = std::move(proc);
}

TClassNotFoundProc ClassNotFoundProc() {
  std::lock_guard<std::mutex> g(GlobalsLock());
  return ClassNotFoundVar();
}

// The hook runs on a copy with the lock released, so it may itself set or read hooks without
// deadlock. With no hook, raise stays false.
bool ShouldRaiseClassNotFound(const String& className) {
  TClassNotFoundProc proc = ClassNotFoundProc();
  bool raise = false;
  if (proc) proc(className, raise);
  return raise;
}

void SetUnknownPropertyProc(TUnknownPropertyProc proc) {
  std::lock_guard<std::mutex> g(GlobalsLock());
  UnknownPropertyVar() = std::move(proc);
}

void ReportUnknownProperty(const String& name, const String& owner, int line) {
  if (tQuietUnknownProperties > 0) return;
  TUnknownPropertyProc proc;
  {
    std::lock_guard<std::mutex> g(GlobalsLock());
    proc = UnknownPropertyVar();
  }
  if (proc) proc(name, owner, line);
}

namespace {

// Whether a property of this type is written as a value of its own (not a child object).
bool WrittenAsValue(const TTypeInfo& type) {
  switch (type.Kind) {
    // The match is on the exact type name, so a property declared with another class, even one
    // derived from TStrings, counts as a child object.
    case TTypeKind::tkClass: return type.Name == u"TStrings";
    case TTypeKind::tkUnknown:
    case TTypeKind::tkMethod:
    case TTypeKind::tkInterface:
    case TTypeKind::tkClassRef:
    case TTypeKind::tkPointer:
    case TTypeKind::tkProcedure: return false;
    default: return true;
  }
}

// Collects the dynamic properties an object writes.
class TDynamicValues : public TInterfacedObject, public virtual ICustomPropertyWriter {
 public:
  void WriteProperty(const String& name, TCustomPropType, const String& value) override {
    Values.emplace_back(LowerCase(name), value);
  }
  std::vector<std::pair<String, String>> Values;
};

}  // namespace

std::vector<std::pair<String, String>> ClearValuesOf(const ISerializablePtr& obj) {
  std::vector<std::pair<String, String>> values;
  IMetaObject* impl = obj ? obj->GetImplementation() : nullptr;
  if (!impl) return values;
  // The published values come from the implementation, which for a wrapper is the wrapped object,
  // whereas the dynamic ones below are asked of obj itself.
  for (const TMetaProperty* prop : GetObjectTypeInfo(*impl).props) {
    if (!prop->IsPublished() || !prop->IsReadable() || !prop->IsWritable() || !prop->IsStored(*impl)) continue;
    // Encrypted properties are left out before their value is read, so their text never enters the
    // result.
    if (prop->GetAttribute<SerializeEncrypted>() || !WrittenAsValue(prop->PropType())) continue;
    values.emplace_back(LowerCase(prop->Name()), TValueUtils::GetPropAsString(*impl, prop));
  }
  if (auto* custom = dynamic_cast<ICustomPropertyObject*>(obj.get())) {
    const auto dynamic = std::make_shared<TDynamicValues>();
    custom->WriteProperties(*dynamic);
    for (auto& value : dynamic->Values) values.push_back(std::move(value));
  }
  return values;
}

bool FindSecretInClear(const ISerializablePtr& root, const std::function<bool(const TSecretInClear&)>& refused,
                       TSecretInClear& found) {
  if (!root || TSecretRegistry::Empty()) return false;
  // Depth first, without recursion: a deep tree costs heap, not stack. Each entry is the chain
  // from the root to an object, with each link's place among its parent's children.
  std::vector<std::vector<TSecretInClear::TLink>> pending{{{root, 0}}};
  while (!pending.empty()) {
    std::vector<TSecretInClear::TLink> chain = std::move(pending.back());
    pending.pop_back();
    const ISerializablePtr obj = chain.back().Object;
    IMetaObject* impl = obj->GetImplementation();
    // Without an implementation the object's children are not visited either.
    if (!impl) continue;
    for (auto& [name, value] : ClearValuesOf(obj)) {
      if (!TSecretRegistry::Occurs(value)) continue;
      // The chain is copied, not moved, because later values of this object and the links to its
      // children still need it.
      TSecretInClear hit{chain, std::move(name), std::move(value), GetSerializeName(*impl)};
      if (refused(hit)) {
        found = std::move(hit);
        return true;
      }
    }
    std::vector<ISerializablePtr> children;
    obj->GetChildren([&](const ISerializablePtr& child) { children.push_back(child); });
    // Pushed last to first, since the stack hands back the newest entry: children A, B, C go in as
    // C, B, A, so A and its whole subtree are visited before B.
    for (int i = static_cast<int>(children.size()) - 1; i >= 0; --i) {
      if (!children[i]) continue;
      std::vector<TSecretInClear::TLink> next = chain;
      // The index counts null children too: in the list A, null, C the last one gets 2, its true
      // place in GetChildren order.
      next.push_back({children[i], i});
      pending.push_back(std::move(next));
    }
  }
  return false;
}

// A counter rather than a flag, so that nested instances work: the hook is told again only when
// the outermost one ends. Each must be destroyed on the thread that made it.
TQuietUnknownProperties::TQuietUnknownProperties() { ++tQuietUnknownProperties; }
TQuietUnknownProperties::~TQuietUnknownProperties() { --tQuietUnknownProperties; }

void ReportUnknownProperties(const std::vector<TIgnoredProperty>& ignored) {
  for (const auto& i : ignored) ReportUnknownProperty(i.Name, i.Owner, i.Line);
}

void SetReadWarningProc(TReadWarningProc proc) {
  std::lock_guard<std::mutex> g(GlobalsLock());
  ReadWarningVar() = std::move(proc);
}

void ReportReadWarnings(const std::vector<String>& warnings) {
  if (warnings.empty() || tQuietUnknownProperties > 0) return;
  TReadWarningProc proc;
  {
    std::lock_guard<std::mutex> g(GlobalsLock());
    proc = ReadWarningVar();
  }
  if (proc)
    for (const String& text : warnings) proc(text);
}

void TChildNameCheck::Note(const ISerializablePtr& parent, const ISerializablePtr& child, StringView element,
                           int line) {
  if (parent != FLastParent) {
    FLastParent = parent;
    // The raw pointer outlives the temporary returned by Supports because FLastParent keeps the
    // parent alive.
    FLastUnique = Supports<IUniqueChildNames>(parent).get();
  }
  if (!FLastUnique) return;
  const String name = FLastUnique->GetChildName(child);
  if (name.empty()) return;
  // Reading may leave a parent for a nested one and come back, so its earlier names are searched
  // for instead of starting afresh.
  auto at = std::find_if(FSeen.begin(), FSeen.end(), [&](const auto& p) { return p.first == parent; });
  if (at == FSeen.end()) at = FSeen.insert(FSeen.end(), {parent, {}});
  const auto [seen, added] = at->second.try_emplace(LowerCase(name), TSeen{name, line});
  if (added) return;
  const String what = LowerCase(element);
  FWarnings.push_back(what + u" \"" + name + u"\", line " + IntToStr(line) + u", replaces " + what + u" \"" +
                      seen->second.Name + u"\", line " + IntToStr(seen->second.Line) +
                      u": the names differ only in letter case, and one " + what + u" is kept per name");
  seen->second = {name, line};
}

// Also releases the parents, which FSeen and FLastParent would otherwise keep alive as long as the
// checker.
void TChildNameCheck::Clear() {
  FLastParent.reset();
  FLastUnique = nullptr;
  FSeen.clear();
  FWarnings.clear();
}

}  // namespace taskelo
