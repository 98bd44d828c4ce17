/*
 * Registers the metadata of three test classes, so that tests can reach their members by name.
 * Each block binds names to member pointers or to getters and setters on a meta object, then
 * chains hints such as defaults, type names and visibility. The derived class names its parent, so
 * its block adds only what differs.
 */
#include "meta_test_classes.h"

#include "core/serialization/serialization_registry.h"

namespace taskelo {

TASKELO_DEFINE_META(TMetaTestBase, void) {
  meta.ClassAttr<ExposeMethodsAttribute>(true, true, false, u"Hidden");
  meta.Property(u"Name", &TMetaTestBase::GetName, &TMetaTestBase::SetName);
  meta.Property(u"comment", &TMetaTestBase::FComment);
  // The default repeats the field's initial value in the header; change both together, or a fresh
  // object no longer matches its declared default.
  meta.Property(u"ID2", &TMetaTestBase::FID2).Default(0);
  meta.Property(u"_Flag", &TMetaTestBase::FFlag).Default(false);
  meta.Property(u"Colour", &TMetaTestBase::FColour).Default(u"tcGreen");
  meta.Property(u"Colours", &TMetaTestBase::FColours);
  meta.Property(u"Ratio", &TMetaTestBase::FRatio);
  meta.Property(u"Single", &TMetaTestBase::FSingle);
  meta.Property(u"Letter", &TMetaTestBase::FLetter);
  meta.Property(u"Big", &TMetaTestBase::FBig);
  meta.Property(u"Cardinal", &TMetaTestBase::FCardinal).Default(0);
  meta.Property(u"Lines", &TMetaTestBase::FLines);
  meta.Property(u"Value", &TMetaTestBase::FValue);
  meta.Property(u"Secret", &TMetaTestBase::FSecret)
      .Attr<SerializeEncrypted>(u"pw")
      .Stored(&TMetaTestBase::IsSecretStored);
  meta.Property(u"WordFlag", &TMetaTestBase::FWordBool).TypeName(u"WordBool").Default(true);
  meta.Property(u"When", &TMetaTestBase::FWhen).TypeName(u"TDateTime");
  meta.Property(u"ReadOnlyCount", &TMetaTestBase::GetReadOnlyCount);
  meta.Property(u"Raising", &TMetaTestBase::GetRaising, &TMetaTestBase::SetRaising).Public();
  meta.Method(u"Add", &TMetaTestBase::Add, {u"S"}).Attr<MemberAliasAttribute>(u"AddLine");
  meta.Method(u"Swap", &TMetaTestBase::Swap, {u"A", u"B"});
  meta.Method(u"Twice", &TMetaTestBase::Twice);
  // A raw method gets its arguments as one span and so takes any number of them: 1, 2 and 3 give
  // 6, and none gives 0.
  meta.RawMethod(u"Sum", [](TMetaTestBase&, std::span<Variant> args) {
    std::int64_t total = 0;
    for (const Variant& a : args) total += a.AsInt64();
    return Variant(total);
  });
}

TASKELO_DEFINE_META(TMetaTestDerived, TMetaTestBase) {
  // Differs from the base's Name only in letter case, and has a getter but no setter.
  meta.Property(u"NAME", &TMetaTestDerived::GetUpperName);
  meta.Property(u"Extra", &TMetaTestDerived::FExtra).Default(1);
}

TASKELO_DEFINE_META(TOrderTest, void) {
  meta.Property(u"Name", &TOrderTest::FName);
  meta.Property(u"comment", &TOrderTest::FComment);
  meta.Property(u"_Flag", &TOrderTest::FFlag);
  meta.Property(u"ID2", &TOrderTest::FID2);
}

}  // namespace taskelo
