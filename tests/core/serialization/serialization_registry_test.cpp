/*
 * Tests the global registry that links the names found in files to classes, and also holds
 * proxies, enum value aliases and type converters. MakeClass builds metadata under a chosen name
 * and with chosen attributes, so a case needs no C++ class of its own. Nothing is unregistered
 * here, so the tests use separate names to keep out of each other's entries. The last test goes
 * through whatever has been registered by the time it runs.
 */
#include <gtest/gtest.h>

#include "core/foundation/metadata/class_info.h"
#include "core/serialization/serialization_common.h"
#include "core/serialization/serialization_registry.h"
#include "serialization_test_classes.h"
#include "support/class_meta_checks.h"

namespace taskelo {
namespace {

// A class whose metadata the tests describe by hand, under any class name and attributes.
class TRegDummy : public TSerializableObject {};

// The callback gets the builder by reference after the name is set and before Build, so its
// attributes end up in the result. The tests pass the returned reference to the registry and later
// compare addresses, so the metadata has to outlive the local builder.
template <typename Fill>
const TMetaClass& MakeClass(StringView className, Fill fill) {
  TClassBuilder<TRegDummy, TSerializableObject> b(className);
  b.Abstract();
  fill(b);
  return b.Build();
}
const TMetaClass& MakeClass(StringView className) {
  return MakeClass(className, [](auto&) {});
}

TEST(SerializationRegistry, SerializeAsAndAliases) {
  const TMetaClass& list = MakeClass(u"TRegTestList", [](auto& b) {
    // The builder's type depends on the lambda's auto parameter, so the template keyword is needed
    // for the call to parse.
    b.template ClassAttr<SerializeAs>(u"regtest.target");
    b.template ClassAttr<SerializeAsAlias>(u"regtest.actionlist");
    b.template ClassAttr<SerializeAsAlias>(u"regtest.oldlist");
    b.template ClassAttr<SerializeClassAlias>(u"TRegTestOldList");
  });
  TSerializationRegistry::RegisterClass(list);
  // Lookup ignores case and each alias leads to the same class, but FindSerializeName returns the
  // main name and never an alias.
  EXPECT_EQ(TSerializationRegistry::FindClass(u"RegTest.Target"), &list);
  EXPECT_EQ(TSerializationRegistry::FindClass(u"regtest.actionlist"), &list);
  EXPECT_EQ(TSerializationRegistry::FindClass(u"REGTEST.OLDLIST"), &list);
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(list), u"regtest.target");
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName(u"TRegTestOldList"), &list);
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName(u"tregtestlist"), &list);
  // Maps a former class name to the present one, with the spelling the class was registered under.
  EXPECT_EQ(TSerializationRegistry::GetClassAlias(u"TREGTESTOLDLIST"), u"TRegTestList");
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName(u"TRegTestNobody"), nullptr);

  // A later class under the same name: the first keeps it, the later one still names itself so.
  const TMetaClass& later = MakeClass(u"TRegTestLater", [](auto& b) {
    b.template ClassAttr<SerializeAs>(u"regtest.target");
    b.template ClassAttr<SerializeAsAlias>(u"regtest.lateralias");
  });
  TSerializationRegistry::RegisterClass(later);
  EXPECT_EQ(TSerializationRegistry::FindClass(u"regtest.target"), &list);
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(later), u"regtest.target");
  // Losing the main name also keeps the later class's aliases out, even those nobody else uses.
  EXPECT_EQ(TSerializationRegistry::FindClass(u"regtest.lateralias"), nullptr);
}

