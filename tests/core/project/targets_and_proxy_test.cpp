#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "core/project/application.h"
#include "core/project/fileset_objects.h"
#include "core/project/project.h"
#include "core/project/project_file_formats.h"
#include "core/project/project_proxy.h"
#include "core/project/target.h"
#include "core/project/target_dependency.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "platform/xml/xml_dom.h"
#include "project_test_actions.h"

namespace taskelo {
namespace {

namespace fs = std::filesystem;

class TargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCore();
    InstallTestActions();
  }
  static std::shared_ptr<TTestAction> Action(const char16_t* text) {
    auto a = std::make_shared<TTestAction>();
    a->FDescription = text;
    return a;
  }
};

TEST_F(TargetsTest, FileExtensionsSelectVersionAndForm) {
  struct TCase {
    const char16_t* ext;
    TProjectFileVersion version;
    bool compressed;
    TProjectFileType type;
  };
  const TCase cases[] = {
      {u".qxpz", qx1, true, dsl}, {u".qxp", qx1, false, dsl},  {u".qxz2", qx2, true, dsl},
      {u".qxp3", qx3, false, dsl}, {u".qxz4", qx4, true, dsl}, {u".qxp5", qx5, false, dsl},
      {u".qxx5", qx5, false, xml}, {u".qxz5", qx5, true, dsl}, {u".qxp9", qx5, false, dsl},
      {u".qxz7", qx5, true, dsl},  {u".qxp1", qx5, false, dsl}, {u".xml", qx1, false, dsl},
      {u"", qx1, false, dsl}};
  for (const auto& c : cases) {
    bool compressed = !c.compressed;
    TProjectFileType type = kdxml;
    EXPECT_EQ(GetProjectVersion(c.ext, compressed, type), c.version) << ToUTF8(c.ext);
    EXPECT_EQ(compressed, c.compressed) << ToUTF8(c.ext);
    EXPECT_EQ(type, c.type) << ToUTF8(c.ext);
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<TDSLProjectReader>(TProjectReaderFactory::CreateReader(u"/x/A.QXP5")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TXMLProjectReader>(TProjectReaderFactory::CreateReader(u"a.qxx5")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TZipProjectReader>(TProjectReaderFactory::CreateReader(u"a.qxz2")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TKDXMLProjectReader>(TProjectReaderFactory::CreateReader(u"a.qxp")));
  EXPECT_EQ(TProjectReaderFactory::CreateReader(u"a.qxz2")->GetProjectVersion(), qx2);
  for (const char16_t* bad : {u"a.qxp9", u"a.qxz7", u"a.qxp1"}) {
    try {
      TProjectReaderFactory::CreateReader(bad);
      FAIL() << ToUTF8(bad);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Invalid project file format");
    }
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<TCompressedProjectWriter>(TProjectWriterFactory::CreateWriter(u"a.qxz5")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TXMLProjectWriter>(TProjectWriterFactory::CreateWriter(u"a.QXX5")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TKDXMLProjectWriter>(TProjectWriterFactory::CreateWriter(u"a.kdxml")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TDSLProjectWriter>(TProjectWriterFactory::CreateWriter(u"a.txt")));
  EXPECT_EQ(ZipEntryName(qx3), u"project.zbp6");
}

TEST_F(TargetsTest, TwoDefaultListsKeepTheLaterOneFirstAndMain) {
  auto lists = std::make_shared<TTargetCollection>();
  auto first = std::make_shared<TTarget>();
  first->SetListName(u"Default");
  auto other = std::make_shared<TTarget>();
  other->SetListName(u"Other");
  auto second = std::make_shared<TTarget>();
  second->SetListName(u"DEFAULT");
  lists->AddChildObject(first);
  lists->AddChildObject(other);
  lists->AddChildObject(second);
  ASSERT_EQ(lists->GetCount(), 2);
  EXPECT_EQ(lists->GetListByIndex(0), second);
  EXPECT_TRUE(second->GetIsMain());
  try {
    lists->AddNewActionList(u"default");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Action List : [default] already exists");
  }
  try {
    lists->AddChildObject(Action(u"x"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Attempting to add TTestAction to ActionListCollection");
  }
}

TEST_F(TargetsTest, CloneKeepsTheTargetIDAndCopiesParameters) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  auto target = project->GetActionLists()->GetListByIndex(0);
  target->SetIsMain(true);
  target->SetStatus(asRunning);
  auto param = target->GetParameters()->AddNewParameter(u"Config");
  param->SetDefaultValue(u"Release");
  param->SetAsString(u"Release");
  auto root = target->GetRootAction();
  root->AddChildAction(Action(u"a"));
  auto b = Action(u"b");
  b->AddChildAction(Action(u"b1"));
  b->AddChildAction(Action(u"b2"));
  b->AddChildAction(Action(u"b3"));
  root->AddChildAction(b);
  EXPECT_EQ(target->GetActionCount(), 5);

  auto proxy = std::make_shared<TProjectProxy>(project);
  auto clone = target->Clone(proxy, project->GetVariables());
  EXPECT_EQ(clone->GetTargetID(), target->GetTargetID());
  EXPECT_NE(clone->GetObjectID(), target->GetObjectID());
  EXPECT_FALSE(clone->GetIsMain());
  EXPECT_EQ(clone->GetStatus(), asStopped);
  EXPECT_EQ(clone->GetActionCount(), 5);
  EXPECT_NE(clone->GetRootAction()->GetChildAction(0)->GetObjectID(), root->GetChildAction(0)->GetObjectID());
  clone->GetParameters()->GetParamByName(u"Config")->SetAsString(u"Debug");
  EXPECT_EQ(param->GetAsString(), u"Release");
  EXPECT_EQ(std::dynamic_pointer_cast<TTestRootAction>(clone->GetRootAction())->FNameSpace,
            std::dynamic_pointer_cast<IVariableNameSpace>(clone->GetParameters()));
}

TEST_F(TargetsTest, ParameterTypeAndScope) {
  auto p = std::make_shared<TTargetParameter>();
  EXPECT_EQ(p->GetVariableType(), btString);
  p->SetParamType(paBoolean);
  EXPECT_EQ(p->GetVariableType(), btBoolean);
  p->SetVariableScope(vtProject);
  EXPECT_EQ(p->GetVariableScope(), vtParameters);
  // Neither an empty parameter collection nor an empty dependency list is written.
  auto t = std::make_shared<TTarget>();
  int children = 0;
  t->GetChildren([&](const ISerializablePtr&) { ++children; });
  EXPECT_EQ(children, 1);
}

TEST_F(TargetsTest, PushesNestAndWritersSeeTheProjectsOwnTarget) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  auto lists = project->GetActionLists();
  auto own = lists->GetListByIndex(0);
  const String id = own->GetTargetID();
  auto proxy = std::make_shared<TProjectProxy>(project);
  auto run1 = own->Clone(proxy, nullptr);
  auto run2 = own->Clone(proxy, nullptr);
  lists->PushTarget(run1);
  lists->PushTarget(run2);
  EXPECT_EQ(lists->GetListByTargetID(id), run2);
  std::vector<ISerializablePtr> written;
  std::dynamic_pointer_cast<ISerializable>(lists)->GetChildren([&](const ISerializablePtr& c) { written.push_back(c); });
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], std::dynamic_pointer_cast<ISerializable>(own));
  lists->PopTarget(run2);
  EXPECT_EQ(lists->GetListByTargetID(id), run1);
  lists->PopTarget(run1);
  EXPECT_EQ(lists->GetListByTargetID(id), own);
  EXPECT_THROW(lists->PopTarget(run1), EAssertionFailed);
}

TEST_F(TargetsTest, LegacyRootWithChildrenMovesUnderTheRootAction) {
  auto target = std::make_shared<TTarget>();
  auto oldRoot = Action(u"old");
  for (const char16_t* n : {u"1", u"2", u"3"}) oldRoot->AddChildAction(Action(n));
  target->AddChildObject(oldRoot);
  target->Loaded();
  auto root = target->GetRootAction();
  ASSERT_EQ(root->GetChildActionCount(), 3);
  EXPECT_EQ(root->GetChildAction(2)->GetDescription(), u"3");
}

TEST_F(TargetsTest, DependenciesAreWrittenAndRepaired) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  auto lists = project->GetActionLists();
  auto a = lists->GetListByIndex(0);
  auto b = lists->AddNewActionList(u"B");
  b->SetTargetID(a->GetTargetID());
  lists->FixUpIds();
  a->GetDependencies()->Add(a->GetTargetID(), nullptr, false, true);
  EXPECT_EQ(project->ValidateProjectIDs().size(), 1u);
  EXPECT_EQ(a->GetDependencies()->GetItem(0)->GetTargetID(), b->GetTargetID());
}

// --- Legacy upgrade ---

class LegacyTest : public TargetsTest {
 protected:
  static IZBProjectPtr Read(TProjectFileVersion version, const std::string& projectBody) {
    const std::string xml = "<?xml version=\"1.0\"?><KDXML><Object Class=\"TZBProject\" XMLID=\"{P}\">" +
                            projectBody + "</Object></KDXML>";
    TMemoryStream stream;
    stream.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
    IZBProjectPtr project;
    TKDXMLProjectReader(version).LoadFromStream(stream, project);
    return project;
  }
  static std::string List(const char* name, const char* id, const std::string& actions) {
    return std::string("<Object Class=\"TZBActionList\" XMLID=\"") + id +
           "\"><Property MultiValue=\"0\" name=\"Name\" type=\"string\">" + name +
           "</Property><Property MultiValue=\"0\" name=\"TargetID\" type=\"string\">" + id +
           "</Property><Object Class=\"TRootAction\" XMLID=\"{R" + id + "}\">" + actions + "</Object></Object>";
  }
  static std::string Act(const char* d) {
    return std::string("<Object Class=\"TZBAction\"><Property name=\"Description\" type=\"string\">") + d +
           "</Property></Object>";
  }
  static std::vector<String> Tree(const ITargetPtr& t) {
    std::vector<String> out;
    std::function<void(const IActionNodePtr&, const String&)> walk = [&](const IActionNodePtr& a,
                                                                          const String& indent) {
      for (int i = 0; i < a->GetChildActionCount(); ++i) {
        auto c = a->GetChildAction(i);
        auto run = std::dynamic_pointer_cast<TTestRunAction>(c);
        auto test = std::dynamic_pointer_cast<TTestAction>(c);
        out.push_back(indent + c->GetDescription() + (run ? u" " + run->FActionListID : u"") +
                      (test && !test->FEnabled ? u" (disabled)" : u""));
        walk(c, indent + u"  ");
      }
    };
    walk(t->GetRootAction(), u"");
    return out;
  }
};

TEST_F(LegacyTest, EmptyOnFailureGoesAndMainBecomesDefault) {
  auto p = Read(qx4, "<Object Class=\"TZBActionListCollection\">" + List("Main", "{M}", Act("a")) +
                         List("OnFailure", "{F}", "") + List("Default", "{D}", "") + "</Object>");
  auto lists = p->GetActionLists();
  ASSERT_EQ(lists->GetCount(), 2);
  EXPECT_EQ(lists->GetListByTargetID(u"{M}")->GetListName(), u"Default");
  EXPECT_TRUE(lists->GetListByTargetID(u"{M}")->GetIsMain());
  EXPECT_EQ(lists->GetListByTargetID(u"{D}")->GetListName(), u"Default_");
  EXPECT_FALSE(lists->GetListByName(u"OnFailure"));
}

// What the KDXML writer leaves of a current project: no "Main", a "Default" with the actions.
// Read back as a legacy file it keeps its start list instead of trading it for an empty one.
TEST_F(LegacyTest, ACurrentShapeKeepsItsDefaultList) {
  auto p = Read(qx4, "<Object Class=\"TZBActionListCollection\">" + List("Default", "{D}", Act("a")) +
                         List("Other", "{O}", Act("b")) + "</Object>");
  auto lists = p->GetActionLists();
  ASSERT_EQ(lists->GetCount(), 2);
  auto def = lists->GetStartActionList();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->GetTargetID(), u"{D}");
  EXPECT_TRUE(def->GetIsMain());
  EXPECT_EQ(Tree(def), std::vector<String>{u"a"});
  EXPECT_FALSE(lists->GetListByName(u"Default_"));
}

TEST_F(LegacyTest, OnFailureWithActionsIsWrappedInTryCatch) {
  auto p = Read(qx4, "<Object Class=\"TZBActionListCollection\">" + List("Main", "{M}", Act("a")) +
                         List("OnFailure", "{F}", Act("cleanup")) + "</Object>");
  auto lists = p->GetActionLists();
  ASSERT_EQ(lists->GetCount(), 3);
  auto def = lists->GetListByIndex(0);
  EXPECT_EQ(def->GetListName(), u"Default");
  EXPECT_TRUE(def->GetIsMain());
  EXPECT_FALSE(lists->GetListByName(u"Main")->GetIsMain());
  const std::vector<String> expected = {u"Try", u"  Run {M}", u"Catch", u"  Run {F}", u"  Stop Run", u"End"};
  EXPECT_EQ(Tree(def), expected);
  // Without runnable actions in OnFailure its Run Action List is disabled.
  auto q = Read(qx4, "<Object Class=\"TZBActionListCollection\">" + List("Main", "{M}", Act("a")) +
                         List("OnFailure", "{F}",
                              "<Object Class=\"TZBAction\"><Property name=\"Enabled\" type=\"Boolean\">False"
                              "</Property></Object>") +
                         "</Object>");
  EXPECT_EQ(Tree(q->GetActionLists()->GetListByIndex(0))[3], u"  Run {F} (disabled)");
  EXPECT_TRUE(TKDXMLProjectReader(qx4).GetIsModified());
}

TEST_F(LegacyTest, VersionTwoMovesGlobalScriptsAndVersionThreeOnlyRenamesScopes) {
  const std::string body =
      "<Property name=\"GlobalJScript\" type=\"string\">log(1);</Property>"
      "<Property name=\"GlobalVBScript\" type=\"string\"><![CDATA[MsgBox \"x\"]]></Property>"
      "<Object Class=\"TZBActionListCollection\">" +
      List("Main", "{M}", Act("a")) + List("OnFailure", "{F}", "") + "</Object>";
  auto v2 = Read(qx2, body);
  ASSERT_EQ(v2->GetProjectGlobalScriptCount(), 2);
  EXPECT_EQ(v2->GetProjectGlobalScript(0)->GetScriptLanguage(), u"JavaScript");
  EXPECT_EQ(v2->GetProjectGlobalScript(0)->GetScript(), u"log(1);");
  EXPECT_EQ(v2->GetProjectGlobalScript(1)->GetScriptLanguage(), u"VBScript");
  EXPECT_EQ(v2->GetProjectGlobalScript(1)->GetScript(), u"MsgBox \"x\"");
  auto v3 = Read(qx3, body);
  EXPECT_EQ(v3->GetProjectGlobalScriptCount(), 0);

  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->LoadXML(u"<KDXML><Object Class=\"TZBVariable\"><Property name=\"VariableType\" "
                           u"type=\"TBuildVariableType\">vtProject</Property></Object></KDXML>"));
  TKDXMLProjectReader::RenameVariableScopes(*doc);
  auto p = doc->AsNode().SelectSingleNode(u"//Property");
  EXPECT_EQ(p.GetAttribute(u"name"), u"VariableScope");
  EXPECT_EQ(p.GetAttribute(u"type"), u"TZBVariableScope");
}

TEST_F(LegacyTest, WrongVersionsAndNonProjectsAreRefused) {
  TMemoryStream empty;
  IZBProjectPtr project;
  try {
    TKDXMLProjectReader(qx5).LoadFromStream(empty, project);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Cannot load QX5 project using TKDXMLProjectReader");
  }
  const std::string notProject = "<KDXML><Object Class=\"TZBActionList\"/></KDXML>";
  TMemoryStream s;
  s.Write(notProject.data(), static_cast<std::int64_t>(notProject.size()));
  try {
    TKDXMLProjectReader(qx4).LoadFromStream(s, project);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The file holds no project");
  }
}

// --- Proxy ---

TEST_F(TargetsTest, ProxyHidesARootFileSetWithALocalOne) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  auto rootSet = std::make_shared<TZBFileSetObject>();
  rootSet->Set_Name(u"Sources");
  auto other = std::make_shared<TZBFileSetObject>();
  other->Set_Name(u"Docs");
  project->GetProjectObjectService()->RegisterObject(rootSet);
  project->GetProjectObjectService()->RegisterObject(other);
  {
    auto proxy = std::make_shared<TProjectProxy>(project);
    EXPECT_EQ(proxy->GetProjectObjectList()->Get_Count(), 2);
    auto local = std::make_shared<TZBFileSetObject>();
    local->Set_Name(u"SOURCES");
    proxy->GetProjectObjectService()->RegisterObject(local);
    auto api = proxy->GetFileSetAPI();
    EXPECT_EQ(api->GetFileSetByName(u"sources"), local);
    auto list = api->GetFileSetList();
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetFileSet(0), local);
    EXPECT_EQ(list->GetFileSet(1), other);
    auto objects = proxy->GetProjectObjectList();
    ASSERT_EQ(objects->Get_Count(), 2);
    EXPECT_EQ(objects->ProjectObjects(0), local);
    EXPECT_EQ(api->GetFileSetIndex(u"Docs"), 1);
    EXPECT_EQ(proxy->GetFileSetService()->GetFileSetByName(u"Sources")->Name(), u"SOURCES");
    // A proxy over a proxy: RootProject leads back to the project.
    auto outer = std::make_shared<TProjectProxy>(proxy);
    auto inner = std::dynamic_pointer_cast<IZBProjectProxy>(outer->RootProject());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->RootProject(), project);
  }
  EXPECT_EQ(project->GetFileSetAPI()->GetFileSetByName(u"Sources"), rootSet);
  EXPECT_EQ(project->GetProjectObjectList()->Get_Count(), 2);
  EXPECT_EQ(project->GetFileSetAPI()->GetFileSetIndex(u"Docs"), 1);
  EXPECT_FALSE(project->GetFileSetAPI()->GetFileSetByIndex(5));
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST_F(TargetsTest, ActionsWithoutTheirPackageAreDroppedUnlessTheHostObjects) {
  auto app = std::dynamic_pointer_cast<TZBApplication>(NewApplicationInstance(false));
  auto root = std::make_shared<TTestRootAction>();
  auto keep = Action(u"keep");
  auto lost = Action(u"Lost Action");
  lost->FDefinitionMissing = true;
  auto parent = Action(u"parent");
  parent->AddChildAction(lost);
  parent->AddChildAction(Action(u"after"));
  root->AddChildAction(keep);
  root->AddChildAction(parent);
  app->CheckForCustomActionsMissingDefn(root);
  ASSERT_EQ(parent->GetChildActionCount(), 1);
  EXPECT_EQ(parent->GetChildAction(0)->GetDescription(), u"after");
  parent->AddChildAction(lost);
  String asked;
  app->SetZBAPDefnNotFoundProc([&](const String& name, bool& failLoad) {
    asked = name;
    failLoad = true;
  });
  try {
    app->CheckForCustomActionsMissingDefn(root);
    FAIL();
  } catch (const EDefinitionNotFound&) {
    FAIL() << "the host asked to fail the load";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"ZBAP Definition not found for action: Lost Action");
  }
  EXPECT_EQ(asked, u"Lost Action");
}

