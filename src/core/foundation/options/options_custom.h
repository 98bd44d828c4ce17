// The option group of an action package's options page. One class serves every package: an
// instance is configured with the GUID of the package's options definition right after it is
// made, and takes its name (also its ini section), category, scope and properties from that
// definition. The values live in a property store (one property per definition property, with
// the definition's default as initial value).
//
// Stored form: integers, Booleans, date-times and doubles as the store writes them; texts and
// text lists with every CR LF as "##_1310_##", enciphered (default algorithm) when the
// definition marks the property encrypted. A stored value that no longer deciphers is reported
// and the property keeps its value.
//
// A group whose GUID no loaded package defines has no name, section or properties: it reads and
// writes nothing and is never modified.
#pragma once

#include "core/foundation/services/custom_action_defs.h"
#include "core/foundation/options/options_interfaces.h"
#include "platform/com/property_store.h"

namespace taskelo {

class IDispatch;

class ICustomOptionsObjectConfigure : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomOptionsObjectConfigure)
  TASKELO_INTERFACE_GUID("{93B05E27-1B6C-48E4-ABB2-0268E73140B9}")
  virtual void SetOptionTypeID(const String& id) = 0;
  virtual void SetOptionType(TZBOptionType type) = 0;
};

class IZBCustomOptionsObject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBCustomOptionsObject)
  TASKELO_INTERFACE_GUID("{1EDFF1BD-6A04-46A1-9AEE-A5E500398B9A}")
  virtual IPropertyStorePtr GetPropertyStore() const = 0;
  virtual String GetOptionTypeID() const = 0;
};

class TZBUserOptionsObject : public TZBOptionsObject,
                             public virtual ICustomOptionsObjectConfigure,
                             public virtual IZBCustomOptionsObject {
  TASKELO_META_CLASS(TZBUserOptionsObject, TZBOptionsObject)
 public:
  TZBUserOptionsObject();
  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TZBUserOptionsObject>(); }
  // Registered through RegisterCustomOption, never by class: the names come from definitions.
  static String GetName() { return String(); }
  static String GetCategory() { return String(); }

  // Takes name, category and properties from the loaded package's definition.
  void SetOptionTypeID(const String& id) override;
  void SetOptionType(TZBOptionType type) override { FCustomOptionType = type; }
  IPropertyStorePtr GetPropertyStore() const override { return FPropertyStore; }
  String GetOptionTypeID() const override { return FOptionTypeID; }

  TZBOptionType GetOptionType() const override { return FCustomOptionType; }
  String GetOptionsName() const override { return FName; }
  String GetOptionsCategory() const override { return FCategory; }
  String GetOptionKey() const override { return FName; }
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;
  // Compares every property with what the file holds now: a value missing from the file, or
  // one that differs, makes the group modified.
  bool IsModified() override;

  std::shared_ptr<IDispatch> InternalGetPropertyStore() const;

 private:
  bool IsEncrypted(const String& propertyName) const;
  // Reads the stored value of the property as LoadOptions would into value; false when the
  // stored text does not decipher (reported when report is set).
  bool ReadStored(const IZBOptionsReaderPtr& reader, const IPropertyPtr& property, Variant& value, bool report) const;

  const IPropertyStorePtr FPropertyStore;
  TZBOptionType FCustomOptionType = ktMachine;
  String FOptionTypeID;
  IZBUserOptionsDefPtr FOptionDef;
  String FName, FCategory;
};

}  // namespace taskelo
