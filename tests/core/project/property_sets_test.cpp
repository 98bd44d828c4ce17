/*
 * Drives property sets through their text interface: listing names, reading and writing values as
 * strings, asking whether a text fits a property's type, and doing the same through late-bound
 * dispatch calls. Later tests write sets out and read them back, with and without the definition
 * of a custom type, and then look sets up through a proxy project that falls back to its root.
 * Many results are compared as exact strings, so the order of names and the wording of errors are
 * part of what is checked. The tests that use TPropertySetServices call InitCore first, directly
 * or through the fixture.
 */
#include <gtest/gtest.h>

#include "core/custom/custom_types.h"
#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/project/project_object_list.h"
#include "core/project/project_object_service.h"
#include "core/project/property_set_custom.h"
#include "core/project/property_set_list.h"
#include "core/project/property_set_registry.h"
#include "core/project/property_sets.h"
#include "platform/com/property_store.h"
#include "platform/com/strings_object.h"
#include "project_test_root.h"
#include "support/class_meta_checks.h"

namespace taskelo {

// A set that overrides nothing but its type name, to see the base's own behaviour.
class TPlainTestSet : public TZBPropertySetObject {
  TASKELO_META_CLASS(TPlainTestSet, TZBPropertySetObject)
  String GetTypeName() override { return u"Plain"; }
  String FZeta, FAlpha;
  bool FFlag = false;
  int FCount = 0;
  double FRatio = 0;
  // Together with FScope this covers the less usual kinds: a single character, which is checked
  // for length, and an enumeration, which takes no text through CanAcceptValue.
  char16_t FLetter = u'a';
  TVariableScope FScope = vtLocal;
};
TASKELO_DEFINE_META(TPlainTestSet, TZBPropertySetObject) {
  // Zeta is registered before Alpha, so an alphabetical list shows that names are sorted and not
  // kept in this order. Name is not registered here; it appears in the lists because the base
  // class publishes it.
  meta.Property(u"Zeta", &TPlainTestSet::FZeta);
  meta.Property(u"Alpha", &TPlainTestSet::FAlpha);
  meta.Property(u"Flag", &TPlainTestSet::FFlag);
  meta.Property(u"Count", &TPlainTestSet::FCount);
  meta.Property(u"Ratio", &TPlainTestSet::FRatio);
  meta.Property(u"Letter", &TPlainTestSet::FLetter);
  meta.Property(u"Scope", &TPlainTestSet::FScope);
}

namespace {

// A package's property-set type, as the custom-action layer defines it.
IZBUserPropertySetDefPtr BuildInfoDef(const String& typeName) {
  using PT = TZBUserActionPropertyType;
  // The six properties are not in alphabetical order, and sets built from this definition list
  // them just as added here. Defaults are given as text whatever the type; Files has none.
  IZBUserPropertySetDefPtr def = std::make_shared<TZBUserPropertySetDef>();
  def->SetTypeName(typeName);
  def->AddProperty(u"Server", PT::ptString, false)->SetDefaultValue(u"build01");
  def->AddProperty(u"Files", PT::ptStrings, false);
  def->AddProperty(u"Count", PT::ptInteger, false)->SetDefaultValue(u"3");
  def->AddProperty(u"Release", PT::ptBoolean, false)->SetDefaultValue(u"True");
  def->AddProperty(u"Stamp", PT::ptDateTime, false)->SetDefaultValue(u"2024-05-06 07:08:09");
  def->AddProperty(u"Ratio", PT::ptDouble, false)->SetDefaultValue(u"1.5");
  return def;
}

// Returns the text of a framework exception, or a marker when nothing was thrown, so that a
// missing error shows up as a plain string difference. Exceptions of other types pass through and
// fail the test.
String Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(no error)";
}

TEST(PropertySet, ListsPublishedNamesAlphabeticallyWithoutExcludedAndHidden) {
  auto set = std::make_shared<TPlainTestSet>();
  EXPECT_EQ(set->Get_Category(), u"PropertySetObject");
  EXPECT_EQ(set->GetPropertyList(), u"Alpha,Count,Flag,Letter,Name,Ratio,Scope,Zeta");

  set->Get_ExcludedProperties()->Add(u"Zeta");
  set->HideProperty(u"Alpha");
  // Hiding a name twice changes nothing more: of the eight names one is excluded and one hidden,
  // which leaves the six counted below.
  set->HideProperty(u"Alpha");
  EXPECT_EQ(set->GetPropertyList(), u"Count,Flag,Letter,Name,Ratio,Scope");
  auto names = set->Get_GetMemberNames();
  EXPECT_EQ(names->GetCount(), 6);
  EXPECT_EQ(names->GetItem(0), u"Count");

  // Excluded: not offered at all, reading raises whatever the flag, writing is ignored.
  EXPECT_FALSE(set->HasProperty(u"zeta"));
  EXPECT_EQ(Message([&] { set->GetPropertyAsString(u"Zeta", false); }),
            u"Property Zeta is excluded from this property set.");
  set->SetPropertyAsString(u"Zeta", u"z", true);
  // Looks at the field itself, because reading Zeta by name would raise.
  EXPECT_EQ(set->FZeta, u"");
  // Hidden: not listed, still readable and writable.
  EXPECT_TRUE(set->HasProperty(u"alpha"));
  // Names are matched without regard to case, so this write and the read below reach the same
  // property.
  set->SetPropertyAsString(u"ALPHA", u"a1", true);
  EXPECT_EQ(set->GetPropertyAsString(u"Alpha", true), u"a1");
}

TEST(PropertySet, MissingNamesAndTypeChecks) {
  auto set = std::make_shared<TPlainTestSet>();
  // The last argument decides whether a missing name is an error on reading: false gives an empty
  // string, true raises. Writing a missing name is ignored on this kind of set even with true,
  // unlike on a custom set.
  EXPECT_EQ(set->GetPropertyAsString(u"Nope", false), u"");
  EXPECT_EQ(Message([&] { set->GetPropertyAsString(u"Nope", true); }), u"Object does not have a property named : Nope");
  set->SetPropertyAsString(u"Nope", u"x", true);  // ignored
  EXPECT_EQ(Message([&] { set->ToString(); }), u"ToString not implemented");

  struct Case {
    const char16_t* name;
    const char16_t* value;
    bool accepted;
    const char16_t* type;
  };
  // Each row has a name, a text, whether it is accepted and the type name expected back. Empty
  // text passes as a Boolean, 1.5 is refused as an Integer but fits a Float, and a Wide Char
  // refuses the two letters "ab". Scope is refused even with one of its own value names, and
  // reports no type, just like the unknown Nope.
  const Case cases[] = {
      {u"Flag", u"", true, u"Boolean"},       {u"Flag", u"True", true, u"Boolean"},
      {u"Flag", u"maybe", false, u"Boolean"}, {u"Count", u"12", true, u"Integer"},
      {u"Count", u"1.5", false, u"Integer"},  {u"Ratio", u"1.5", true, u"Float"},
      {u"Alpha", u"any", true, u"String"},    {u"Letter", u"ab", false, u"Wide Char"},
      {u"Letter", u"b", true, u"Wide Char"},  {u"Scope", u"vtLocal", false, u""},
      {u"Nope", u"1", false, u""},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty value shows that the call clears the type name for Scope and Nope
    // and does not just leave it alone.
    String type = u"stale";
    EXPECT_EQ(set->CanAcceptValue(c.name, c.value, type), c.accepted) << ToUTF8(c.name) << " " << ToUTF8(c.value);
    EXPECT_EQ(type, c.type) << ToUTF8(c.name);
  }
  set->SetPropertyAsString(u"Flag", u"True", true);
  EXPECT_EQ(set->GetPropertyAsString(u"flag", true), u"True");
}

TEST(PropertySet, Win32NumbersAndInfo) {
  TZBWin32VersionNumberPropertySetObject numbers;
  EXPECT_EQ(numbers.TypeName(), u"Win32 Version Numbers");
  // Passing true leaves out three of the eight names: the two AutoUpdate strings and
  // LinkProductVersion. They are only left off the list; LinkProductVersion is still read by name
  // below.
  EXPECT_EQ(numbers.GetPropertyListEx(true), u"BuildVersion,MajorVersion,MinorVersion,Name,ReleaseVersion");
  EXPECT_EQ(numbers.GetPropertyListEx(false),
            u"AutoUpdateFileVersionString,AutoUpdateProductVersionString,BuildVersion,LinkProductVersion,"
            u"MajorVersion,MinorVersion,Name,ReleaseVersion");
  numbers.SetPropertyAsString(u"MajorVersion", u"4", true);
  numbers.SetPropertyAsString(u"BuildVersion", u"99", true);
  // The parts are joined as major, minor, release, build. With only the first and last set, 4 and
  // 99 give 4.0.0.99.
  EXPECT_EQ(numbers.ToString(), u"4.0.0.99");
  numbers.Reset();
  EXPECT_EQ(numbers.ToString(), u"0.0.0.0");
  // Reset puts back defaults and not just zeros, so the link is on again.
  EXPECT_EQ(numbers.GetPropertyAsString(u"LinkProductVersion", true), u"True");

  TZBWin32VersionInfoPropertySet info;
  EXPECT_EQ(info.TypeName(), u"Win32 Version Info");
  // Sets 5, 2, 0 and 17 in turn. The String on the right of each comparison makes it compare text;
  // two char16_t pointers would compare addresses.
  for (const char16_t* n : {u"MajorVersion", u"MinorVersion", u"ReleaseVersion", u"BuildVersion"})
    info.SetPropertyAsString(n, n == String(u"MajorVersion") ? u"5" : n == String(u"MinorVersion") ? u"2" : n == String(u"ReleaseVersion") ? u"0" : u"17", true);
  info.SetPropertyAsString(u"ProductVersion", u"stored text", true);
  // While the link is on, the product version is built from the four numbers. The text written
  // above is kept but not shown, and it comes back once LinkProductVersion is turned off.
  EXPECT_EQ(info.GetPropertyAsString(u"ProductVersion", true), u"5.2.0.17");  // linked
  info.SetPropertyAsString(u"LinkProductVersion", u"False", true);
  EXPECT_EQ(info.GetPropertyAsString(u"ProductVersion", true), u"stored text");
  // An alias maps a published name to a shorter one, ignoring case; a name without an alias comes
  // back unchanged. The mapping goes one way: DebugBuild is not accepted as a property name, and
  // the list holds FileTypeDLL but not DLL.
  EXPECT_EQ(info.GetPropertyAlias(u"fileflagdebug"), u"DebugBuild");
  EXPECT_EQ(info.GetPropertyAlias(u"FileTypeDLL"), u"DLL");
  EXPECT_EQ(info.GetPropertyAlias(u"CompanyName"), u"CompanyName");
  EXPECT_FALSE(info.HasProperty(u"DebugBuild"));
  TStringList listed;
  listed.SetCommaText(info.GetPropertyList());
  EXPECT_EQ(listed.IndexOf(u"DLL"), -1);
  EXPECT_GE(listed.IndexOf(u"FileTypeDLL"), 0);
  info.SetPropertyAsString(u"SpecialBuildDetails", u"special", true);
  info.SetPropertyAsString(u"CompanyName", u"ACME", true);
  info.SetPropertyAsString(u"FileFlagDebug", u"True", true);
  // Reset does not touch everything: SpecialBuildDetails keeps its text, while CompanyName is
  // emptied, FileFlagDebug is switched off and the four numbers return to zero.
  info.Reset();
  EXPECT_EQ(info.GetPropertyAsString(u"SpecialBuildDetails", true), u"special");
  EXPECT_EQ(info.GetPropertyAsString(u"CompanyName", true), u"");
  EXPECT_EQ(info.GetPropertyAsString(u"FileFlagDebug", true), u"False");
  EXPECT_EQ(info.GetPropertyAsString(u"IncludeCompileDate", true), u"True");
  EXPECT_EQ(info.ToString(), u"0.0.0.0");
}

TEST(PropertySet, AWindowsSetFillsVersionInformation) {
  auto info = std::make_shared<TZBWin32VersionInfoPropertySet>();
  info->SetPropertyAsString(u"MajorVersion", u"5", true);
  info->SetPropertyAsString(u"BuildVersion", u"17", true);
  info->SetPropertyAsString(u"CompanyName", u"ACME", true);
  info->SetPropertyAsString(u"FileTypeDLL", u"True", true);
  TVersionInfoContainer container;
  // Copies the set into the container that holds version information; the checks below read it
  // back through the container's own accessors.
  TVersionInfo::LoadFromPropertySet(info, container);
  EXPECT_EQ(container.GetMajorVersion(), 5);
  EXPECT_EQ(container.GetBuildVersion(), 17);
  EXPECT_TRUE(container.GetIsDLLFileType());
  // The keys are one string of name=value entries, so a substring search finds the company without
  // depending on its position or its neighbours.
  EXPECT_NE(container.GetVersionInfoKeys().find(u"CompanyName=ACME"), String::npos);
  // Only the Windows sets fit this container; a .Net set trips an assertion and is not partly
  // loaded in silence.
  EXPECT_THROW(TVersionInfo::LoadFromPropertySet(std::make_shared<TZBDotNetVersionNumberPropertySetObject>(), container),
               EAssertionFailed);
}

TEST(PropertySet, DotNetNumbersFollowTheLink) {
  TZBDotNetVersionInfoPropertySetObject set;
  EXPECT_EQ(set.TypeName(), u".Net Assembly Info");
  set.SetPropertyAsString(u"MajorVersion", u"3", true);
  // With LinkFileVersion on, which is the default, the file number follows the assembly number.
  // The link runs one way: setting FileMinorVersion to 7 leaves MinorVersion at 0.
  EXPECT_EQ(set.GetPropertyAsString(u"FileMajorVersion", true), u"3");
  set.SetPropertyAsString(u"FileMinorVersion", u"7", true);
  EXPECT_EQ(set.GetPropertyAsString(u"MinorVersion", true), u"0");
  set.SetPropertyAsString(u"LinkFileVersion", u"False", true);
  set.SetPropertyAsString(u"MajorVersion", u"4", true);
  // Once unlinked, the file number stays at the 3 it had while linked, although MajorVersion has
  // moved on to 4.
  EXPECT_EQ(set.GetPropertyAsString(u"FileMajorVersion", true), u"3");
  set.SetPropertyAsString(u"RevisionVersion", u"9", true);
  // Revision is the last of the four parts here, so 4 and 9 with the middle two untouched give
  // 4.0.0.9.
  EXPECT_EQ(set.ToString(), u"4.0.0.9");
  set.SetPropertyAsString(u"Title", u"T", true);
  set.Reset();
  EXPECT_EQ(set.GetPropertyAsString(u"Title", true), u"");
  EXPECT_EQ(set.GetPropertyAsString(u"LinkFileVersion", true), u"True");
  // Both strings are comma text with quoted entries, because the type names contain spaces. The
  // service tests below pass them as filters to GetPropertySetList.
  EXPECT_EQ(GetWin32PropertySetsStrs(), u"\"Win32 Version Numbers\",\"Win32 Version Info\"");
  EXPECT_EQ(GetDotNetPropertySetStrs(), u"\".Net Assembly Numbers\",\".Net Assembly Info\"");
  for (const TMetaClass* cls :
       {&TZBWin32VersionNumberPropertySetObject::MetaClass(), &TZBWin32VersionInfoPropertySet::MetaClass(),
        &TZBDotNetVersionNumberPropertySetObject::MetaClass(), &TZBDotNetVersionInfoPropertySetObject::MetaClass()})
    EXPECT_TRUE(test_support::DefaultMismatches(*cls).empty()) << ToUTF8(cls->ClassName());
}

TEST(PropertySetTypeRegistry, FirstRegistrationWinsAndUnknownTypesGiveNothing) {
  TZBPropertySetTypeRegistry registry;
  registry.RegisterPropertySetClass<TZBWin32VersionNumberPropertySetObject>();
  registry.RegisterCustomPropertySet(BuildInfoDef(u"Build Info"));
  // Differs from the first definition only in case, so it is taken as the same type and dropped.
  // The list below has one entry, in the first spelling.
  registry.RegisterCustomPropertySet(BuildInfoDef(u"build info"));
  TStringList names;
  // This entry must be gone afterwards, which shows that the registry clears the list before
  // filling it.
  names.Add(u"stale");
  registry.GetPropertySetTypeNames(names);
  EXPECT_EQ(names.CommaText(), u"\"Win32 Version Numbers\",\"Build Info\"");
  EXPECT_EQ(registry.CreatePropertySet(u"Nobody"), nullptr);
  // A type registered as a class has no definition, so this is null although the type is known and
  // can be created.
  EXPECT_EQ(registry.GetPropertySetDef(u"Win32 Version Numbers"), nullptr);
  EXPECT_NE(registry.GetPropertySetDef(u"BUILD INFO"), nullptr);

  auto numbers = registry.CreatePropertySet(u"win32 version numbers");
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->TypeName(), u"Win32 Version Numbers");
  auto custom = registry.CreatePropertySet(u"Build Info");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->TypeName(), u"Build Info");
  // A custom set lists its properties in the order of its definition, where the built-in sets sort
  // theirs.
  EXPECT_EQ(custom->GetPropertyList(), u"Server,Files,Count,Release,Stamp,Ratio");
  EXPECT_EQ(custom->GetPropertyAsString(u"Server", true), u"build01");
  // Asks the global serialization registry, not the local one above. The name is the prefix plus
  // the type name in lower case without its space.
  EXPECT_EQ(TSerializationRegistry::FindClass(u"propertyset.buildinfo"), &TZBCustomPropertySetObject::MetaClass());
}

