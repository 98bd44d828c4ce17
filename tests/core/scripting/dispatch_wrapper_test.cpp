/*
 * Checks how native objects are shown to scripts as dispatch objects: which names they answer, how
 * arguments are matched and converted, and which status or exception a failure gives. Metadata and
 * registered accessors describe TScriptThing; the registry turns an instance into a wrapper, and
 * the fixture calls it by name through DispInvoke. A call goes from name to ID to invocation, and
 * an unknown name travels on as DISPID_UNKNOWN. Later tests cover the static registry of
 * constants, global objects and methods, and the base class for hand-written script objects.
 */
#include <gtest/gtest.h>

#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"
#include "core/scripting/core_scripting_service.h"
#include "core/scripting/dispatch_wrapper.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "core/scripting/variables_script_object.h"
#include "scripting_fakes.h"

namespace taskelo {
namespace {

// The class of an object property.
class TKid : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TKid, void)
 public:
  String FName;
};

// A class shown to scripts: methods by its exposure attribute, published properties.
class TScriptThing : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TScriptThing, void)
 public:
  int Add(int a, int b) { return a + b; }
  double Half(double x) const { return x / 2; }
  String Echo(const String& s) const { return s; }
  // The message and the class name of this exception are what the error test expects in the
  // exception information.
  void Fail() { throw EConvertError(u"broken thing"); }
  // Takes a reference, so a call has to write the changed value back into the caller's arguments.
  void Bump(int& n) { n += 1; }
  int Secret() { return 7; }
  void Free() {}
  static int Twice(int n) { return 2 * n; }
  // Registered as a raw method: it gets the whole argument span, so it takes any number of
  // arguments, and none gives 0.
  Variant Sum(std::span<Variant> args) {
    int s = 0;
    for (const auto& a : args) s += a.AsInteger();
    return Variant(s);
  }

  String FName = u"thing";
  int FCount = 0;
  int FHidden = 1;
  std::shared_ptr<TKid> FChild;
  std::shared_ptr<IDispatch> FLink;
};

// A derived class without attributes of its own.
class TPlainThing : public TScriptThing {
  TASKELO_META_CLASS(TPlainThing, TScriptThing)
 public:
  int FExtra = 5;
};

// Reads answer the square of the index. As the default accessor it gets dispatch ID 0, which lets
// a script index the object itself.
class TSquares : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(const IInterfacePtr&, const Variant& index) override { return Variant(index.AsInteger() * index.AsInteger()); }
  void SetValue(const IInterfacePtr& inst, const Variant& index, const Variant& value) override {
    // Adds index and value so that one number shows both arrived: index 2 and value 40 leave 42 in
    // FCount. The instance must be a TScriptThing.
    std::dynamic_pointer_cast<TScriptThing>(inst)->FCount = index.AsInteger() + value.AsInteger();
  }
  bool IsDefault() const override { return true; }
};

// Does not override IsDefault, so the test expects an ordinary positive ID for it.
class TLabels : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(const IInterfacePtr&, const Variant& index) override { return Variant(u"L" + VarToStr(index)); }
  void SetValue(const IInterfacePtr&, const Variant&, const Variant&) override {}
};

}  // namespace

TASKELO_DEFINE_META(TKid, void) { meta.Property(u"Name", &TKid::FName); }

