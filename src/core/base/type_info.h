// Value types as the class metadata sees them: a kind, a name as stored in files and shown to
// scripts, and for enumerations their value names. TTypeInfoTraits<T> maps a C++ type to its
// TTypeInfo and converts values of it to and from Variant; enumerations get theirs from
// TASKELO_ENUM (declares the enumeration too) or TASKELO_ENUM_INFO (for one declared already).
//
// Every TTypeInfo lives for the whole process and never changes after it is made, so any
// thread may read it and pointers to it are stable keys.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/base/variant.h"

namespace taskelo {

class TMetaClass;

// The kinds of the platform's run-time type information; property writers and the scripting
// layer branch on them.
enum class TTypeKind : std::uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure,
};

// Every string kind (not characters).
constexpr bool IsStringKind(TTypeKind kind) noexcept {
  return kind == TTypeKind::tkString || kind == TTypeKind::tkLString || kind == TTypeKind::tkWString ||
         kind == TTypeKind::tkUString;
}

class TTypeInfo {
 public:
  String Name;              // "Integer", "string", "Boolean", "TStrings", "TVariableType" ...
  TTypeKind Kind = TTypeKind::tkUnknown;
  int Size = 0;             // bytes of an ordinal or float value
  bool Unsigned = false;    // integers
  std::vector<String> EnumNames;          // enumerations: value names by ordinal
  const TTypeInfo* BaseType = nullptr;    // enumerations: the type this one is a copy of; self when none
  const TTypeInfo* ElementType = nullptr; // sets: the enumeration of their elements
  const TMetaClass* ClassType = nullptr;  // classes with metadata

  bool IsOrdinal() const noexcept;
  bool IsStringKind() const noexcept;  // every string kind (not characters)
  // Ordinal of a value name, ignoring ASCII case; -1 when there is none.
  int GetEnumValue(StringView name) const noexcept;
  // The name of an ordinal; empty when out of range.
  String GetEnumName(std::int64_t ordinal) const;
  int EnumCount() const noexcept { return static_cast<int>(EnumNames.size()); }

  // An enumeration whose names come from a comma-separated list ("a, b, c").
  static TTypeInfo MakeEnum(StringView name, StringView commaNames, int size);
  // The same type under another name (a property whose declared type is an alias, such as
  // "TScriptProperty" for a text); BaseType of an enumeration copy points at the original.
  TTypeInfo Renamed(StringView newName) const;
};

// A set of enumeration values (ordinals 0..63).
template <typename E>
class TEnumSet {
 public:
  constexpr TEnumSet() noexcept = default;
  constexpr TEnumSet(std::initializer_list<E> items) noexcept {
    for (E e : items) Include(e);
  }
  static constexpr TEnumSet FromMask(std::uint64_t mask) noexcept {
    TEnumSet s;
    s.FBits = mask;
    return s;
  }
  constexpr std::uint64_t Mask() const noexcept { return FBits; }
  constexpr bool Contains(E e) const noexcept { return (FBits >> Bit(e)) & 1u; }
  constexpr TEnumSet& Include(E e) noexcept { FBits |= std::uint64_t(1) << Bit(e); return *this; }
  constexpr TEnumSet& Exclude(E e) noexcept { FBits &= ~(std::uint64_t(1) << Bit(e)); return *this; }
  constexpr bool IsEmpty() const noexcept { return FBits == 0; }
  constexpr TEnumSet operator+(TEnumSet o) const noexcept { return FromMask(FBits | o.FBits); }
  constexpr TEnumSet operator-(TEnumSet o) const noexcept { return FromMask(FBits & ~o.FBits); }
  constexpr TEnumSet operator*(TEnumSet o) const noexcept { return FromMask(FBits & o.FBits); }
  friend constexpr bool operator==(TEnumSet a, TEnumSet b) noexcept { return a.FBits == b.FBits; }

 private:
  static constexpr unsigned Bit(E e) noexcept { return static_cast<unsigned>(e) & 63u; }
  std::uint64_t FBits = 0;
};

// Primary template: no metadata for T. Specialisations give Info(), ToVariant and FromVariant.
template <typename T, typename Enable = void>
struct TTypeInfoTraits;

template <typename T>
const TTypeInfo& TypeInfoOf() {
  return TTypeInfoTraits<std::remove_cvref_t<T>>::Info();
}

