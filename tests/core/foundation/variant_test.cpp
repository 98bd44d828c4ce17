/*
 * Tests Variant, a value that can hold numbers, text, dates, objects, arrays, null or nothing. The
 * checks cover the type reported for each kind, conversion between kinds, equality, and sharing of
 * arrays between copies. Conversions that cannot be made raise EVariantError.
 */
#include "core/base/variant.h"

#include <gtest/gtest.h>

#include "core/base/exceptions.h"

namespace taskelo {
namespace {

TEST(Variant, EmptyAndNullStayApart) {
  Variant empty, null = Variant::Null();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(empty == null);
  EXPECT_TRUE(empty == Variant());
  EXPECT_EQ(VarToStr(null), u"");
  // Empty converts to 0, while null refuses the same conversion.
  EXPECT_EQ(empty.AsInteger(), 0);
  EXPECT_THROW(null.AsInteger(), EVariantError);
  EXPECT_EQ(VarToStrDef(null, u"d"), u"d");
}

TEST(Variant, KindsAndTextForms) {
  // Currency is built from ten-thousandths, so 12345 reads as 1.2345.
  struct Case {
    Variant v;
    TVarType type;
    const char16_t* text;
  } cases[] = {
      {Variant(true), varBoolean, u"True"},
      {Variant(std::int16_t(-3)), varSmallint, u"-3"},
      {Variant(42), varInteger, u"42"},
      {Variant(std::int64_t(1) << 40), varInt64, u"1099511627776"},
      {Variant(std::uint64_t(18446744073709551615ull)), varUInt64, u"18446744073709551615"},
      {Variant(2.5), varDouble, u"2.5"},
      {Variant(Currency{12345}), varCurrency, u"1.2345"},
      {Variant::FromDate(EncodeDateTime(2024, 2, 29, 13, 5, 9, 0)), varDate, u"2024-02-29 13:05:09"},
      {Variant(u"text"), varUString, u"text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.VarType(), c.type);
    EXPECT_EQ(c.v.AsString(), c.text);
  }
}

TEST(Variant, Conversions) {
  EXPECT_EQ(Variant(u"12").AsInteger(), 12);
  EXPECT_EQ(Variant(u"2.5").AsDouble(), 2.5);
  EXPECT_TRUE(Variant(u"true").AsBoolean());
  EXPECT_FALSE(Variant(u"0").AsBoolean());
  // True becomes -1 as a number, not 1.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // banker's rounding
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(u"2024-01-02").AsDateTime(), EncodeDate(2024, 1, 2));
  EXPECT_EQ(Variant(7).ChangeType(varUString).AsString(), u"7");
  try {
    Variant(u"abc").AsInteger();
    FAIL();
  } catch (const EVariantError& e) {
    // The message names Int64 although AsInteger was called, and it is compared word for word.
    EXPECT_EQ(e.Message(), u"Could not convert variant of type (UnicodeString) into type (Int64)");
  }
  // Two to the 40th does not fit in 32 bits, and the conversion raises an error instead of cutting
  // the value.
  EXPECT_THROW(Variant(std::int64_t(1) << 40).AsInteger(), EVariantError);
}

TEST(Variant, EqualityAcrossKinds) {
  EXPECT_TRUE(Variant(1) == Variant(1.0));
  EXPECT_TRUE(Variant(u"1") == Variant(1));
  EXPECT_FALSE(Variant(u"a") == Variant(u"A"));
  // Empty converts to 0 but does not equal it.
  EXPECT_FALSE(Variant(0) == Variant());
  EXPECT_TRUE(Variant::FromArray({Variant(1), Variant(u"x")}) == Variant::FromArray({Variant(1), Variant(u"x")}));
}

class Obj : public IInterface {};

TEST(Variant, HoldsObjectsAndArrays) {
  auto o = std::make_shared<Obj>();
  // The braces matter: with parentheses this line would declare a function taking a parameter
  // named o.
  Variant v{IInterfacePtr(o)};
  EXPECT_EQ(v.VarType(), varDispatch);
  EXPECT_EQ(v.AsObject(), o);
  EXPECT_THROW(v.AsString(), EVariantError);
  // A null object pointer leaves the variant clear instead of holding an object.
  EXPECT_TRUE(Variant(IInterfacePtr()).IsClear());

  Variant a = Variant::FromArray({Variant(1)});
  Variant b = a;
  b.AsArrayMut().push_back(Variant(2));  // copies on write
  EXPECT_EQ(a.AsArray().size(), 1u);
  EXPECT_EQ(b.AsArray().size(), 2u);
}

}  // namespace
}  // namespace taskelo
