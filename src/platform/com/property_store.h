// Property stores: our own stand-in for the action-context server's property store, the typed
// name/value records that custom actions, custom option groups and custom property sets keep
// their values in. A store is built once through IPropertyStoreBuilder (one property per
// definition of a package) and is then read and written by name or by index.
//
// What stays true:
// - Names are unique in a store, compared ignoring ASCII case; the store keeps the order in
//   which the properties were added.
// - A property's value always has its type: text for ptString and ptStrings (a text list is its
//   lines joined by CR LF), a 32-bit integer, a Boolean, a date-time, a double. Setting a value
//   converts it to that type; an empty text or an Empty/Null variant gives the type's zero
//   value; text that does not convert raises EConvertError naming the property.
// - Value texts: integers in decimal, Booleans "True"/"False", date-times by DateTimeToStr,
//   doubles by FloatToStr (the library's fixed formats, never the machine's locale).
// - A store is not locked: its owner (an action, an option group, a property set under the
//   project object lock) serialises its use.
//
// Scripts reach a store and its properties late-bound (IDispatch): the store answers "Count",
// "Item", "IndexOf", "ValueByName" and every property name (read and assign the typed value);
// a property answers "Name", "PropertyType", "Value" and "AsString".
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/variant.h"
#include "platform/com/dispatch.h"

namespace taskelo {
TASKELO_API_BEGIN

// The type of a custom property; the ordinals are the store's type codes (0 to 5). Scoped,
// because the serialization layer's TCustomPropType uses the same value names.
enum class TZBUserActionPropertyType : std::uint8_t { ptString, ptStrings, ptInteger, ptBoolean, ptDateTime, ptDouble };

// The type's name as it appears in messages: "String", "Strings", "Integer", "Boolean",
// "DateTime", "Double".
String PropertyTypeName(TZBUserActionPropertyType type);

// The value converted to the type as a property of a store takes it (SetValue): raises
// EConvertError naming the value and the property when the type cannot hold it.
Variant ConvertPropertyValue(TZBUserActionPropertyType type, const Variant& value, const String& propertyName);

class IProperty : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProperty)
  virtual String GetName() const = 0;
  virtual TZBUserActionPropertyType GetPropertyType() const = 0;

  virtual String GetAsString() const = 0;
  virtual void SetAsString(const String& value) = 0;
  // Raise EConvertError when the value does not convert (a text that is no number, say).
  virtual int GetAsInteger() const = 0;
  virtual void SetAsInteger(int value) = 0;
  virtual bool GetAsBoolean() const = 0;
  virtual void SetAsBoolean(bool value) = 0;
  // Also the date-time of a ptDateTime property (days since 1899-12-30).
  virtual double GetAsFloat() const = 0;
  virtual void SetAsFloat(double value) = 0;
  // The typed value: varUString, varInteger, varBoolean, varDate or varDouble.
  virtual Variant GetValue() const = 0;
  virtual void SetValue(const Variant& value) = 0;

  // Editor attributes copied from the definition; the store itself does not act on them.
  virtual bool GetIsHidden() const = 0;
  virtual void SetIsHidden(bool value) = 0;
  virtual bool GetIsReadOnly() const = 0;
  virtual void SetIsReadOnly(bool value) = 0;
  virtual String GetCategory() const = 0;
  virtual void SetCategory(const String& value) = 0;
  virtual String GetDescription() const = 0;
  virtual void SetDescription(const String& value) = 0;
  virtual String GetAlias() const = 0;
  virtual void SetAlias(const String& value) = 0;
  // The editor of a text property: 0 plain, 1 file path, 2 folder path, 3 variable name.
  virtual int GetStringSubType() const = 0;
  virtual void SetStringSubType(int value) = 0;
  virtual String GetFileFilter() const = 0;
  virtual void SetFileFilter(const String& value) = 0;
  virtual bool GetEncrypted() const = 0;
  virtual void SetEncrypted(bool value) = 0;
};
using IPropertyPtr = std::shared_ptr<IProperty>;

class IPropertyStore : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertyStore)
  virtual int GetCount() const = 0;
  // Raises EListError "Property index out of bounds (n)" outside 0 .. count - 1.
  virtual IPropertyPtr GetItem(int index) const = 0;
  // Null when the store has no property of that name.
  virtual IPropertyPtr GetPropertyByName(const String& name) const = 0;
  // -1 when absent.
  virtual int IndexOf(const String& name) const = 0;
  // Raises EListError "Property <name> not found" when absent.
  virtual Variant GetValueByName(const String& name) const = 0;
};
using IPropertyStorePtr = std::shared_ptr<IPropertyStore>;

class IPropertyStoreBuilder : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertyStoreBuilder)
  TASKELO_INTERFACE_GUID("{28D87A40-BA0F-4342-8407-46DF7B48D45D}")
  // Appends a property with its initial value (converted as SetValue does). Raises
  // EArgumentException for an empty name and EListError "Duplicate property name : <name>" for
  // a name the store has already (ignoring case); nothing is added then.
  virtual IPropertyPtr AddProperty(const String& name, TZBUserActionPropertyType type, const Variant& initialValue) = 0;
  virtual void Clear() = 0;
};
using IPropertyStoreBuilderPtr = std::shared_ptr<IPropertyStoreBuilder>;

// The creators of the server's classes.
class CoPropertyStoreImpl {
 public:
  CoPropertyStoreImpl() = delete;
  // A new, empty store; it also offers IPropertyStoreBuilder and IDispatch.
  static IPropertyStorePtr Create();
};

TASKELO_API_END
}  // namespace taskelo
