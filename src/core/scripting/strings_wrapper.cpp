/*
 * Lets scripts work with a string list as an object. The wrapper's methods and properties go
 * through List, which uses ListOf to reach the list inside the wrapped TScriptStrings; the indexed
 * accessors call ListOf directly. Changes made by a script therefore act on the wrapped list
 * itself, not on a copy. RegisterWrappers ties the wrapper to the wrapped class and adds the
 * accessors under the names scripts use.
 */
#include "core/scripting/strings_wrapper.h"

#include <mutex>

#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"

namespace taskelo {

namespace {

// The returned reference points into the wrapped object, so it is valid only while the caller
// keeps that instance alive. An instance of another type raises EInvalidCast.
TStringList& ListOf(const IInterfacePtr& instance) {
  auto s = Supports<TScriptStrings>(instance);
  if (!s) throw EInvalidCast(u"The wrapped object is not a string list");
  return s->FList;
}

// Scripts may pass a position as text: "2" becomes 2 through StrToInt, and other values are read
// as integers. The range is not checked here; the number goes to the list as it is.
int IndexOf(const Variant& index) { return index.IsString() ? StrToInt(index.AsString()) : index.AsInteger(); }

class TTStringsPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(const IInterfacePtr& inst, const Variant& index) override { return Variant(ListOf(inst).Get(IndexOf(index))); }
  void SetValue(const IInterfacePtr& inst, const Variant& index, const Variant& value) override {
    // VarToStr lets a script assign a number or other value; the list stores its text.
    ListOf(inst).Put(IndexOf(index), VarToStr(value));
  }
  // This accessor, registered as "Strings", is the one that declares itself the default; the other
  // three leave the base class's answer unchanged.
  bool IsDefault() const override { return true; }
};

class TTValuesPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  // The index is a name here, so it is converted to text and not passed through IndexOf: 5 looks
  // up the name "5", not a position.
  Variant GetValue(const IInterfacePtr& inst, const Variant& index) override { return Variant(ListOf(inst).Values(VarToStr(index))); }
  void SetValue(const IInterfacePtr& inst, const Variant& index, const Variant& value) override {
    ListOf(inst).SetValue(VarToStr(index), VarToStr(value));
  }
};

class TNamesPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(const IInterfacePtr& inst, const Variant& index) override { return Variant(ListOf(inst).Names(IndexOf(index))); }
  // Names are read-only: CanSet answers false, and a write that still arrives changes nothing.
  void SetValue(const IInterfacePtr&, const Variant&, const Variant&) override {}
  bool CanSet() const override { return false; }
};

// Takes a position, as "Strings" does, but reads and writes only the value part: for an entry
// "a=1" that is "1".
class TTValueFromIndexPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(const IInterfacePtr& inst, const Variant& index) override {
    return Variant(ListOf(inst).ValueFromIndex(IndexOf(index)));
  }
  void SetValue(const IInterfacePtr& inst, const Variant& index, const Variant& value) override {
    ListOf(inst).SetValueFromIndex(IndexOf(index), VarToStr(value));
  }
};

}  // namespace

TASKELO_DEFINE_META(TScriptStrings, void) {
  meta.PropertyFn<String>(u"Text", [](const TScriptStrings& s) { return s.FList.Text(); },
                          [](TScriptStrings& s, const String& v) { s.FList.SetText(v); });
}