namespace type_info_internal {
const TTypeInfo& MakeStaticInfo(TTypeKind kind, const char16_t* name, int size, bool isUnsigned);
const TTypeInfo& BooleanInfo();
const TTypeInfo& SetInfo(const char16_t* name, const TTypeInfo& element);
const TTypeInfo& InterfaceInfo(StringView name);
// Ordinal of an enumeration value held by a variant: a value name or a number in range.
// Raises EConvertError naming the type and the value.
std::int64_t EnumOrdinalFromVariant(const TTypeInfo& type, const Variant& v);
std::uint64_t SetMaskFromVariant(const TTypeInfo& type, const Variant& v);
}  // namespace type_info_internal

template <typename T>
struct TTypeInfoTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                           !std::is_same_v<T, char16_t> && !std::is_same_v<T, char>>> {
  static const TTypeInfo& Info() {
    constexpr bool wide = sizeof(T) == 8;
    static const TTypeInfo& info = type_info_internal::MakeStaticInfo(
        wide ? TTypeKind::tkInt64 : TTypeKind::tkInteger, Name(), sizeof(T), std::is_unsigned_v<T>);
    return info;
  }
  static Variant ToVariant(T v) { return Variant(v); }
  static T FromVariant(const Variant& v) {
    const std::int64_t n = v.AsInt64();
    if constexpr (sizeof(T) < 8) {
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        throw EConvertError(IntToStr(n) + u" is out of the range of " + Info().Name);
    }
    return static_cast<T>(n);
  }

 private:
  static const char16_t* Name() {
    if constexpr (sizeof(T) == 8) return std::is_unsigned_v<T> ? u"UInt64" : u"Int64";
    else if constexpr (sizeof(T) == 4) return std::is_unsigned_v<T> ? u"Cardinal" : u"Integer";
    else if constexpr (sizeof(T) == 2) return std::is_unsigned_v<T> ? u"Word" : u"SmallInt";
    else return std::is_unsigned_v<T> ? u"Byte" : u"ShortInt";
  }
};

template <>
struct TTypeInfoTraits<bool> {
  static const TTypeInfo& Info() { return type_info_internal::BooleanInfo(); }
  static Variant ToVariant(bool v) { return Variant(v); }
  static bool FromVariant(const Variant& v) {
    if (v.IsString()) {
      bool b = false;
      if (!TryStrToBool(v.AsString(), b)) throw EConvertError(u"'" + v.AsString() + u"' is not a valid boolean value");
      return b;
    }
    return v.AsBoolean();
  }
};

template <>
struct TTypeInfoTraits<double> {
  static const TTypeInfo& Info() {
    static const TTypeInfo& info = type_info_internal::MakeStaticInfo(TTypeKind::tkFloat, u"Double", 8, false);
    return info;
  }
  static Variant ToVariant(double v) { return Variant(v); }
  static double FromVariant(const Variant& v) { return v.AsDouble(); }
};

template <>
struct TTypeInfoTraits<float> {
  static const TTypeInfo& Info() {
    static const TTypeInfo& info = type_info_internal::MakeStaticInfo(TTypeKind::tkFloat, u"Single", 4, false);
    return info;
  }
  static Variant ToVariant(float v) { return Variant(v); }
  static float FromVariant(const Variant& v) { return static_cast<float>(v.AsDouble()); }
};

template <>
struct TTypeInfoTraits<char16_t> {
  static const TTypeInfo& Info() {
    static const TTypeInfo& info = type_info_internal::MakeStaticInfo(TTypeKind::tkWChar, u"Char", 2, true);
    return info;
  }
  static Variant ToVariant(char16_t c) { return Variant(c == 0 ? String() : String(1, c)); }
  static char16_t FromVariant(const Variant& v) {
    if (v.IsString()) {
      String s = v.AsString();
      return s.empty() ? char16_t(0) : s[0];
    }
    return static_cast<char16_t>(v.AsInteger());
  }
};

template <>
struct TTypeInfoTraits<String> {
  static const TTypeInfo& Info() {
    static const TTypeInfo& info = type_info_internal::MakeStaticInfo(TTypeKind::tkUString, u"string", 0, false);
    return info;
  }
  static Variant ToVariant(const String& v) { return Variant(v); }
  static String FromVariant(const Variant& v) { return VarToStr(v); }
};

template <>
struct TTypeInfoTraits<Variant> {
  static const TTypeInfo& Info() {
    static const TTypeInfo& info = type_info_internal::MakeStaticInfo(TTypeKind::tkVariant, u"Variant", 16, false);
    return info;
  }
  static Variant ToVariant(const Variant& v) { return v; }
  static Variant FromVariant(const Variant& v) { return v; }
};