TEST(SerializationRegistry, WhichClassesRegisterWithoutAName) {
  struct Case {
    const char16_t* className;
    bool implementsSerializeAs;
    const char16_t* expected;
  };
  // None of these classes has a name attribute. The plain one is left out, while the other two are
  // entered under their class name in lower case: one because it is TZBAction, the other because
  // its flag is set.
  const Case cases[] = {
      {u"TRegTestPlain", false, u""},
      {u"TZBAction", false, u"tzbaction"},
      {u"TRegTestPerInstance", true, u"tregtestperinstance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.className));
    const TMetaClass& cls = MakeClass(c.className);
    TSerializationRegistry::RegisterClass(cls, {}, c.implementsSerializeAs);
    EXPECT_EQ(TSerializationRegistry::FindSerializeName(cls), c.expected);
  }
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName(u"TRegTestPlain"), nullptr);

  TSerializationRegistry::RegisterClass<TSerializableObject>();
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TSerializableObject::MetaClass()), u"tserializableobject");
  // The template form is given no flag here, yet TSerTestAs, whose objects carry names of their
  // own, is registered like the flagged row above.
  TSerializationRegistry::RegisterClass<TSerTestAs>();
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TSerTestAs::MetaClass()), u"tsertestas");

  const TMetaClass& named = MakeClass(u"TRegTestNamed");
  // An explicit name needs no attribute on the class and is stored in lower case.
  TSerializationRegistry::RegisterClass(named, u"RegTest.Named");
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(named), u"regtest.named");
}

TEST(SerializationRegistry, Proxies) {
  const TMetaClass& proxy = MakeClass(u"TRegTestProxy");
  TSerializationRegistry::RegisterProxy(proxy, u"RegTest.Proxy", u"{ID-1}");
  String id;
  EXPECT_EQ(TSerializationRegistry::FindClass(u"regtest.proxy", id), &proxy);
  EXPECT_EQ(id, u"{ID-1}");
  // A miss must also clear the ID, otherwise the caller would go on with {ID-1} from the lookup
  // before.
  EXPECT_EQ(TSerializationRegistry::FindClass(u"regtest.none", id), nullptr);
  EXPECT_EQ(id, u"");
  try {
    // A second proxy under a taken name throws, whereas a second class under a taken name is
    // passed over quietly. The message repeats the name as the caller spelled it.
    TSerializationRegistry::RegisterProxy(proxy, u"RegTest.Proxy", u"{ID-2}");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Serialization type name : RegTest.Proxy is already registered!");
  }
}

TEST(SerializationRegistry, EnumAliasesAndTypeConversions) {
  const TTypeInfo& type = TypeInfoOf<TCustomPropType>();
  // A value without an alias comes back unchanged, so callers can pass every value through without
  // checking first.
  EXPECT_EQ(TSerializationRegistry::GetEnumValueAlias(type, u"ptText"), u"ptText");
  TSerializationRegistry::RegisterEnumValueAlias(type, u"ptText", u"ptString");
  EXPECT_EQ(TSerializationRegistry::GetEnumValueAlias(type, u"PTTEXT"), u"ptString");
  EXPECT_EQ(TSerializationRegistry::GetEnumValueAlias(type, u"ptOther"), u"ptOther");

  EXPECT_EQ(TSerializationRegistry::GetTypeConvertor(u"TRegOld", u"TRegNew"), nullptr);
  TSerializationRegistry::RegisterTypeConversion(u"TRegOld", u"TRegNew", [](const String& s) { return s + u"!"; });
  // Both type names are matched without regard to case; a pair with no converter gives null, as
  // checked above.
  auto fn = TSerializationRegistry::GetTypeConvertor(u"tregold", u"TREGNEW");
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn(u"v"), u"v!");
}

// Writers skip a value equal to its declared default, so a fresh object that does not hold its
// declared defaults loses data on every save.
TEST(SerializationRegistry, EveryRegisteredClassStartsAtItsDeclaredDefaults) {
  // Makes sure the list is not empty when this test runs alone. In a full run it also holds the
  // classes that earlier tests registered, and these are checked too.
  TSerializationRegistry::RegisterClasses<TSerTestNode, TSerTestNodeEx, TSerTestAs>();
  auto classes = TSerializationRegistry::RegisteredClasses();
  EXPECT_FALSE(classes.empty());
  for (const TMetaClass* cls : classes) {
    for (const String& line : test_support::DefaultMismatches(*cls)) ADD_FAILURE() << ToUTF8(line);
  }
}

}  // namespace
}  // namespace taskelo