TEST(CustomPropertySet, SerializeNameTypesAndScriptFace) {
  auto custom = std::make_shared<TZBCustomPropertySetObject>();
  // The same object seen two ways: Setup and the serialize name belong to the class, the rest is
  // called through the interface as other code would.
  IPropertySetPtr set = custom;
  custom->Setup(BuildInfoDef(u"My Props.v2"));
  set->Set_Name(u"Props");
  // The type name is lowered and loses its space and dot, so "My Props.v2" becomes mypropsv2 after
  // the prefix.
  EXPECT_EQ(custom->GetSerializeAs(), u"propertyset.mypropsv2");
  EXPECT_EQ(GetSerializeName(*custom), u"propertyset.mypropsv2");
  EXPECT_TRUE(set->HasProperty(u"count"));
  // HasProperty looks at the definition's properties only. Name belongs to the object itself and
  // shows up, with the type name, in the published list that GetPropertyListEx gives.
  EXPECT_FALSE(set->HasProperty(u"Name"));
  EXPECT_EQ(set->ToString(), u"");
  EXPECT_EQ(set->GetPropertyListEx(false), u"CustomPropertySetTypeName,Name");

  struct Case {
    const char16_t* name;
    const char16_t* value;
    bool accepted;
    const char16_t* type;
  };
  // Unlike with the Scope row of the plain set, a refused text still reports the type here:
  // "seven" is no Integer, but Integer is what comes back. Only the unknown name leaves the type
  // empty.
  const Case cases[] = {
      {u"Server", u"x", true, u"String"},      {u"Count", u"7", true, u"Integer"},
      {u"Count", u"seven", false, u"Integer"}, {u"Release", u"", true, u"Boolean"},
      {u"Release", u"maybe", false, u"Boolean"}, {u"Stamp", u"2020-01-02 03:04:05", true, u"DateTime"},
      {u"Stamp", u"yesterday", false, u"DateTime"}, {u"Ratio", u"2.25", true, u"Float"},
      {u"Missing", u"1", false, u""},
  };
  for (const Case& c : cases) {
    String type;
    EXPECT_EQ(set->CanAcceptValue(c.name, c.value, type), c.accepted) << ToUTF8(c.name) << " " << ToUTF8(c.value);
    EXPECT_EQ(type, c.type) << ToUTF8(c.name);
  }

  EXPECT_EQ(set->GetPropertyAsString(u"Missing", false), u"");
  EXPECT_EQ(Message([&] { set->GetPropertyAsString(u"Missing", true); }),
            u"Property :Missing not found on PropertySet : Props");
  // On a custom set the flag counts for writing too: true raises for a missing name, and false,
  // just below, lets the write pass without effect.
  EXPECT_EQ(Message([&] { set->SetPropertyAsString(u"Missing", u"1", true); }),
            u"Property :Missing not found on PropertySet : Props");
  set->SetPropertyAsString(u"Missing", u"1", false);

  Variant obj = set->GetObject();
  ASSERT_TRUE(obj.IsObject());
  // From here the set is used as a script would use it, by member name in any case. Its methods
  // and its defined properties are reached through the same dispatch object.
  IInterfacePtr disp = obj.AsObject();
  EXPECT_EQ(DispatchInvoke(disp, u"getpropertylist", DISPATCH_METHOD).AsString(), u"Server,Files,Count,Release,Stamp,Ratio");
  EXPECT_EQ(DispatchInvoke(disp, u"TypeName", DISPATCH_METHOD).AsString(), u"My Props.v2");
  EXPECT_TRUE(DispatchInvoke(disp, u"hasproperty", DISPATCH_METHOD, {Variant(u"ratio")}).AsBoolean());
  // A script gets Count as an integer made from the default text "3". Writing the integer 8 turns
  // it back into the text "8" that the string interface reads.
  EXPECT_EQ(DispatchInvoke(disp, u"Count", DISPATCH_PROPERTYGET).AsInteger(), 3);  // typed value
  DispatchInvoke(disp, u"Count", DISPATCH_PROPERTYPUT, {Variant(std::int32_t{8})});
  EXPECT_EQ(set->GetPropertyAsString(u"Count", true), u"8");
  DispatchInvoke(disp, u"setpropertyasstring", DISPATCH_METHOD, {Variant(u"Server"), Variant(u"b2")});
  EXPECT_EQ(DispatchInvoke(disp, u"getpropertyasstring", DISPATCH_METHOD, {Variant(u"server")}).AsString(), u"b2");
  // The script method raises for a missing name without being given a flag, and its message leaves
  // out the name of the set.
  EXPECT_EQ(Message([&] { DispatchInvoke(disp, u"getpropertyasstring", DISPATCH_METHOD, {Variant(u"Nope")}); }),
            u"Property :Nope not found");
  // Looking up an unknown name is not an error in itself: it gives DISPID_UNKNOWN and raises
  // nothing.
  EXPECT_EQ(std::dynamic_pointer_cast<IDispatch>(disp)->GetIDsOfNames(u"Nope"), DISPID_UNKNOWN);
}