// A string list property: its typed value is its text.
template <>
struct TTypeInfoTraits<TStringList> {
  static const TTypeInfo& Info() {
    static const TTypeInfo& info = type_info_internal::MakeStaticInfo(TTypeKind::tkClass, u"TStrings", 0, false);
    return info;
  }
  static Variant ToVariant(const TStringList& v) { return Variant(v.Text()); }
  static TStringList FromVariant(const Variant& v) {
    TStringList l;
    l.SetText(VarToStr(v));
    return l;
  }
};

// Object references: a class with metadata is of class kind, anything else an interface.
template <typename I>
struct TTypeInfoTraits<std::shared_ptr<I>> {
  static const TTypeInfo& Info();
  static Variant ToVariant(const std::shared_ptr<I>& v) { return Variant(Supports<IInterface>(v)); }
  static std::shared_ptr<I> FromVariant(const Variant& v) {
    if (v.IsClear() || v.IsNull()) return nullptr;
    auto p = Supports<I>(v.AsObject());
    if (!p) throw EInvalidCast(u"Invalid class typecast");
    return p;
  }
};

template <typename E>
struct TTypeInfoTraits<TEnumSet<E>> {
  static const TTypeInfo& Info() {
    static const TTypeInfo& info = type_info_internal::SetInfo(nullptr, TypeInfoOf<E>());
    return info;
  }
  static Variant ToVariant(TEnumSet<E> v) { return Variant(static_cast<std::int64_t>(v.Mask())); }
  static TEnumSet<E> FromVariant(const Variant& v) {
    return TEnumSet<E>::FromMask(type_info_internal::SetMaskFromVariant(Info(), v));
  }
};

template <typename E>
struct TEnumTraitsBase {
  static Variant ToVariant(E v) { return Variant(static_cast<std::int32_t>(v)); }
  static E FromVariant(const Variant& v) {
    return static_cast<E>(type_info_internal::EnumOrdinalFromVariant(TTypeInfoTraits<E>::Info(), v));
  }
};

}  // namespace taskelo

// Type information of an enumeration declared elsewhere; list every value in order. Use inside
// namespace taskelo.
#define TASKELO_ENUM_INFO(Type, ...)                                                         \
  template <>                                                                              \
  struct TTypeInfoTraits<Type> : ::taskelo::TEnumTraitsBase<Type> {                        \
    static const ::taskelo::TTypeInfo& Info() {                                            \
      static const ::taskelo::TTypeInfo info =                                             \
          ::taskelo::TTypeInfo::MakeEnum(u"" #Type, u"" #__VA_ARGS__, sizeof(Type));       \
      return info;                                                                         \
    }                                                                                      \
  }

// Declares an enumeration with prefixed value names and its type information in one go.
#define TASKELO_ENUM(Type, Underlying, ...)   \
  enum Type : Underlying { __VA_ARGS__ };     \
  TASKELO_ENUM_INFO(Type, __VA_ARGS__)

// The same for a scoped enumeration (values without a prefix, written Type::Value).
#define TASKELO_SCOPED_ENUM(Type, Underlying, ...) \
  enum class Type : Underlying { __VA_ARGS__ };    \
  TASKELO_ENUM_INFO(Type, __VA_ARGS__)

// Declares a set type over an enumeration, with its name for files and scripts.
#define TASKELO_SET(SetType, EnumType)                                                        \
  using SetType = ::taskelo::TEnumSet<EnumType>;                                              \
  template <>                                                                                 \
  struct TTypeInfoTraits<SetType> {                                                           \
    static const ::taskelo::TTypeInfo& Info() {                                               \
      static const ::taskelo::TTypeInfo& info =                                               \
          ::taskelo::type_info_internal::SetInfo(u"" #SetType, ::taskelo::TypeInfoOf<EnumType>()); \
      return info;                                                                            \
    }                                                                                         \
    static ::taskelo::Variant ToVariant(SetType v) {                                          \
      return ::taskelo::Variant(static_cast<std::int64_t>(v.Mask()));                         \
    }                                                                                         \
    static SetType FromVariant(const ::taskelo::Variant& v) {                                 \
      return SetType::FromMask(::taskelo::type_info_internal::SetMaskFromVariant(Info(), v)); \
    }                                                                                         \
  }
