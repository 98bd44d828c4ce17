// The definition model: defaults, list rules, default scripts, description format, validation.
#include <gtest/gtest.h>

#include "core/custom/custom_types.h"
#include "core/foundation/services/ioc.h"
#include "custom_fixture.h"

namespace taskelo {
namespace {

// Builds action, package, page, property set and options definitions in memory and checks what
// their getters, validators and XML output answer. Most tests follow one path: construct a
// definition, change it through setters or Add calls, then compare its state or the messages that
// Validate put in a TStringList. Conversions and insertions report failure by throwing, so those
// checks compare the exact message text. The two tests that need the script engines or the service
// registry create a TCoreInit before using them.
TEST(CustomDefinitions, KeywordConversionsAndTheirErrors) {
  EXPECT_EQ(ZBUserActionStringToType(u"powershell"), atRuntimeScript);
  EXPECT_EQ(ZBUserActionStringToBaseType(u"iterator action"), IteratorAction);
  EXPECT_EQ(ZBUserPropertyStringToType(u"DateTime"), TZBUserActionPropertyType::ptDateTime);
  EXPECT_EQ(ZBUserEventStringToType(u"InOut"), ptInOut);
  // The first message has two spaces after the colon because the input " Script" is quoted as
  // given: a leading blank is not trimmed and makes the keyword unknown.
  struct {
    std::function<void()> call;
    String message;
  } cases[] = {
      {[] { ZBUserActionStringToType(u" Script"); }, u"Unknown ZBUserActionType :  Script"},
      {[] { ZBUserActionStringToBaseType(u"x"); }, u"Unknown ZBUserActionBaseType : x"},
      {[] { ZBUserPropertyStringToType(u"int"); }, u"Unknown ZBUserActionPropertyType : int"},
      {[] { ZBUserEventStringToType(u"out"); }, u"Unknown ZBEventParamType : out"},
  };
  for (auto& c : cases) {
    try {
      c.call();
      // Reached only when the call returns without throwing. ADD_FAILURE is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << ToUTF8(c.message);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(CustomDefinitions, NewActionDefaults) {
  TZBUserActionDef def;
  EXPECT_EQ(def.GetActionImplType(), atDotNet);
  EXPECT_EQ(def.GetBaseType(), StandardAction);
  EXPECT_EQ(def.GetScriptLanguage(), u"JavaScript");
  EXPECT_EQ(def.GetDescriptionFormat(), u"{Action Name}");
  EXPECT_EQ(def.GetCodePage(), 1u);
  EXPECT_TRUE(def.GetEnabled());
  // ASSERT stops the test here, because the lines below read script 0 and need it to exist.
  ASSERT_EQ(def.GetScriptCount(), 1);
  EXPECT_EQ(def.GetScript(0)->GetName(), u"CommonScript");
  EXPECT_EQ(def.GetScript(0)->GetScript(),
            u"//Any script in here is available to the other script events for this action");
}

TEST(CustomDefinitions, AddPropertyMakesNamesUnique) {
  TZBUserActionDef def;
  def.AddProperty(u"path", TZBUserActionPropertyType::ptString, false);
  // "Path" collides with the existing "path", so names are compared without regard to case. The
  // suffix goes on the spelling asked for: the first repeat becomes Path1, and the next finds both
  // Path and Path1 taken and becomes Path2.
  EXPECT_EQ(def.AddProperty(u"Path", TZBUserActionPropertyType::ptString, false)->GetName(), u"Path1");
  EXPECT_EQ(def.AddProperty(u"Path", TZBUserActionPropertyType::ptString, false)->GetName(), u"Path2");
  try {
    // Where AddProperty renames a duplicate, InsertProperty refuses it. PATH1 clashes with the
    // generated Path1, again ignoring case.
    def.InsertProperty(nullptr, u"PATH1", TZBUserActionPropertyType::ptString, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Property : PATH1 - already exists!");
  }
}

TEST(CustomDefinitions, ExecuteProgramScriptsAndImplTypeChanges) {
  TZBUserActionDef def;
  def.SetActionImplType(atScript);
  // Setting the base type is what fills the script list, for the implementation type chosen just
  // before: 14 event scripts, then CommonScript at index 14.
  def.SetBaseType(ExecuteProgramAction);
  ASSERT_EQ(def.GetScriptCount(), 15);
  EXPECT_EQ(def.GetScript(14)->GetName(), u"CommonScript");
  auto before = def.FindScript(u"BeforeExecute");
  ASSERT_EQ(before->GetParams()->GetCount(), 7);
  int inOut = 0;
  // The comparison yields 0 or 1, so the sum counts the parameters passed as ptInOut: five of the
  // seven.
  for (int i = 0; i < 7; ++i) inOut += before->GetParams()->GetParam(i)->GetParamType() == ptInOut;
  EXPECT_EQ(inOut, 5);
  // Changing to a COM object empties the script list. Changing back to a script type does not
  // refill it; only the SetBaseType call further down does.
  def.SetActionImplType(atComObject);
  EXPECT_EQ(def.GetScriptCount(), 0);
  def.SetActionImplType(atRuntimeScript);
  EXPECT_EQ(def.GetScriptCount(), 0);
  def.SetBaseType(ExecuteProgramAction);  // same base, empty list: rebuilt
  EXPECT_EQ(def.GetScriptCount(), 15);
}

TEST(CustomDefinitions, FormatDescriptionAndItsValidation) {
  TZBUserActionDef def;
  def.SetActionName(u"Copy");
  // {dest} finds the property Dest because the lookup ignores case. Source is replaced by its
  // default value, a.txt, while Dest is an integer with no default set and shows as 0.
  def.SetDescriptionFormat(u"Copy {Source} to {dest}");
  def.AddProperty(u"Source", TZBUserActionPropertyType::ptString, false)->SetDefaultValue(u"a.txt");
  def.AddProperty(u"Dest", TZBUserActionPropertyType::ptInteger, false);
  EXPECT_EQ(def.FormatDescription(), u"Copy a.txt to 0");

  def.SetActionID(u"{X}");
  // Three cases in one string: the conditional form names the existing Source and gives no
  // message, {Nope} names no property, and {Missing has no closing brace. The two faults are
  // reported in the order they stand in the text.
  def.SetDescriptionFormat(u"{?Source:yes?} {Nope} {Missing");
  TStringList m;
  def.Validate(m);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m[0], u"Property not found from format string : Nope");
  EXPECT_EQ(m[1], u"Unterminated property name in Format string : Missing");
}

TEST(CustomDefinitions, PackageListRulesAndValidation) {
  TZBUserActionPackageDef package;
  package.SetAuthor(u"me");
  auto a = package.AddAction(u"Deploy");
  // The second Deploy is accepted but renamed to Deploy1, and it gets an ID of its own.
  auto b = package.AddAction(u"Deploy");
  EXPECT_EQ(b->GetActionName(), u"Deploy1");
  EXPECT_NE(a->GetActionID(), b->GetActionID());
  // The author was set on the package before the actions were added, and a new action takes it
  // over.
  EXPECT_EQ(b->GetAuthor(), u"me");
  // These two values differ only in case, which still counts as a duplicate. The message names the
  // later action, Deploy1, not the first holder.
  a->SetSerializeAs(u"Copy");
  b->SetSerializeAs(u"copy");
  TStringList m;
  package.Validate(m);
  // The package was never given a name, so its own message comes first, ahead of those about its
  // actions.
  EXPECT_EQ(m[0], u"Package name is blank");
  EXPECT_EQ(m[1], u"Deploy1: Serialize as is not unique : copy");

  package.SetCommonScript(u"VBScript", u"x");
  package.SetCommonScript(u"vbscript", u"y");
  // Common scripts are keyed by language without regard to case, so the second call replaced the
  // text x with y instead of adding an entry.
  EXPECT_EQ(package.GetCommonScriptCount(), 1);
  EXPECT_EQ(package.GetCommonScript(u"VBSCRIPT"), u"y");
  package.SetCommonScript(u"VBScript", u"");
  // Setting an empty text removes the entry for that language.
  EXPECT_EQ(package.GetCommonScriptCount(), 0);
  // This package was neither loaded nor saved and the flag was never set, so true is its starting
  // value.
  EXPECT_TRUE(package.GetIsEncrypted());

  TZBUserPropertySetDef set;
  set.SetTypeName(u"My Set.2");
  // The registered name is the type name in lower case with the space and the dot dropped, behind
  // the prefix "propertyset.".
  EXPECT_EQ(set.GetRegisteredTypeName(), u"propertyset.myset2");
}

TEST(CustomDefinitions, ControlsMustBeWellFormed) {
  TZBUserActionPropertyPageDef page;
  page.SetName(u"Main");
  EXPECT_THROW(page.SetControlsXMLSource(u"<controls><a></controls>"), EXMLError);
  // The rejected source leaves nothing behind: the page still answers an empty controls element.
  EXPECT_EQ(page.GetControlsNode(page.GetXMLDocument()).Xml(), u"<controls/>");
  page.SetControlsXMLSource(u"<controls><edit name=\"x\"/></controls>");
  EXPECT_NE(page.GetXML().find(u"<edit name=\"x\"/>"), String::npos);
}

// What the definitions answer as XML, and the rules of their smaller operations.
TEST(CustomDefinitions, ElementsPagesAndScriptsThroughTheInterfaces) {
  IZBUserActionPropertyDefPtr property = std::make_shared<TZBUserActionPropertyDef>();
  property->SetName(u"Path");
  property->SetPropertyType(TZBUserActionPropertyType::ptString);
  property->SetStringPropertySubtype(stFilePath);
  property->SetFileFilter(u"*.txt");
  // The whole element is compared, so the attribute order counts too. stFilePath is written as the
  // number 1, and the file filter goes into a CDATA child instead of an attribute.
  EXPECT_EQ(property->GetXML(),
            u"<property name=\"Path\" type=\"string\" stringsubtype=\"1\"><filefilter><![CDATA[*.txt]]></filefilter>"
            u"</property>");

  // An own page's document has its declaration; a proxy writes its name and the mark only.
  IZBUserActionDefPtr action = std::make_shared<TZBUserActionDef>();
  auto page = action->AddPropertyPage(u"Main");
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // test.
  EXPECT_EQ(page->GetXML().rfind(u"<?xml", 0), 0u);
  EXPECT_EQ(page->GetControlsNode(page->GetXMLDocument()).Xml(), u"<controls/>");
  EXPECT_EQ(page->GetReadDataScript()->GetParams()->GetCount(), 3);  // Action, Page, Properties
  auto proxy = action->AddSharedPageProxy(u"Shared");
  EXPECT_NE(proxy->GetXML().find(u"<propertypage name=\"Shared\" sharedpageproxy=\"True\"/>"), String::npos);
  // A proxy has no document, so code that walks over pages has to expect a null here.
  EXPECT_EQ(proxy->GetXMLDocument(), nullptr);

  // RenameControls renames exactly the control names given.
  page->AddControlEvent(u"OldButton", u"OnClick", u"Sender");
  // Differs from the first event only in the case of the control name, yet it is kept as a second
  // entry. It shows below that renaming compares names case-sensitively.
  page->AddControlEvent(u"oldbutton", u"OnClick", u"Sender");
  TStringList renames;
  // Each line is a pair of old name and new name, joined by an equals sign.
  renames.Add(u"OldButton=NewButton");
  page->RenameControls(renames);
  EXPECT_EQ(page->GetControlEvent(0)->GetControlName(), u"NewButton");
  EXPECT_EQ(page->GetControlEvent(1)->GetControlName(), u"oldbutton");

  // A control event of a PowerShell page is never checked; in another language it is, once.
  custom_test::TCoreInit init;  // the script engines check the syntax
  page->GetControlEvent(0)->SetScript(u"var x = ;");
  TStringList lines;
  page->GetControlEvent(0)->Validate(lines, u"PowerShell");
  EXPECT_EQ(lines.Count(), 0);
  page->GetControlEvent(1)->SetScript(u"var x = ;");
  page->GetControlEvent(1)->Validate(lines, u"JavaScript");
  ASSERT_EQ(lines.Count(), 1);
  // The message starts with the control name and the event name run together. Only this prefix is
  // compared; the line number and the text after it are left open.
  EXPECT_EQ(lines[0].rfind(u"oldbuttonOnClick script error at line ", 0), 0u) << ToUTF8(lines[0]);

  // FindScript with the copy flag answers a copy the definition does not see changed.
  action->SetActionImplType(atScript);
  action->CreateDefaultScripts();
  // The lookup ignores case. The copy is deep enough to include the parameter list: neither the
  // new text nor the Extra parameter shows up in the definition's own script.
  auto copy = action->FindScript(u"onexecute", true);
  copy->SetScript(u"changed");
  copy->GetParams()->AddParam(u"Extra", ptIn);
  EXPECT_NE(action->FindScript(u"OnExecute")->GetScript(), u"changed");
  EXPECT_EQ(action->FindScript(u"OnExecute")->GetParams()->GetCount(), 1);
  action->SetSerializeAs(u"action.x");
  EXPECT_EQ(Supports<ISerializeAs>(action)->GetSerializeAs(), u"action.x");
}

TEST(CustomDefinitions, OptionsAndPropertySetElements) {
  IZBUserOptionsDefPtr options = std::make_shared<TZBUserOptionsDef>();
  const String guid = options->GetOptionGUID();
  options->ReadFromXML(TXMLNode());  // no "options" element: the new page keeps its GUID
  EXPECT_EQ(options->GetOptionGUID(), guid);
  auto doc = TXMLDocument::Create();
  // An empty parent node is refused with an exception, so the caller must supply the element to
  // write into.
  EXPECT_THROW(options->WriteToXML(doc, TXMLNode()), EArgumentNilException);
  TStringList m;
  options->AddProperty(u"Level", TZBUserActionPropertyType::ptInteger, false);
  options->SetOptionTitle(u"");
  options->Validate(m);  // properties without pages: title, category and key may be blank
  EXPECT_EQ(m.Count(), 0);
  options->AddOptionPage(u"Page");
  options->Validate(m);
  // The list was still empty before this call, so all three messages come from it. Adding one page
  // is enough to turn the blank title into an error.
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m[0], u"Options title is blank");

  IZBUserPropertySetDefPtr set = std::make_shared<TZBUserPropertySetDef>(u"/p/defs.pkg");
  TStringList none;
  set->Validate(none);
  // A new set without properties passes validation, even though it still carries the placeholder
  // type name checked below.
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(set->GetFileName(), u"/p/defs.pkg");
  set->AddProperty(u"A", TZBUserActionPropertyType::ptString, false);
  EXPECT_EQ(set->GetXML().rfind(u"<propertyset typename=\"New Property Set - Rename Me!\"", 0), 0u);
  set->ClearProperties();
  EXPECT_EQ(set->GetPropertyCount(), 0);
}

// The definition classes are registered for hosts; a new package comes named.
TEST(CustomDefinitions, HostsMakeDefinitionsThroughTheServiceRegistry) {
  custom_test::TCoreInit init;
  auto package = TCustomActionPackageDef::NewActionPackageDef(u"Made");
  EXPECT_EQ(package->GetName(), u"Made");
  EXPECT_NE(package->GetOptions(), nullptr);
  EXPECT_TRUE(Supports<IZBUserSharedPropertyPage>(TCoreIoC::Resolve<IZBUserSharedPropertyPage>()));
  EXPECT_TRUE(TCoreIoC::Resolve<IZBUserActionPropertyPageProxyDef>());
  // An action made by the registry starts in the same state as one constructed directly, with its
  // single CommonScript.
  EXPECT_EQ(TCoreIoC::Resolve<IZBUserActionDef>()->GetScriptCount(), 1);
  EXPECT_NE(TCoreIoC::Resolve<IZBUserActionDef>(), TCoreIoC::Resolve<IZBUserActionDef>());
}

}  // namespace
}  // namespace taskelo