TASKELO_DEFINE_META(TScriptThing, void) {
  // The last argument names the method to keep from scripts; WhatTheClassShows expects Secret to
  // be unknown although it is in the metadata.
  meta.ClassAttr<ExposeMethodsAttribute>(false, true, true, u"Secret");
  meta.Property(u"Name", &TScriptThing::FName);
  meta.Property(u"Count", &TScriptThing::FCount);
  // The next two entries map the same field. Being public is not enough to show Hidden, while the
  // attribute shows the second one, under the name Visible.
  meta.Property(u"Hidden", &TScriptThing::FHidden).Public();
  meta.Property(u"Shown", &TScriptThing::FHidden).Public().Attr<ExposePropertyAttribute>(u"Visible");
  meta.Property(u"Child", &TScriptThing::FChild);
  meta.Property(u"Link", &TScriptThing::FLink);
  meta.Method(u"Add", &TScriptThing::Add, {u"A", u"B"});
  meta.Method(u"Half", &TScriptThing::Half, {u"X"});
  // The alias takes the place of the method's name: scripts find Say, and Echo is unknown.
  meta.Method(u"Echo", &TScriptThing::Echo, {u"S"}).Attr<MemberAliasAttribute>(u"Say");
  meta.Method(u"Fail", &TScriptThing::Fail);
  meta.Method(u"Bump", &TScriptThing::Bump, {u"N"});
  meta.Method(u"Secret", &TScriptThing::Secret);
  meta.Method(u"Free", &TScriptThing::Free);
  meta.Method(u"Twice", &TScriptThing::Twice, {u"N"});
  meta.RawMethod(u"Sum", [](TScriptThing& t, std::span<Variant> a) { return t.Sum(a); });
}

TASKELO_DEFINE_META(TPlainThing, TScriptThing) { meta.Property(u"Extra", &TPlainThing::FExtra); }

namespace {

// Registers both accessors and the class in its constructor. RegisterClass is what gives
// TScriptThing a class object; TPlainThing is not registered this way and has none.
struct Registered {
  Registered() {
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(TScriptThing::MetaClass(), u"Squares",
                                                              AccessorClassOf<TSquares>());
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(TScriptThing::MetaClass(), u"Labels",
                                                              AccessorClassOf<TLabels>());
    TDispatchWrapperRegistry::RegisterClass(TScriptThing::MetaClass());
  }
};

// Gives each test a new TScriptThing and its wrapper, seen both as IDispatch, which raises errors,
// and as IDispatchStatus, which returns them as status codes.
class DispatchWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureScriptingReady();
    // A function-local static, so the registrations run once for the process and not again for
    // each test.
    static Registered once;
    thing = std::make_shared<TScriptThing>();
    disp = TDispatchWrapperRegistry::GetDispatchWrapper(thing);
    status = std::dynamic_pointer_cast<IDispatchStatus>(disp);
    ASSERT_TRUE(status);
  }
  int ID(const String& name) { return disp->GetIDsOfNames(name); }
  // Resolves the name, invokes it and returns the status. By default it asks for a method or a
  // property read at once, as a script call does; writes pass DISPATCH_PROPERTYPUT, with the value
  // as the last argument.
  HRESULT Call(const String& name, std::vector<Variant> args, Variant* out = nullptr, TExcepInfo* info = nullptr,
               std::uint16_t flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
    // The 0 is the number of named arguments; a nonzero count is refused, as
    // PropertiesReadAndWrite shows.
    TDispParams p{std::move(args), 0};
    Variant r;
    TExcepInfo local;
    const HRESULT hr = status->DispInvoke(ID(name), flags, p, r, info ? info : &local);
    if (out) *out = r;
    // Keeps the arguments as the call left them, so that a test can see values changed by
    // reference.
    last_args = p.Args;
    return hr;
  }

  std::shared_ptr<TScriptThing> thing;
  IDispatchPtr disp;
  std::shared_ptr<IDispatchStatus> status;
  std::vector<Variant> last_args;
};

