/*
 * Implements property sets whose properties come from an action package's definition and live in a
 * property store rather than in class fields. Assigning the type name looks up the definition and
 * rebuilds the store; values then arrive as text by name and land in the store or in a side list
 * for names it lacks. Saving writes both, store first, while lookups, type checks and scripts see
 * the store alone. The script wrapper shares the set's store, so changes made through either side
 * show up in the other.
 */
#include "core/project/property_set_custom.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/date_time.h"
#include "core/base/text/string_utils.h"
#include "core/project/project_object_dispatch.h"
#include "core/project/property_set_registry.h"
#include "platform/com/property_store.h"

namespace taskelo {

namespace {

String NotFoundOnSet(const String& name, const String& setName) {
  return u"Property :" + name + u" not found on PropertySet : " + setName;
}

TCustomPropType WriteKind(TZBUserActionPropertyType type) {
  switch (type) {
    case TZBUserActionPropertyType::ptStrings: return ptStrings;
    case TZBUserActionPropertyType::ptInteger: return ptInteger;
    case TZBUserActionPropertyType::ptDateTime: return ptDateTime;
    case TZBUserActionPropertyType::ptDouble: return ptDouble;
    default: return ptString;  // text and Boolean
  }
}

// Lower-cases the name and drops blanks and dots, so "My Set.V2" becomes "propertyset.mysetv2".
// Type names that differ only in case, blanks or dots therefore share one serialized name.
String SerializeNameOf(const String& typeName) {
  String result = u"propertyset.";
  for (char16_t c : LowerCase(typeName))
    if (c != u' ' && c != u'.') result += c;
  return result;
}

}  // namespace

// The setter is SetTypeName, so assigning this property while a project loads also rebuilds the
// store. Values that reach a new set before that are kept aside and replayed by Setup.
TASKELO_DEFINE_META(TZBCustomPropertySetObject, TZBPropertySetObject) {
  meta.Property(u"CustomPropertySetTypeName", &TZBCustomPropertySetObject::GetCustomPropertySetTypeName,
                &TZBCustomPropertySetObject::SetTypeName);
}

// The store exists from construction and the pointer is const, so the methods use it without a
// null check. Setup refills this same store, which keeps script wrappers handed out earlier
// connected to it.
TZBCustomPropertySetObject::TZBCustomPropertySetObject() : FPropertyStore(CoPropertyStoreImpl::Create()) {}

void TZBCustomPropertySetObject::Setup(const IZBUserPropertySetDefPtr& definition) {
  if (!definition) return;
  // Held through the whole rebuild. UpdateProperty locks FLock again further down, which works
  // because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (auto builder = Supports<IPropertyStoreBuilder>(FPropertyStore)) {
    // Values set in the store earlier are not carried over: every property restarts from its
    // default, and only the values kept aside are replayed below.
    builder->Clear();
    const int count = definition->GetPropertyCount();
    for (int i = 0; i < count; ++i) {
      const auto def = definition->GetProperty(i);
      if (!def) continue;
      try {
        builder->AddProperty(def->GetName(), def->GetPropertyType(), Variant(def->GetDefaultValue()));
      } catch (const EConvertError&) {
        // A default that does not fit its type starts the property at the type's zero value.
        builder->AddProperty(def->GetName(), def->GetPropertyType(), Variant());
      }
    }
  }
  // Replaces the name given to SetTypeName with the definition's own spelling.
  FCustomPropertySetTypeName = definition->GetTypeName();
  // Values kept aside that the new store now defines are taken over.
  std::vector<std::pair<String, String>> unmatched;
  // The list is emptied before the replay because UpdateProperty appends to FUnmatched, which
  // would invalidate iterators over it. Names the new definition still lacks go back in their old
  // order.
  unmatched.swap(FUnmatched);
  for (const auto& [name, value] : unmatched) UpdateProperty(name, value);
}

String TZBCustomPropertySetObject::GetCustomPropertySetTypeName() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FCustomPropertySetTypeName;
}

void TZBCustomPropertySetObject::SetTypeName(const String& name) {
  {
    // The name is stored even if no definition is found, so a set of an unknown type still saves
    // under its own name. The lock ends with this block, and the registry is asked without it.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FCustomPropertySetTypeName = name;
  }
  auto registry = TPropertySetServices::TypeRegistry();
  if (auto definition = registry ? registry->GetPropertySetDef(name) : nullptr) Setup(definition);
}

