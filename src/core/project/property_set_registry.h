// The process-wide registry of property-set types: for each type name (compared ignoring ASCII
// case; the first registration of a name wins) the class that makes a set of it and, for types
// that action packages define, the package's definition.
//
// Thread safety: run threads create and read sets while packages reload and register their
// types, so the registry's table sits behind a shared lock.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/project/property_set_interfaces.h"

namespace taskelo {

class TZBPropertySetTypeRegistry : public TInterfacedObject, public virtual IZBPropertySetTypeRegistry {
 public:
  void RegisterPropertySetClass(const TMetaClass& cls, const String& typeName) override;
  void RegisterCustomPropertySet(const IZBUserPropertySetDefPtr& definition) override;
  void GetPropertySetTypeNames(TStringList& list) override;
  // Raises EPropertySetException "Invalid property set type : <name>" for an entry without a
  // class.
  IPropertySetPtr CreatePropertySet(const String& typeName) override;
  IZBUserPropertySetDefPtr GetPropertySetDef(const String& typeName) override;

  // Registers class C under its type name.
  template <typename C>
  void RegisterPropertySetClass() {
    RegisterPropertySetClass(C::MetaClass(), C::ClassTypeName());
  }

 private:
  struct TZBPropertySetTypeReg {
    const TMetaClass* AClass = nullptr;
    IZBUserPropertySetDefPtr APropertySetDef;  // null for built-in types
    String ATypeName;
  };
  // The entry of that type name (a copy); false when none. Takes the shared lock.
  bool Find(const String& typeName, TZBPropertySetTypeReg& entry);
  // Appends the entry unless its type name is taken; true when appended.
  bool Add(TZBPropertySetTypeReg entry);

  std::shared_mutex FLock;
  std::vector<TZBPropertySetTypeReg> FClasses;  // guarded by FLock; registration order
};

class TPropertySetServices {
 public:
  // Null when the start-up registration has not run.
  static IZBPropertySetTypeRegistryPtr TypeRegistry();
  static IPropertySetDesignServicePtr DesignService();
};

// Start-up: the custom and the four built-in set classes with the serialization registry (and
// "propertyset." as the custom class's fallback name, so a set whose package is missing is
// still read), and the type registry as a singleton.
void RegisterPropertySetRegistryTypes();
// Start-up: the four built-in types with the type registry, Windows numbers, Windows info,
// .NET numbers, .NET info.
void RegisterPropertySetTypes();

}  // namespace taskelo
