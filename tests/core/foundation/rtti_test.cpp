/*
 * Checks how published properties are read and written as text through their names, and how
 * values, property lists and Boolean types are reported from type information. The tests on the
 * fixture share one route: SetPropAsString converts a text and stores it in the object, then
 * GetPropAsString renders what was stored, so a row shows both directions at once. The other tests
 * need no prepared object and pass type information or a fresh object straight to the helpers.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <cmath>

#include "core/foundation/metadata/rtti.h"
#include "core/serialization/serialization_registry.h"
#include "meta_test_classes.h"

namespace taskelo {
namespace {

struct TextCase {
  const char16_t* prop;
  const char16_t* text;
  const char16_t* expected;  // GetPropAsString afterwards
};

class PropAsStringTest : public ::testing::Test {
 protected:
  // The alias goes into a registry reached through static calls, so it is registered again before
  // each test of this fixture; repeating the same registration has to stay harmless.
  void SetUp() override {
    TSerializationRegistry::RegisterEnumValueAlias<TTestColour>(u"tcOldGreen", u"tcGreen");
    obj = std::make_shared<TMetaTestBase>();
    obj->FColour = tcRed;
    obj->FFlag = true;
    obj->FRatio = 0.25;
  }
  std::shared_ptr<TMetaTestBase> obj;
};

TEST_F(PropAsStringTest, SetThenGetTable) {
  // The rows run in order on one object, so a row that expects "unchanged" depends on the row
  // before it. FFlag starts true, "False" clears it, and only then can "yes" show False. Likewise
  // tcPurple reads back as tcGreen because the alias row stored that. Keep such rows together when
  // adding new ones.
  const TextCase cases[] = {
      {u"_Flag", u"False", u"False"},
      {u"_Flag", u"yes", u"False"},  // not a Boolean text: unchanged
      {u"_Flag", u"0", u"False"},
      {u"_Flag", u"true", u"True"},
      {u"WordFlag", u"False", u"False"},
      {u"Colour", u"tcBlue", u"tcBlue"},
      {u"Colour", u"TCGREEN", u"tcGreen"},
      {u"Colour", u"tcOldGreen", u"tcGreen"},  // through the registry's value alias
      {u"Colour", u"tcPurple", u"tcGreen"},    // unknown: unchanged
      {u"Ratio", u"1.5", u"1.5"},
      {u"Ratio", u"nan", u"0"},
      {u"Ratio", u"INF", u"0"},
      {u"Ratio", u"-2.5E3", u"-2500"},
      {u"Single", u"0.1", u"0.1"},
      {u"ID2", u"42", u"42"},
      {u"ID2", u"x", u"0"},
      {u"ID2", u"99999999999", u"0"},  // out of an Integer's range
      {u"Big", u"99999999999", u"99999999999"},
      {u"Cardinal", u"4000000000", u"4000000000"},
      {u"Letter", u"xyz", u"x"},
      {u"Letter", u"", u""},
      {u"Colours", u"[tcRed,tcBlue]", u"[tcRed,tcBlue]"},
      {u"Colours", u"[]", u"[]"},
      {u"Lines", u"a\r\nb", u"a\r\nb\r\n"},
      {u"Value", u"hello", u"hello"},
      {u"Name", u"n", u"n"},
      {u"NoSuchProperty", u"x", u""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(ToUTF8(String(c.prop) + u" <- " + c.text));
    // Writing to an unknown property name must not raise: the last row would otherwise end the
    // test here.
    TValueUtils::SetPropAsString(*obj, c.prop, c.text);
    EXPECT_EQ(TValueUtils::GetPropAsString(*obj, c.prop), c.expected);
  }
}

// Switches the C library to German number formats (decimal comma), building the locale into
// the test's temporary home when the system has none installed. False when neither works.
bool UseGermanNumbers() {
  // A successful call has already changed the locale of the whole process, so the caller has to
  // restore it.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
  const char* home = std::getenv("HOME");
  if (!home || std::system("command -v localedef >/dev/null 2>&1") != 0) return false;
  const std::string dir = std::string(home) + "/locales";
  const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                          "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  // LOCPATH must be set before the next setlocale call, because that is where the C library looks
  // for the locale just built.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST_F(PropAsStringTest, FloatsIgnoreTheLocale) {
  // A machine whose locale writes decimal commas still reads and writes ".".
  const bool german = UseGermanNumbers();
  if (german) {
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);  // the C library now stops at the "."
  } else {
    GTEST_LOG_(INFO) << "no German locale available; checked under the default one";
  }
  TValueUtils::SetPropAsString(*obj, u"Ratio", u"1.5");
  EXPECT_EQ(obj->FRatio, 1.5);
  EXPECT_EQ(TValueUtils::GetPropAsString(*obj, u"Ratio"), u"1.5");
  // The comma is refused even while it is the locale's own decimal sign. Unlike "nan", which is
  // stored as 0, a malformed number raises.
  EXPECT_THROW(TValueUtils::SetPropAsString(*obj, u"Ratio", u"1,5"), EConvertError);
  TValueUtils::SetPropAsString(*obj, u"Single", u"0.25");
  EXPECT_EQ(TValueUtils::GetPropAsString(*obj, u"Single"), u"0.25");
  // The locale is process-wide, so it is put back for the tests that run later.
  std::setlocale(LC_ALL, "C");
}

TEST_F(PropAsStringTest, GetterThatRaisesGivesEmptyText) {
  // An exception from the getter is swallowed and turned into empty text; a null property name
  // gives the same result.
  EXPECT_EQ(TValueUtils::GetPropAsString(*obj, u"Raising"), u"");
  EXPECT_EQ(TValueUtils::GetPropAsString(*obj, nullptr), u"");
}

TEST_F(PropAsStringTest, SetOfUnknownElementRaises) {
  // One bad element rejects the set text with an error, whereas an unknown name for a plain enum
  // property is ignored.
  EXPECT_THROW(TValueUtils::SetPropAsString(*obj, u"Colours", u"[tcRed,tcPink]"), EConvertError);
}

TEST(ValueToString, ByKind) {
  EXPECT_EQ(TValueUtils::ValueToString(Variant(), TypeInfoOf<int>()), u"");
  EXPECT_EQ(TValueUtils::ValueToString(Variant(true), TypeInfoOf<bool>()), u"True");
  EXPECT_EQ(TValueUtils::ValueToString(Variant(0.1), TypeInfoOf<double>()), u"0.1");
  EXPECT_EQ(TValueUtils::ValueToString(Variant(std::int32_t(tcBlue)), TypeInfoOf<TTestColour>()), u"tcBlue");
  // A set travels as a bit mask: 3 is binary 11, so bits 0 and 1 select tcRed and tcGreen.
  EXPECT_EQ(TValueUtils::ValueToString(Variant(std::int64_t(3)), TypeInfoOf<TTestColours>()), u"[tcRed,tcGreen]");
  EXPECT_EQ(TValueUtils::ValueToString(Variant(u"x"), TypeInfoOf<Variant>()), u"x");
  EXPECT_EQ(TValueUtils::ValueToString(Variant(IInterfacePtr()), TypeInfoOf<Variant>()), u"");
  // This type information is built by hand, as a record has no text form; its Name has to turn up
  // at the end of the error message.
  TTypeInfo record;
  record.Name = u"TSomeRecord";
  record.Kind = TTypeKind::tkRecord;
  try {
    TValueUtils::ValueToString(Variant(1), record);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to convert value to string TSomeRecord");
  }
}

TEST(GetPropertyList, DeclarationOrderOrSortedWithPropertyObjects) {
  auto obj = std::make_shared<TOrderTest>();
  auto declared = TValueUtils::GetPropertyList(*obj, false);
  ASSERT_NE(declared, nullptr);
  EXPECT_EQ(declared->ToVector(), (std::vector<String>{u"Name", u"comment", u"_Flag", u"ID2"}));
  auto sorted = TValueUtils::GetPropertyList(*obj, true);
  // Sorting ignores case, so "comment" comes before "ID2" and "Name". The underscore follows the
  // letters, as it does when upper-case texts are compared: Z is 0x5A and _ is 0x5F.
  EXPECT_EQ(sorted->ToVector(), (std::vector<String>{u"comment", u"ID2", u"Name", u"_Flag"}));
  // The entry carries the very property object held by the class, so the pointers are equal and no
  // second lookup by name is needed.
  EXPECT_EQ(TValueUtils::PropertyOfEntry(*sorted, 1), TOrderTest::MetaClass().FindProperty(u"ID2"));

  // Public properties are not published.
  auto base = TValueUtils::GetPropertyList(*std::make_shared<TMetaTestBase>(), true);
  EXPECT_EQ(base->IndexOf(u"Raising"), -1);
  EXPECT_GE(base->IndexOf(u"Secret"), 0);

  class TNoMeta : public TInterfacedObject {};
  TNoMeta plain;
  // A class without properties of its own still gets a list object, just an empty one, so callers
  // can use it without a null check.
  EXPECT_EQ(TValueUtils::GetPropertyList(plain, true)->Count(), 0);
}

TEST(IsBoolType, FollowsCopiesToBoolean) {
  EXPECT_TRUE(TValueUtils::IsBoolType(TypeInfoOf<bool>()));
  // WordFlag's type is accepted as Boolean although it is reached through the property and not
  // through bool itself.
  EXPECT_TRUE(TValueUtils::IsBoolType(TMetaTestBase::MetaClass().FindProperty(u"WordFlag")->PropType()));
  EXPECT_FALSE(TValueUtils::IsBoolType(TypeInfoOf<TTestColour>()));
  EXPECT_FALSE(TValueUtils::IsBoolType(TypeInfoOf<int>()));
}

}  // namespace
}  // namespace taskelo