class PropertySetFormats : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, because reading and writing depend on the class
  // registrations made at start-up.
  void SetUp() override { InitCore(); }
};

// Puts the set under a project root, which the text and XML writers need; FirstChild takes it out
// again after reading.
std::shared_ptr<TProjTestRoot> ProjectWith(const ISerializablePtr& child) {
  auto root = TProjTestRoot::New();
  root->AddChildObject(child);
  return root;
}

TEST_F(PropertySetFormats, ACustomSetWithoutItsPackageKeepsItsValues) {
  // Written while the package was loaded...
  auto set = std::make_shared<TZBCustomPropertySetObject>();
  // The definition is given to this one set and not to a registry, so the readers meet a type name
  // for which they have no definition.
  set->Setup(BuildInfoDef(u"Missing Package Set"));
  set->Set_Name(u"Deploy");
  set->SetPropertyAsString(u"Server", u"prod 7", true);
  set->SetPropertyAsString(u"Count", u"42", true);
  // A value with a line break has to come through each format unchanged.
  set->SetPropertyAsString(u"Files", u"a.txt\r\nb.txt", true);

  using RoundTrip = ISerializablePtr (*)(const ISerializablePtr&, String*);
  // Default arguments do not carry over to function pointers, which is why the second round trip
  // below passes nullptr for the text.
  const std::pair<const char*, RoundTrip> formats[] = {
      {"text", &test_support::RoundTripText}, {"xml", &test_support::RoundTripXML}};
  for (const auto& [label, roundTrip] : formats) {
    // ...read without it, and saved and read again.
    String written;
    auto first = test_support::FirstChild(roundTrip(ProjectWith(set), &written));
    SCOPED_TRACE(ToUTF8(written));
    auto loaded = std::dynamic_pointer_cast<TZBCustomPropertySetObject>(first);
    ASSERT_NE(loaded, nullptr) << label;
    EXPECT_EQ(loaded->GetPropertyList(), u"") << label;  // no store without the package
    EXPECT_EQ(Message([&] { loaded->GetPropertyAsString(u"Server", true); }),
              u"Property :Server not found on PropertySet : Deploy");
    // The second pass starts from a set that has no definition, only kept values. It shows that
    // those values are written out again and not lost on the next save.
    auto again = std::dynamic_pointer_cast<TZBCustomPropertySetObject>(
        test_support::FirstChild(roundTrip(ProjectWith(loaded), nullptr)));
    ASSERT_NE(again, nullptr) << label;
    EXPECT_EQ(again->GetCustomPropertySetTypeName(), u"Missing Package Set");
    EXPECT_EQ(again->GetSerializeAs(), u"propertyset.missingpackageset");
    auto kept = again->UnmatchedValues();
    // A lower bound only; what matters is that the two values looked for by name are there with
    // the right text.
    ASSERT_GE(kept.size(), 2u) << label;
    bool server = false, count = false;
    for (const auto& [n, v] : kept) {
      if (SameText(n, u"Server")) server = v == u"prod 7";
      if (SameText(n, u"Count")) count = v == u"42";
    }
    EXPECT_TRUE(server && count) << label;

    // Once the package is there, the kept values become the set's values.
    again->Setup(BuildInfoDef(u"Missing Package Set"));
    EXPECT_EQ(again->GetPropertyAsString(u"Server", true), u"prod 7");
    EXPECT_EQ(again->GetPropertyAsString(u"Count", true), u"42");
    EXPECT_EQ(again->GetPropertyAsString(u"Files", true), u"a.txt\r\nb.txt");
    // Setup moves each kept value into the new store, so nothing may remain unmatched.
    EXPECT_TRUE(again->UnmatchedValues().empty());
  }

  // KDXML takes a set without a project around it, so the two passes are simply nested.
  auto viaKDXML = std::dynamic_pointer_cast<TZBCustomPropertySetObject>(test_support::RoundTripKDXML(
      std::dynamic_pointer_cast<TZBCustomPropertySetObject>(test_support::RoundTripKDXML(set))));
  ASSERT_NE(viaKDXML, nullptr);
  // This form keeps all six properties, including Release, Stamp and Ratio, which were left at
  // their defaults.
  EXPECT_EQ(viaKDXML->UnmatchedValues().size(), 6u);
  viaKDXML->Setup(BuildInfoDef(u"Missing Package Set"));
  EXPECT_EQ(viaKDXML->GetPropertyAsString(u"Server", true), u"prod 7");
}

