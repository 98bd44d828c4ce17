/*
 * Keeps the table that turns a property-set type name into a new set object, and does the start-up
 * registration that fills it. Built-in classes and package definitions both enter through Add,
 * while creation and definition lookups go through Find. RegisterPropertySetRegistryTypes has to
 * run before RegisterPropertySetTypes, because the latter gets the registry from the container and
 * does nothing when there is none.
 */
#include "core/project/property_set_registry.h"

#include <mutex>

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/base/string_list.h"
#include "core/project/property_set_custom.h"

namespace taskelo {

// Scans in registration order and leaves entry untouched when no name matches. Because the match
// is copied out, callers use it after the lock is released.
bool TZBPropertySetTypeRegistry::Find(const String& typeName, TZBPropertySetTypeReg& entry) {
  std::shared_lock<std::shared_mutex> guard(FLock);
  for (const auto& e : FClasses)
    if (SameText(e.ATypeName, typeName)) {
      entry = e;
      return true;
    }
  return false;
}

bool TZBPropertySetTypeRegistry::Add(TZBPropertySetTypeReg entry) {
  // One exclusive lock spans the duplicate check and the append, so two threads adding the same
  // name cannot both succeed.
  std::unique_lock<std::shared_mutex> guard(FLock);
  for (const auto& e : FClasses)
    if (SameText(e.ATypeName, entry.ATypeName)) return false;
  FClasses.push_back(std::move(entry));
  return true;
}

void TZBPropertySetTypeRegistry::RegisterPropertySetClass(const TMetaClass& cls, const String& typeName) {
  Add(TZBPropertySetTypeReg{&cls, nullptr, typeName});
}

void TZBPropertySetTypeRegistry::RegisterCustomPropertySet(const IZBUserPropertySetDefPtr& definition) {
  if (!definition) return;
  // The table decides first: a definition whose type name is taken returns here and leaves the
  // serialization registry unchanged.
  if (!Add(TZBPropertySetTypeReg{&TZBCustomPropertySetObject::MetaClass(), definition, definition->GetTypeName()}))
    return;
  TSerializationRegistry::RegisterClass(TZBCustomPropertySetObject::MetaClass(), definition->GetRegisteredTypeName(), true);
}

void TZBPropertySetTypeRegistry::GetPropertySetTypeNames(TStringList& list) {
  list.Clear();
  std::shared_lock<std::shared_mutex> guard(FLock);
  for (const auto& e : FClasses) list.Add(e.ATypeName);
}

IPropertySetPtr TZBPropertySetTypeRegistry::CreatePropertySet(const String& typeName) {
  TZBPropertySetTypeReg entry;
  // An unknown name gives null, whereas a known entry that cannot produce a set raises. The
  // instance is created and set up without holding FLock.
  if (!Find(typeName, entry)) return nullptr;
  if (!entry.AClass) throw EPropertySetException(u"Invalid property set type : " + typeName);
  auto set = Supports<IPropertySet>(entry.AClass->CreateInstance());
  if (!set) throw EPropertySetException(u"Invalid property set type : " + typeName);
  if (entry.APropertySetDef)
    if (auto custom = Supports<IZBCustomPropertySet>(set)) custom->Setup(entry.APropertySetDef);
  return set;
}

IZBUserPropertySetDefPtr TZBPropertySetTypeRegistry::GetPropertySetDef(const String& typeName) {
  TZBPropertySetTypeReg entry;
  // Null means either an unknown name or a built-in type, which has no definition.
  return Find(typeName, entry) ? entry.APropertySetDef : nullptr;
}

IZBPropertySetTypeRegistryPtr TPropertySetServices::TypeRegistry() {
  if (!TCoreIoC::IsRegistered<IZBPropertySetTypeRegistry>()) return nullptr;
  return TCoreIoC::Resolve<IZBPropertySetTypeRegistry>();
}

IPropertySetDesignServicePtr TPropertySetServices::DesignService() {
  if (!TCoreIoC::IsRegistered<IPropertySetDesignService>()) return nullptr;
  return TCoreIoC::Resolve<IPropertySetDesignService>();
}

void RegisterPropertySetRegistryTypes() {
  TSerializationRegistry::RegisterClass<TZBCustomPropertySetObject>();
  TSerializationRegistry::RegisterClassPrefix(TZBCustomPropertySetObject::MetaClass(), u"propertyset.");
  TSerializationRegistry::RegisterClass<TZBWin32VersionNumberPropertySetObject>();
  TSerializationRegistry::RegisterClass<TZBWin32VersionInfoPropertySet>();
  TSerializationRegistry::RegisterClass<TZBDotNetVersionNumberPropertySetObject>();
  TSerializationRegistry::RegisterClass<TZBDotNetVersionInfoPropertySetObject>();
  if (!TCoreIoC::IsRegistered<IZBPropertySetTypeRegistry>())
    TCoreIoCRegister::RegisterType<IZBPropertySetTypeRegistry, TZBPropertySetTypeRegistry>(true);
}

void RegisterPropertySetTypes() {
  // The cast to the concrete class is needed for the one-argument template, which the class itself
  // declares.
  auto registry = Supports<TZBPropertySetTypeRegistry>(TPropertySetServices::TypeRegistry());
  if (!registry) return;
  registry->RegisterPropertySetClass<TZBWin32VersionNumberPropertySetObject>();
  registry->RegisterPropertySetClass<TZBWin32VersionInfoPropertySet>();
  registry->RegisterPropertySetClass<TZBDotNetVersionNumberPropertySetObject>();
  registry->RegisterPropertySetClass<TZBDotNetVersionInfoPropertySetObject>();
}

}  // namespace taskelo
