// The interfaces of property sets: named project objects (category "PropertySetObject") holding
// a fixed collection of named, typed properties, reached by name as text. Built-in sets publish
// their properties as class properties; sets that action packages define keep them in a
// property store. Also the list, the per-project service, the design-time service and the
// process-wide registry of property-set types.
//
// A failing call raises its exception to the caller with its message.
#pragma once

#include <memory>

#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/base/variant.h"
#include "core/foundation/services/custom_action_defs.h"
#include "core/project/project_object_interfaces.h"

namespace taskelo {
TASKELO_API_BEGIN

class IStringsObject;
class IPropertyStore;
class TMetaClass;
class TStringList;

TASKELO_DECLARE_EXCEPTION(EPropertySetException, Exception);

class IPropertySet : public virtual IProjectObject {
 public:
  TASKELO_INTERFACE(IPropertySet)
  TASKELO_INTERFACE_GUID("{D836BDF4-78EE-43C9-8F98-D83FD7A81961}")
  // The display name of the set's type ("Win32 Version Numbers", a package's type name).
  virtual String TypeName() = 0;
  virtual String GetPropertyAsString(const String& name, bool raiseExceptions) = 0;
  virtual bool HasProperty(const String& name) = 0;
  virtual void SetPropertyAsString(const String& name, const String& value, bool raiseExceptions) = 0;
  // The set's script object (a dispatch value), or Empty when no scripting layer is present.
  virtual Variant GetObject() = 0;
  // The property names as comma text.
  virtual String GetPropertyList() = 0;
  // Whether value suits the property; typeName receives the expected type's name.
  virtual bool CanAcceptValue(const String& name, const String& value, String& typeName) = 0;
  // The set's value as one text.
  virtual String ToString() = 0;
  // The live list of names the set does not offer; others may add to it.
  virtual std::shared_ptr<IStringsObject> Get_ExcludedProperties() = 0;
  virtual std::shared_ptr<IStringsObject> Get_GetMemberNames() = 0;
  virtual String GetPropertyAlias(const String& name) = 0;
  virtual String GetPropertyListEx(bool excludeOptions) = 0;
};
using IPropertySetPtr = std::shared_ptr<IPropertySet>;

class IPropertySetPrivate : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertySetPrivate)
  TASKELO_INTERFACE_GUID("{0460DF9A-2682-474D-BF5E-1A05049482E7}")
  virtual std::shared_ptr<IPropertyStore> GetPropertyStore() = 0;
};

class IHasPropertyStore : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IHasPropertyStore)
  virtual std::shared_ptr<IPropertyStore> GetPropertyStore() = 0;
};

// A property set made from an action package's property-set type (IZBUserPropertySetDef).
class IZBCustomPropertySet : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCustomPropertySet)
  TASKELO_INTERFACE_GUID("{E501A226-D469-499A-887A-B3947F0EDC39}")
  virtual void Setup(const IZBUserPropertySetDefPtr& definition) = 0;
};

class IPropertySetList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertySetList)
  TASKELO_INTERFACE_GUID("{F22F6469-E48E-4FBD-9651-394799A72EC4}")
  virtual int Count() = 0;
  // The first set whose name equals name ignoring ASCII case; null when none.
  virtual IPropertySetPtr FindPropertySetByName(const String& name) = 0;
  // Raises EListError outside 0 .. count - 1.
  virtual IPropertySetPtr PropertySets(int index) = 0;
};
using IPropertySetListPtr = std::shared_ptr<IPropertySetList>;

class IZBPropertySetListPrivate : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBPropertySetListPrivate)
  TASKELO_INTERFACE_GUID("{43722FB7-0CF2-4B0C-A975-F93E676F3102}")
  virtual void Add(const IPropertySetPtr& set) = 0;
};

class IPropertySetService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertySetService)
  TASKELO_INTERFACE_GUID("{E51CEAE0-5E6A-4E16-A009-EDA22493A232}")
  // A new list of the project's own sets; a non-empty comma text of type names keeps only the
  // sets of those types.
  virtual IPropertySetListPtr GetPropertySetList(const String& typeNames) = 0;
  // The project's set of that name, else the root project's; null when none.
  virtual IPropertySetPtr GetPropertySetByName(const String& name) = 0;
  // Index in the combined list (own sets, then the root project's); -1 when none.
  virtual int GetPropertySetIndex(const String& name) = 0;
  // The set at that index of the combined list; null out of range.
  virtual IPropertySetPtr GetPropertySetByIndex(int index) = 0;
};
using IPropertySetServicePtr = std::shared_ptr<IPropertySetService>;

class IPropertySetDesignService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertySetDesignService)
  TASKELO_INTERFACE_GUID("{D7E4916B-61F4-4AF4-BE42-ACACDDB895F5}")
  virtual IPropertySetListPtr GetPropertySetList(const String& typeNames) = 0;
};
using IPropertySetDesignServicePtr = std::shared_ptr<IPropertySetDesignService>;

class IZBPropertySetTypeRegistry : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBPropertySetTypeRegistry)
  TASKELO_INTERFACE_GUID("{9EC3DC95-FD25-41E9-99C9-DBEBD4074D7C}")
  // Adds the class under typeName unless that type name is registered (the first wins).
  virtual void RegisterPropertySetClass(const TMetaClass& cls, const String& typeName) = 0;
  // Adds the package definition unless its type name is registered, and registers the custom
  // set class with the serialization registry under the definition's serialize name.
  virtual void RegisterCustomPropertySet(const IZBUserPropertySetDefPtr& definition) = 0;
  // Clears list, then fills it with the registered type names in registration order.
  virtual void GetPropertySetTypeNames(TStringList& list) = 0;
  // A new set of that type (reset, and set up from its definition); null for an unknown name.
  virtual IPropertySetPtr CreatePropertySet(const String& typeName) = 0;
  // The definition of a package type; null for built-in types and unknown names.
  virtual IZBUserPropertySetDefPtr GetPropertySetDef(const String& typeName) = 0;
};
using IZBPropertySetTypeRegistryPtr = std::shared_ptr<IZBPropertySetTypeRegistry>;

// The type-name filters of the Windows and the .NET sets, as comma text.
String GetWin32PropertySetsStrs();
String GetDotNetPropertySetStrs();

TASKELO_API_END
}  // namespace taskelo
