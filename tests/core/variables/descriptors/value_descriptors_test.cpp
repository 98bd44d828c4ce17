// The value descriptors: numbers, integers, texts, Booleans, date-times, variables and
// namespaces, with every member.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/base/date_time.h"
#include "core/variables/descriptors/descriptor_boolean.h"
#include "core/variables/descriptors/descriptor_date_time.h"
#include "core/variables/descriptors/descriptor_integer.h"
#include "core/variables/descriptors/descriptor_numeric.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/descriptors/descriptor_variable.h"
#include "core/variables/descriptors/descriptor_variable_name_space.h"
#include "core/variables/variable_anti_recursion.h"
#include "core/variables/variables_namespace.h"
#include "core/variables/variables_test_support.h"

namespace taskelo {
namespace {

// The member of that name called with the parameters (when it is a function).
IDescriptorPtr Call(const IDescriptorPtr& d, const String& name, const std::vector<String>& params = {}) {
  // A null result means that no such member exists. The function is not run here, only given its
  // parameters; it runs when the caller reads the value. Parameters for a member that is no
  // function are dropped.
  IDescriptorPtr member;
  if (!d->TryGetMember(name, member)) return nullptr;
  if (auto f = Supports<IFunctionDescriptor>(member)) f->SetParameters(params);
  return member;
}

String CallText(const IDescriptorPtr& d, const String& name, const std::vector<String>& params = {}) {
  const IDescriptorPtr member = Call(d, name, params);
  return member ? member->ToString() : String(u"<none>");
}

TEST(NumericDescriptor, RoundFloorAndCeil) {
  struct Case {
    double value;
    const char16_t* member;
    std::int64_t expected;
    // The variant type is checked beside the number, because equal numbers can come back in
    // integers of different widths.
    TVarType type;
  };
  // Round takes halves to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Floor
  // goes down and Ceil goes up also below zero, so -1.5 gives -2 and -1.2 gives -1. Round gives a
  // 64-bit integer even for small numbers, while Floor and Ceil give a 32-bit one where the result
  // fits.
  const Case cases[] = {
      {2.5, u"Round", 2, varInt64},   {3.5, u"round", 4, varInt64},  {-2.5, u"ROUND", -2, varInt64},
      {2.6, u"Round", 3, varInt64},   {-1.5, u"Floor", -2, varInteger}, {1.2, u"Ceil", 2, varInteger},
      {-1.2, u"Ceil", -1, varInteger}, {7, u"Floor", 7, varInteger},
      // Beyond 32 bits Floor and Ceil give a 64-bit integer instead of wrapping round.
      {5e9 + 0.5, u"Floor", 5000000000, varInt64},
  };
  for (const Case& c : cases) {
    // These functions take no parameters, and one passed anyway must not change the result.
    const IDescriptorPtr result = Call(TNumericDescriptor::Create(c.value), c.member, {u"ignored"});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetObjectTypeName(), u"integer");
    EXPECT_EQ(result->GetValue().AsInt64(), c.expected) << c.value << " " << ToUTF8(c.member);
    EXPECT_EQ(result->GetValue().VarType(), c.type) << c.value << " " << ToUTF8(c.member);
  }
  const IDescriptorPtr n = TNumericDescriptor::Create(1.5);
  EXPECT_EQ(n->GetObjectTypeName(), u"float");
  EXPECT_EQ(n->ToString(), u"1.5");
  EXPECT_EQ(n->GetMemberNames(), (std::vector<String>{u"Round", u"Floor", u"Ceil"}));
  EXPECT_EQ(Call(n, u"Truncate"), nullptr);
}

TEST(NumericDescriptor, NumbersBeyondSixtyFourBitsRaise) {
  // None of these has a 64-bit integer result: 1e300 is far beyond about 9.2e18, and NaN and
  // infinity are no integers at all.
  for (double v : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    for (const char16_t* m : {u"Round", u"Floor", u"Ceil"}) {
      // The lookup itself succeeds; the error comes only when the value is read, which is why just
      // GetValue stands in the check below.
      const IDescriptorPtr f = Call(TNumericDescriptor::Create(v), m);
      EXPECT_THROW(f->GetValue(), Exception) << v << " " << ToUTF8(m);
    }
}

TEST(ValueDescriptors, IntegersAndBooleansHaveNoMembers) {
  // A braced list in a loop needs one element type, so this relies on both Create functions
  // returning the same pointer type.
  for (const IDescriptorPtr& d : {TIntegerDescriptor::Create(-12), TBooleanDescriptor::Create(true)}) {
    EXPECT_TRUE(d->GetMemberNames().empty());
    EXPECT_EQ(Call(d, u"Length"), nullptr);
  }
  EXPECT_EQ(TIntegerDescriptor::Create(-12)->ToString(), u"-12");
  EXPECT_EQ(TIntegerDescriptor::Create(-12)->GetObjectTypeName(), u"integer");
  EXPECT_EQ(TBooleanDescriptor::Create(true)->ToString(), u"True");
  EXPECT_EQ(TBooleanDescriptor::Create(false)->GetObjectTypeName(), u"boolean");
}

TEST(ValueDescriptors, TryGetValueAnswersOnlyForItsOwnInterface) {
  const IDescriptorPtr text = TTextDescriptor::Create(u"t");
  const IDescriptorPtr number = TNumericDescriptor::Create(2.5);
  // The variables start with values that differ from the cleared ones, so a failed call that left
  // its out parameter alone would show.
  double d = 9;
  std::int64_t i = 9;
  bool b = true;
  TDateTime dt = 9;
  String s = u"x";
  EXPECT_TRUE(TNumericDescriptor::TryGetValue(number, d));
  EXPECT_EQ(d, 2.5);
  // A failed call resets the 2.5 read just before to 0, so callers cannot go on with an old value.
  EXPECT_FALSE(TNumericDescriptor::TryGetValue(text, d));
  EXPECT_EQ(d, 0);
  EXPECT_TRUE(TIntegerDescriptor::TryGetValue(TIntegerDescriptor::Create(4), i));
  EXPECT_EQ(i, 4);
  // There is no conversion between the kinds: a float descriptor is refused as an integer and 2.5
  // is not rounded.
  EXPECT_FALSE(TIntegerDescriptor::TryGetValue(number, i));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(TBooleanDescriptor::TryGetValue(TBooleanDescriptor::Create(true), b));
  EXPECT_TRUE(b);
  // A null descriptor is a valid question and gets the answer false, with the result cleared.
  EXPECT_FALSE(TBooleanDescriptor::TryGetValue(nullptr, b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(TTextDescriptor::TryGetValue(text, s));
  EXPECT_EQ(s, u"t");
  EXPECT_FALSE(TTextDescriptor::TryGetValue(number, s));
  EXPECT_EQ(s, u"");
  EXPECT_TRUE(TDateTimeDescriptor::TryGetValue(TDateTimeDescriptor::Create(45000.5), dt));
  EXPECT_EQ(dt, 45000.5);
  EXPECT_FALSE(TDateTimeDescriptor::TryGetValue(text, dt));
  // A date-time is cleared to the lowest date, not to 0, which would itself be an ordinary date.
  EXPECT_EQ(dt, TDateTimeDescriptor::cMinDateTime);
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd", dt), u"0001-01-01");
}

TEST(TextDescriptor, LengthAndTheCaseAndTrimFunctions) {
  // Three characters before the seven of "Grüße é" and three after it make 13. The no-break space
  // and the control character \x01 are trimmed like blanks, while the space inside the text stays.
  const IDescriptorPtr text = TTextDescriptor::Create(u" \t\u00A0Grüße é\x01\r\n");
  const IDescriptorPtr length = Call(text, u"LENGTH");
  ASSERT_NE(length, nullptr);
  EXPECT_NE(Supports<IIntegerDescriptor>(length), nullptr);
  EXPECT_EQ(length->ToString(), u"13");
  EXPECT_EQ(CallText(text, u"Trim"), u"Grüße é");
  EXPECT_EQ(CallText(text, u"TrimLeft"), u"Grüße é\x01\r\n");
  EXPECT_EQ(CallText(text, u"trimright"), u" \t\u00A0Grüße é");
  // Case changes go character by character and keep the length: ß has no single capital here and
  // stays, so the result is not "GRÜSSE É". In the same way SS below becomes ss, not ß.
  EXPECT_EQ(CallText(TTextDescriptor::Create(u"Grüße é"), u"ToUpper"), u"GRÜßE É");
  EXPECT_EQ(CallText(TTextDescriptor::Create(u"GRÜSSE É"), u"tolower"), u"grüsse é");
  EXPECT_EQ(Call(text, u"ToUpper")->GetObjectTypeName(), u"string");
}

TEST(TextDescriptor, SubString) {
  struct Case {
    const char16_t* text;
    std::vector<String> params;
    const char16_t* expected;
  };
  // Positions count from 1, so 3 and 2 give "cd". With fewer than two parameters the whole text
  // comes back. A start below 1, or one that is no number, counts as 1, and the count is then
  // taken in full: -5 and 3 give "abc". A count that is zero, negative or no number gives an empty
  // text. A range past the end is cut, so 5 and 99 give "ef", and parameters after the second are
  // ignored.
  const Case cases[] = {
      {u"abcdef", {u"3", u"2"}, u"cd"},     {u"abcdef", {u"3"}, u"abcdef"},   {u"abcdef", {}, u"abcdef"},
      {u"abcdef", {u"0", u"2"}, u"ab"},     {u"abcdef", {u"-5", u"3"}, u"abc"}, {u"abcdef", {u"x", u"2"}, u"ab"},
      {u"abcdef", {u"2", u"x"}, u""},       {u"abcdef", {u"2", u"0"}, u""},   {u"abcdef", {u"2", u"-1"}, u""},
      {u"abcdef", {u"5", u"99"}, u"ef"},    {u"abcdef", {u"9", u"2"}, u""},   {u"", {u"1", u"2"}, u""},
      {u"abcdef", {u"2", u"2", u"extra"}, u"bc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallText(TTextDescriptor::Create(c.text), u"SubString", c.params), c.expected)
        << ToUTF8(c.text) << " " << c.params.size();
  EXPECT_EQ(CallText(TTextDescriptor::Create(u"abcdef"), u"SUBSTRING", {u"1", u"1"}), u"a");
}

TEST(TextDescriptor, ContainsAndDummy) {
  const IDescriptorPtr text = TTextDescriptor::Create(u"Hello World");
  const IDescriptorPtr contains = Call(text, u"Contains", {u"World"});
  EXPECT_EQ(contains->GetObjectTypeName(), u"boolean");
  EXPECT_EQ(contains->GetValue().VarType(), varBoolean);
  EXPECT_TRUE(contains->GetValue().AsBoolean());
  EXPECT_EQ(CallText(text, u"contains", {u"world"}), u"False");  // case-sensitive
  EXPECT_EQ(CallText(text, u"Contains", {}), u"False");
  // Contains works with exactly one parameter that is not empty. Two give False although the text
  // holds both words, where SubString would ignore a surplus one.
  EXPECT_EQ(CallText(text, u"Contains", {u"Hello", u"World"}), u"False");
  EXPECT_EQ(CallText(text, u"Contains", {u""}), u"False");

  // Dummy appends its parameter, but only to a text that is not empty: the empty text below stays
  // empty.
  EXPECT_EQ(CallText(text, u"Dummy", {u"!"}), u"Hello World!");
  EXPECT_EQ(CallText(text, u"Dummy", {}), u"Hello World");
  EXPECT_EQ(CallText(text, u"Dummy", {u""}), u"Hello World");
  EXPECT_EQ(CallText(TTextDescriptor::Create(u""), u"Dummy", {u"!"}), u"");
  EXPECT_EQ(Call(text, u"Nope"), nullptr);

  // The concrete type is needed here, because the test changes the text through the class itself.
  auto t = std::make_shared<TTextDescriptor>(u"a");
  t->SetTextValue(u"changed");
  EXPECT_EQ(t->TextValue(), u"changed");
  // Length follows the new text: "changed" has 7 characters, where the text at creation had 1.
  EXPECT_EQ(CallText(t, u"Length"), u"7");
}

TEST(DateTimeDescriptor, PartsAndFormat) {
  // The leap day and the one-digit month and second make a wrong calendar or added leading zeros
  // show: the parts must read "2" and "7", not "02" and "07".
  const IDescriptorPtr d = TDateTimeDescriptor::Create(EncodeDateTime(2024, 2, 29, 13, 45, 7, 250));
  EXPECT_EQ(d->GetObjectTypeName(), u"datetime");
  EXPECT_EQ(d->GetValue().VarType(), varDate);
  const struct {
    const char16_t* member;
    const char16_t* expected;
  } parts[] = {{u"Day", u"29"}, {u"month", u"2"}, {u"YEAR", u"2024"}, {u"Hour", u"13"}, {u"Minute", u"45"}, {u"Second", u"7"}};
  for (const auto& p : parts) {
    const IDescriptorPtr member = Call(d, p.member);
    ASSERT_NE(member, nullptr) << ToUTF8(p.member);
    // The parts are whole numbers but are typed as float, so they offer the members of a float
    // descriptor and their texts have no decimals.
    EXPECT_EQ(member->GetObjectTypeName(), u"float");
    EXPECT_EQ(member->ToString(), p.expected) << ToUTF8(p.member);
  }
  // Without a parameter the default pattern applies, which goes down to seconds, so the 250
  // milliseconds do not appear.
  EXPECT_EQ(CallText(d, u"Format"), u"2024-02-29 13:45:07");
  // "/" in a pattern stands for the date separator.
  EXPECT_EQ(CallText(d, u"format", {u"dd/mm/yyyy hh:nn"}), u"29-02-2024 13:45");
  EXPECT_EQ(Call(d, u"Format")->GetObjectTypeName(), u"string");
  EXPECT_EQ(Call(d, u"Week"), nullptr);
}

// Sets the process's time zone for one test and restores it afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps the zone it has read, so tzset must follow each change of TZ for it to
    // take effect. The environment belongs to the whole process, so no other thread should use
    // local time while this object lives.
    tzset();
  }
  ~ZoneScope() {
    // A variable that was not set before is removed again, because an empty TZ is not the same as
    // none.
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> saved_;
};

String ConvertedText(TDateTime value, const char16_t* member) {
  const IDescriptorPtr converted = Call(TDateTimeDescriptor::Create(value), member);
  EXPECT_NE(Supports<IDateTimeDescriptor>(converted), nullptr);
  // In these patterns "nn" means minutes, since "mm" is the month. Milliseconds are included to
  // show that a conversion keeps them.
  return FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", Supports<IDateTimeDescriptor>(converted)->DateTimeValue());
}

TEST(DateTimeDescriptor, ToUTCAndToLocalUseTheLocalZone) {
  // Berlin is one hour ahead of UTC in winter and two in summer, so the cases can tell the two
  // offsets apart.
  ZoneScope zone("Europe/Berlin");
  struct Case {
    TDateTime value;
    const char16_t* member;
    const char16_t* expected;
  };
  // In July 12:00 becomes 10:00 UTC, two hours back; in January 00:30 goes one hour back and lands
  // on the day before. On 27 October both 00:30 and 01:30 UTC become 02:30 local, so a trip to
  // local time and back does not always return the same moment. In 1850 the offset is 53 minutes
  // and 28 seconds.
  const Case cases[] = {
      {EncodeDateTime(2024, 7, 1, 12, 0, 0, 500), u"ToUTC", u"2024-07-01 10:00:00.500"},
      {EncodeDateTime(2024, 1, 15, 0, 30, 0, 0), u"ToUTC", u"2024-01-14 23:30:00.000"},
      // The repeated hour when summer time ends is read as standard time.
      {EncodeDateTime(2024, 10, 27, 2, 30, 0, 0), u"ToUTC", u"2024-10-27 01:30:00.000"},
      // The skipped hour when it starts is read with the standard offset too.
      {EncodeDateTime(2024, 3, 31, 2, 30, 0, 0), u"ToUTC", u"2024-03-31 01:30:00.000"},
      {EncodeDateTime(2024, 7, 1, 10, 0, 0, 0), u"ToLocal", u"2024-07-01 12:00:00.000"},
      {EncodeDateTime(2024, 10, 27, 0, 30, 0, 0), u"tolocal", u"2024-10-27 02:30:00.000"},
      {EncodeDateTime(2024, 10, 27, 1, 30, 0, 0), u"ToLocal", u"2024-10-27 02:30:00.000"},
      {EncodeDateTime(1850, 6, 1, 12, 0, 0, 0), u"ToLocal", u"1850-06-01 12:53:28.000"},  // local mean time
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertedText(c.value, c.member), c.expected) << ToUTF8(c.member) << " " << c.value;
}

class VariableDescriptorTest : public ::testing::Test {
 protected:
  // The core must be set up before a test creates namespaces and variables, so this runs ahead of
  // each test body.
  void SetUp() override { test_support::EnsureCoreInitialized(); }

  // The parent is optional. A nested namespace gets the same project scope as its parent, so only
  // the parent link sets the two apart.
  std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, const IVariableNameSpacePtr& parent = nullptr) {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(name);
    ns->SetNameSpaceScope(vtProject);
    if (parent) ns->SetParentNamespace(parent);
    return ns;
  }
  IVariablePtr Add(const IVariableNameSpacePtr& ns, const String& name, TVariableType type, const String& def,
                   const String& comment = String()) {
    IVariablePtr v = ns->AddVariable(name, String(), type, String(), def, false, false, false, String(), comment);
    // The definition goes in as the default value; Reset makes it the current value, which is what
    // the descriptors read.
    v->Reset();
    return v;
  }
  // The test framework builds a new fixture for each test, so no recursion state passes from one
  // test to the next. The descriptors within one test share this object.
  IVariableAntiRecursionPtr stack = TVariableAntiRecursion::Create();
};

TEST_F(VariableDescriptorTest, TheActualDescriptorFollowsTheType) {
  auto ns = NewNamespace(u"Project");
  struct Case {
    TVariableType type;
    const char16_t* def;
    // The two type names can differ: an integer variable reports "integer" as its return type but
    // is read through a float descriptor, and a password reports "password" but is read as a
    // string.
    const char16_t* objectType;  // of the actual descriptor
    const char16_t* returnType;  // of the variable descriptor
    const char16_t* text;
  };
  const Case cases[] = {
      {btVariant, u"42", u"string", u"variant", u"42"},
      {btString, u"hello", u"string", u"string", u"hello"},
      {btInteger, u"42", u"float", u"integer", u"42"},
      {btDouble, u"2.5", u"float", u"float", u"2.5"},
      {btDateTime, u"2024-02-29 13:45:07", u"datetime", u"datetime", u"2024-02-29 13:45:07"},
      {btBoolean, u"true", u"boolean", u"boolean", u"True"},
      {btPassword, u"s3cret", u"string", u"password", u"s3cret"},
  };
  // The counter gives each variable its own name in the shared namespace, V0 to V6.
  int n = 0;
  for (const Case& c : cases) {
    const IVariablePtr v = Add(ns, u"V" + IntToStr(n++), c.type, c.def, u"about " + String(c.def));
    // The last argument turns masking off, so the password case can expect its plain text.
    auto d = std::make_shared<TVariableDescriptor>(v, stack, false);
    EXPECT_EQ(d->GetObjectTypeName(), u"variable");
    EXPECT_EQ(d->GetReturnTypeName(), c.returnType) << ToUTF8(c.def);
    EXPECT_EQ(d->ActualDescriptor()->GetObjectTypeName(), c.objectType) << ToUTF8(c.def);
    EXPECT_EQ(d->ToString(), c.text) << ToUTF8(c.def);
    EXPECT_EQ(d->GetDescription(), u"about " + String(c.def));
    // The variable descriptor has no members of its own and lists those of the descriptor for its
    // value.
    EXPECT_EQ(d->GetMemberNames(), d->ActualDescriptor()->GetMemberNames());
    EXPECT_EQ(d->Variable(), v);
  }
}

TEST_F(VariableDescriptorTest, MembersAreTheActualDescriptorsAndTheUseDefaultFlagIsKept) {
  auto ns = NewNamespace(u"Project");
  const IVariableDescriptorPtr d = TVariableDescriptor::Create(Add(ns, u"Name", btString, u"Build"), stack, false);
  EXPECT_EQ(CallText(d, u"toupper"), u"BUILD");
  EXPECT_EQ(CallText(d, u"Length"), u"5");
  EXPECT_FALSE(d->GetUseDefault());
  // The test checks only that the flag starts false and is kept; it reads no value through it.
  d->SetUseDefault(true);
  EXPECT_TRUE(d->GetUseDefault());
  // A missing variable is refused at creation, not at the first read.
  EXPECT_THROW(TVariableDescriptor::Create(nullptr, stack, false), EArgumentNilException);
}

TEST_F(VariableDescriptorTest, PasswordsAreMaskedOnlyWhenAsked) {
  auto ns = NewNamespace(u"Project");
  const IVariablePtr v = Add(ns, u"Pwd", btPassword, u"s3cret");
  // The mask is four asterisks whatever the length, so the six characters of this password do not
  // show in it.
  EXPECT_EQ(TVariableDescriptor::Create(v, stack, true)->ToString(), u"****");
  EXPECT_EQ(TVariableDescriptor::Create(v, stack, false)->ToString(), u"s3cret");

  // The namespace descriptor hands its masking choice on to the variables it returns, so the flag
  // given here decides what "pwd" shows.
  const IDescriptorPtr masking = TVariableNamespaceDescriptor::Create(ns, stack, true);
  EXPECT_EQ(CallText(masking, u"pwd"), u"****");
  EXPECT_EQ(CallText(TVariableNamespaceDescriptor::Create(ns, stack, false), u"PWD"), u"s3cret");
}

TEST_F(VariableDescriptorTest, ANamespaceOffersOnlyItsOwnVariables) {
  auto outer = NewNamespace(u"Outer");
  auto inner = NewNamespace(u"Inner", outer);
  Add(outer, u"OuterOnly", btString, u"o");
  Add(inner, u"beta", btString, u"b");
  Add(inner, u"Alpha", btInteger, u"3");
  const IDescriptorPtr d = TVariableNamespaceDescriptor::Create(inner, stack, false);
  EXPECT_EQ(d->GetObjectTypeName(), u"namespace");
  // The names come back as Alpha, beta although beta was added first, so the list does not follow
  // the order of adding.
  EXPECT_EQ(d->GetMemberNames(), (std::vector<String>{u"Alpha", u"beta"}));
  // The outer namespace is the parent, but a member lookup does not climb to it.
  EXPECT_EQ(CallText(d, u"OuterOnly"), u"<none>");
  const IDescriptorPtr alpha = Call(d, u"ALPHA");
  ASSERT_NE(Supports<IVariableDescriptor>(alpha), nullptr);
  EXPECT_EQ(alpha->ToString(), u"3");

  // The message is checked too, so the test catches the exception itself; the failure line is
  // reached only if nothing is raised.
  try {
    d->GetValue();
    ADD_FAILURE() << "a namespace has no value";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Namespace does not have a value.");
  }
  // Unlike a dynamic descriptor without a value, a namespace gives no placeholder text: asking for
  // its text raises as well.
  EXPECT_THROW(d->ToString(), Exception);

  IVariableNameSpacePtr found;
  EXPECT_TRUE(TVariableNamespaceDescriptor::TryGetValue(d, found));
  EXPECT_EQ(found, inner);
  // A variable descriptor taken from the namespace is not itself a namespace, and the refusal sets
  // the pointer found before back to null.
  EXPECT_FALSE(TVariableNamespaceDescriptor::TryGetValue(alpha, found));
  EXPECT_EQ(found, nullptr);
}

}  // namespace
}  // namespace taskelo