TEST_F(PropertySetFormats, ACustomSetWithItsPackageRoundTripsInAllForms) {
  auto registry = TPropertySetServices::TypeRegistry();
  ASSERT_NE(registry, nullptr);
  // This time the definition goes into the shared registry, so the readers can set up the new
  // object themselves and the test makes no call to Setup.
  registry->RegisterCustomPropertySet(BuildInfoDef(u"Loaded Package Set"));
  auto set = registry->CreatePropertySet(u"Loaded Package Set");
  ASSERT_NE(set, nullptr);
  set->Set_Name(u"Deploy");
  set->SetPropertyAsString(u"Count", u"42", true);
  set->SetPropertyAsString(u"Release", u"False", true);
  auto asSerializable = std::dynamic_pointer_cast<ISerializable>(set);

  const ISerializablePtr loaded[] = {
      test_support::FirstChild(test_support::RoundTripText(ProjectWith(asSerializable))),
      test_support::FirstChild(test_support::RoundTripXML(ProjectWith(asSerializable))),
      test_support::RoundTripKDXML(asSerializable)};
  // Count and Release must come back as changed, and Server, which was not written to, must give
  // its default.
  for (const auto& obj : loaded) {
    auto back = std::dynamic_pointer_cast<IPropertySet>(obj);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Get_Name(), u"Deploy");
    EXPECT_EQ(back->GetPropertyList(), u"Server,Files,Count,Release,Stamp,Ratio");
    EXPECT_EQ(back->GetPropertyAsString(u"Count", true), u"42");
    EXPECT_EQ(back->GetPropertyAsString(u"Release", true), u"False");
    EXPECT_EQ(back->GetPropertyAsString(u"Server", true), u"build01");
  }
}

