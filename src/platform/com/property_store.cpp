/*
 * Keeps an ordered list of named, typed properties and opens both the list and the single
 * properties to scripts. A value on its way into a property passes through Convert, which brings
 * it to the property's type or raises, so the stored value fits the type whichever setter was
 * used. Scripts first turn a member name into an id and then invoke that id. In the list, ids from
 * kFirstPropertyId up stand for positions, so such an id is good only as long as the list is not
 * cleared and refilled.
 */
#include "platform/com/property_store.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// The name is used in error messages. A value outside the enumeration falls through the switch and
// gives "Unknown".
String PropertyTypeName(TZBUserActionPropertyType type) {
  switch (type) {
    case TZBUserActionPropertyType::ptString: return u"String";
    case TZBUserActionPropertyType::ptStrings: return u"Strings";
    case TZBUserActionPropertyType::ptInteger: return u"Integer";
    case TZBUserActionPropertyType::ptBoolean: return u"Boolean";
    case TZBUserActionPropertyType::ptDateTime: return u"DateTime";
    case TZBUserActionPropertyType::ptDouble: return u"Double";
  }
  return u"Unknown";
}

namespace {

bool IsText(const Variant& v) { return v.VarType() == varUString || v.VarType() == varOleStr; }

// The days a date-time can be: from 0001-01-01 up to the end of 9999-12-31.
constexpr double kMinDateTime = -693593.0;
// An exclusive bound: the time of day is the fraction, so 2958465.75 is still 18:00 on the last
// day, while 2958466.0 is refused.
constexpr double kMaxDateTime = 2958466.0;

// The value converted to the property's type (see the header's rules).
Variant Convert(TZBUserActionPropertyType type, const Variant& v, const String& propertyName) {
  using T = TZBUserActionPropertyType;
  // Empty, null and blank text all count as "no value" and become the zero of a type that is not
  // text.
  const bool zero = v.IsEmpty() || v.IsNull() || (IsText(v) && Trim(v.AsString()).empty());
  // Text types are settled before the zero rule applies, so a text of two spaces is stored as it
  // is, untrimmed, while null becomes an empty string.
  if (type == T::ptString || type == T::ptStrings) return zero && !IsText(v) ? Variant(String()) : Variant(v.AsString());
  if (zero) {
    switch (type) {
      case T::ptInteger: return Variant(std::int32_t{0});
      case T::ptBoolean: return Variant(false);
      case T::ptDateTime: return Variant::FromDate(0);
      default: return Variant(0.0);
    }
  }
  // It never returns; the Variant return type is there so that a call can stand in a return or a
  // conditional expression.
  auto fail = [&]() -> Variant {
    String shown;
    // A value that has no text form is shown by the name of its type, so that the caller still
    // gets the conversion error and not the one from AsString.
    try {
      shown = v.AsString();
    } catch (const Exception&) {
      shown = VarTypeAsText(v.VarType());
    }
    throw EConvertError(u"'" + MessageValue(shown) + u"' is not a valid " + PropertyTypeName(type) +
                        u" value for property " + propertyName);
  };
  if (IsText(v)) {
    const String text = Trim(v.AsString());
    switch (type) {
      case T::ptInteger: {
        int i = 0;
        return TryStrToInt(text, i) ? Variant(std::int32_t{i}) : fail();
      }
      case T::ptBoolean: {
        bool b = false;
        return TryStrToBool(text, b) ? Variant(b) : fail();
      }
      case T::ptDateTime: {
        TDateTime dt = 0;
        if (TryStrToDateTime(text, dt)) return Variant::FromDate(dt);
        // A text that does not read as a date-time gets a second chance as a plain number of days,
        // which must lie within the bounds. NaN fails the comparisons and is refused.
        double d = 0;
        return TryStrToFloat(text, d) && d >= kMinDateTime && d < kMaxDateTime ? Variant::FromDate(d) : fail();
      }
      default: {
        double d = 0;
        return TryStrToFloat(text, d) ? Variant(d) : fail();
      }
    }
  }
  // A number the type cannot hold is refused as a text that does not convert is, never rounded
  // or wrapped: an Integer takes a whole number of its range (2.5 is not 2, 2.0 is 2), a
  // Boolean or a DateTime no NaN or infinity, a DateTime no day outside the years 1 to 9999. A
  // Double holds every double (its text, "NAN" or "INF", reads back).
  try {
    // A date counts as fractional because it is a number of days with the time as its fraction:
    // for an Integer property, midnight on a day converts and noon does not.
    const bool fractional = v.IsFloat() || v.VarType() == varDate;
    switch (type) {
      case T::ptInteger: {
        if (!fractional) return Variant(std::int32_t{v.AsInteger()});
        const double d = v.AsDouble();
        // The range test has to come before the cast, since casting a double outside the integer's
        // range is undefined. Both limits are exact as doubles: 2147483647.0 passes and
        // 2147483648.0 is refused.
        if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<std::int32_t>::min() ||
            d > std::numeric_limits<std::int32_t>::max())
          return fail();
        return Variant(static_cast<std::int32_t>(d));
      }
      case T::ptBoolean:
        if (fractional && std::isnan(v.AsDouble())) return fail();
        return Variant(v.AsBoolean());
      case T::ptDateTime: {
        const double d = v.AsDateTime();
        // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
        // refused too. Testing for "below or above" would let it through.
        if (!(d >= kMinDateTime && d < kMaxDateTime)) return fail();
        return Variant::FromDate(d);
      }
      default: return Variant(v.AsDouble());
    }
  } catch (const Exception&) {
    // An error from the variant's own conversion is replaced by one that names the property. A
    // refusal raised inside the try may pass here as well; it is then built again from the same
    // value and reads the same.
    return fail();
  }
}