String TZBCustomPropertySetObject::GetSerializeAs() const { return SerializeNameOf(GetCustomPropertySetTypeName()); }

void TZBCustomPropertySetObject::UpdateProperty(const String& name, const String& value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Store properties take precedence; the side list is touched only when the store has no such
  // name.
  if (auto prop = FPropertyStore->GetPropertyByName(name)) {
    prop->SetAsString(value);
    return;
  }
  // Names match without regard to case, so a repeated name replaces the kept value but leaves its
  // first spelling and position. "Path" = 1 followed by "PATH" = 2 leaves one entry, "Path" = 2.
  for (auto& [kept, keptValue] : FUnmatched)
    if (SameText(kept, name)) {
      keptValue = value;
      return;
    }
  FUnmatched.emplace_back(name, value);
}

void TZBCustomPropertySetObject::WriteProperties(ICustomPropertyWriter& writer) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const int count = FPropertyStore->GetCount();
  for (int i = 0; i < count; ++i) {
    auto prop = FPropertyStore->GetItem(i);
    writer.WriteProperty(prop->GetName(), WriteKind(prop->GetPropertyType()), prop->GetAsString());
  }
  // The type of a kept value is unknown here, so it is written as plain text.
  for (const auto& [name, value] : FUnmatched) writer.WriteProperty(name, ptString, value);
}

std::vector<std::pair<String, String>> TZBCustomPropertySetObject::UnmatchedValues() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FUnmatched;
}

// Joins the store's names with bare commas, as in "Major,Minor". Values kept aside do not appear.
String TZBCustomPropertySetObject::GetObjectPropertyList() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  String result;
  const int count = FPropertyStore->GetCount();
  for (int i = 0; i < count; ++i) {
    if (i > 0) result += u",";
    result += FPropertyStore->GetItem(i)->GetName();
  }
  return result;
}

// Each call makes a new wrapper. It shares the store but holds the type name as it was at this
// moment, so a later SetTypeName does not change what its "typename" returns.
IDispatchPtr TZBCustomPropertySetObject::GetDispatchObject() {
  return std::make_shared<TZBCustomPropertySetDispatchWrapper>(FPropertyStore, GetCustomPropertySetTypeName());
}

bool TZBCustomPropertySetObject::InternalCanAcceptValue(const String& name, const String& value, String& typeName) {
  // Cleared first so that a false result can be read two ways: an empty typeName means the set has
  // no such property, a filled one means the text does not suit that type.
  typeName.clear();
  auto prop = FPropertyStore->GetPropertyByName(name);
  if (!prop) return false;
  switch (prop->GetPropertyType()) {
    case TZBUserActionPropertyType::ptString:
      typeName = u"String";
      return true;
    case TZBUserActionPropertyType::ptStrings:
      // Any text is a list of lines.
      typeName = u"Strings";
      return true;
    case TZBUserActionPropertyType::ptInteger:
      typeName = u"Integer";
      return StrIsInt(value);
    case TZBUserActionPropertyType::ptBoolean:
      typeName = u"Boolean";
      // Empty text is accepted for a Boolean, while the integer, date and float cases leave it to
      // their parsers.
      return value.empty() || StrIsBool(value);
    case TZBUserActionPropertyType::ptDateTime: {
      typeName = u"DateTime";
      TDateTime unused = 0;
      return TryStrToDateTime(value, unused);
    }
    case TZBUserActionPropertyType::ptDouble:
      typeName = u"Float";
      return StrIsFloat(value);
  }
  return false;
}

bool TZBCustomPropertySetObject::InternalHasProperty(const String& name) {
  return FPropertyStore->IndexOf(name) >= 0;
}

// Without raiseExceptions an unknown name yields the same empty string as an empty value;
// InternalHasProperty tells the two apart.
String TZBCustomPropertySetObject::InternalGetPropertyAsString(const String& name, bool raiseExceptions) {
  if (auto prop = FPropertyStore->GetPropertyByName(name)) return prop->GetAsString();
  if (raiseExceptions) throw EPropertySetException(NotFoundOnSet(name, GetName()));
  return String();
}