TEST_F(TargetsTest, ProjectFileVersionOfTheOpenFile) {
  auto app = NewApplicationInstance(false);
  const std::pair<const char16_t*, TProjectFileVersion> cases[] = {
      {u"a.QXZ3", qx3}, {u"a.qxp", qx1}, {u"a.qxp4", qx4}, {u"a.qxx5", qx5}, {u"", qx5}};
  for (const auto& [name, version] : cases) {
    app->SetProjectFileName(name);
    EXPECT_EQ(app->GetProjectFileVersion(), version) << ToUTF8(name);
  }
}

TEST_F(TargetsTest, ObjectsNamedLikeProjectVariablesFailValidation) {
  auto project = TCoreIoC::Resolve<IZBProject>();
  project->GetVariables()->AddVariable(u"Sources", String(), btString, String(), String(), false, false, false,
                                       String(), String());
  auto fs = std::make_shared<TZBFileSetObject>();
  fs->Set_Name(u"sources");
  project->GetProjectObjectService()->RegisterObject(fs);
  auto other = std::make_shared<TZBFileSetObject>();
  other->Set_Name(u"Docs");
  project->GetProjectObjectService()->RegisterObject(other);
  auto errors = project->ValidateProject(nullptr);
  ASSERT_EQ(errors->GetErrorCount(), 1);
  auto entry = errors->GetValidationErrors(0);
  EXPECT_EQ(entry->GetActionID(), project->GetActionLists()->GetListByIndex(0)->GetRootAction()->GetObjectID());
  EXPECT_EQ(entry->GetErrors()[0], u"\"sources\"=FileSetObject \"sources\"  has the same name as a Taskelo variable.");
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST_F(TargetsTest, ProjectExportHoldsTheProjectAndTheNamespacesAskedFor) {
  auto app = NewApplicationInstance(false);
  app->NewProject();
  app->SetProjectFileName(u"/p/Export.Me.qxp5");
  auto doc = app->ExportProjectAsXML(false, true);
  ASSERT_TRUE(doc);
  auto objects = doc->DocumentElement().ChildElements(u"Object");
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].GetAttribute(u"Class"), u"TZBProject");
  EXPECT_EQ(app->GetProject()->GetName(), u"Export.Me.qxp5");
  EXPECT_EQ(objects[1].GetAttribute(u"Class"), u"TVariableNamespace");
  EXPECT_EQ(app->ExportProjectAsXML(true, true)->DocumentElement().ChildElements(u"Object").size(), 3u);
}

}  // namespace
}  // namespace taskelo