// One property, usable from C++ and from scripts. Name and type are fixed for its lifetime,
// because the stored value was converted for that type. The flags, category, description and the
// like are only stored here and have no effect on reading or writing the value.
class TProperty : public TInterfacedObject, public virtual IProperty, public virtual IDispatch {
 public:
  TProperty(String name, TZBUserActionPropertyType type) : FName(std::move(name)), FType(type) {}

  String GetName() const override { return FName; }
  TZBUserActionPropertyType GetPropertyType() const override { return FType; }

  // Formats by the declared type and not by the variant, so a DateTime reads as a date and not as
  // a number of days. Both text types take the default branch.
  String GetAsString() const override {
    switch (FType) {
      case TZBUserActionPropertyType::ptInteger: return IntToStr(FValue.AsInteger());
      case TZBUserActionPropertyType::ptBoolean: return BoolToStr(FValue.AsBoolean());
      case TZBUserActionPropertyType::ptDateTime: return DateTimeToStr(FValue.AsDateTime());
      case TZBUserActionPropertyType::ptDouble: return FloatToStr(FValue.AsDouble());
      default: return FValue.AsString();
    }
  }
  // The typed setters all go through SetValue, so the property's type decides and not the setter:
  // SetAsFloat(2.5) on an Integer property raises, and SetAsFloat(2.0) stores 2.
  void SetAsString(const String& value) override { SetValue(Variant(value)); }
  int GetAsInteger() const override { return Read([&] { return FValue.AsInteger(); }); }
  void SetAsInteger(int value) override { SetValue(Variant(std::int32_t{value})); }
  bool GetAsBoolean() const override { return Read([&] { return FValue.AsBoolean(); }); }
  void SetAsBoolean(bool value) override { SetValue(Variant(value)); }
  double GetAsFloat() const override { return Read([&] { return FValue.AsDouble(); }); }
  void SetAsFloat(double value) override { SetValue(Variant(value)); }
  Variant GetValue() const override { return FValue; }
  // Convert raises before the assignment takes place, so a refused value leaves the old one
  // standing.
  void SetValue(const Variant& value) override { FValue = Convert(FType, value, FName); }