TEST_F(DispatchWrapperTest, NamesIgnoreCaseAndUnknownNamesAreMinusOne) {
  EXPECT_NE(ID(u"Add"), DISPID_UNKNOWN);
  EXPECT_EQ(ID(u"add"), ID(u"Add"));
  EXPECT_EQ(ID(u"ADD"), ID(u"Add"));
  EXPECT_EQ(ID(u"NoSuchMember"), DISPID_UNKNOWN);
  std::vector<int> ids;
  EXPECT_EQ(status->DispGetIDsOfNames({}, ids), E_INVALIDARG);
  // The first name is the member, the rest are argument names. The status reports failure, yet the
  // IDs are filled in: the member's own, and -1 for the argument.
  EXPECT_EQ(status->DispGetIDsOfNames({u"Add", u"A"}, ids), DISP_E_UNKNOWNNAME);  // named arguments
  EXPECT_EQ(ids[0], ID(u"Add"));
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(DispatchWrapperTest, WhatTheClassShows) {
  EXPECT_NE(ID(u"Say"), DISPID_UNKNOWN);  // the alias
  EXPECT_EQ(ID(u"Echo"), DISPID_UNKNOWN);
  EXPECT_EQ(ID(u"Secret"), DISPID_UNKNOWN);  // excluded by the class
  EXPECT_EQ(ID(u"Free"), DISPID_UNKNOWN);    // never callable
  EXPECT_EQ(ID(u"Twice"), DISPID_UNKNOWN);   // class methods only on the class object
  EXPECT_EQ(ID(u"Hidden"), DISPID_UNKNOWN);  // public, not published
  EXPECT_NE(ID(u"Visible"), DISPID_UNKNOWN);  // exposed one by one
  EXPECT_NE(ID(u"Name"), DISPID_UNKNOWN);
}

TEST_F(DispatchWrapperTest, AClassWithoutAttributesShowsPublishedPropertiesOnly) {
  // The derived class has no exposure attributes of its own; its members list is its own.
  auto plain = TDispatchWrapperRegistry::GetDispatchWrapper(std::make_shared<TPlainThing>());
  EXPECT_NE(plain->GetIDsOfNames(u"Extra"), DISPID_UNKNOWN);
  // Name comes from the base class; published properties are inherited.
  EXPECT_NE(plain->GetIDsOfNames(u"Name"), DISPID_UNKNOWN);
  // Secret stays hidden on the derived class too, until RegisteredMethodsAndTheirErrors gives it a
  // name of its own.
  EXPECT_EQ(plain->GetIDsOfNames(u"Secret"), DISPID_UNKNOWN);
}

TEST_F(DispatchWrapperTest, TheDefaultIndexedPropertyIsDispIdZero) {
  EXPECT_EQ(ID(u"Squares"), DISPID_VALUE);
  EXPECT_GT(ID(u"Labels"), 0);
  Variant r;
  TDispParams p{{Variant(3)}, 0};
  // Calls the object by ID 0 without any name: index 3 gives 9.
  ASSERT_EQ(status->DispInvoke(DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, p, r, nullptr), S_OK);
  EXPECT_EQ(r.AsInteger(), 9);
  ASSERT_EQ(Call(u"Labels", {Variant(u"x")}, &r), S_OK);
  EXPECT_EQ(r.AsString(), u"Lx");
  // Without an index there is nothing to look up, and the call is answered as if the member did
  // not exist.
  EXPECT_EQ(Call(u"Labels", {}), DISP_E_MEMBERNOTFOUND);
  // Writing: the index first, the value last; only the first index counts.
  EXPECT_EQ(Call(u"Squares", {Variant(2), Variant(5), Variant(40)}, nullptr, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(thing->FCount, 42);
  // A single argument can only be the value; with the index absent the write fails.
  EXPECT_EQ(Call(u"Squares", {Variant(40)}, nullptr, nullptr, DISPATCH_PROPERTYPUT), E_FAIL);
}

TEST_F(DispatchWrapperTest, AnObjectWithoutADefaultAccessorHasNoDispIdZero) {
  // Accessors registered for TScriptThing do not carry over to the derived class, so ID 0 leads
  // nowhere here.
  auto plain = TDispatchWrapperRegistry::GetDispatchWrapper(std::make_shared<TPlainThing>());
  auto st = std::dynamic_pointer_cast<IDispatchStatus>(plain);
  TDispParams p{{Variant(3)}, 0};
  Variant r;
  EXPECT_EQ(st->DispInvoke(DISPID_VALUE, DISPATCH_METHOD, p, r, nullptr), DISP_E_MEMBERNOTFOUND);
}

struct StatusCase {
  const char* name;
  const char16_t* member;
  std::vector<Variant> args;
  HRESULT expected;
};

// Argument matching is stricter than a script's own conversions. An integer parameter takes a
// Boolean and smaller signed integers but no unsigned types and no strings; a float takes a date
// but no integer; a string takes only a string in these rows. A wrong count is reported before any
// type is at fault.
TEST_F(DispatchWrapperTest, ArgumentStatusTable) {
  const StatusCase cases[] = {
      {"two parameters, one argument", u"Add", {Variant(1)}, DISP_E_BADPARAMCOUNT},
      {"string for an integer", u"Add", {Variant(u"1"), Variant(2)}, DISP_E_TYPEMISMATCH},
      {"unsigned byte for an integer", u"Add", {Variant(std::uint8_t(1)), Variant(2)}, DISP_E_TYPEMISMATCH},
      {"unsigned word for an integer", u"Add", {Variant(std::uint16_t(1)), Variant(2)}, DISP_E_TYPEMISMATCH},
      {"unsigned long for an integer", u"Add", {Variant(std::uint32_t(1)), Variant(2)}, DISP_E_TYPEMISMATCH},
      {"Boolean for an integer", u"Add", {Variant(true), Variant(2)}, S_OK},
      {"small integers", u"Add", {Variant(std::int16_t(1)), Variant(std::int8_t(2))}, S_OK},
      {"date for a float", u"Half", {Variant::FromDate(4.0)}, S_OK},
      {"integer for a float", u"Half", {Variant(4)}, DISP_E_TYPEMISMATCH},
      {"integer for a string", u"Say", {Variant(4)}, DISP_E_TYPEMISMATCH},
      {"string for a string", u"Say", {Variant(u"hi")}, S_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.member, c.args), c.expected) << c.name;
}

TEST_F(DispatchWrapperTest, CallsConvertArgumentsAndResults) {
  Variant r;
  // A 16-bit 2 is widened to match the int parameter, and the sum 42 comes back as a plain
  // varInteger.
  ASSERT_EQ(Call(u"add", {Variant(std::int16_t(2)), Variant(40)}, &r), S_OK);
  EXPECT_EQ(r.VarType(), varInteger);
  EXPECT_EQ(r.AsInteger(), 42);
  ASSERT_EQ(Call(u"Bump", {Variant(1)}, &r), S_OK);
  EXPECT_TRUE(r.IsNull());  // a procedure
  EXPECT_EQ(last_args[0].AsInteger(), 2);  // by reference
  ASSERT_EQ(Call(u"Sum", {Variant(1), Variant(2), Variant(3)}, &r), S_OK);
  EXPECT_EQ(r.AsInteger(), 6);
}

TEST_F(DispatchWrapperTest, AnExceptionBecomesCode9999WithMessageAndSource) {
  TExcepInfo info;
  // The status says only that an exception occurred; its text and class are in the TExcepInfo.
  EXPECT_EQ(Call(u"Fail", {}, nullptr, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.Code, 9999);
  EXPECT_EQ(info.Description, u"broken thing");
  EXPECT_EQ(info.Source, u"EConvertError");
  // Through IDispatch the failure is raised with the same information.
  std::vector<Variant> args;
  Variant r;
  try {
    disp->Invoke(ID(u"Fail"), DISPATCH_METHOD, args, r);
    // Reached only if Invoke returns normally, which would mean the failure was lost.
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_EXCEPTION);
    EXPECT_EQ(e.Message(), u"broken thing");
    EXPECT_EQ(e.ExcepInfo().Source, u"EConvertError");
  }
}

TEST_F(DispatchWrapperTest, PropertiesReadAndWrite) {
  Variant r;
  // Written under a lower-case name and read back below under the declared one.
  ASSERT_EQ(Call(u"count", {Variant(5)}, nullptr, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(thing->FCount, 5);
  ASSERT_EQ(Call(u"Count", {}, &r, nullptr, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(r.AsInteger(), 5);
  // An object property: read as its wrapper, refused when set to nothing.
  thing->FChild = std::make_shared<TKid>();
  thing->FChild->FName = u"kid";
  ASSERT_EQ(Call(u"Child", {}, &r, nullptr, DISPATCH_PROPERTYGET), S_OK);
  // The value read is itself a dispatch object: Name is asked of the child's wrapper, not of the
  // parent's.
  EXPECT_EQ(DispatchInvoke(r.AsObject(), u"Name", DISPATCH_PROPERTYGET).AsString(), u"kid");
  // The way back from a wrapper in a variant yields the same native object, not a copy.
  EXPECT_EQ(TDispatchWrapperRegistry::ObjectFromVar(r), thing->FChild);
  EXPECT_EQ(Call(u"Child", {Variant()}, nullptr, nullptr, DISPATCH_PROPERTYPUT), DISP_E_TYPEMISMATCH);
  // An interface property may be cleared.
  thing->FLink = disp;
  EXPECT_EQ(Call(u"Link", {Variant()}, nullptr, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_FALSE(thing->FLink);
  // Flags.
  EXPECT_EQ(Call(u"Count", {}, nullptr, nullptr, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
  TDispParams none;
  Variant out;
  EXPECT_EQ(status->DispInvoke(DISPID_UNKNOWN, DISPATCH_METHOD, none, out, nullptr), DISP_E_MEMBERNOTFOUND);
  // The two arguments would fit Add; the call fails only because one of them is declared as named.
  TDispParams named{{Variant(1), Variant(2)}, 1};
  EXPECT_EQ(status->DispInvoke(ID(u"Add"), DISPATCH_METHOD, named, out, nullptr), DISP_E_NONAMEDARGS);
}

TEST_F(DispatchWrapperTest, ClassObjectShowsClassMethods) {
  auto cls = TDispatchWrapperRegistry::GetClassDispatchWrapper(TScriptThing::MetaClass());
  ASSERT_TRUE(cls);
  // Twice is static, so it needs no instance; 2 * 21 gives 42.
  EXPECT_EQ(DispatchInvoke(cls, u"twice", DISPATCH_METHOD, {Variant(21)}).AsInteger(), 42);
  EXPECT_EQ(cls->GetIDsOfNames(u"Add"), DISPID_UNKNOWN);
  EXPECT_FALSE(TDispatchWrapperRegistry::GetClassDispatchWrapper(TPlainThing::MetaClass()));
}

TEST_F(DispatchWrapperTest, RegisteredMethodsAndTheirErrors) {
  // An explicit registration shows a method that the class attribute excludes, and under a name of
  // its own.
  TDispatchWrapperRegistry::RegisterMethod(&TPlainThing::MetaClass(), u"Secret", u"Peek");
  TDispatchWrapperRegistry::RegisterMethod(&TPlainThing::MetaClass(), u"Add", u"Peek");  // first wins
  auto plain = TDispatchWrapperRegistry::GetDispatchWrapper(std::make_shared<TPlainThing>());
  // The answer 7 is Secret's; had the second registration won, Add would have refused a call
  // without arguments.
  EXPECT_EQ(DispatchInvoke(plain, u"peek", DISPATCH_METHOD).AsInteger(), 7);
  try {
    TDispatchWrapperRegistry::RegisterMethod(&TPlainThing::MetaClass(), u"Nope", String());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No RTTI for method : Nope");
  }
  try {
    // Without a class the message has no name to show and ends after the space.
    TDispatchWrapperRegistry::RegisterMethod(nullptr, u"Nope", String());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No RTTI for class ");
  }
}

TEST(DispatchRegistry, ConstantsReplaceGlobalObjectsKeepTheFirst) {
  test_support::EnsureScriptingReady();
  // The second registration differs only in case. It has to replace the value and not add an
  // entry, so exactly one match with the value 2 remains.
  TDispatchWrapperRegistry::RegisterConstant(u"tstAlpha", Variant(1));
  TDispatchWrapperRegistry::RegisterConstant(u"TSTALPHA", Variant(2));
  int found = 0;
  for (const auto& [n, v] : TDispatchWrapperRegistry::Constants())
    if (SameText(n, u"tstAlpha")) {
      ++found;
      EXPECT_EQ(v.AsInteger(), 2);
    }
  EXPECT_EQ(found, 1);
  auto a = std::make_shared<TScriptThing>();
  auto b = std::make_shared<TScriptThing>();
  // Global objects follow the opposite rule from constants: a second object under a known name is
  // ignored, so the entry still leads to the first.
  TDispatchWrapperRegistry::RegisterGlobalObject(u"tstObj", TDispatchWrapperRegistry::GetDispatchWrapper(a));
  TDispatchWrapperRegistry::RegisterGlobalObject(u"tstObj", TDispatchWrapperRegistry::GetDispatchWrapper(b));
  for (const auto& [n, d] : TDispatchWrapperRegistry::GlobalObjects())
    if (n == u"tstObj") {
      EXPECT_EQ(TDispatchWrapperRegistry::ObjectFromVar(Variant(IInterfacePtr(d))), a);
    }
}

TEST(DispatchRegistry, ObjectFromVarOfAForeignDispatchIsNone) {
  test_support::EnsureScriptingReady();
  auto vars = TCoreIoC::Resolve<IVariablesScriptObject>();
  // The variables object is a dispatch object that wraps no registered native instance, so there
  // is none to hand out.
  EXPECT_FALSE(TDispatchWrapperRegistry::ObjectFromVar(Variant(IInterfacePtr(vars))));
  EXPECT_FALSE(TDispatchWrapperRegistry::ObjectFromVar(Variant::Null()));
}

TEST(CoreScriptingService, EnumerationAndSetConstants) {
  test_support::EnsureScriptingReady();
  const TTypeInfo abc = TTypeInfo::MakeEnum(u"TAbc", u"tstA, tstB, tstC", 1);
  CoreScriptingService()->RegisterEnumConstants(abc);
  // Searches by exact spelling and answers -1 for an absent name, a value that none of the
  // expected constants has.
  auto value = [](const String& name) {
    for (const auto& [n, v] : TDispatchWrapperRegistry::Constants())
      if (n == name) return v.AsInteger();
    return -1;
  };
  // Enumeration constants are the ordinals, counted from 0.
  EXPECT_EQ(value(u"tstA"), 0);
  EXPECT_EQ(value(u"tstC"), 2);
  // The same names now stand for set members, one bit each: ordinal 0 gives 1, 1 gives 2 and 2
  // gives 4. They replace the ordinals registered above.
  CoreScriptingService()->RegisterSetConstants(abc);
  EXPECT_EQ(value(u"tstA"), 1);
  EXPECT_EQ(value(u"tstB"), 2);
  EXPECT_EQ(value(u"tstC"), 4);
}

// A hand-written script object that only knows names.
class TNamesOnly : public TZBInterfacedDispatchWrapper {
 protected:
  int GetIDOfName(const String& name) override { return SameText(name, u"known") ? 7 : -1; }
};

class TThrowing : public TZBInterfacedDispatchWrapper {
 protected:
  // Every name is accepted, so any call gets as far as the throwing method.
  int GetIDOfName(const String&) override { return 1; }
  bool InvokeMethodOrGet(int, Variant&, int, std::vector<Variant>&) override { throw EListError(u"List index out of bounds (5)"); }
};

TEST(InterfacedDispatchWrapper, BaseAnswersAndExceptions) {
  auto obj = std::make_shared<TNamesOnly>();
  std::vector<int> ids;
  EXPECT_EQ(obj->DispGetIDsOfNames({u"Known", u"other"}, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 7);
  // An empty list of names gives a different status here than from the registry's wrappers, which
  // answer E_INVALIDARG.
  EXPECT_EQ(obj->DispGetIDsOfNames({}, ids), DISP_E_UNKNOWNNAME);
  TDispParams p;
  Variant r;
  // The ID is known but the class overrides no invocation, and the base answers with a plain
  // failure.
  EXPECT_EQ(obj->DispInvoke(7, DISPATCH_METHOD, p, r, nullptr), E_FAIL);
  // A hand-written script object is its own implementation, as there is no wrapped object behind
  // it.
  EXPECT_EQ(obj->GetImplementation(), obj);
  auto bad = std::make_shared<TThrowing>();
  TExcepInfo info;
  EXPECT_EQ(bad->DispInvoke(1, DISPATCH_PROPERTYGET, p, r, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.Code, 9999);
  EXPECT_EQ(info.Source, u"EListError");
  EXPECT_EQ(info.Description, u"List index out of bounds (5)");
}

}  // namespace
}  // namespace taskelo
