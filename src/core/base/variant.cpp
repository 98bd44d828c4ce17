/*
 * Implements a tagged value: FType tells whether the content lies in the number union, the text
 * pointer, the object or the array, and readers look at it before touching any of them. The
 * factories set tag and content together. The As* readers convert or raise through CannotConvert,
 * and ChangeType and Equals build on them. Copies share texts and arrays, so a text is not altered
 * in place and AsArrayMut separates an array before handing it out for writing.
 */
#include "core/base/variant.h"

#include <cmath>
#include <limits>

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

Currency Currency::FromDouble(double v) {
  // The limit is the largest int64 divided by 10000, cut to whole units, so the scaled value still
  // fits.
  if (!std::isfinite(v) || std::fabs(v) > 922337203685477.0)
    throw EVariantError(u"Arithmetic overflow converting to currency");
  // Rounds to the nearest ten-thousandth: 1.23456 becomes 12345.6, is stored as 12346 and reads
  // back as 1.2346.
  return Currency{std::llround(v * 10000.0)};
}

Variant Variant::Null() noexcept {
  Variant v;
  v.FType = varNull;
  return v;
}

Variant Variant::FromDate(TDateTime dt) noexcept {
  Variant v;
  v.FType = varDate;
  v.u_.d = dt;
  return v;
}

Variant Variant::FromArray(std::vector<Variant> items) {
  Variant v;
  v.FType = varArray;
  v.FArr = std::make_shared<std::vector<Variant>>(std::move(items));
  return v;
}

Variant Variant::FromUnknown(IInterfacePtr obj) noexcept {
  Variant v(std::move(obj));
  v.FType = varUnknown;
  return v;
}

// varError is not an ordinal, so AsString gives the code as text while AsInt64 and AsDouble raise.
Variant Variant::FromError(std::int32_t code) noexcept {
  Variant v;
  v.FType = varError;
  v.u_.i = code;
  return v;
}

Variant Variant::FromUTF8(std::string bytes) {
  Variant v;
  v.FType = varUString;
  // The flag and the type behind s_ must change together: Text and UTF8Bytes cast the untyped
  // pointer on the strength of this flag alone.
  v.FUTF8 = true;
  // The namespace prefix is needed because inside the class the plain name finds this factory,
  // which returns a Variant.
  if (!IsWellFormedUTF8(bytes)) bytes = ToUTF8(taskelo::FromUTF8(bytes));
  v.s_ = std::make_shared<const std::string>(std::move(bytes));
  return v;
}

// Call it only on a text value, since s_ is dereferenced unchecked. The result refers to the
// shared string or to scratch, so both this variant and scratch must outlive its use.
const String& Variant::Text(String& scratch) const {
  if (!FUTF8) return *static_cast<const String*>(s_.get());
  scratch = taskelo::FromUTF8(*UTF8Bytes());
  return scratch;
}

bool Variant::IsClear() const noexcept { return FType == varEmpty || (IsObject() && !FObj); }

bool Variant::IsOrdinal() const noexcept {
  switch (FType) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}

// IsOrdinal includes Booleans, which are taken out again here; dates belong to neither group.
bool Variant::IsNumeric() const noexcept { return (IsOrdinal() && FType != varBoolean) || IsFloat(); }

// Does not return, so callers need no value after it. The message names the reader that failed:
// Null read through AsInteger reports Int64, because AsInteger starts from AsInt64.
void Variant::CannotConvert(TVarType to) const {
  throw EVariantError(u"Could not convert variant of type (" + VarTypeAsText(FType) + u") into type (" +
                      VarTypeAsText(to) + u")");
}

String Variant::AsString() const {
  switch (FType) {
    case varEmpty: case varNull: return String();
    case varBoolean: return BoolToStr(u_.b);
    case varUInt64: return UIntToStr(u_.u);
    case varSingle: return FloatToStr(u_.d, 7);
    case varDouble: return FloatToStr(u_.d);
    case varCurrency: return FloatToStr(static_cast<double>(u_.i) / 10000.0, 19);
    case varDate: return DateTimeToStr(u_.d);
    case varUString: case varOleStr: return FUTF8 ? taskelo::FromUTF8(*UTF8Bytes()) : *static_cast<const String*>(s_.get());
    case varError: return IntToStr(u_.i);
    case varDispatch: case varUnknown: case varArray: CannotConvert(varUString);
    default:
      if (IsOrdinal()) return IntToStr(u_.i);
      CannotConvert(varUString);
  }
}