  bool GetIsHidden() const override { return FHidden; }
  void SetIsHidden(bool value) override { FHidden = value; }
  bool GetIsReadOnly() const override { return FReadOnly; }
  void SetIsReadOnly(bool value) override { FReadOnly = value; }
  String GetCategory() const override { return FCategory; }
  void SetCategory(const String& value) override { FCategory = value; }
  String GetDescription() const override { return FDescription; }
  void SetDescription(const String& value) override { FDescription = value; }
  String GetAlias() const override { return FAlias; }
  void SetAlias(const String& value) override { FAlias = value; }
  int GetStringSubType() const override { return FStringSubType; }
  void SetStringSubType(int value) override { FStringSubType = value; }
  String GetFileFilter() const override { return FFileFilter; }
  void SetFileFilter(const String& value) override { FFileFilter = value; }
  bool GetEncrypted() const override { return FEncrypted; }
  void SetEncrypted(bool value) override { FEncrypted = value; }

  // Numbering starts at 1, which keeps 0 free as the id that Invoke uses for "no such member".
  enum { idName = 1, idPropertyType, idValue, idAsString };
  int GetIDsOfNames(const String& name) override {
    if (SameText(name, u"Name")) return idName;
    if (SameText(name, u"PropertyType")) return idPropertyType;
    if (SameText(name, u"Value")) return idValue;
    if (SameText(name, u"AsString")) return idAsString;
    return DISPID_UNKNOWN;
  }
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override {
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    // Only Value and AsString can be written, and the new value is the last argument. Through
    // AsString it is turned into text first and then converted to the property's type.
    if (put && !args.empty() && (dispID == idValue || dispID == idAsString)) {
      dispID == idValue ? SetValue(args.back()) : SetAsString(args.back().AsString());
      return;
    }
    // A write that gets this far is aimed at another member or carries no value. Replacing its id
    // with 0 sends it to the default branch, so it raises and is not mistaken for a read.
    switch (put ? 0 : dispID) {
      case idName: result = Variant(FName); return;
      case idPropertyType: result = Variant(std::int32_t(FType)); return;
      case idValue: result = FValue; return;
      case idAsString: result = Variant(GetAsString()); return;
      default: throw EVariantError(u"Member " + IntToStr(dispID) + u" not supported by property " + FName);
    }
  }

 private:
  // A text property read as a number converts its text; a failure names the property.
  template <typename F>
  auto Read(F f) const -> decltype(f()) {
    try {
      return f();
    } catch (const EConvertError&) {
      // A conversion error goes on unchanged; other exceptions of the Exception family are
      // replaced by one with the property's name and type.
      throw;
    } catch (const Exception&) {
      throw EConvertError(u"Property " + FName + u" (" + PropertyTypeName(FType) + u") cannot be read as that type");
    }
  }

  // Name and type must stay declared above FValue: members are initialised in the order of
  // declaration, and the initialiser of FValue uses both.
  const String FName;
  const TZBUserActionPropertyType FType;
  // Converting an empty variant gives the zero of the type, so a new Integer holds 0 and a new
  // String an empty text before anything is set.
  Variant FValue = Convert(FType, Variant(), FName);
  bool FHidden = false, FReadOnly = false, FEncrypted = false;
  String FCategory, FDescription, FAlias, FFileFilter;
  int FStringSubType = 0;
};

