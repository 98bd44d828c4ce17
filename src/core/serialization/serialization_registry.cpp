/*
 * Links persisted classes to the names that files use for them, in both directions, and keeps old
 * class names, renamed enumeration values and type converters beside them. The Register methods
 * fill one set of tables under an exclusive lock; lookups take the same lock shared. Class lookups
 * fold the name to lower case first, so callers may pass any letter case. The lock is not
 * recursive: a method that needs another locking method calls it before taking the lock itself.
 */
#include "core/serialization/serialization_registry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/string_list.h"

namespace taskelo {

namespace {

// What one serialize name stands for. The id stays empty for names added by RegisterClass and
// holds the text given to RegisterProxy, so one class can serve many names.
struct TRegistration {
  const TMetaClass* cls = nullptr;
  String id;
};

// Every table of the registry, behind one shared lock.
struct TRegistryTables {
  std::shared_mutex lock;
  std::unordered_map<const TMetaClass*, const String*> serialize_names;        // FSerializeNames
  std::unordered_map<String, const TMetaClass*> registered_classes;            // FRegisteredClasses
  std::unordered_map<String, TRegistration> registered_types;                  // FRegisteredTypes
  std::unordered_map<String, String> class_aliases;                            // FClassAliases
  std::unordered_map<const TTypeInfo*, TStringList> enum_aliases;               // FEnumAliases
  std::unordered_map<String, TSerializationRegistry::TTypeConversion> type_conversions;  // FTypeConversions
  std::unordered_set<String> interned;  // serialize names; nodes never move or go away
  std::vector<std::pair<String, const TMetaClass*>> prefixes;  // fallbacks of FindClass, first wins

  // Equal names give the same pointer, because insert returns the node already there. It may
  // change the set, so the caller must hold the lock exclusively.
  const String* Intern(const String& s) { return &*interned.insert(s).first; }
};

// Built on first use, so static initializers in other source files can register classes whatever
// order they run in.
TRegistryTables& Tables() {
  // Never destroyed: objects may be created by name while the process shuts down.
  static TRegistryTables* t = new TRegistryTables();
  return *t;
}

// The value rules below this layer read enumeration names through the alias table; they get it
// when the library loads, before any file is read.
[[maybe_unused]] const bool kEnumAliasesInstalled =
    (TValueUtils::SetEnumValueAliasLookup(&TSerializationRegistry::GetEnumValueAlias), true);

}  // namespace

void TSerializationRegistry::RegisterClass(const TMetaClass& cls, StringView serializeName,
                                           bool implementsSerializeAs) {
  // RegisterClassAlias takes the same lock, so this must run before the lock is taken below. It
  // also takes effect for a class that is then left out for want of a serialize name.
  if (const auto* alias = cls.GetAttribute<SerializeClassAlias>()) RegisterClassAlias(cls, alias->Name());

  String name(serializeName);
  if (name.empty()) {
    if (const auto* as = cls.GetAttribute<SerializeAs>()) {
      name = as->Name();
    } else if (cls.ClassName() == u"TSerializableObject" || cls.ClassName() == u"TZBAction" ||
               implementsSerializeAs) {
      name = cls.ClassName();
    } else {
      return;
    }
  }
  // Still empty here when the SerializeAs attribute itself holds an empty name; the class name
  // then serves.
  if (name.empty()) name = cls.ClassName();
  name = LowerCase(name);

  TRegistryTables& t = Tables();
  std::unique_lock<std::shared_mutex> g(t.lock);
  t.serialize_names[&cls] = t.Intern(name);
  t.registered_classes[LowerCase(cls.ClassName())] = &cls;
  // A second class for a taken name keeps its entries in the two maps above, so its serialize name
  // can still be asked for. FindClass goes on giving the first class, and the second one's aliases
  // are not added.
  if (t.registered_types.count(name)) return;
  t.registered_types[name] = TRegistration{&cls, String()};
  for (const SerializeAsAlias* a : cls.GetAttributes<SerializeAsAlias>())
    t.registered_types[a->Name()] = TRegistration{&cls, String()};
}

void TSerializationRegistry::RegisterClassAlias(const TMetaClass& cls, StringView oldClassName) {
  TRegistryTables& t = Tables();
  std::unique_lock<std::shared_mutex> g(t.lock);
  t.class_aliases[LowerCase(oldClassName)] = cls.ClassName();
}

void TSerializationRegistry::RegisterTypeConversion(StringView oldTypeName, StringView newTypeName,
                                                    TTypeConversion conversion) {
  TRegistryTables& t = Tables();
  std::unique_lock<std::shared_mutex> g(t.lock);
  // Both names form one key, so "TOld" and "TNew" are stored under "told_tnew". GetTypeConvertor
  // has to build the key in the same way.
  t.type_conversions[LowerCase(String(oldTypeName) + u"_" + String(newTypeName))] = std::move(conversion);
}

void TSerializationRegistry::RegisterEnumValueAlias(const TTypeInfo& enumType, StringView oldName,
                                                    StringView newName) {
  TRegistryTables& t = Tables();
  std::unique_lock<std::shared_mutex> g(t.lock);
  t.enum_aliases[&enumType].SetValue(oldName, String(newName));
}

void TSerializationRegistry::RegisterProxy(const TMetaClass& cls, StringView serializeName, StringView id) {
  String key = LowerCase(serializeName);
  TRegistryTables& t = Tables();
  std::unique_lock<std::shared_mutex> g(t.lock);
  if (t.registered_types.count(key))
    throw Exception(u"Serialization type name : " + String(serializeName) + u" is already registered!");
  t.registered_types[key] = TRegistration{&cls, String(id)};
}

void TSerializationRegistry::RegisterClassPrefix(const TMetaClass& cls, StringView prefix) {
  String key = LowerCase(prefix);
  // An empty prefix would match every non-empty unregistered name in FindClass.
  if (key.empty()) return;
  TRegistryTables& t = Tables();
  std::unique_lock<std::shared_mutex> g(t.lock);
  for (const auto& p : t.prefixes)
    if (p.first == key) return;
  t.prefixes.emplace_back(std::move(key), &cls);
}

const TMetaClass* TSerializationRegistry::FindClass(StringView serializeName, String& id) {
  String key = LowerCase(serializeName);
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  auto it = t.registered_types.find(key);
  if (it == t.registered_types.end()) {
    id.clear();
    // Prefixes are tried in order of registration, not by length: with "pkg." registered before
    // "pkg.task.", the name "pkg.task.run" gives the class of "pkg.". The name must be longer than
    // the prefix, so "pkg." alone does not match it.
    for (const auto& [prefix, cls] : t.prefixes)
      if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) return cls;
    return nullptr;
  }
  id = it->second.id;
  return it->second.cls;
}