TEST_F(PropertySetFormats, BuiltInSetsRoundTrip) {
  auto info = std::make_shared<TZBWin32VersionInfoPropertySet>();
  info->SetName(u"Version");
  info->FMajorVersion = 5;
  info->FLinkProductVersion = false;
  info->FProductVersion = u"5.x";
  info->FCompanyName = u"ACME";
  auto back = std::dynamic_pointer_cast<TZBWin32VersionInfoPropertySet>(
      test_support::FirstChild(test_support::RoundTripText(ProjectWith(info))));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetName(), u"Version");
  EXPECT_EQ(back->FMajorVersion, 5);
  EXPECT_FALSE(back->FLinkProductVersion);
  EXPECT_EQ(back->GetProductVersion(), u"5.x");
  EXPECT_EQ(back->FCompanyName, u"ACME");
}

// A project as the property-set service sees it.
class TSetProject : public TInterfacedObject, public virtual IZBProjectObjectOwner {
 public:
  // Both services work on the one list created here, so an object added to FList is seen by each.
  // A root project passes no root; a proxy passes the project to search after its own list.
  explicit TSetProject(IZBProjectObjectOwnerPtr root = nullptr) : FList(std::make_shared<TZBProjectObjectList>()) {
    FObjects = std::make_shared<TZBProjectObjectServiceImpl>(FList, root);
    FSets = std::make_shared<TZBPropertySetServiceImpl>(FList, root);
  }
  IZBProjectObjectListPrvIntfPtr GetProjObjListPriv() override { return FList; }
  IProjectObjectListPtr GetProjectObjectList() override { return FList; }
  IProjectObjectServicePtr GetProjectObjectService() override { return FObjects; }
  std::shared_ptr<TZBProjectObjectList> FList;
  std::shared_ptr<TZBProjectObjectServiceImpl> FObjects;
  std::shared_ptr<TZBPropertySetServiceImpl> FSets;
};

