/*
 * Tests the objects through which scripts see native data: an action's variables, a wrapped string
 * list, and the cached descriptions of classes. The dispatch tests work in two steps, as a
 * late-bound caller does: a name is turned into a number, then the number is invoked with flags
 * and arguments. The class-info tests compare rendered text and object identity before and after
 * methods are registered. Each test first makes the scripting services ready, since the objects
 * are resolved or looked up through them.
 */
#include <gtest/gtest.h>

#include "core/foundation/metadata/class_info.h"
#include "core/scripting/class_info_cache.h"
#include "core/scripting/core_scripting_service.h"
#include "core/scripting/strings_wrapper.h"
#include "core/scripting/variables_script_object.h"
#include "scripting_fakes.h"

namespace taskelo {
namespace {

using test_support::TFakeAction;

// ---------------------------------------------------------------- variables object

class VariablesObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureScriptingReady();
    action = std::make_shared<TFakeAction>();
    // The order matters: Alpha is added first, so the tests expect number 1000 for it and 1001 for
    // Beta, and index 1 to name Beta.
    action->AddVariable(u"Alpha", btInteger, u"1");
    action->AddVariable(u"Beta", btString, u"b");
    obj = std::dynamic_pointer_cast<TZBVariablesScriptObject>(TCoreIoC::Resolve<IVariablesScriptObject>());
    ASSERT_TRUE(obj);
    obj->SetAction(action);
  }
  // The result code is dropped on purpose of use: for an unknown name the call still fills ids,
  // and the caller sees DISPID_UNKNOWN in the first slot.
  int ID(const String& name) {
    std::vector<int> ids;
    obj->DispGetIDsOfNames({name}, ids);
    return ids[0];
  }
  // Both flags are set, so one helper can read a variable as a property and call a fixed member
  // such as GetVariable.
  HRESULT Read(int id, std::vector<Variant> args, Variant& r) {
    TDispParams p{std::move(args), 0};
    return obj->DispInvoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, p, r, nullptr);
  }
  HRESULT Write(int id, const Variant& v) {
    TDispParams p{{v}, 0};
    Variant r;
    return obj->DispInvoke(id, DISPATCH_PROPERTYPUT, p, r, nullptr);
  }

  std::shared_ptr<TFakeAction> action;
  std::shared_ptr<TZBVariablesScriptObject> obj;
};

TEST_F(VariablesObjectTest, FixedAndVariableIDs) {
  EXPECT_EQ(ID(u"getvariable"), 1);
  EXPECT_EQ(ID(u"GETVARIABLEBYINDEX"), 2);
  EXPECT_EQ(ID(u"GetCount"), 3);
  // The fixed members have small numbers and the variables start at 1000, so the two ranges stay
  // apart. Case does not change the number.
  EXPECT_EQ(ID(u"alpha"), 1000);
  EXPECT_EQ(ID(u"ALPHA"), 1000);
  EXPECT_EQ(ID(u"Beta"), 1001);
  EXPECT_EQ(ID(u"Undefined"), DISPID_UNKNOWN);
  std::vector<int> ids;
  // One unknown name fails the whole request, although Alpha alone would resolve.
  EXPECT_EQ(obj->DispGetIDsOfNames({u"Alpha", u"Nope"}, ids), DISP_E_UNKNOWNNAME);
}

TEST_F(VariablesObjectTest, ReadsWritesAndTheNameList) {
  Variant r;
  ASSERT_EQ(Read(ID(u"Alpha"), {}, r), S_OK);
  EXPECT_EQ(r.AsInteger(), 1);
  ASSERT_EQ(Write(ID(u"alpha"), Variant(5)), S_OK);
  EXPECT_EQ(action->variables->GetVariableValue(u"Alpha").AsInteger(), 5);
  // Number 1 is GetVariable: the variable's name travels as an argument and is matched ignoring
  // case. An unknown name here is an invalid argument, not an unknown member.
  ASSERT_EQ(Read(1, {Variant(u"beta")}, r), S_OK);
  EXPECT_EQ(r.AsString(), u"b");
  EXPECT_EQ(Read(1, {Variant(u"nope")}, r), E_INVALIDARG);
  EXPECT_EQ(Write(1, Variant(3)), E_FAIL);  // GetVariable used as a property
  ID(u"GetCount");
  ASSERT_EQ(Read(3, {}, r), S_OK);
  EXPECT_EQ(r.AsInteger(), 2);
  // Number 2 takes a zero-based index and returns the variable's name, not its value. With two
  // variables, 1 gives Beta and 2 is already out of range.
  ASSERT_EQ(Read(2, {Variant(1)}, r), S_OK);
  EXPECT_EQ(r.AsString(), u"Beta");
  EXPECT_EQ(Read(2, {Variant(2)}, r), E_FAIL);  // the index equal to the count
}

