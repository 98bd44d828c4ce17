// The definition model: defaults, list rules, default scripts, description format, validation.
#include <gtest/gtest.h>

#include "core/custom/custom_types.h"
#include "custom_fixture.h"

namespace taskelo {
namespace {

TEST(CustomDefinitions, KeywordConversionsAndTheirErrors) {
  EXPECT_EQ(ZBUserActionStringToType(u"powershell"), atRuntimeScript);
  EXPECT_EQ(ZBUserActionStringToBaseType(u"iterator action"), IteratorAction);
  EXPECT_EQ(ZBUserPropertyStringToType(u"DateTime"), TZBUserActionPropertyType::ptDateTime);
  EXPECT_EQ(ZBUserEventStringToType(u"InOut"), ptInOut);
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
  ASSERT_EQ(def.GetScriptCount(), 1);
  EXPECT_EQ(def.GetScript(0)->GetName(), u"CommonScript");
  EXPECT_EQ(def.GetScript(0)->GetScript(),
            u"//Any script in here is available to the other script events for this action");
}

TEST(CustomDefinitions, AddPropertyMakesNamesUnique) {
  TZBUserActionDef def;
  def.AddProperty(u"path", TZBUserActionPropertyType::ptString, false);
  EXPECT_EQ(def.AddProperty(u"Path", TZBUserActionPropertyType::ptString, false)->GetName(), u"Path1");
  EXPECT_EQ(def.AddProperty(u"Path", TZBUserActionPropertyType::ptString, false)->GetName(), u"Path2");
  try {
    def.InsertProperty(nullptr, u"PATH1", TZBUserActionPropertyType::ptString, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Property : PATH1 - already exists!");
  }
}

TEST(CustomDefinitions, ExecuteProgramScriptsAndImplTypeChanges) {
  TZBUserActionDef def;
  def.SetActionImplType(atScript);
  def.SetBaseType(ExecuteProgramAction);
  ASSERT_EQ(def.GetScriptCount(), 15);
  EXPECT_EQ(def.GetScript(14)->GetName(), u"CommonScript");
  auto before = def.FindScript(u"BeforeExecute");
  ASSERT_EQ(before->GetParams()->GetCount(), 7);
  int inOut = 0;
  for (int i = 0; i < 7; ++i) inOut += before->GetParams()->GetParam(i)->GetParamType() == ptInOut;
  EXPECT_EQ(inOut, 5);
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
  def.SetDescriptionFormat(u"Copy {Source} to {dest}");
  def.AddProperty(u"Source", TZBUserActionPropertyType::ptString, false)->SetDefaultValue(u"a.txt");
  def.AddProperty(u"Dest", TZBUserActionPropertyType::ptInteger, false);
  EXPECT_EQ(def.FormatDescription(), u"Copy a.txt to 0");

  def.SetActionID(u"{X}");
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
  auto b = package.AddAction(u"Deploy");
  EXPECT_EQ(b->GetActionName(), u"Deploy1");
  EXPECT_NE(a->GetActionID(), b->GetActionID());
  EXPECT_EQ(b->GetAuthor(), u"me");
  a->SetSerializeAs(u"Copy");
  b->SetSerializeAs(u"copy");
  TStringList m;
  package.Validate(m);
  EXPECT_EQ(m[0], u"Package name is blank");
  EXPECT_EQ(m[1], u"Deploy1: Serialize as is not unique : copy");

  package.SetCommonScript(u"VBScript", u"x");
  package.SetCommonScript(u"vbscript", u"y");
  EXPECT_EQ(package.GetCommonScriptCount(), 1);
  EXPECT_EQ(package.GetCommonScript(u"VBSCRIPT"), u"y");
  package.SetCommonScript(u"VBScript", u"");
  EXPECT_EQ(package.GetCommonScriptCount(), 0);
  EXPECT_TRUE(package.GetIsEncrypted());

  TZBUserPropertySetDef set;
  set.SetTypeName(u"My Set.2");
  EXPECT_EQ(set.GetRegisteredTypeName(), u"propertyset.myset2");
}

TEST(CustomDefinitions, ControlsMustBeWellFormed) {
  TZBUserActionPropertyPageDef page;
  page.SetName(u"Main");
  EXPECT_THROW(page.SetControlsXMLSource(u"<controls><a></controls>"), EXMLError);
  EXPECT_EQ(page.GetControlsNode(page.GetXMLDocument()).Xml(), u"<controls/>");
  page.SetControlsXMLSource(u"<controls><edit name=\"x\"/></controls>");
  EXPECT_NE(page.GetXML().find(u"<edit name=\"x\"/>"), String::npos);
}

}  // namespace
}  // namespace taskelo
