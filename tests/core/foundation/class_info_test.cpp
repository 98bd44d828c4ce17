/*
 * Tests runtime class metadata: property lookup and order, typed access through Variant, defaults,
 * attributes, method calls and object creation. Most tests take a TMetaClass from a class's
 * MetaClass(), find a member by name and apply it to a live object. Small classes declared between
 * the tests supply the special cases, such as a wrong default, an abstract class or a misplaced
 * modifier. In the threaded tests the workers share one metadata object and count failures in an
 * atomic, which the main thread checks after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"
#include "core/serialization/serialization_registry.h"
#include "meta_test_classes.h"
#include "support/class_meta_checks.h"

namespace taskelo {
namespace {

// Keeps the order of the range, so a single comparison of the result checks both which properties
// are listed and where.
std::vector<String> Names(TPropertyRange props) {
  std::vector<String> out;
  for (const TMetaProperty* p : props) out.push_back(p->Name());
  return out;
}

TEST(ClassInfo, DeclaresNameParentAndFactory) {
  const TMetaClass& base = TMetaTestBase::MetaClass();
  const TMetaClass& derived = TMetaTestDerived::MetaClass();
  EXPECT_EQ(base.ClassName(), u"TMetaTestBase");
  EXPECT_EQ(derived.Parent(), &base);
  EXPECT_TRUE(derived.InheritsFrom(base));
  EXPECT_FALSE(base.InheritsFrom(derived));
  // The object comes back as an interface pointer, so its class is checked twice: by the metadata
  // it reports and by a C++ cast.
  IInterfacePtr obj = derived.CreateInstance();
  EXPECT_EQ(&MetaClassOf(*obj), &derived);
  EXPECT_NE(std::dynamic_pointer_cast<TMetaTestDerived>(obj), nullptr);
}

TEST(ClassInfo, SortedOrderFoldsCaseAndPutsUnderscoreAfterLetters) {
  // Folding to upper case puts _Flag last, because the underscore (0x5F) lies above Z (0x5A).
  // Folding to lower case would put it first, below a (0x61).
  EXPECT_EQ(Names(TOrderTest::MetaClass().SortedProperties()),
            (std::vector<String>{u"comment", u"ID2", u"Name", u"_Flag"}));
  EXPECT_EQ(Names(TOrderTest::MetaClass().Properties()),
            (std::vector<String>{u"Name", u"comment", u"_Flag", u"ID2"}));
}

TEST(ClassInfo, FindPropertyIgnoresCaseAndPrefersTheRedeclaration) {
  const TMetaClass& derived = TMetaTestDerived::MetaClass();
  const TMetaProperty* name = derived.FindProperty(u"name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(&name->DeclaringClass(), &derived);
  // The base's Name can be written, as the round-trip test does, so a read-only answer shows that
  // the redeclaration replaces the inherited property, accessors included.
  EXPECT_FALSE(name->IsWritable());
  EXPECT_EQ(derived.FindProperty(u"NoSuchProperty"), nullptr);

  // Listed once, in the ancestor's place; the raw list keeps both, own first.
  auto names = Names(derived.Properties());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const String& n) { return SameText(n, u"Name"); }), 1);
  EXPECT_EQ(names.front(), u"NAME");
  EXPECT_EQ(names.back(), u"Extra");
  EXPECT_EQ(derived.AllProperties().front()->Name(), u"NAME");
  // The one extra entry is the base's own Name. The difference equals the number of redeclared
  // properties, so redeclaring another one in the derived class changes this count.
  EXPECT_EQ(derived.AllProperties().size(), derived.Properties().size() + 1);

  auto obj = std::make_shared<TMetaTestDerived>();
  obj->SetName(u"abc");
  EXPECT_EQ(name->GetValue(*obj).AsString(), u"ABC");
}

TEST(ClassInfo, TypedValuesRoundTripForEveryKind) {
  const TMetaClass& meta = TMetaTestBase::MetaClass();
  auto obj = std::make_shared<TMetaTestBase>();
  struct Case {
    const char16_t* prop;
    Variant value;
    TTypeKind kind;
    const char16_t* typeName;
  };
  // Cardinal's 4000000000 is above the signed 32-bit limit of 2147483647 but below the unsigned
  // limit of 4294967295, and Big's 2^40 fits neither, so narrowing on the way in or out would show
  // up. Enumerations and sets travel as integers, Letter as a one-character string and Lines as
  // text with a CRLF after each line.
  const Case cases[] = {
      {u"Name", Variant(u"x"), TTypeKind::tkUString, u"string"},
      {u"ID2", Variant(std::int32_t(12)), TTypeKind::tkInteger, u"Integer"},
      {u"_Flag", Variant(true), TTypeKind::tkEnumeration, u"Boolean"},
      {u"Colour", Variant(std::int32_t(tcBlue)), TTypeKind::tkEnumeration, u"TTestColour"},
      {u"Colours", Variant(std::int64_t(5)), TTypeKind::tkSet, u"TTestColours"},
      {u"Ratio", Variant(2.25), TTypeKind::tkFloat, u"Double"},
      {u"Big", Variant(std::int64_t(1) << 40), TTypeKind::tkInt64, u"Int64"},
      {u"Cardinal", Variant(std::int64_t(4000000000)), TTypeKind::tkInteger, u"Cardinal"},
      {u"Letter", Variant(u"q"), TTypeKind::tkWChar, u"Char"},
      {u"Lines", Variant(u"a\r\nb\r\n"), TTypeKind::tkClass, u"TStrings"},
      {u"Value", Variant(u"v"), TTypeKind::tkVariant, u"Variant"},
      {u"WordFlag", Variant(false), TTypeKind::tkEnumeration, u"WordBool"},
      {u"When", Variant(45000.5), TTypeKind::tkFloat, u"TDateTime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.prop));
    const TMetaProperty* p = meta.FindProperty(c.prop);
    // A failure here leaves the whole test, not just this round of the loop, because the lines
    // below dereference p.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Kind(), c.kind);
    EXPECT_EQ(p->TypeName(), c.typeName);
    p->SetValue(*obj, c.value);
    EXPECT_TRUE(p->GetValue(*obj).Equals(c.value));
  }
  // Enumerations also take their value names.
  meta.FindProperty(u"Colour")->SetValue(*obj, Variant(u"tcRed"));
  EXPECT_EQ(obj->FColour, tcRed);
  // An ordinal that matches no value of the enumeration must raise an error, so a caller passing
  // numbers has to be ready for EConvertError.
  EXPECT_THROW(meta.FindProperty(u"Colour")->SetValue(*obj, Variant(std::int32_t(7))), EConvertError);
}

TEST(ClassInfo, ReadOnlyVisibilityStoredAndAttributes) {
  const TMetaClass& meta = TMetaTestBase::MetaClass();
  auto obj = std::make_shared<TMetaTestBase>();
  const TMetaProperty* ro = meta.FindProperty(u"ReadOnlyCount");
  EXPECT_TRUE(ro->IsReadable());
  EXPECT_FALSE(ro->IsWritable());
  EXPECT_THROW(ro->SetValue(*obj, Variant(1)), EInvalidOperation);

  EXPECT_FALSE(meta.FindProperty(u"Raising")->IsPublished());
  auto published = Names(meta.SortedPublishedProperties());
  EXPECT_EQ(std::find(published.begin(), published.end(), u"Raising"), published.end());

  const TMetaProperty* secret = meta.FindProperty(u"Secret");
  ASSERT_NE(secret->GetAttribute<SerializeEncrypted>(), nullptr);
  EXPECT_EQ(secret->GetAttribute<SerializeEncrypted>()->Password(), u"pw");
  EXPECT_FALSE(secret->HasAttribute<SerializeIfForced>());
  // IsStored is answered per object, not per class: false for Secret on a fresh object, then true
  // once FSecret holds three characters.
  EXPECT_FALSE(secret->IsStored(*obj));
  obj->FSecret.assign(3, u's');
  EXPECT_TRUE(secret->IsStored(*obj));
  EXPECT_TRUE(meta.FindProperty(u"Name")->IsStored(*obj));

  ASSERT_NE(meta.GetAttribute<ExposeMethodsAttribute>(), nullptr);
  EXPECT_TRUE(meta.GetAttribute<ExposeMethodsAttribute>()->IsExcluded(u"Hidden"));
  // Class attributes are the class's own.
  EXPECT_EQ(TMetaTestDerived::MetaClass().GetAttribute<ExposeMethodsAttribute>(), nullptr);
}

TEST(ClassInfo, OptionalDefaultsAreComparedOnlyWhereDeclared) {
  const TMetaClass& meta = TMetaTestBase::MetaClass();
  auto obj = std::make_shared<TMetaTestBase>();
  EXPECT_TRUE(meta.FindProperty(u"Colour")->IsDefaultValue(*obj));
  EXPECT_FALSE(meta.FindProperty(u"Name")->Default().has_value());
  // Without a declared default the answer is false even on an untouched object, so false does not
  // prove that a value was changed.
  EXPECT_FALSE(meta.FindProperty(u"Name")->IsDefaultValue(*obj));
  // The smallest 32-bit integer is an ordinary value, not a "no default" marker.
  obj->FID2 = INT32_MIN;
  EXPECT_FALSE(meta.FindProperty(u"ID2")->IsDefaultValue(*obj));
  EXPECT_TRUE(test_support::DefaultMismatches(meta).empty());
  EXPECT_TRUE(test_support::DefaultMismatches(TMetaTestDerived::MetaClass()).empty());
}

class TWrongDefault : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TWrongDefault, void)
  int FCount = 3;
};
// Declaring a default does not set the field: a new object still starts at 3 while the metadata
// says 0, and the report has to show both numbers.
TASKELO_DEFINE_META(TWrongDefault, void) { meta.Property(u"Count", &TWrongDefault::FCount).Default(0); }

TEST(ClassInfo, DefaultMismatchIsReported) {
  auto lines = test_support::DefaultMismatches(TWrongDefault::MetaClass());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"TWrongDefault.Count: value 3, declared default 0");
}

class TForgotMeta : public TMetaTestBase {};

TEST(ClassInfo, CreateInstanceCatchesAClassWithoutItsOwnDeclaration) {
  // Without the macro, TForgotMeta inherits the base's MetaClass(), so its metadata has to be
  // built by hand here. An instance would report itself as TMetaTestBase, and that mismatch is
  // what CreateInstance must catch.
  const TMetaClass& meta = TClassBuilder<TForgotMeta, TMetaTestBase>(u"TForgotMeta").Build();
  EXPECT_THROW(meta.CreateInstance(), EAssertionFailed);
}

class TAbstractMeta : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TAbstractMeta, void)
  virtual void Run() = 0;
};
// There are no members to declare; the cast only keeps the unused meta parameter from causing a
// compiler warning.
TASKELO_DEFINE_META(TAbstractMeta, void) { (void)meta; }

TEST(ClassInfo, AbstractClassHasNoFactory) {
  // Metadata for an abstract class can still be built and queried. Generic code should ask
  // CanCreate() first, since CreateInstance() throws here.
  EXPECT_FALSE(TAbstractMeta::MetaClass().CanCreate());
  EXPECT_THROW(TAbstractMeta::MetaClass().CreateInstance(), EInvalidOperation);
}

TEST(ClassInfo, MethodsInvokeWithVariantsAndWriteBackVarArguments) {
  const TMetaClass& meta = TMetaTestDerived::MetaClass();
  auto obj = std::make_shared<TMetaTestDerived>();

  const TMetaMethod* add = meta.FindMethod(u"ADD");
  ASSERT_NE(add, nullptr);
  // The lookup went through the derived class and in another case, yet the method still names the
  // base as its declaring class.
  EXPECT_EQ(&add->DeclaringClass(), &TMetaTestBase::MetaClass());
  ASSERT_EQ(add->Parameters().size(), 1u);
  EXPECT_EQ(add->Parameters()[0].Name, u"S");
  EXPECT_TRUE(add->Parameters()[0].IsConst);
  EXPECT_EQ(add->ReturnType()->Name, u"Integer");
  EXPECT_EQ(add->GetAttribute<MemberAliasAttribute>()->Alias(), u"AddLine");
  std::vector<Variant> args{Variant(u"line")};
  EXPECT_EQ(add->Invoke(obj.get(), args).AsInteger(), 1);
  EXPECT_EQ(obj->FLines.Text(), u"line\r\n");

  const TMetaMethod* swap = meta.FindMethod(u"Swap");
  EXPECT_TRUE(swap->Parameters()[0].IsVar);
  EXPECT_EQ(swap->ReturnType(), nullptr);
  // Var parameters are written back into the caller's vector, so 1, 2 becomes 2, 1 after the call.
  // The vector therefore has to be a named one that outlives Invoke.
  std::vector<Variant> pair{Variant(1), Variant(2)};
  swap->Invoke(obj.get(), pair);
  EXPECT_EQ(pair[0].AsInteger(), 2);
  EXPECT_EQ(pair[1].AsInteger(), 1);

  std::vector<Variant> one{Variant(1)};
  // Swap takes two parameters, so a single argument is refused. An instance method called without
  // an object fails with a different exception, EInvalidCast.
  EXPECT_THROW(swap->Invoke(obj.get(), one), EArgumentException);
  EXPECT_THROW(add->Invoke(nullptr, args), EInvalidCast);

  const TMetaMethod* twice = meta.FindMethod(u"twice");
  EXPECT_TRUE(twice->IsClassMethod());
  // The text 7 is converted to a number on the way in, and doubling it gives 14. A class method
  // needs no object, so nullptr is accepted here although it was refused for Add.
  std::vector<Variant> seven{Variant(u"7")};
  EXPECT_EQ(twice->Invoke(nullptr, seven).AsInteger(), 14);

  const TMetaMethod* sum = meta.FindMethod(u"Sum");
  EXPECT_EQ(sum->MethodKind(), mkRawFunc);
  std::vector<Variant> many{Variant(1), Variant(2), Variant(3)};
  EXPECT_EQ(sum->Invoke(obj.get(), many).AsInteger(), 6);
}

TEST(ClassInfo, WrongObjectIsRejected) {
  auto other = std::make_shared<TOrderTest>();
  // TOrderTest has a Name property too, so this proves that the object's class is checked and not
  // merely whether a property of that name exists.
  EXPECT_THROW(TMetaTestBase::MetaClass().FindProperty(u"Name")->GetValue(*other), EInvalidCast);
}

// Metadata built on first use from several threads at once, then read concurrently.
class TRaceMeta : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TRaceMeta, void)
  int FA = 1, FB = 2;
};
// B is declared before A, so finding A at index 0 of the sorted list shows that sorting took
// place.
TASKELO_DEFINE_META(TRaceMeta, void) {
  meta.Property(u"B", &TRaceMeta::FB);
  meta.Property(u"A", &TRaceMeta::FA);
}

TEST(ClassInfo, ConcurrentReadersShareOneBuiltClass) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Nothing asks for TRaceMeta's metadata before the threads start, so the first build happens
  // under contention. Fetching it on the main thread beforehand would leave only the concurrent
  // reads under test.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      auto obj = std::make_shared<TRaceMeta>();
      for (int i = 0; i < 2000; ++i) {
        const TMetaClass& m = TRaceMeta::MetaClass();
        const TMetaProperty* a = m.FindProperty(u"a");
        if (!a || a->GetValue(*obj).AsInteger() != 1 || m.SortedProperties()[0] != a) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST(ClassInfo, BuiltClassesAreListed) {
  // Asking for the class builds it, so it is in the list fetched next even when this test runs
  // alone.
  const TMetaClass& order = TOrderTest::MetaClass();
  auto all = AllMetaClasses();
  EXPECT_NE(std::find(all.begin(), all.end(), &order), all.end());
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// Lookups are made on first use: a class asked before its parent, from several threads at once.
class TLazyParent : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TLazyParent, void)
 protected:
  int FKept = 1, FHidden = 2;
};
TASKELO_DEFINE_META(TLazyParent, void) {
  meta.Property(u"Kept", &TLazyParent::FKept);
  meta.Property(u"Hidden", &TLazyParent::FHidden);
}
class TLazyChild : public TLazyParent {
  TASKELO_META_CLASS(TLazyChild, TLazyParent)
  int FHidden2 = 3, FOwn = 4;
};
TASKELO_DEFINE_META(TLazyChild, TLazyParent) {
  meta.Property(u"Own", &TLazyChild::FOwn);
  // Redeclares the parent's Hidden in another case and with lower visibility, so it takes over
  // that property's place in Properties() but must drop out of the published list.
  meta.Property(u"HIDDEN", &TLazyChild::FHidden2).Visibility(mvPublic);
}

TEST(ClassInfo, LookupsMadeOnFirstUseAnswerAlikeFromEveryThread) {
  // Only the class object is fetched up front. Its lists and name lookup are first asked for by
  // the workers, which is the step under test.
  const TMetaClass& child = TLazyChild::MetaClass();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Properties() starts with the parent's Kept and Hidden, puts HIDDEN in the second place and
      // appends Own. AllProperties() instead lists the child's two first and then both of the
      // parent's, replaced or not.
      if (Names(child.Properties()) != std::vector<String>{u"Kept", u"HIDDEN", u"Own"}) ++failures;
      if (Names(child.SortedPublishedProperties()) != std::vector<String>{u"Kept", u"Own"}) ++failures;
      if (Names(child.AllProperties()) != std::vector<String>{u"Own", u"HIDDEN", u"Kept", u"Hidden"}) ++failures;
      const TMetaProperty* hidden = child.FindProperty(u"hidden");
      if (!hidden || &hidden->DeclaringClass() != &child) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // The parent is asked after the child's lookups were made, to show that the child's
  // redeclaration does not leak upwards: the same name still finds the parent's own property.
  const TMetaClass& parent = TLazyParent::MetaClass();
  EXPECT_EQ(Names(parent.SortedProperties()), (std::vector<String>{u"Hidden", u"Kept"}));
  EXPECT_EQ(&parent.FindProperty(u"HIDDEN")->DeclaringClass(), &parent);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// A modifier with no member to modify is refused when the class is built, as before its members
// were declared on first use.
class TModifierFirst : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TModifierFirst, void)
  int FA = 0;
};
TASKELO_DEFINE_META(TModifierFirst, void) {
  // No member has been declared at this point, and the valid Property call that follows does not
  // make up for it.
  meta.Default(1);
  meta.Property(u"A", &TModifierFirst::FA);
}
class TDefaultOnAMethod : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TDefaultOnAMethod, void)
  int FA = 0;
  int Get() const { return FA; }
};
TASKELO_DEFINE_META(TDefaultOnAMethod, void) {
  meta.Property(u"A", &TDefaultOnAMethod::FA);
  // A method accepts attributes but not a default. The default must not fall back to property A
  // either, although that was declared just before.
  meta.Method(u"Get", &TDefaultOnAMethod::Get).Attr<MemberHideAttribute>().Default(1);
}

TEST(ClassInfo, AModifierWithoutItsMemberIsRefusedWhenTheClassIsBuilt) {
  EXPECT_THROW(TModifierFirst::MetaClass(), EInvalidOperation);
  EXPECT_THROW(TDefaultOnAMethod::MetaClass(), EInvalidOperation);
}

}  // namespace
}  // namespace taskelo
