/*
 * Checks small conversions between values and text: booleans, hex characters, sets held as bit
 * masks, code page names, variants and bitmap bytes. The tests share no state and touch no files.
 * Some compare exception messages word for word, so changing such a text breaks them. Where a
 * result comes back through a reference, the tests also require that a failed call leaves the
 * earlier value in place.
 */
#include <gtest/gtest.h>

#include "core/base/exceptions.h"
#include "core/base/variant.h"
#include "core/base/io/bitmap.h"
#include "core/base/text/sets.h"
#include "core/base/text/type_conversions.h"
#include "core/base/text/unicode.h"
#include "core/base/text/variant_utils.h"

namespace taskelo {
namespace {

TEST(TypeConversionsTest, BooleansAndHex) {
  EXPECT_EQ(BooleanToString(true), u"True");
  EXPECT_EQ(BooleanToText(false), u"False");
  for (const char16_t* t : {u"true", u"True", u"TRUE"}) EXPECT_TRUE(StringToBoolean(t));
  // Text other than the word itself gives false without raising, and a leading blank is not
  // trimmed.
  for (const char16_t* t : {u"1", u"yes", u"", u" true"}) EXPECT_FALSE(StringToBoolean(t));
  EXPECT_EQ(BooleanToPlusMinus(true), u"+");
  EXPECT_EQ(BooleanToPlusMinus(false), u"-");
  EXPECT_EQ(CharToHex(u'A'), u"41");
  // Small codes are padded to two digits, while the euro sign below needs four.
  EXPECT_EQ(CharToHex(u'\n'), u"0A");
  EXPECT_EQ(CharToHex(u'€'), u"20AC");
  EXPECT_EQ(HexToChar(u"41"), u'A');
  EXPECT_EQ(HexToChar(u"7e"), u'~');
  try {
    // As a number 0x411 would fit a char16_t, yet three digits are refused. 4G below has an
    // accepted length and fails on its second digit.
    HexToChar(u"411");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Bad format of HexStr : 411");
  }
  EXPECT_THROW(HexToChar(u"4G"), EConvertError);
}

TEST(SetUtilsTest, RoundTrip) {
  TSetTypeInfo colours;
  colours.Names = {u"a", u"b", u"c"};
  // Bit i stands for Names[i]: 0b101 has bits 0 and 2 set, which are a and c.
  EXPECT_EQ(TSetUtils::SetToStringZB(colours, 0b101), u"[a,c]");
  EXPECT_EQ(TSetUtils::SetToStringZB(colours, 0), u"[]");
  // Parsing accepts blanks before the bracket and after a comma, and the next case shows that
  // letter case and order do not matter.
  EXPECT_EQ(TSetUtils::StringToSetZB(colours, u" [a, b]"), 0b011u);
  EXPECT_EQ(TSetUtils::StringToSetZB(colours, u"[C,A]"), 0b101u);
  EXPECT_EQ(TSetUtils::StringToSetZB(colours, u"[]"), 0u);
  EXPECT_EQ(TSetUtils::StringToSetZB(colours, u""), 0u);
  try {
    TSetUtils::StringToSetZB(colours, u"[c,d]");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Invalid Enum Value!");
  }
  TSetTypeInfo small;
  small.ElementKind = TSetElementKind::Integer;
  // Integer elements have no names, so the bit numbers are printed: 0b1010 has bits 1 and 3 set.
  EXPECT_EQ(TSetUtils::SetToStringZB(small, 0b1010), u"[1,3]");
  EXPECT_EQ(TSetUtils::StringToSetZB(small, u"[1,3,40]"), 0b1010u);  // members above 31 are ignored
  TSetTypeInfo notASet;
  notASet.IsSet = false;
  // A type that is not a set gives empty text, whereas a set with an unsupported kind of element
  // fails an assertion.
  EXPECT_EQ(TSetUtils::SetToStringZB(notASet, 1), u"");
  TSetTypeInfo other;
  other.ElementKind = TSetElementKind::Other;
  EXPECT_THROW(TSetUtils::SetToStringZB(other, 1), EAssertionFailed);
}

TEST(UnicodeUtilsTest, CodePageNames) {
  EXPECT_EQ(TUnicodeUtils::CodePageToString(1252), u"ANSI - Latin I");
  EXPECT_EQ(TUnicodeUtils::CodePageToString(65001), u"UTF-8");
  EXPECT_EQ(TUnicodeUtils::CodePageToString(850), u"OEM - Multilingual Latin I");
  EXPECT_EQ(TUnicodeUtils::CodePageToString(12345), u"unknown");
  unsigned cp = 0;
  EXPECT_TRUE(TUnicodeUtils::TryStringToCodePage(u"ansi - latin i", cp));
  EXPECT_EQ(cp, 1252u);
  // The failed lookup must leave cp at 1252 from the call before.
  EXPECT_FALSE(TUnicodeUtils::TryStringToCodePage(u"Klingon", cp));
  EXPECT_EQ(cp, 1252u);
}

TEST(VariantUtilsTest, ChecksAndNames) {
  // Null and an empty variant both count as 0, but text has to be a number or the call raises.
  EXPECT_EQ(VarToInt(Variant::Null()), 0);
  EXPECT_EQ(VarToInt(Variant()), 0);
  EXPECT_EQ(VarToInt(Variant(u"42")), 42);
  EXPECT_THROW(VarToInt(Variant(u"x")), Exception);
  EXPECT_TRUE(TVariantUtils::VarIsEmptyOrNull(Variant()));
  EXPECT_TRUE(TVariantUtils::VarIsEmptyOrNull(Variant::Null()));
  EXPECT_FALSE(TVariantUtils::VarIsEmptyOrNull(Variant(0)));
  // Several codes share a name: 8, 256 and 258 give String, 21 and 257 give OleVariant.
  struct Case {
    int code;
    const char16_t* name;
  } names[] = {{8, u"String"}, {8204, u"Variant"}, {21, u"OleVariant"}, {0, u"Integer"}, {20, u"Int64"},
               {17, u"Byte"},  {256, u"String"},   {258, u"String"},    {257, u"OleVariant"}, {7, u"Date"}};
  for (const Case& c : names) EXPECT_EQ(TVariantUtils::VarTypeName(c.code), c.name) << c.code;
  EXPECT_TRUE(TVariantUtils::VarCanConvertToString(Variant(u"x")));
  EXPECT_TRUE(TVariantUtils::VarCanConvertToString(Variant(1.5)));
  // An array has no single text form, and neither has an interface value, even when the pointer in
  // it is null.
  EXPECT_FALSE(TVariantUtils::VarCanConvertToString(Variant::FromArray({Variant(1)})));
  EXPECT_FALSE(TVariantUtils::VarCanConvertToString(Variant::FromUnknown(nullptr)));
}

TEST(BitmapUtilsTest, HexRoundTrip) {
  const std::vector<std::uint8_t> bytes = {0x42, 0x4D, 0x00, 0xFF, 0x0A};
  const String text = TBitmapUtils::GetBitmapAsString(bytes);
  EXPECT_EQ(text, u"424D00FF0A");
  std::vector<std::uint8_t> back;
  TBitmapUtils::SetBitmapFromString(text + u"7", back);  // an odd last digit is ignored
  EXPECT_EQ(back, bytes);
  // The digit 4 is valid and Z is not. As back must keep its five bytes, the output may be
  // replaced only after the whole text has been converted.
  EXPECT_THROW(TBitmapUtils::SetBitmapFromString(u"4Z", back), EConvertError);
  EXPECT_EQ(back, bytes);  // unchanged after a failure
}

}  // namespace
}  // namespace taskelo
