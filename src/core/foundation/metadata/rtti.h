// Published properties and typed values as text: the one set of rules by which the project
// readers and writers, property sets, file sets and actions turn values into text and back.
// Numbers never follow the process locale: floats are written and read with ".".
#pragma once

#include <memory>

#include "core/foundation/metadata/class_info.h"
#include "core/base/string_list.h"
#include "core/base/type_info.h"
#include "core/base/variant.h"

namespace taskelo {

class TValueUtils {
 public:
  // A typed value as text, by the kind of its type: integers in decimal, characters as
  // themselves, enumerations by value name ("True"/"False" for Booleans), floats in the
  // shortest form with ".", sets as "[a,b]", strings as they are, string lists as their lines,
  // variants as their text when they have one. Empty gives "". Raises Exception
  // "Unable to convert value to string <type>" for kinds without a text form (methods, records...).
  static String ValueToString(const Variant& value, const TTypeInfo& type);
  // A value known only as a variant.
  static String ValueToString(const Variant& value);

  // The property's value as text; "" when there is no property, when it cannot be read, when
  // its kind has no text form, and when reading raises.
  static String GetPropAsString(const IInterface& obj, const TMetaProperty* prop);
  static String GetPropAsString(const IInterface& obj, StringView propName);

  // Sets the property from text; nothing when there is no property. Integers that do not parse
  // give 0; a Boolean text that does not convert and an unknown enumeration name (after the
  // serialization registry's value aliases) change nothing; "NAN" and "INF" give 0 on a float
  // property, other float text that does not parse raises EConvertError.
  static void SetPropAsString(IInterface& obj, const TMetaProperty* prop, const String& text);
  static void SetPropAsString(IInterface& obj, StringView propName, const String& text);
  // True when SetPropAsString takes the text as written: false for an integer that does not
  // parse or is out of the property's range, a Boolean text that does not convert and an unknown
  // enumeration name, where SetPropAsString would give 0 or change nothing. Other kinds: true.
  static bool CanSetPropAsString(const TMetaProperty* prop, const String& text);

  // A new list with one entry per published property of obj's class (every kind except
  // methods), in declaration order or sorted by name; each entry's object is its
  // TMetaProperty (not owned). Empty when obj carries no metadata.
  static std::unique_ptr<TStringList> GetPropertyList(const IInterface& obj, bool sorted);
  static const TMetaProperty* PropertyOfEntry(const TStringList& list, int index);

  // True when the type is Boolean, ByteBool, WordBool or LongBool, or a copy of one of them.
  static bool IsBoolType(const TTypeInfo& type);

  // Maps an enumeration value name that older files wrote to today's name (the name itself when
  // there is no alias). The serialization registry, a layer above this one, installs its alias
  // table here when the library loads; without one, names are taken as they are.
  using TEnumValueAliasLookup = String (*)(const TTypeInfo& enumType, StringView name);
  static void SetEnumValueAliasLookup(TEnumValueAliasLookup lookup) noexcept;
};

}  // namespace taskelo