// The quoted names are given separately from the C++ members, so renaming a member does not change
// the name in the metadata, while editing the quoted text does.
TASKELO_DEFINE_META(TStrings_Wrapper, TBaseWrapper) {
  meta.ClassAttr<ExposeMethodsAttribute>(false, true, true, u"CreateWrapper");
  meta.ClassAttr<ExposePropertiesAttribute>(false, true, true);
  meta.Method(u"Add", &TStrings_Wrapper::Add, {u"value"});
  meta.Method(u"IndexOf", &TStrings_Wrapper::IndexOf, {u"S"});
  meta.Method(u"IndexOfName", &TStrings_Wrapper::IndexOfName, {u"Name"});
  meta.Method(u"Clear", &TStrings_Wrapper::Clear);
  meta.Method(u"Delete", &TStrings_Wrapper::Delete, {u"index"});
  meta.Method(u"Insert", &TStrings_Wrapper::Insert, {u"Index", u"S"});
  // The getter receives a const wrapper but List is not const, hence the cast. List only looks up
  // the wrapped list and leaves the wrapper as it was. The getters below do the same.
  meta.PropertyFn<String>(u"Text", [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().Text(); },
                          [](TStrings_Wrapper& w, const String& v) { w.List().SetText(v); });
  // No setter is given, so the count changes only through calls that alter the entries, such as
  // Add or Delete.
  meta.PropertyFn<int>(u"Count", [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().Count(); });
  meta.PropertyFn<char16_t>(
      u"Delimiter", [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().Delimiter(); },
      [](TStrings_Wrapper& w, const char16_t& c) { w.List().SetDelimiter(c); });
  meta.PropertyFn<String>(
      u"DelimitedText", [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().DelimitedText(); },
      [](TStrings_Wrapper& w, const String& v) { w.List().SetDelimitedText(v); });
  meta.PropertyFn<String>(
      u"CommaText", [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().CommaText(); },
      [](TStrings_Wrapper& w, const String& v) { w.List().SetCommaText(v); });
  meta.PropertyFn<String>(
      u"LineBreak", [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().LineBreak(); },
      [](TStrings_Wrapper& w, const String& v) { w.List().SetLineBreak(v); });
  meta.PropertyFn<char16_t>(
      u"QuoteChar", [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().QuoteChar(); },
      [](TStrings_Wrapper& w, const char16_t& c) { w.List().SetQuoteChar(c); });
  meta.PropertyFn<char16_t>(
      u"NameValueSeparator",
      [](const TStrings_Wrapper& w) { return const_cast<TStrings_Wrapper&>(w).List().NameValueSeparator(); },
      [](TStrings_Wrapper& w, const char16_t& c) { w.List().SetNameValueSeparator(c); });
}

// The type is checked on each use, so a wrapper around an unsuitable object fails at the first
// call that needs the list, not when it is created.
TStringList& TStrings_Wrapper::List() { return ListOf(FInstance); }
// Taking a Variant lets a script add values that are not text: 5 is stored as "5".
int TStrings_Wrapper::Add(const Variant& value) { return List().Add(VarToStr(value)); }
int TStrings_Wrapper::IndexOf(const String& s) { return List().IndexOf(s); }
int TStrings_Wrapper::IndexOfName(const String& name) { return List().IndexOfName(name); }
void TStrings_Wrapper::Clear() { List().Clear(); }
void TStrings_Wrapper::Delete(int index) { List().Delete(index); }
void TStrings_Wrapper::Insert(int index, const String& s) { List().Insert(index, s); }

void RegisterWrappers() {
  static std::once_flag once;
  // Makes repeated calls harmless. If a registration throws, the flag stays unset and the next
  // call runs the whole block again.
  std::call_once(once, [] {
    TDispatchWrapperRegistry::RegisterWrapper(TScriptStrings::MetaClass(), TStrings_Wrapper::MetaClass());
    const TMetaClass& w = TStrings_Wrapper::MetaClass();
    // The accessors are registered on the wrapper's metaclass, not on that of TScriptStrings,
    // which the line above pairs with the wrapper.
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(w, u"Strings", AccessorClassOf<TTStringsPropertyAccessor>());
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(w, u"Values", AccessorClassOf<TTValuesPropertyAccessor>());
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(w, u"Names", AccessorClassOf<TNamesPropertyAccessor>());
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(w, u"ValueFromIndex",
                                                              AccessorClassOf<TTValueFromIndexPropertyAccessor>());
    TDispatchWrapperRegistry::RegisterClass(TScriptStrings::MetaClass());
  });
}

}  // namespace taskelo