TEST_F(VariablesObjectTest, RebindingForgetsTheNumbers) {
  // This number belongs to the first action. After the object is bound to an action without
  // variables, reading it must fail instead of reaching the old Alpha.
  const int id = ID(u"Alpha");
  obj->SetAction(std::make_shared<TFakeAction>());
  Variant r;
  EXPECT_EQ(Read(id, {}, r), E_FAIL);
  // Without an action, a lookup still answers and finds no variable.
  obj->SetAction(nullptr);
  EXPECT_EQ(ID(u"Alpha"), DISPID_UNKNOWN);
}

// ---------------------------------------------------------------- string-list wrapper

class StringsWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureScriptingReady();
    RegisterWrappers();
    // Two name=value entries and one plain entry, so index 1 has the name b and the value 2, and
    // the count is 3.
    list = std::make_shared<TScriptStrings>(TStringList{u"a=1", u"b=2", u"c"});
    // The true makes the wrapper an owner of the list, which the lifetime test below relies on.
    disp = TDispatchWrapperRegistry::GetDispatchWrapper(list, true);
  }
  Variant Get(const String& name, std::vector<Variant> args = {}) {
    return DispatchInvoke(disp, name, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), std::move(args));
  }

  std::shared_ptr<TScriptStrings> list;
  IDispatchPtr disp;
};

TEST_F(StringsWrapperTest, IndexedAccessAndMembers) {
  std::vector<Variant> args{Variant(0)};
  Variant r;
  // DISPID_VALUE with an index reaches the default member, as list[0] would in a script: the whole
  // entry comes back, not only its value.
  disp->Invoke(DISPID_VALUE, DISPATCH_METHOD, args, r);
  EXPECT_EQ(r.AsString(), u"a=1");
  EXPECT_EQ(Get(u"Values", {Variant(u"b")}).AsString(), u"2");
  EXPECT_EQ(Get(u"names", {Variant(1)}).AsString(), u"b");
  // The index arrives as the text "0" and is converted before use.
  EXPECT_EQ(Get(u"ValueFromIndex", {Variant(u"0")}).AsString(), u"1");
  EXPECT_EQ(Get(u"Count").AsInteger(), 3);
  EXPECT_EQ(Get(u"IndexOfName", {Variant(u"b")}).AsInteger(), 1);
  Get(u"Add", {Variant(u"d")});
  EXPECT_EQ(list->FList.Count(), 4);
  // A name that is not exposed to scripts must resolve to nothing.
  EXPECT_EQ(disp->GetIDsOfNames(u"CreateWrapper"), DISPID_UNKNOWN);
}

TEST_F(StringsWrapperTest, WritesThroughIndexedPropertiesAndReadOnlyOnes) {
  // For an indexed property the index comes first and the new value last: this writes 9 under the
  // name a, turning "a=1" into "a=9".
  std::vector<Variant> put{Variant(u"a"), Variant(u"9")};
  Variant r;
  disp->Invoke(disp->GetIDsOfNames(u"Values"), DISPATCH_PROPERTYPUT, put, r);
  EXPECT_EQ(list->FList.Values(u"a"), u"9");
  std::vector<Variant> names{Variant(0), Variant(u"zz")};
  disp->Invoke(disp->GetIDsOfNames(u"Names"), DISPATCH_PROPERTYPUT, names, r);
  EXPECT_EQ(list->FList.Get(0), u"a=9");  // writing Names changes nothing
  std::vector<Variant> count{Variant(1)};
  try {
    // Unlike the write to Names, which is silently ignored, a write to Count raises an error.
    disp->Invoke(disp->GetIDsOfNames(u"Count"), DISPATCH_PROPERTYPUT, count, r);
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_TYPEMISMATCH);
  }
}