bool TSerializationRegistry::IsRegisteredName(StringView serializeName) {
  String key = LowerCase(serializeName);
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  return t.registered_types.find(key) != t.registered_types.end();
}

const TMetaClass* TSerializationRegistry::FindClass(StringView serializeName) {
  String id;
  return FindClass(serializeName, id);
}

const TMetaClass* TSerializationRegistry::FindClassByClassName(StringView className) {
  // GetClassAlias takes the shared lock itself, and one thread must not take it twice, so the call
  // comes first. Only one mapping step is made: an alias that leads to another old name is not
  // followed further.
  String key = LowerCase(GetClassAlias(className));
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  auto it = t.registered_classes.find(key);
  return it == t.registered_classes.end() ? nullptr : it->second;
}

String TSerializationRegistry::FindSerializeName(const TMetaClass& cls) {
  const String* s = FindSerializeNameRef(cls);
  return s ? *s : String();
}

const String* TSerializationRegistry::FindSerializeNameRef(const TMetaClass& cls) {
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  auto it = t.serialize_names.find(&cls);
  return it == t.serialize_names.end() ? nullptr : it->second;
}

String TSerializationRegistry::GetClassAlias(StringView className) {
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  auto it = t.class_aliases.find(LowerCase(className));
  return it == t.class_aliases.end() ? String(className) : it->second;
}

String TSerializationRegistry::GetEnumValueAlias(const TTypeInfo& enumType, StringView oldName) {
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  auto it = t.enum_aliases.find(&enumType);
  if (it == t.enum_aliases.end()) return String(oldName);
  // An empty result counts as no alias.
  String v = it->second.Values(oldName);
  return v.empty() ? String(oldName) : v;
}

TSerializationRegistry::TTypeConversion TSerializationRegistry::GetTypeConvertor(StringView oldTypeName,
                                                                                 StringView newTypeName) {
  String key = LowerCase(String(oldTypeName) + u"_" + String(newTypeName));
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  auto it = t.type_conversions.find(key);
  // Without a converter the null becomes an empty function. Callers must test the result, since
  // calling an empty std::function throws.
  return it == t.type_conversions.end() ? nullptr : it->second;
}

std::vector<const TMetaClass*> TSerializationRegistry::RegisteredClasses() {
  TRegistryTables& t = Tables();
  std::shared_lock<std::shared_mutex> g(t.lock);
  std::vector<const TMetaClass*> out;
  // A class has one entry for each of its names, so the result is searched before it is added.
  // That linear search makes the cost grow with the square of the number of classes.
  for (const auto& [name, reg] : t.registered_types)
    if (std::find(out.begin(), out.end(), reg.cls) == out.end()) out.push_back(reg.cls);
  return out;
}

}  // namespace taskelo