template <typename C>
std::shared_ptr<C> Named(const String& name) {
  auto s = std::make_shared<C>();
  s->SetName(name);
  return s;
}

TEST(PropertySetService, OwnListFilteredCombinedListReachesTheRoot) {
  auto root = std::make_shared<TSetProject>();
  auto proxy = std::make_shared<TSetProject>(root);
  auto rootSet = Named<TZBDotNetVersionNumberPropertySetObject>(u"RootNet");
  root->FList->AddObject(rootSet);
  auto win = Named<TZBWin32VersionInfoPropertySet>(u"Win");
  auto net = Named<TZBDotNetVersionInfoPropertySetObject>(u"Net");
  proxy->FList->AddObject(win);
  // Having no name does not keep it out: it counts in the full list and takes up index 1.
  proxy->FList->AddObject(std::make_shared<TPlainTestSet>());  // unnamed, still a set
  proxy->FList->AddObject(net);

  auto all = proxy->FSets->GetPropertySetList(u"");
  // The list holds the proxy's own three sets; RootNet, in the root, is not among them.
  EXPECT_EQ(all->Count(), 3);
  auto winOnly = proxy->FSets->GetPropertySetList(GetWin32PropertySetsStrs());
  ASSERT_EQ(winOnly->Count(), 1);
  EXPECT_EQ(winOnly->PropertySets(0), win);
  EXPECT_EQ(winOnly->FindPropertySetByName(u"WIN"), win);
  // A list raises for an index past its end, while the service's GetPropertySetByIndex gives null
  // for one.
  EXPECT_THROW(winOnly->PropertySets(1), EListError);

  EXPECT_EQ(proxy->FSets->GetPropertySetByName(u"rootnet"), rootSet);
  // Indexes run through the proxy's own sets first and then the root's: Win is 0, the unnamed set
  // 1, Net 2 and RootNet 3. So 4 is past the end.
  EXPECT_EQ(proxy->FSets->GetPropertySetIndex(u"RootNet"), 3);
  EXPECT_EQ(proxy->FSets->GetPropertySetByIndex(3), rootSet);
  EXPECT_EQ(proxy->FSets->GetPropertySetByIndex(4), nullptr);
  EXPECT_EQ(proxy->FSets->GetPropertySetIndex(u"none"), -1);
  // The search goes from proxy to root and not back, so the root does not find the proxy's set.
  EXPECT_EQ(root->FSets->GetPropertySetByName(u"Win"), nullptr);

  IInterfacePtr disp = proxy->FSets;
  EXPECT_EQ(DispatchInvoke(disp, u"GetPropertySetIndex", DISPATCH_METHOD, {Variant(u"net")}).AsInteger(), 2);
  auto list = DispatchInvoke(disp, u"getpropertysetlist", DISPATCH_METHOD, {Variant(GetDotNetPropertySetStrs())});
  // Only Net passes the .Net filter. RootNet is of a .Net type too, but this list does not reach
  // the root.
  EXPECT_EQ(DispatchInvoke(list.AsObject(), u"Count", DISPATCH_PROPERTYGET).AsInteger(), 1);
}