// The list in the order in which properties were added, with names unique when case is ignored.
// C++ callers reach it by index or name, scripts by id. It shares ownership of its properties with
// whoever received one, so a property that was handed out outlives Clear.
class TPropertyStore : public TInterfacedObject,
                       public virtual IPropertyStore,
                       public virtual IPropertyStoreBuilder,
                       public virtual IDispatch,
                       public virtual IDispatchMemberInfo {
 public:
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  IPropertyPtr GetItem(int index) const override {
    if (index < 0 || index >= GetCount()) throw EListError(Format(u"Property index out of bounds (%d)", {index}));
    return FItems[static_cast<std::size_t>(index)];
  }
  // A missing name gives null here, whereas GetValueByName raises; callers must check the pointer.
  IPropertyPtr GetPropertyByName(const String& name) const override {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)];
  }
  // Searches from the front and ignores case. AddProperty relies on the same comparison to refuse
  // duplicates, so "Path" and "path" cannot both be present.
  int IndexOf(const String& name) const override {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (SameText(FItems[i]->GetName(), name)) return static_cast<int>(i);
    return -1;
  }
  Variant GetValueByName(const String& name) const override {
    auto p = GetPropertyByName(name);
    if (!p) throw EListError(u"Property " + name + u" not found");
    return p->GetValue();
  }

  IPropertyPtr AddProperty(const String& name, TZBUserActionPropertyType type, const Variant& initialValue) override {
    if (name.empty()) throw EArgumentException(u"A property of a property store needs a name");
    if (IndexOf(name) >= 0) throw EListError(u"Duplicate property name : " + name);
    auto p = std::make_shared<TProperty>(name, type);
    // The initial value is set before the property joins the list, so a value that does not
    // convert raises and leaves the store as it was.
    p->SetValue(initialValue);
    FItems.push_back(p);
    // The caller gets the listed object itself, so changes made through it show in the store.
    return p;
  }
  void Clear() override { FItems.clear(); }

  // A property gets kFirstPropertyId + its index. The store's own members come after the
  // properties: a package whose property is named Count or Item reads its property, not the
  // store's member (which stays reachable through the property list's IPropertyStore face).
  enum { idCount = 1, idItem, idIndexOf, idValueByName, kFirstPropertyId = 100 };
  int GetIDsOfNames(const String& name) override {
    // Properties are looked up first, so that they win over the store's own members. The third
    // property has index 2 and gets id 102.
    const int i = IndexOf(name);
    if (i >= 0) return kFirstPropertyId + i;
    if (SameText(name, u"Count")) return idCount;
    if (SameText(name, u"Item")) return idItem;
    if (SameText(name, u"IndexOf")) return idIndexOf;
    if (SameText(name, u"ValueByName")) return idValueByName;
    return DISPID_UNKNOWN;
  }
  // The indexed members are methods, so that scripts call them: Properties.Item(0).
  TDispMemberKind GetMemberKind(int dispID) override {
    switch (dispID) {
      case idItem:
      case idIndexOf:
      case idValueByName: return TDispMemberKind::Method;
      // An id in the property range is called a Property without a check that the index exists;
      // Invoke makes that check.
      default: return dispID == idCount || dispID >= kFirstPropertyId ? TDispMemberKind::Property
                                                                      : TDispMemberKind::Unknown;
    }
  }
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override {
    // Checks the count before each access, so a script that leaves out an argument gets an
    // exception and not a read past the end of the vector.
    auto arg = [&](std::size_t n) -> const Variant& {
      if (args.size() <= n) throw EArgumentException(u"Missing argument of a property store member");
      return args[n];
    };
    if (dispID >= kFirstPropertyId) {
      // Turns the id back into an index, 102 into 2. GetItem raises if the list has no such
      // position, as with an id kept from before a Clear.
      auto p = GetItem(dispID - kFirstPropertyId);
      // Without the write bit the call is a read, whether it came as a method call or as a
      // property read.
      if (flags & DISPATCH_PROPERTYPUT)
        p->SetValue(arg(0));
      else
        result = p->GetValue();
      return;
    }
    switch (dispID) {
      case idCount: result = Variant(std::int32_t{GetCount()}); return;
      // Hands out the property object, not its value. The object answers IDispatch itself, so a
      // script can go on to its Name or Value.
      case idItem: result = Variant(IInterfacePtr(GetItem(arg(0).AsInteger()))); return;
      case idIndexOf: result = Variant(std::int32_t{IndexOf(arg(0).AsString())}); return;
      case idValueByName: result = GetValueByName(arg(0).AsString()); return;
      default: throw EVariantError(u"Member " + IntToStr(dispID) + u" not supported by the property store");
    }
  }

 private:
  // Holds the concrete class; the pointers convert to IPropertyPtr when they are handed out.
  std::vector<std::shared_ptr<TProperty>> FItems;
};

}  // namespace

// Gives other code the same conversion rules without a property object; propertyName is used only
// in the error message.
Variant ConvertPropertyValue(TZBUserActionPropertyType type, const Variant& value, const String& propertyName) {
  return Convert(type, value, propertyName);
}

// Each call makes a new, empty store that belongs to the caller.
IPropertyStorePtr CoPropertyStoreImpl::Create() { return std::make_shared<TPropertyStore>(); }

}  // namespace taskelo
