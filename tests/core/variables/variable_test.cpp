/*
 * Tests a single variable from its default text to the value a caller reads. Reset runs the
 * default through the expander, if there is one, and converts the result to the variable's type;
 * setters convert directly, and formatted reads turn the typed value back into text. The special
 * kinds alter that path: passwords are not expanded, macros recompute on reading, and environment
 * variables mirror the process environment. Later tests cover failure and recursion during a
 * reset, clones, proxies that share a value but keep their own scope and expander, and the
 * registered names under which variables are persisted.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/foundation/metadata/class_info.h"
#include "core/base/date_time.h"
#include "core/foundation/services/ioc.h"
#include "core/base/secrets/crypto.h"
#include "core/variables/variable.h"
#include "core/variables/variables_utils.h"
#include "platform/com/dispatch.h"
#include "support/class_meta_checks.h"
#include "variables_test_support.h"

namespace taskelo {
namespace {

// Sets only the namespace's name as text; no namespace object is attached and no expander is
// installed, so a test that wants expansion must call SetExpander itself.
std::shared_ptr<TVariable> NewVar(const String& name, TVariableType type = btVariant) {
  auto v = std::make_shared<TVariable>();
  v->SetName(name);
  v->SetVariableType(type);
  v->SetNamespace(u"Project");
  return v;
}

// An expander that replaces every "%X%" by "<X>" and counts its calls.
struct CountingExpander {
  int calls = 0;
  // The returned function points back at this object, so the CountingExpander must outlive the
  // variables' use of it.
  TVariableExpanderFunc Func() {
    return [this](bool, const IVariableNameSpacePtr&, const IVariableAntiRecursionPtr&, const String& value, bool) {
      ++calls;
      return ReplaceAll(value, u"%X%", u"<X>");
    };
  }
};

bool EnvIsSet(const char* name) { return std::getenv(name) != nullptr; }

TEST(CreateDefaultValue, TypesDefaultTexts) {
  struct Case {
    const char16_t* text;
    TVarType type;
  };
  // Plain decimal numbers and the two Boolean words are converted; hexadecimal forms, "nan" and
  // other words stay text. 3000000000 is above the 32-bit limit of 2147483647, so it becomes a
  // Double instead of overflowing an Integer.
  const Case cases[] = {
      {u"42", varInteger},   {u"4.5", varDouble},         {u"true", varBoolean},   {u"FALSE", varBoolean},
      {u"0x1F", varUString}, {u"x1", varUString},         {u"$FF", varUString},    {u"3000000000", varDouble},
      {u"", varUString},     {u"abc", varUString},        {u"-989898999", varInteger},
      {u"-0.989898999", varDouble}, {u"nan", varUString},
  };
  for (const Case& c : cases) {
    const Variant v = CreateDefaultValue(Variant(String(c.text)));
    EXPECT_EQ(v.VarType(), c.type) << ToUTF8(c.text);
  }
  EXPECT_EQ(CreateDefaultValue(Variant(u"42")).AsInteger(), 42);
  EXPECT_DOUBLE_EQ(CreateDefaultValue(Variant(u"4.5")).AsDouble(), 4.5);
  EXPECT_EQ(CreateDefaultValue(Variant(u"-989898999")).AsInteger(), -989898999);
  EXPECT_DOUBLE_EQ(CreateDefaultValue(Variant(u"-0.989898999")).AsDouble(), -0.989898999);
  // Both an empty and a null variant are accepted: the first gives a string, the second reads as
  // empty text.
  EXPECT_EQ(CreateDefaultValue(Variant()).VarType(), varUString);
  EXPECT_EQ(CreateDefaultValue(Variant::Null()).AsString(), u"");
}

TEST(Variable, DefaultsOfANewVariable) {
  TVariable v;
  EXPECT_EQ(v.GetName(), u"");
  EXPECT_EQ(v.GetDefaultValue(), u"");
  EXPECT_EQ(v.GetVariableScope(), vtProject);
  EXPECT_EQ(v.GetVariableType(), btVariant);
  EXPECT_FALSE(v.GetIsMacro());
  EXPECT_FALSE(v.GetIsProxy());
  EXPECT_EQ(v.GetVariableNamespace(), nullptr);
  EXPECT_EQ(v.GetVariantType(), varUString);
}

TEST(Variable, TypeNamesAndFullName) {
  const std::pair<TVariableType, const char16_t*> names[] = {
      {btVariant, u"Variant"}, {btString, u"String"},     {btInteger, u"Integer"},  {btDouble, u"Double"},
      {btDateTime, u"DateTime"}, {btBoolean, u"Boolean"}, {btPassword, u"Password"}};
  for (const auto& [type, name] : names) EXPECT_EQ(NewVar(u"A", type)->GetVariableTypeName(), name);
  EXPECT_EQ(NewVar(u"Abc")->GetFullName(), u"Project.Abc");
}

TEST(Variable, ResetExpandsAndTypesTheDefault) {
  CountingExpander ex;
  auto v = NewVar(u"V");
  v->SetExpander(ex.Func());
  v->SetDefaultValue(u"1%X%");
  // "1%X%" expands to "1<X>", which is no number and stays text; "42" has nothing to expand and
  // becomes an Integer.
  v->Reset();
  EXPECT_EQ(v->GetAsVariant().AsString(), u"1<X>");
  v->SetDefaultValue(u"42");
  v->Reset();
  EXPECT_EQ(v->GetAsVariant().VarType(), varInteger);

  auto i = NewVar(u"I", btInteger);
  i->SetDefaultValue(u"7");
  i->Reset();  // never added to a namespace: no expander, the text stands
  EXPECT_EQ(i->GetAsString(), u"7");
}

TEST(Variable, CanonicalizePathOnResetButNotOnSetAsString) {
  auto v = NewVar(u"P", btString);
  v->SetCanonicalizePath(true);
  v->SetDefaultValue(u"C:\\a\\b\\..\\c");
  v->Reset();
  EXPECT_EQ(v->GetAsString(), u"C:\\a\\c");
  v->SetAsString(u"C:\\a\\b\\..\\c");
  EXPECT_EQ(v->GetAsString(), u"C:\\a\\b\\..\\c");
  v->SetAsVariant(Variant(u"/x/y/../z"));
  EXPECT_EQ(v->GetAsString(), u"/x/z");
}

TEST(Variable, DateTimeFromIsoText) {
  auto v = NewVar(u"D", btDateTime);
  v->SetAsString(u"2021-03-04T05:06:07");
  EXPECT_DOUBLE_EQ(v->InternalGetValue().AsDateTime(), EncodeDateTime(2021, 3, 4, 5, 6, 7, 0));
  v->SetFormatString(u"dd.mm.yyyy");
  EXPECT_EQ(v->GetAsString(), u"04.03.2021");
}

// A script's date object, reached late-bound.
class TFakeScriptDate : public TInterfacedObject, public virtual IDispatch {
 public:
  // The id is the index in kNames, and Invoke uses it as the index into values, so both arrays
  // must keep the same order.
  int GetIDsOfNames(const String& name) override {
    for (int i = 0; i < 7; ++i)
      if (SameText(name, kNames[i])) return i;
    return DISPID_UNKNOWN;
  }
  void Invoke(int id, TDispatchFlags, std::vector<Variant>& args, Variant& result) override {
    EXPECT_TRUE(args.empty());
    // Id 6 is getMilliseconds, so one failing part is enough to spoil the whole date.
    if (fail && id == 6) throw Exception(u"broken");
    // Month 0 is January, hence month 1 in the test's expected date of 2020-01-02 10:11:12.500.
    const int values[] = {2020, 0, 2, 10, 11, 12, 500};  // the month counts from 0
    result = Variant(values[id]);
  }
  bool fail = false;

 private:
  static constexpr const char16_t* kNames[] = {u"getFullYear", u"getMonth",   u"getDate",        u"getHours",
                                               u"getMinutes",  u"getSeconds", u"getMilliseconds"};
};

TEST(Variable, DateTimeFromAScriptDateObject) {
  auto v = NewVar(u"D", btDateTime);
  auto date = std::make_shared<TFakeScriptDate>();
  v->SetAsVariant(Variant(IInterfacePtr(date)));
  EXPECT_DOUBLE_EQ(v->InternalGetValue().AsDateTime(), EncodeDateTime(2020, 1, 2, 10, 11, 12, 500));
  date->fail = true;  // falls back to the text road, which an object cannot take
  EXPECT_THROW(v->SetAsVariant(Variant(IInterfacePtr(date))), EVariableTypeException);
}

TEST(Variable, ValueThatDoesNotFitKeepsThePreviousOne) {
  auto v = NewVar(u"Count", btInteger);
  v->SetAsString(u"5");
  try {
    v->SetAsString(u"abc");
    // Reached only when nothing was thrown; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const EVariableTypeException& e) {
    EXPECT_TRUE(e.Message().starts_with(u"Variable Count Is of Type Integer\r\nFailed to set the value : ")) << ToUTF8(e.Message());
  }
  EXPECT_EQ(v->GetAsString(), u"5");

  auto s = NewVar(u"S", btString);
  try {
    // An array cannot become a string, so a String variable refuses it, whereas the Variant
    // variable in TypedTextForms accepts one.
    s->SetAsVariant(Variant::FromArray({Variant(1)}));
    FAIL();
  } catch (const EVariableTypeException& e) {
    EXPECT_EQ(e.Message(), u"Variable S Is of Type String\r\nFailed to set the value : Cannot convert value to string");
  }
}

TEST(Variable, TypedTextForms) {
  auto d = NewVar(u"D", btDouble);
  d->SetAsString(u"2.5");
  EXPECT_EQ(d->GetAsString(), u"2.5");
  // The format is applied when reading, so 2.5 reads as "2.500" without being set again.
  d->SetFormatString(u"%.3f");
  EXPECT_EQ(d->GetAsString(), u"2.500");
  auto b = NewVar(u"B", btBoolean);
  b->SetAsString(u"true");
  EXPECT_EQ(b->GetAsString(), u"True");
  auto i = NewVar(u"I", btInteger);
  i->SetAsVariant(Variant(12));
  i->SetFormatString(u"[%d]");
  EXPECT_EQ(i->GetAsString(), u"[12]");
  auto a = NewVar(u"A");
  a->SetAsVariant(Variant::FromArray({Variant(1)}));
  EXPECT_FALSE(a->CanConvertToString());
  // A value without a text form reads as an empty string instead of raising; CanConvertToString
  // tells it from a text that is really empty.
  EXPECT_EQ(a->GetAsString(), u"");
  EXPECT_TRUE(i->CanConvertToString());
}

TEST(Variable, PasswordIsNeverExpandedAndIsStoredEnciphered) {
  CountingExpander ex;
  auto p = NewVar(u"Pw", btPassword);
  p->SetExpander(ex.Func());
  // The default holds a %X% on purpose: if the password were expanded, the call count and the text
  // would both show it.
  p->SetDefaultValue(u"s3%X%cret");
  p->Reset();
  EXPECT_EQ(ex.calls, 0);
  EXPECT_EQ(p->GetAsString(nullptr, true), u"s3%X%cret");
  p->SetAsString(u"other");
  EXPECT_EQ(p->GetAsString(), u"s3%X%cret");                  // the default
  EXPECT_EQ(p->GetAsString(ex.Func(), nullptr, true), u"other");  // the value last set

  const TMetaClass& cls = TVariable::MetaClass();
  // For a password the plain default is left out of the persisted properties and the cipher text
  // takes its place; the String variable below does the opposite.
  EXPECT_FALSE(cls.FindProperty(u"DefaultValue")->IsStored(*p));
  EXPECT_TRUE(cls.FindProperty(u"EncryptedValue")->IsStored(*p));
  const String cipher = cls.FindProperty(u"EncryptedValue")->GetAsText(*p);
  EXPECT_NE(cipher, u"s3%X%cret");
  // This variable belongs to no project, and Blowfish deciphers it; inside a project the namespace
  // tests expect AES256.
  EXPECT_EQ(TCryptoUtils::DecryptString(TCryptoAlgorithm::Blowfish, cipher), u"s3%X%cret");

  auto read = NewVar(u"Pw", btPassword);
  cls.FindProperty(u"EncryptedValue")->SetAsText(*read, cipher);
  EXPECT_EQ(read->GetDefaultValue(), u"s3%X%cret");

  auto plain = NewVar(u"N", btString);
  EXPECT_TRUE(cls.FindProperty(u"DefaultValue")->IsStored(*plain));
  EXPECT_FALSE(cls.FindProperty(u"EncryptedValue")->IsStored(*plain));
}

TEST(Variable, MacroIgnoresWritesAndRecomputesOnEveryRead) {
  CountingExpander ex;
  auto m = NewVar(u"M");
  m->SetIsMacro(true);
  m->SetExpander(ex.Func());
  m->SetDefaultValue(u"%X%");
  m->SetAsString(u"changed");
  m->SetAsVariant(Variant(5));
  EXPECT_EQ(m->GetAsVariant().AsString(), u"<X>");
  EXPECT_EQ(m->GetAsString(), u"<X>");
  // Two reads, two calls: neither the ignored writes nor SetDefaultValue ran the expander.
  EXPECT_EQ(ex.calls, 2);
}

TEST(Variable, MakeEnvMirrorsAndReadsTheEnvironment) {
  auto v = NewVar(u"TASKELO_VT_MAKEENV", btString);
  v->SetMakeEnv(true);
  v->SetAsString(u"hello");
  ASSERT_TRUE(EnvIsSet("TASKELO_VT_MAKEENV"));
  EXPECT_STREQ(std::getenv("TASKELO_VT_MAKEENV"), "hello");
  // An empty value removes the environment variable rather than leaving it set to nothing.
  v->SetAsString(u"");
  EXPECT_FALSE(EnvIsSet("TASKELO_VT_MAKEENV"));

  // A String keeps the environment's text; a typed variable maps "true"/"false" to Booleans.
  ::setenv("TASKELO_VT_MAKEENV", "TRUE", 1);
  // The environment was changed behind the variable, whose last set value was empty, so "TRUE" can
  // only come from reading the environment again.
  const Variant read = v->GetAsVariant();
  EXPECT_EQ(read.AsString(), u"TRUE");
  EXPECT_EQ(v->InternalGetValue().AsString(), u"TRUE");
  EXPECT_EQ(v->GetAsString(), u"TRUE");  // the environment text, no Boolean mapping
  auto typed = NewVar(u"TASKELO_VT_MAKEENV", btVariant);
  typed->SetMakeEnv(true);
  const Variant typedRead = typed->GetAsVariant();
  EXPECT_EQ(typedRead.VarType(), varBoolean);
  EXPECT_TRUE(typedRead.AsBoolean());
  ::unsetenv("TASKELO_VT_MAKEENV");
}

TEST(Variable, RefusedEnvironmentWriteIsReported) {
  // The C library refuses a name containing '=', which makes this write fail on demand.
  auto v = NewVar(u"BAD=NAME", btString);
  v->SetMakeEnv(true);
  try {
    v->SetAsString(u"x");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().starts_with(u"Unable to set environment variable BAD=NAME\r\n"));
  }
  EXPECT_EQ(v->InternalGetValue().AsString(), u"x");  // the typed value is already stored
}

TEST(Variable, ResetFailuresCarryTheVariableName) {
  auto v = NewVar(u"R");
  v->SetDefaultValue(u"x");
  auto stack = TVariableAntiRecursion::Create();
  v->SetExpander([](bool, const IVariableNameSpacePtr&, const IVariableAntiRecursionPtr&, const String&, bool) -> String {
    throw Exception(u"bad expression");
  });
  try {
    // The stack is passed in by hand so that the test can inspect it after the failure.
    v->Reset(v->GetExpander(), stack, true);
    FAIL();
  } catch (const EVariableResetException& e) {
    EXPECT_EQ(e.Message(), u"bad expression");
    EXPECT_EQ(e.VariableName(), u"R");
  }
  // The name is the variable's full name Project.R in lower case; the push would fail if the reset
  // had left it there.
  EXPECT_TRUE(stack->TryPushVariable(u"project.r"));  // popped after the failure

  v->SetVariableScope(vtInvalid);
  try {
    v->Reset();
    FAIL();
  } catch (const EVariableResetException& e) {
    EXPECT_EQ(e.Message(), u"Invalid variable scope.");
  }
}

TEST(Variable, ResetOfAVariableAlreadyBeingResetIsRefused) {
  auto v = NewVar(u"Self");
  v->SetDefaultValue(u"x");
  v->SetExpander([&](bool, const IVariableNameSpacePtr&, const IVariableAntiRecursionPtr& ar, const String& value, bool) {
    // Handing the same stack on is what exposes the loop: the first Reset has already entered the
    // variable there, so the second refuses it instead of recursing without end.
    v->Reset(v->GetExpander(), ar, true);  // the default refers back to the variable
    return value;
  });
  try {
    v->Reset();
    FAIL();
  } catch (const EVariableResetException& e) {
    EXPECT_EQ(e.Message(), u"Reset variable caught recursive variable reference Self");
  }
  // The expander refers to the local v, so it is removed before v goes away.
  v->SetExpander(nullptr);
}

TEST(Variable, CloneIsDetached) {
  auto v = NewVar(u"C", btInteger);
  v->SetDefaultValue(u"3");
  v->SetAsString(u"9");
  v->SetExpander([](bool, const IVariableNameSpacePtr&, const IVariableAntiRecursionPtr&, const String& s, bool) { return s; });
  // A clone takes the default and the current value, but gets its own object id and loses the
  // expander and namespace.
  auto c = std::dynamic_pointer_cast<TVariable>(v->Clone());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetName(), u"C");
  EXPECT_EQ(c->GetDefaultValue(), u"3");
  EXPECT_EQ(c->GetAsString(), u"9");
  EXPECT_EQ(c->GetFullName(), u".C");  // no namespace name
  EXPECT_FALSE(static_cast<bool>(c->GetExpander()));
  EXPECT_NE(c->GetObjectID(), v->GetObjectID());
}

TEST(VariableProxy, OwnScopeAndExpanderSharedValue) {
  CountingExpander outer, inner;
  auto v = NewVar(u"M");
  v->SetExpander(outer.Func());
  v->SetDefaultValue(u"%X%");
  auto proxy = std::dynamic_pointer_cast<TVariableProxy>(v->Proxify());
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->GetIsProxy());
  EXPECT_EQ(proxy->GetVariableScope(), vtProject);
  proxy->SetVariableScope(vtLocal);
  EXPECT_EQ(v->GetVariableScope(), vtProject);
  EXPECT_EQ(proxy->GetImplementation(), static_cast<IMetaObject*>(v.get()));

  v->SetIsMacro(true);
  // A proxy does not borrow the expander of the variable it wraps, so a macro read as a variant
  // needs one set on the proxy first. GetAsString below takes the other route and runs the outer
  // expander.
  EXPECT_THROW(proxy->GetAsVariant(), EAssertionFailed);  // "ExpanderFunc not assigned"
  proxy->SetExpander(inner.Func());
  EXPECT_EQ(proxy->GetAsVariant().AsString(), u"<X>");
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(outer.calls, 0);
  (void)proxy->GetAsString();  // forwarded: the wrapped variable's own expander
  EXPECT_EQ(outer.calls, 1);

  // Writes to a macro are ignored, so the flag is cleared before the shared write.
  v->SetIsMacro(false);
  proxy->SetAsString(u"shared");
  EXPECT_EQ(v->GetAsString(), u"shared");
  auto clone = std::dynamic_pointer_cast<TVariableProxy>(proxy->Clone());
  EXPECT_EQ(clone->GetVariable(), proxy->GetVariable());
  EXPECT_EQ(clone->GetVariableScope(), vtLocal);
}

TEST(VariableRegistration, ServiceSerializationAndOldNames) {
  test_support::EnsureCoreInitialized();
  IVariablePtr v = TVariableFactory::Create();
  ASSERT_NE(std::dynamic_pointer_cast<TVariable>(v), nullptr);
  EXPECT_NE(v, TVariableFactory::Create());
  EXPECT_EQ(TSerializationRegistry::FindClass(u"variable"), &TVariable::MetaClass());
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName(u"TZBVariable"), &TVariable::MetaClass());
  auto convert = TSerializationRegistry::GetTypeConvertor(u"TZBVariableType", u"TVariableType");
  ASSERT_TRUE(static_cast<bool>(convert));
  EXPECT_EQ(convert(u"btInteger"), u"btInteger");
  EXPECT_TRUE(static_cast<bool>(TSerializationRegistry::GetTypeConvertor(u"TBasicType", u"TVariableType")));
  EXPECT_TRUE(static_cast<bool>(TSerializationRegistry::GetTypeConvertor(u"TZBVariableScope", u"TVariableScope")));

  auto var = std::dynamic_pointer_cast<TVariable>(v);
  // An old property name is mapped to the present one; a name without a mapping comes back as it
  // is.
  EXPECT_EQ(var->GetRenamedProperty(u"basictype"), u"VariableType");
  EXPECT_EQ(var->GetRenamedProperty(u"Comment"), u"Comment");
  EXPECT_TRUE(test_support::DefaultMismatches(TVariable::MetaClass()).empty());

  // Persisted properties, in file order.
  std::vector<String> names;
  for (const TMetaProperty* p : GetObjectTypeInfo(*var).props) names.push_back(p->Name());
  const std::vector<String> expected = {u"CanonicalizePath", u"Comment",      u"DefaultValue", u"EncryptedValue",
                                        u"FormatString",     u"GroupName",    u"IsMacro",      u"IsPersistent",
                                        u"MakeEnv",          u"Name",         u"VariableScope", u"VariableType"};
  // The order is alphabetical, so a new persisted property must be entered at its place here.
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace taskelo
