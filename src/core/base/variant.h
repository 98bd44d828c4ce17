// Variant: a value of one of the platform's variant kinds. Empty and Null are distinct;
// integers keep their width; a currency is a fixed-point number with four decimals; a date is
// a TDateTime; an object is a script-visible interface reference; an array is a list of variants.
// A text is kept as UTF-16, or as the UTF-8 bytes it was given in (FromUTF8): a large text read
// from a program reaches a script engine that takes UTF-8 without a wide copy.
//
// Conversions follow the library's fixed number and date text forms. A conversion that cannot
// be made raises EVariantError "Could not convert variant of type (%s) into type (%s)".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

// Type codes as the platform numbers them (stored formats carry these numbers).
enum TVarType : std::uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varUString = 0x0102,
  varArray = 0x2000,
};

// Fixed-point with four decimals, stored scaled by 10000.
struct Currency {
  std::int64_t scaled = 0;
  static Currency FromDouble(double v);
  double ToDouble() const { return static_cast<double>(scaled) / 10000.0; }
  friend bool operator==(Currency, Currency) = default;
};

class Variant {
 public:
  Variant() noexcept = default;  // Empty
  Variant(const Variant&) = default;
  Variant(Variant&&) noexcept = default;
  Variant& operator=(const Variant&) = default;
  Variant& operator=(Variant&&) noexcept = default;

  Variant(bool v) noexcept : FType(varBoolean) { u_.b = v; }
  Variant(std::int8_t v) noexcept : FType(varShortInt) { u_.i = v; }
  Variant(std::uint8_t v) noexcept : FType(varByte) { u_.i = v; }
  Variant(std::int16_t v) noexcept : FType(varSmallint) { u_.i = v; }
  Variant(std::uint16_t v) noexcept : FType(varWord) { u_.i = v; }
  Variant(std::int32_t v) noexcept : FType(varInteger) { u_.i = v; }
  Variant(std::uint32_t v) noexcept : FType(varLongWord) { u_.i = v; }
  Variant(std::int64_t v) noexcept : FType(varInt64) { u_.i = v; }
  Variant(long long v) noexcept : FType(varInt64) { u_.i = static_cast<std::int64_t>(v); }
  Variant(std::uint64_t v) noexcept : FType(varUInt64) { u_.u = v; }
  Variant(unsigned long long v) noexcept : FType(varUInt64) { u_.u = static_cast<std::uint64_t>(v); }
  Variant(float v) noexcept : FType(varSingle) { u_.d = v; }
  Variant(double v) noexcept : FType(varDouble) { u_.d = v; }
  Variant(Currency v) noexcept : FType(varCurrency) { u_.i = v.scaled; }
  Variant(String v) : FType(varUString), s_(std::make_shared<String>(std::move(v))) {}
  Variant(StringView v) : Variant(String(v)) {}
  Variant(const char16_t* v) : Variant(String(v ? v : u"")) {}
  Variant(const char*) = delete;  // narrow text: convert first
  // An object reference (varDispatch); an empty pointer gives a nil object, which IsClear.
  Variant(IInterfacePtr obj) noexcept : FType(varDispatch), FObj(std::move(obj)) {}

  static Variant Null() noexcept;
  static Variant FromDate(TDateTime dt) noexcept;
  static Variant FromArray(std::vector<Variant> items);
  static Variant FromUnknown(IInterfacePtr obj) noexcept;
  static Variant FromError(std::int32_t code) noexcept;
  // A text (varUString) kept as UTF-8 bytes: to every reader the text FromUTF8(bytes) makes, and
  // the bytes themselves through UTF8Bytes. Bytes that are not well-formed UTF-8 are kept as that
  // text re-encoded, so the bytes kept always are.
  static Variant FromUTF8(std::string bytes);

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  // Empty, or an object variant without an object.
  bool IsClear() const noexcept;
  bool IsString() const noexcept { return FType == varUString || FType == varOleStr; }
  bool IsNumeric() const noexcept;  // integers, floats and currency
  bool IsOrdinal() const noexcept;  // integers of every width and Booleans
  bool IsFloat() const noexcept { return FType == varSingle || FType == varDouble || FType == varCurrency; }
  bool IsObject() const noexcept { return FType == varDispatch || FType == varUnknown; }
  bool IsArray() const noexcept { return FType == varArray; }
  // The well-formed UTF-8 bytes of a text made by FromUTF8; null for every other value.
  const std::string* UTF8Bytes() const noexcept {
    return FUTF8 ? static_cast<const std::string*>(s_.get()) : nullptr;
  }

  // Conversions; Empty converts to "", 0, false; Null converts only to text (""), raising
  // otherwise.
  String AsString() const;
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  Currency AsCurrency() const;
  IInterfacePtr AsObject() const;  // the interface, or empty
  const std::vector<Variant>& AsArray() const;
  std::vector<Variant>& AsArrayMut();

  // This value converted to another kind; raises like the As* readers.
  Variant ChangeType(TVarType to) const;
  void Clear() noexcept { *this = Variant(); }

  // Equality as the platform compares variants: texts ordinally, numbers numerically,
  // Empty equals Empty, Null equals Null; a number and a text compare as numbers when the
  // text is a number, else as texts.
  bool Equals(const Variant& other) const;
  friend bool operator==(const Variant& a, const Variant& b) { return a.Equals(b); }

 private:
  [[noreturn]] void CannotConvert(TVarType to) const;
  // The text of a text value; made in scratch when it is kept as UTF-8.
  const String& Text(String& scratch) const;

  TVarType FType = varEmpty;
  bool FUTF8 = false;  // a text kept as UTF-8: s_ holds a std::string
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    bool b;
  } u_{};
  std::shared_ptr<const void> s_;  // a text (String, or UTF-8 bytes): shared, never changed in place
  IInterfacePtr FObj;
  std::shared_ptr<std::vector<Variant>> FArr;
};

// The type's name as the platform reports it ("Empty", "Null", "String", "Integer" ...).
String VarTypeAsText(TVarType t);
inline bool VarIsEmpty(const Variant& v) noexcept { return v.IsEmpty(); }
inline bool VarIsNull(const Variant& v) noexcept { return v.IsNull(); }
inline bool VarIsClear(const Variant& v) noexcept { return v.IsClear(); }
// Text of the value; "" for Empty and Null.
String VarToStr(const Variant& v);
String VarToStrDef(const Variant& v, const String& def);
// Boolean text forms: "True"/"False" (any case), or a number (non-zero is true).
bool TryStrToBool(StringView s, bool& out) noexcept;
inline String BoolToStr(bool b) { return b ? u"True" : u"False"; }

}  // namespace taskelo
