/*
 * Checks a typed, ordered property store and a list of strings, through their C++ interfaces and
 * through late-bound dispatch calls. A store is filled through a second interface of the same
 * object, which Builder obtains, and is read through the first. Text given to a property is
 * converted to that property's type, then read back as text, as a typed value or as a variant.
 * MessageOf compares errors by their exact wording, so a changed message breaks these tests.
 */
#include "platform/com/property_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "platform/com/dispatch.h"
#include "platform/com/strings_object.h"

namespace taskelo {
namespace {

using PT = TZBUserActionPropertyType;

std::shared_ptr<IPropertyStoreBuilder> Builder(const IPropertyStorePtr& store) {
  return Supports<IPropertyStoreBuilder>(store);
}

// Turns the outcome of f into comparable text. A call that returns normally yields the marker, so
// a missing throw shows as a mismatch, and an exception of an unrelated type passes through
// uncaught.
template <typename F>
String MessageOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"<no exception>";
}

TEST(PropertyStoreTest, BuiltStoreKeepsOrderAndFindsNamesIgnoringCase) {
  auto store = CoPropertyStoreImpl::Create();
  auto builder = Builder(store);
  ASSERT_TRUE(builder);
  builder->AddProperty(u"Server", PT::ptString, Variant(u"host"));
  builder->AddProperty(u"Port", PT::ptInteger, Variant(u"8080"));
  builder->AddProperty(u"Secure", PT::ptBoolean, Variant());
  EXPECT_EQ(store->GetCount(), 3);
  EXPECT_EQ(store->GetItem(1)->GetName(), u"Port");
  EXPECT_EQ(store->IndexOf(u"SECURE"), 2);
  EXPECT_EQ(store->IndexOf(u"Missing"), -1);
  // A lookup of the property itself answers null for an unknown name, while the lookup of its
  // value below throws.
  EXPECT_EQ(store->GetPropertyByName(u"missing"), nullptr);
  EXPECT_EQ(store->GetValueByName(u"port").AsInteger(), 8080);
  // Three properties occupy indexes 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(MessageOf([&] { store->GetItem(3); }), u"Property index out of bounds (3)");
  EXPECT_EQ(MessageOf([&] { store->GetValueByName(u"Nope"); }), u"Property Nope not found");

  // A duplicate (any case) or a blank name adds nothing.
  EXPECT_EQ(MessageOf([&] { builder->AddProperty(u"PORT", PT::ptString, Variant()); }),
            u"Duplicate property name : PORT");
  EXPECT_THROW(builder->AddProperty(u"", PT::ptString, Variant()), EArgumentException);
  EXPECT_EQ(store->GetCount(), 3);
  builder->Clear();
  EXPECT_EQ(store->GetCount(), 0);
}

// Each type converts text both ways; an empty text is the type's zero value.
TEST(PropertyStoreTest, ValuesTakeTheirPropertysTypeFromText) {
  // The text read back may differ from the text put in: " 42 " loses its blanks and "true" becomes
  // "True", while a string keeps its blanks.
  struct Case {
    PT type;
    const char16_t* in;
    const char16_t* text;
    TVarType varType;
  } const cases[] = {
      {PT::ptString, u" a b ", u" a b ", varUString},
      {PT::ptStrings, u"one\r\ntwo", u"one\r\ntwo", varUString},
      {PT::ptInteger, u" 42 ", u"42", varInteger},
      {PT::ptInteger, u"", u"0", varInteger},
      {PT::ptBoolean, u"true", u"True", varBoolean},
      {PT::ptBoolean, u"0", u"False", varBoolean},
      {PT::ptBoolean, u"", u"False", varBoolean},
      {PT::ptDateTime, u"2024-02-29 13:05:00", u"2024-02-29 13:05:00", varDate},
      {PT::ptDouble, u"2.5", u"2.5", varDouble},
      {PT::ptDouble, u"", u"0", varDouble},
  };
  for (const auto& c : cases) {
    // A fresh store for each case, since the name P could not be added twice to one store.
    auto store = CoPropertyStoreImpl::Create();
    auto p = Builder(store)->AddProperty(u"P", c.type, Variant(String(c.in)));
    EXPECT_EQ(p->GetAsString(), c.text) << ToUTF8(c.in);
    EXPECT_EQ(p->GetValue().VarType(), c.varType) << ToUTF8(c.in);
  }
}

TEST(PropertyStoreTest, TextThatDoesNotConvertNamesThePropertyAndKeepsTheValue) {
  auto store = CoPropertyStoreImpl::Create();
  auto p = Builder(store)->AddProperty(u"Retries", PT::ptInteger, Variant(std::int32_t{3}));
  EXPECT_EQ(MessageOf([&] { p->SetAsString(u"many"); }), u"'many' is not a valid Integer value for property Retries");
  EXPECT_EQ(p->GetAsInteger(), 3);
  // The conversion fails before the property joins the store, so the count below is still 1.
  EXPECT_THROW(Builder(store)->AddProperty(u"When", PT::ptDateTime, Variant(u"soon")), EConvertError);
  EXPECT_EQ(store->GetCount(), 1);

  // Typed setters convert to the property's type.
  p->SetAsFloat(7.0);
  EXPECT_EQ(p->GetAsInteger(), 7);
  p->SetAsBoolean(true);
  EXPECT_EQ(p->GetValue().VarType(), varInteger);
  auto flag = Builder(store)->AddProperty(u"Flag", PT::ptBoolean, Variant(u"True"));
  EXPECT_TRUE(flag->GetAsBoolean());
  flag->SetAsInteger(0);
  EXPECT_EQ(flag->GetAsString(), u"False");
  auto text = Builder(store)->AddProperty(u"Text", PT::ptString, Variant(u"abc"));
  // The string property accepted "abc"; the error comes from converting it when it is read as an
  // integer.
  EXPECT_THROW(text->GetAsInteger(), EConvertError);
}

TEST(PropertyStoreTest, ScriptsReadAndAssignPropertiesByName) {
  auto store = CoPropertyStoreImpl::Create();
  Builder(store)->AddProperty(u"Count", PT::ptInteger, Variant(u"1"));  // a name that is also a member
  // This second property makes the store's own count 2, so the 1 read below can only be the value
  // of the property named Count.
  Builder(store)->AddProperty(u"Label", PT::ptString, Variant(u"x"));
  // The package's own property wins over the store's member of the same name.
  EXPECT_EQ(DispatchInvoke(store, u"count", DISPATCH_PROPERTYGET).AsInteger(), 1);
  auto plain = CoPropertyStoreImpl::Create();
  Builder(plain)->AddProperty(u"Label", PT::ptString, Variant(u"x"));
  // No property is called Count here, so the name falls through to the store's member, which
  // counts the single Label.
  EXPECT_EQ(DispatchInvoke(plain, u"Count", DISPATCH_PROPERTYGET).AsInteger(), 1);
  DispatchInvoke(store, u"label", DISPATCH_PROPERTYPUT, {Variant(u"y")});
  EXPECT_EQ(DispatchInvoke(store, u"Label", DISPATCH_PROPERTYGET).AsString(), u"y");
  EXPECT_EQ(DispatchInvoke(store, u"ValueByName", DISPATCH_METHOD, {Variant(u"count")}).AsInteger(), 1);
  auto item = DispatchInvoke(store, u"Item", DISPATCH_METHOD, {Variant(std::int32_t{1})}).AsObject();
  EXPECT_EQ(DispatchInvoke(item, u"Name", DISPATCH_PROPERTYGET).AsString(), u"Label");
  EXPECT_THROW(DispatchInvoke(store, u"Nothing", DISPATCH_PROPERTYGET), EVariantError);
}

TEST(StringsObjectTest, AddFindCountItemAndText) {
  auto strings = CoStringsImpl::Create();
  EXPECT_EQ(strings->Add(u"Alpha"), 0);
  EXPECT_EQ(strings->Add(u"beta"), 1);
  EXPECT_EQ(strings->IndexOf(u"BETA"), 1);
  EXPECT_EQ(strings->IndexOf(u"gamma"), -1);
  EXPECT_EQ(strings->GetCount(), 2);
  EXPECT_EQ(strings->GetItem(0), u"Alpha");
  EXPECT_EQ(MessageOf([&] { strings->GetItem(2); }), u"List index out of bounds (2)");
  // The text form ends each line with CR LF, the last one included.
  EXPECT_EQ(strings->GetText(), u"Alpha\r\nbeta\r\n");
  // Both LF and CR LF separate lines, and the last line needs no break after it.
  strings->SetText(u"x\ny\r\nz");
  EXPECT_EQ(strings->GetCount(), 3);
  EXPECT_EQ(DispatchInvoke(strings, u"item", DISPATCH_METHOD, {Variant(std::int32_t{2})}).AsString(), u"z");
  strings->Clear();
  EXPECT_EQ(strings->GetCount(), 0);
}

TEST(StringsObjectTest, LoadsTheLinesOfAFile) {
  const std::string path = std::string(std::getenv("HOME")) + "/strings-object.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded. The byte order mark must not end up in the first line, nor the final break add a
  // third.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFone\r\ntwo\n";
  auto strings = Supports<IStringsObjectEx>(CoStringsImpl::Create());
  ASSERT_TRUE(strings);
  strings->LoadFromFile(FromUTF8(path));
  EXPECT_EQ(strings->GetCount(), 2);
  EXPECT_EQ(strings->GetItem(0), u"one");
  std::filesystem::remove(path);
  // With the file gone the load throws, and the two lines read earlier must survive it.
  EXPECT_THROW(strings->LoadFromFile(FromUTF8(path)), Exception);
  EXPECT_EQ(strings->GetCount(), 2);
}

}  // namespace
}  // namespace taskelo