TEST_F(StringsWrapperTest, AnOwnedListGoesWithItsWrapper) {
  std::weak_ptr<TScriptStrings> weak = list;
  // From here the wrapper holds the only strong reference, so the list must outlive this reset and
  // end with the wrapper. The weak pointer observes this without prolonging its life.
  list.reset();
  EXPECT_FALSE(weak.expired());
  disp.reset();
  EXPECT_TRUE(weak.expired());
}

// ---------------------------------------------------------------- class-info cache

class TInfoThing : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TInfoThing, void)
 public:
  // The two signatures differ so that the rendered text covers both forms: a result with a
  // constant reference here, no result with a changeable reference in Swap.
  int Add(const String& s) { return static_cast<int>(s.size()); }
  void Swap(int& a, double b) { a = static_cast<int>(b); }
  String FCaption;
  bool FFlag = false;
};

}  // namespace

TASKELO_DEFINE_META(TInfoThing, void) {
  meta.Property(u"Caption", &TInfoThing::FCaption);
  // Default(false) gives the property a default value. It does not make Flag the class's default
  // property, which the cache test checks.
  meta.Property(u"Flag", &TInfoThing::FFlag).Default(false);
  // Describing a method here does not yet show it to scripts; it appears in the class info once
  // RegisterMethod has been called for it. The parameter names given here are the ones rendered.
  meta.Method(u"Add", &TInfoThing::Add, {u"S"});
  meta.Method(u"Swap", &TInfoThing::Swap, {u"A", u"B"});
}

namespace {

TEST(ClassInfoCache, RendersAndRebuildsAfterARegistration) {
  test_support::EnsureScriptingReady();
  auto cache = ClassInfoCache();
  EXPECT_FALSE(cache->GetClassInfo(nullptr));
  auto before = cache->GetClassInfo(&TInfoThing::MetaClass());
  // Only the properties appear, because no method is registered yet. The bool is shown as Int32.
  EXPECT_EQ(before->ToString(),
            u"type\r\n TInfoThing = class\r\n public\r\n published\r\n  Property Caption : String;\r\n"
            u"  Property Flag : Int32;\r\n end;\r\n");
  // A second request without a registration in between returns the same object.
  EXPECT_EQ(cache->GetClassInfo(&TInfoThing::MetaClass()), before);
  CoreScriptingService()->RegisterMethod(&TInfoThing::MetaClass(), u"Add", String());
  CoreScriptingService()->RegisterMethod(&TInfoThing::MetaClass(), u"Swap", String());
  // The registrations made the cached description stale, so a new one is built.
  auto after = cache->GetClassInfo(&TInfoThing::MetaClass());
  EXPECT_NE(after, before);
  ASSERT_EQ(after->GetMethods().size(), 2u);
  // An int result gives a function and a const String& gives const. In Swap, void gives a
  // procedure, int& gives var, and the double passed by value gives const.
  EXPECT_EQ(after->GetMethods()[0]->ToString(), u"function Add(const S : String) : Int32;");
  EXPECT_EQ(after->GetMethods()[1]->ToString(), u"procedure Swap(var A : Int32, const B : Double);");
  EXPECT_EQ(after->GetDefaultPropName(), u"");
  for (const auto& [n, p] : after->GetProperties()) EXPECT_FALSE(p->GetIsDefault()) << ToUTF8(n);
}

TEST(ClassInfoCache, TheDefaultPropertyIsTheDefaultAccessor) {
  test_support::EnsureScriptingReady();
  RegisterWrappers();
  auto info = ClassInfoCache()->GetClassInfo(&TScriptStrings::MetaClass());
  // Scripts see this name, not the C++ name of the class.
  EXPECT_EQ(info->GetClassName(), u"TStrings_Wrapper");
  EXPECT_EQ(info->GetDefaultPropName(), u"Strings");
}

}  // namespace
}  // namespace taskelo