TEST(PropertySetDesignService, ListsTheEditorsProjectSets) {
  InitCore();
  auto design = TPropertySetServices::DesignService();
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(design->GetPropertySetList(u"")->Count(), 0);  // no design service installed
  auto project = std::make_shared<TSetProject>();
  project->FList->AddObject(Named<TZBWin32VersionNumberPropertySetObject>(u"A"));
  project->FList->AddObject(Named<TZBDotNetVersionNumberPropertySetObject>(u"B"));
  // The design service is held globally. The same design object that listed nothing above now
  // finds the project's two sets, so it looks the service up on each call.
  SetZBProjectObjectDesignServices(std::make_shared<TZBProjectObjectDesignServiceImpl>(project));
  EXPECT_EQ(design->GetPropertySetList(u"")->Count(), 2);
  auto dotNet = design->GetPropertySetList(GetDotNetPropertySetStrs());
  ASSERT_EQ(dotNet->Count(), 1);
  EXPECT_EQ(dotNet->PropertySets(0)->Get_Name(), u"B");
  // Takes the global service out again so that later tests do not see this project.
  SetZBProjectObjectDesignServices(nullptr);
}

TEST(PropertySetStartUp, RegistrationsAndBuiltInTypes) {
  InitCore();
  EXPECT_EQ(TSerializationRegistry::FindClass(u"propertyset.win32.numbers"),
            &TZBWin32VersionNumberPropertySetObject::MetaClass());
  EXPECT_EQ(TSerializationRegistry::FindClass(u"propertyset.dotnet.info"),
            &TZBDotNetVersionInfoPropertySetObject::MetaClass());
  // A name that follows the prefix but belongs to no known type falls back to the custom class,
  // which is what lets a set be read without its package. The prefix alone is not enough and gives
  // null.
  EXPECT_EQ(TSerializationRegistry::FindClass(u"propertyset.someunloadedpackage"),
            &TZBCustomPropertySetObject::MetaClass());
  EXPECT_EQ(TSerializationRegistry::FindClass(u"propertyset."), nullptr);
  // Each request makes a new list, so two callers do not share one.
  EXPECT_NE(TCoreIoC::Resolve<IPropertySetList>(), TCoreIoC::Resolve<IPropertySetList>());
  TStringList names;
  TPropertySetServices::TypeRegistry()->GetPropertySetTypeNames(names);
  // At least four, because custom types registered by other tests in the same process stay in this
  // shared registry. The built-in types come first, in the order they were registered.
  ASSERT_GE(names.Count(), 4);
  EXPECT_EQ(names[0], u"Win32 Version Numbers");
  EXPECT_EQ(names[1], u"Win32 Version Info");
  EXPECT_EQ(names[2], u".Net Assembly Numbers");
  EXPECT_EQ(names[3], u".Net Assembly Info");
}

}  // namespace
}  // namespace taskelo