std::int64_t Variant::AsInt64() const {
  switch (FType) {
    case varEmpty: return 0;
    case varBoolean: return u_.b ? -1 : 0;  // the platform's True is -1 as an integer
    case varUInt64:
      // From 2^63 upwards the cast would give a negative number, so such values raise.
      if (u_.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) CannotConvert(varInt64);
      return static_cast<std::int64_t>(u_.u);
    case varSingle: case varDouble: case varDate: {
      double r = std::nearbyint(u_.d);  // banker's rounding, as the platform rounds
      // The bound lies just below 2^63 (about 9.223e18), because casting a double outside the
      // target range is undefined. NaN and the infinities stop here too.
      if (!std::isfinite(r) || std::fabs(r) > 9.2e18) CannotConvert(varInt64);
      return static_cast<std::int64_t>(r);
    }
    case varCurrency: return std::llround(static_cast<double>(u_.i) / 10000.0);
    case varUString: case varOleStr: {
      String scratch;
      const String& text = Text(scratch);
      std::int64_t v;
      // Whole numbers come first because a double is exact only up to 2^53 and would lose low
      // digits of longer ones. After that "2.5" gives 2, the even neighbour, and "True" gives -1.
      if (TryStrToInt64(text, v)) return v;
      double d;
      if (TryStrToFloat(text, d) && std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(std::nearbyint(d));
      bool b;
      if (TryStrToBool(text, b)) return b ? -1 : 0;
      CannotConvert(varInt64);
    }
    default:
      if (IsOrdinal()) return u_.i;
      CannotConvert(varInt64);
  }
}

std::int32_t Variant::AsInteger() const {
  std::int64_t v = AsInt64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) CannotConvert(varInteger);
  return static_cast<std::int32_t>(v);
}

double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty: return 0;
    case varBoolean: return u_.b ? -1 : 0;
    case varUInt64: return static_cast<double>(u_.u);
    case varSingle: case varDouble: case varDate: return u_.d;
    case varCurrency: return static_cast<double>(u_.i) / 10000.0;
    case varUString: case varOleStr: {
      String scratch;
      const String& text = Text(scratch);
      double d;
      if (TryStrToFloat(text, d)) return d;
      bool b;
      if (TryStrToBool(text, b)) return b ? -1 : 0;
      CannotConvert(varDouble);
    }
    default:
      if (IsOrdinal()) return static_cast<double>(u_.i);
      CannotConvert(varDouble);
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return u_.b;
    case varUInt64: return u_.u != 0;
    // Tests the unrounded value: 0.4 is true here although AsInt64 makes it 0.
    case varSingle: case varDouble: case varDate: return u_.d != 0;
    case varCurrency: return u_.i != 0;
    case varUString: case varOleStr: {
      String scratch;
      bool b;
      if (TryStrToBool(Text(scratch), b)) return b;
      CannotConvert(varBoolean);
    }
    default:
      if (IsOrdinal()) return u_.i != 0;
      CannotConvert(varBoolean);
  }
}

TDateTime Variant::AsDateTime() const {
  switch (FType) {
    case varUString: case varOleStr: {
      String scratch;
      const String& text = Text(scratch);
      TDateTime dt;
      if (TryStrToDateTime(text, dt)) return dt;
      double d;
      if (TryStrToFloat(text, d)) return d;
      CannotConvert(varDate);
    }
    // AsDouble below would accept a Boolean and turn it into the date -1 or 0.
    case varBoolean: CannotConvert(varDate);
    default:
      return AsDouble();
  }
}

Currency Variant::AsCurrency() const {
  // Passes the scaled integer on unchanged; a detour through double could lose digits of large
  // amounts.
  if (FType == varCurrency) return Currency{u_.i};
  return Currency::FromDouble(AsDouble());
}

IInterfacePtr Variant::AsObject() const {
  // An object variant may hold no object, so callers must be ready for an empty pointer from here
  // as well as from Empty.
  if (IsObject()) return FObj;
  if (FType == varEmpty) return nullptr;
  CannotConvert(varDispatch);
}

const std::vector<Variant>& Variant::AsArray() const {
  if (FType != varArray) CannotConvert(varArray);
  return *FArr;
}

std::vector<Variant>& Variant::AsArrayMut() {
  if (FType != varArray) CannotConvert(varArray);
  // The clone is one level deep: nested arrays stay shared until their own AsArrayMut. Ask for the
  // reference again after copying the variant, since writes through an older one would show in
  // both copies.
  if (FArr.use_count() > 1) FArr = std::make_shared<std::vector<Variant>>(*FArr);  // copy on write
  return *FArr;
}

