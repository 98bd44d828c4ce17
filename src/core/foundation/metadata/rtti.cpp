/*
 * Converts property values to text and back, with the property's TTypeInfo kind choosing the
 * conversion. Reading fetches a Variant through the property and formats it; writing parses the
 * text and hands a Variant to the property's setter. The overloads taking a name find the class
 * metadata first, then pass on to those taking a TMetaProperty. Enumeration text goes through one
 * process-wide alias hook, held in an atomic, so installing it affects later writes and checks but
 * not reads.
 */
#include "core/foundation/metadata/rtti.h"

#include <atomic>

#include "core/base/format.h"

namespace taskelo {

namespace {

// Constant-initialised, so it is in place before any static initialiser installs the lookup.
std::atomic<TValueUtils::TEnumValueAliasLookup>& EnumValueAliasLookup() {
  static constinit std::atomic<TValueUtils::TEnumValueAliasLookup> lookup{nullptr};
  return lookup;
}

// Bit i of the mask stands for the element with ordinal i. Without an element type the ordinals
// are printed, so mask 0b1010 gives "[1,3]"; an empty mask gives "[]".
String SetToString(const TTypeInfo& type, std::uint64_t mask) {
  String out = u"[";
  bool first = true;
  for (int i = 0; i < 64; ++i) {
    if (!((mask >> i) & 1u)) continue;
    if (!first) out += u',';
    first = false;
    out += type.ElementType ? type.ElementType->GetEnumName(i) : IntToStr(i);
  }
  return out + u"]";
}

String CharText(const Variant& v) {
  if (v.IsString()) return v.AsString();
  std::int64_t c = v.AsInt64();
  return c == 0 ? String() : String(1, static_cast<char16_t>(c));
}

}  // namespace

// Passing null turns aliasing off, since the readers test the pointer before calling it. The
// release store pairs with their acquire loads, so data prepared before installation is visible to
// the hook.
void TValueUtils::SetEnumValueAliasLookup(TEnumValueAliasLookup lookup) noexcept {
  EnumValueAliasLookup().store(lookup, std::memory_order_release);
}

String TValueUtils::ValueToString(const Variant& value, const TTypeInfo& type) {
  if (value.IsEmpty()) return String();
  switch (type.Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
      // The Variant delivers a signed value, so the cast restores the upper half of the range: -1
      // prints as 18446744073709551615.
      if (type.Unsigned && type.Size == 8) return UIntToStr(static_cast<std::uint64_t>(value.AsInt64()));
      return IntToStr(value.AsInt64());
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
      return CharText(value);
    case TTypeKind::tkEnumeration:
      if (value.VarType() == varBoolean) return BoolToStr(value.AsBoolean());
      if (value.IsString()) return value.AsString();
      return type.GetEnumName(value.AsInt64());
    case TTypeKind::tkFloat:
      // About as many decimal digits as each width holds reliably. A four-byte 0.1 widened to
      // double is 0.100000001490116..., and asking for 15 digits would expose that tail.
      return FloatToStr(value.AsDouble(), type.Size == 4 ? 7 : 15);
    case TTypeKind::tkSet:
      return SetToString(type, static_cast<std::uint64_t>(value.AsInt64()));
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString:
      return VarToStr(value);
    case TTypeKind::tkClass:
      // A string list's value is its text; other objects have none.
      return value.IsString() ? value.AsString() : String();
    case TTypeKind::tkVariant:
      return ValueToString(value);
    case TTypeKind::tkInterface:
      return String();
    default:
      throw Exception(u"Unable to convert value to string " + type.Name);
  }
}

String TValueUtils::ValueToString(const Variant& value) {
  if (value.IsClear() || value.IsNull() || value.IsObject() || value.IsArray()) return String();
  try {
    return VarToStr(value);
  } catch (const Exception&) {
    return String();
  }
}

// The catch-all also covers the exception ValueToString throws for unsupported kinds, so callers
// cannot tell a failed read from an empty value.
String TValueUtils::GetPropAsString(const IInterface& obj, const TMetaProperty* prop) {
  if (!prop || !prop->IsReadable()) return String();
  try {
    return ValueToString(prop->GetValue(obj), prop->PropType());
  } catch (...) {
    return String();
  }
}

String TValueUtils::GetPropAsString(const IInterface& obj, StringView propName) {
  const TMetaClass* meta = FindMetaClassOf(&obj);
  return meta ? GetPropAsString(obj, meta->FindProperty(propName)) : String();
}

// Bad text is treated differently by kind: integers become 0, while enumerations and booleans keep
// their current value. Apart from the TStrings case, exceptions from parsing or from the setter
// reach the caller.
void TValueUtils::SetPropAsString(IInterface& obj, const TMetaProperty* prop, const String& text) {
  if (!prop) return;
  const TTypeInfo& type = prop->PropType();
  switch (type.Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64: {
      std::int64_t n = 0;
      if (!TryStrToInt64(text, n)) n = 0;
      // Eight-byte types skip this check because the bounds would need a shift by 64, which is
      // undefined. For a signed one-byte type, bits is 8 and the range is -128 to 127, so "300" is
      // stored as 0 instead of wrapping to 44.
      if (type.Size > 0 && type.Size < 8) {
        // Out of the property's range is "not an integer" for it.
        const int bits = type.Size * 8;
        const std::int64_t lo = type.Unsigned ? 0 : -(std::int64_t(1) << (bits - 1));
        const std::int64_t hi = type.Unsigned ? (std::int64_t(1) << bits) - 1 : (std::int64_t(1) << (bits - 1)) - 1;
        if (n < lo || n > hi) n = 0;
      }
      prop->SetValue(obj, Variant(n));
      return;
    }
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
      prop->SetValue(obj, Variant(text.empty() ? String() : String(1, text[0])));
      return;
    case TTypeKind::tkEnumeration: {
      // Booleans are enumerations here too, so they must be caught before the alias and name
      // lookup.
      if (IsBoolType(type)) {
        bool b = false;
        if (TryStrToBool(text, b)) prop->SetValue(obj, Variant(b));
        return;
      }
      const TTypeInfo& base = type.BaseType ? *type.BaseType : type;
      const TEnumValueAliasLookup alias = EnumValueAliasLookup().load(std::memory_order_acquire);
      String name = alias ? alias(base, text) : text;
      // The base type's aliases take precedence; the property's own type is asked only if the
      // first call returned the text unchanged. The ordinal is then looked up in the property's
      // own type.
      if (alias && &base != &type && name == text) name = alias(type, text);
      int ordinal = type.GetEnumValue(name);
      if (ordinal >= 0) prop->SetValue(obj, Variant(static_cast<std::int32_t>(ordinal)));
      return;
    }
    case TTypeKind::tkFloat: {
      // Parsed the same way on every machine, whatever its locale's decimal separator.
      if (SameText(text, u"NAN") || SameText(text, u"INF")) {
        prop->SetValue(obj, Variant(0.0));
        return;
      }
      prop->SetValue(obj, Variant(StrToFloat(text)));
      return;
    }
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString:
    case TTypeKind::tkVariant:
      // SetString gets the first chance; its false result means the text still has to be written
      // as a Variant.
      if (!prop->SetString(obj, text)) prop->SetValue(obj, Variant(text));
      return;
    case TTypeKind::tkSet:
      prop->SetValue(obj, Variant(static_cast<std::int64_t>(type_info_internal::SetMaskFromVariant(type, Variant(text)))));
      return;
    case TTypeKind::tkClass:
      if (type.Name == u"TStrings") {
        try {
          prop->SetValue(obj, Variant(text));
        } catch (...) {
        }
      }
      return;
    default:
      return;
  }
}

// Dry run of SetPropAsString: false where it would replace the text with 0 or leave an enumeration
// untouched. Its range and alias steps must stay in step with the setter's. Kinds not handled here
// report true without the text being examined, and so does a null property, for which the setter
// does nothing.
bool TValueUtils::CanSetPropAsString(const TMetaProperty* prop, const String& text) {
  if (!prop) return true;
  const TTypeInfo& type = prop->PropType();
  switch (type.Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64: {
      std::int64_t n = 0;
      if (!TryStrToInt64(text, n)) return false;
      if (type.Size > 0 && type.Size < 8) {
        const int bits = type.Size * 8;
        const std::int64_t lo = type.Unsigned ? 0 : -(std::int64_t(1) << (bits - 1));
        const std::int64_t hi = type.Unsigned ? (std::int64_t(1) << bits) - 1 : (std::int64_t(1) << (bits - 1)) - 1;
        if (n < lo || n > hi) return false;
      }
      return true;
    }
    case TTypeKind::tkEnumeration: {
      if (IsBoolType(type)) {
        bool b = false;
        return TryStrToBool(text, b);
      }
      const TTypeInfo& base = type.BaseType ? *type.BaseType : type;
      const TEnumValueAliasLookup alias = EnumValueAliasLookup().load(std::memory_order_acquire);
      String name = alias ? alias(base, text) : text;
      if (alias && &base != &type && name == text) name = alias(type, text);
      return type.GetEnumValue(name) >= 0;
    }
    default: return true;
  }
}

void TValueUtils::SetPropAsString(IInterface& obj, StringView propName, const String& text) {
  const TMetaClass* meta = FindMetaClassOf(&obj);
  if (meta) SetPropAsString(obj, meta->FindProperty(propName), text);
}

// The result is never null: an object without metadata yields an empty list. Unpublished
// properties and those of method kind are left out.
std::unique_ptr<TStringList> TValueUtils::GetPropertyList(const IInterface& obj, bool sorted) {
  const TMetaClass* meta = FindMetaClassOf(&obj);
  auto list = std::make_unique<TStringList>();
  if (!meta) return list;
  for (const TMetaProperty* p : sorted ? meta->SortedProperties() : meta->Properties()) {
    if (!p->IsPublished() || p->Kind() == TTypeKind::tkMethod) continue;
    // The entry points at the property without owning it: metadata lives as long as the process.
    list->AddObject(p->Name(), TObjectRef(TObjectRef(), const_cast<TMetaProperty*>(p)));
  }
  return list;
}

// The cast is unchecked, so the list must be one whose entries carry TMetaProperty pointers, as
// GetPropertyList builds them.
const TMetaProperty* TValueUtils::PropertyOfEntry(const TStringList& list, int index) {
  return static_cast<const TMetaProperty*>(list.GetObject(index).get());
}

// Follows BaseType to the root, so a type derived from Boolean counts as well. A type that names
// itself as its base ends the walk, which would otherwise loop forever.
bool TValueUtils::IsBoolType(const TTypeInfo& type) {
  const TTypeInfo* t = &type;
  while (t->Kind == TTypeKind::tkEnumeration && t->BaseType && t->BaseType != t) t = t->BaseType;
  if (t->Kind != TTypeKind::tkEnumeration) return false;
  return t->Name == u"Boolean" || t->Name == u"ByteBool" || t->Name == u"WordBool" || t->Name == u"LongBool";
}

}  // namespace taskelo
