// Property sets whose type an action package defines: the properties live in a property store
// built from the package's definition instead of in published class properties.
//
// A set is written under "propertyset." + its lower-cased type name without blanks and dots;
// its store values are written as dynamic properties. Reading a project sets the type name
// first, which rebuilds the store from the definition (when the package is loaded), then the
// stored values.
//
// Values the store has no property for (the package is not loaded, or no longer defines the
// property) are kept aside as read and written back on save, so saving such a project never
// loses them; they are not offered as properties of the set.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/project/property_sets.h"

namespace taskelo {

class IPropertyStore;

// A reader offers a dynamic property only when the object says it has it. A custom set takes
// every one, so values its store does not define are kept aside instead of dropped. (Kept apart
// from the set's own HasProperty, which answers for the store only.)
class TZBCustomPropertyReceiver : public virtual ICustomPropertyObject {
 public:
  bool HasProperty(const String&) final { return true; }
};

class TZBCustomPropertySetObject : public TZBPropertySetObject,
                                   public virtual IZBCustomPropertySet,
                                   public TZBCustomPropertyReceiver,
                                   public virtual ISerializeAs,
                                   public virtual IHasPropertyStore {
  TASKELO_META_CLASS(TZBCustomPropertySetObject, TZBPropertySetObject)

  TZBCustomPropertySetObject();

  // IZBCustomPropertySet: rebuilds the store from the definition with its default values.
  void Setup(const IZBUserPropertySetDefPtr& definition) override;

  // ICustomPropertyObject
  // Sets the store's property of that name from text; a name the store lacks is kept aside.
  void UpdateProperty(const String& name, const String& value) override;
  void WriteProperties(ICustomPropertyWriter& writer) override;

  // ISerializeAs
  String GetSerializeAs() const override;

  std::shared_ptr<IPropertyStore> GetPropertyStore() override { return FPropertyStore; }

  String GetTypeName() override { return GetCustomPropertySetTypeName(); }
  String GetObjectPropertyList() override;
  IDispatchPtr GetDispatchObject() override;
  bool InternalCanAcceptValue(const String& name, const String& value, String& typeName) override;
  String InternalGetTypeName() override { return GetCustomPropertySetTypeName(); }
  bool InternalHasProperty(const String& name) override;
  String InternalGetPropertyAsString(const String& name, bool raiseExceptions) override;
  void InternalSetPropertyAsString(const String& name, const String& value, bool raiseExceptions) override;
  String ToString() override { return String(); }

  String GetCustomPropertySetTypeName() const;
  // Stores the name and, when the type registry knows the type, sets the store up from its
  // definition.
  void SetTypeName(const String& name);

  // The values kept aside, in the order read.
  std::vector<std::pair<String, String>> UnmatchedValues() const;

 private:
  const std::shared_ptr<IPropertyStore> FPropertyStore;  // guarded by FLock (the store is not locked)
  String FCustomPropertySetTypeName;                     // guarded by FLock
  std::vector<std::pair<String, String>> FUnmatched;     // guarded by FLock
};

// The script object of a custom set: "hasproperty" 0, "getpropertyasstring" 1,
// "setpropertyasstring" 2, "getpropertylist" 3, "typename" 4, and each store property by name
// as 10 + its index (read gives the typed value, assignment sets it).
class TZBCustomPropertySetDispatchWrapper : public TInterfacedObject, public virtual IDispatch {
 public:
  TZBCustomPropertySetDispatchWrapper(std::shared_ptr<IPropertyStore> store, String typeName);
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;

 private:
  const std::shared_ptr<IPropertyStore> FPropertyStore;
  const String FTypeName;
};

}  // namespace taskelo