Variant Variant::ChangeType(TVarType to) const {
  if (to == FType) return *this;
  // Without this test Null would turn into Empty below without an error. Null to Null has already
  // returned.
  if (FType == varNull && to != varUString && to != varOleStr) CannotConvert(to);
  switch (to) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant(static_cast<std::int16_t>(AsInteger()));
    case varInteger: return Variant(AsInteger());
    case varShortInt: return Variant(static_cast<std::int8_t>(AsInteger()));
    case varByte: return Variant(static_cast<std::uint8_t>(AsInteger()));
    case varWord: return Variant(static_cast<std::uint16_t>(AsInteger()));
    case varLongWord: return Variant(static_cast<std::uint32_t>(AsInt64()));
    case varInt64: return Variant(AsInt64());
    case varUInt64: return Variant(static_cast<std::uint64_t>(AsInt64()));
    case varSingle: return Variant(static_cast<float>(AsDouble()));
    case varDouble: return Variant(AsDouble());
    case varCurrency: return Variant(AsCurrency());
    case varDate: return FromDate(AsDateTime());
    case varBoolean: return Variant(AsBoolean());
    case varUString: case varOleStr: return Variant(AsString());
    case varDispatch: case varUnknown: return Variant(AsObject());
    default: CannotConvert(to);
  }
}

bool Variant::Equals(const Variant& other) const {
  // Empty therefore differs from 0 and from "", although it converts to both.
  if (FType == varEmpty || other.FType == varEmpty || FType == varNull || other.FType == varNull)
    return FType == other.FType;
  if (IsString() && other.IsString()) {
    // Well-formed UTF-8 and UTF-16 map one to one: two texts kept as UTF-8 compare as bytes.
    if (FUTF8 && other.FUTF8) return *UTF8Bytes() == *other.UTF8Bytes();
    String scratch, otherScratch;
    return Text(scratch) == other.Text(otherScratch);
  }
  // Objects compare by identity, so two variants without an object are equal, and varDispatch can
  // match varUnknown.
  if (IsObject() || other.IsObject()) return IsObject() && other.IsObject() && FObj == other.FObj;
  if (IsArray() || other.IsArray()) {
    if (!IsArray() || !other.IsArray() || FArr->size() != other.FArr->size()) return false;
    for (std::size_t i = 0; i < FArr->size(); ++i)
      if (!(*FArr)[i].Equals((*other.FArr)[i])) return false;
    return true;
  }
  if (FType == varBoolean && other.FType == varBoolean) return u_.b == other.u_.b;
  if (IsString() || other.IsString()) {
    const Variant& text = IsString() ? *this : other;
    const Variant& value = IsString() ? other : *this;
    String scratch;
    const String& t = text.Text(scratch);
    double d;
    // The text decides how to compare: "1.0" equals the integer 1 as a number, while "abc" is
    // matched, case included, against the value's own text.
    if (TryStrToFloat(t, d)) return d == value.AsDouble();
    return t == value.AsString();
  }
  // varUInt64 is kept out because its bits read as signed would make 18446744073709551615 equal to
  // -1.
  if (IsOrdinal() && other.IsOrdinal() && FType != varUInt64 && other.FType != varUInt64) return u_.i == other.u_.i;
  return AsDouble() == other.AsDouble();
}

String VarTypeAsText(TVarType t) {
  switch (t) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varSingle: return u"Single";
    case varDouble: return u"Double";
    case varCurrency: return u"Currency";
    case varDate: return u"Date";
    case varOleStr: return u"OleStr";
    case varDispatch: return u"Dispatch";
    case varError: return u"Error";
    case varBoolean: return u"Boolean";
    case varVariant: return u"Variant";
    case varUnknown: return u"Unknown";
    case varShortInt: return u"ShortInt";
    case varByte: return u"Byte";
    case varWord: return u"Word";
    case varLongWord: return u"Cardinal";
    case varInt64: return u"Int64";
    case varUInt64: return u"UInt64";
    case varUString: return u"UnicodeString";
    case varArray: return u"Array";
  }
  return u"$" + IntToHex(t, 4);
}

String VarToStr(const Variant& v) { return v.IsNull() ? String() : v.AsString(); }

String VarToStrDef(const Variant& v, const String& def) {
  if (v.IsEmpty() || v.IsNull()) return def;
  return v.AsString();
}

bool TryStrToBool(StringView s, bool& out) noexcept {
  if (SameText(s, u"True")) return out = true, true;
  if (SameText(s, u"False")) return out = false, true;
  double d;
  // NaN is unequal to 0 and would otherwise read as true. When no form fits, out is left as it
  // was.
  if (TryStrToFloat(s, d) && !std::isnan(d)) return out = d != 0, true;
  return false;
}

}  // namespace taskelo