void TZBCustomPropertySetObject::InternalSetPropertyAsString(const String& name, const String& value,
                                                             bool raiseExceptions) {
  // Unlike UpdateProperty, a name the store lacks is not kept aside here: it raises, or is ignored
  // when raiseExceptions is false. The flag covers only the missing name; an exception from
  // SetAsString passes through either way.
  if (auto prop = FPropertyStore->GetPropertyByName(name)) {
    prop->SetAsString(value);
    return;
  }
  if (raiseExceptions) throw EPropertySetException(NotFoundOnSet(name, GetName()));
}

// --- TZBCustomPropertySetDispatchWrapper ---

namespace {
// Fixed members stay below cDispFirstProperty so that they cannot collide with store properties,
// whose IDs grow with the store.
enum : int {
  cDispHasProperty = 0,
  cDispGetPropertyAsString = 1,
  cDispSetPropertyAsString = 2,
  cDispGetPropertyList = 3,
  cDispTypeName = 4,
  cDispFirstProperty = 10,
};
}  // namespace

TZBCustomPropertySetDispatchWrapper::TZBCustomPropertySetDispatchWrapper(std::shared_ptr<IPropertyStore> store,
                                                                         String typeName)
    : FPropertyStore(std::move(store)), FTypeName(std::move(typeName)) {}

// Fixed members are matched before the store, so a property called "TypeName" is reachable only
// through the get and set members. The property at index 2 gets ID 12, which stays right only
// while the store keeps its order.
int TZBCustomPropertySetDispatchWrapper::GetIDsOfNames(const String& name) {
  const String lower = LowerCase(name);
  if (lower == u"hasproperty") return cDispHasProperty;
  if (lower == u"getpropertyasstring") return cDispGetPropertyAsString;
  if (lower == u"setpropertyasstring") return cDispSetPropertyAsString;
  if (lower == u"getpropertylist") return cDispGetPropertyList;
  if (lower == u"typename") return cDispTypeName;
  const int index = FPropertyStore->IndexOf(name);
  return index < 0 ? DISPID_UNKNOWN : cDispFirstProperty + index;
}

void TZBCustomPropertySetDispatchWrapper::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args,
                                                 Variant& result) {
  // Finds the property named by the first argument and raises when there is none; scripts have no
  // flag to silence this.
  auto propertyNamed = [&](const String& member) {
    const String name = DispatchArg(args, 0, member).AsString();
    auto prop = FPropertyStore->GetPropertyByName(name);
    if (!prop) throw EPropertySetException(u"Property :" + name + u" not found");
    return prop;
  };
  switch (dispID) {
    case cDispHasProperty:
      result = Variant(FPropertyStore->IndexOf(DispatchArg(args, 0, u"hasproperty").AsString()) >= 0);
      return;
    case cDispGetPropertyAsString:
      result = Variant(propertyNamed(u"getpropertyasstring")->GetAsString());
      return;
    case cDispSetPropertyAsString: {
      // The property is looked up before the value argument is read, so an unknown name is
      // reported ahead of a missing value.
      auto prop = propertyNamed(u"setpropertyasstring");
      prop->SetAsString(DispatchArg(args, 1, u"setpropertyasstring").AsString());
      return;
    }
    case cDispGetPropertyList: {
      String names;
      for (int i = 0; i < FPropertyStore->GetCount(); ++i) {
        if (i > 0) names += u",";
        names += FPropertyStore->GetItem(i)->GetName();
      }
      result = Variant(names);
      return;
    }
    case cDispTypeName:
      result = Variant(FTypeName);
      return;
    default:
      break;
  }
  // Turns the ID back into a store index. With three properties, 10 to 12 are valid; 13 gives
  // index 3 and is rejected, as are the unused IDs 5 to 9. The count is read now, so an ID from
  // before a rebuild is checked against the present store.
  const int index = dispID - cDispFirstProperty;
  if (dispID < cDispFirstProperty || index >= FPropertyStore->GetCount()) RaiseUnknownDispID(dispID);
  auto prop = FPropertyStore->GetItem(index);
  if (flags & DISPATCH_PROPERTYPUT) {
    if (args.empty()) throw EVariantError(u"Member " + prop->GetName() + u": the value to assign is missing");
    // The value to assign is the last argument. It goes in as a typed variant, not as text as in
    // "setpropertyasstring".
    prop->SetValue(args.back());
    return;
  }
  result = prop->GetValue();
}

}  // namespace taskelo
