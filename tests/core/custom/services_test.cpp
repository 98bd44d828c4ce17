// The custom action services, the package list, the plug-in loader and the base user action.
#include <gtest/gtest.h>

#include <utime.h>

#include "core/actions/action_service.h"
#include "core/custom/base_user_action.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/package_loader.h"
#include "core/custom/packages_list.h"
#include "core/variables/global_namespace_manager.h"
#include "core/variables/variables_interfaces.h"
#include "core/foundation/metadata/class_info.h"
#include "core/serialization/serialization_registry.h"
#include "core/foundation/services/ioc.h"
#include "custom_fixture.h"
#include "support/project_stub.h"

namespace taskelo {
namespace {

using namespace custom_test;

class TCipherProject : public TSerializableObject, public TProjectStub {
  TASKELO_META_CLASS(TCipherProject, TSerializableObject)
 public:
  TCryptoAlgorithm GetCryptoAlgorithm() override { return TCryptoAlgorithm::Blowfish; }
};
TASKELO_DEFINE_META(TCipherProject, TSerializableObject) { (void)meta; }

// The fixture has a service object of its own, apart from the process-wide one. Tests that create
// action objects register with the global service instead, because the actions look up their
// definitions there, and those tests must unload from it themselves.
struct TServices : ::testing::Test {
  // Declared first so that the core is set up before the service is constructed and is taken down
  // after the service is gone.
  TCoreInit init;
  std::shared_ptr<TZBCustomActionServices> services = std::make_shared<TZBCustomActionServices>();
  std::vector<std::pair<TPackageErrorReason, String>> errors;
  void SetUp() override {
    // Script actions are mapped to the base user action, so these tests work on definitions and
    // properties without using the script-based class.
    SetCustomActionClass(atScript, &TZBBaseUserAction::MetaClass());
    services->SetPackageErrorCallback([this](TPackageErrorReason r, const String&, const String& text) {
      errors.emplace_back(r, text);
      return true;
    });
  }
  void TearDown() override {
    // This runs while the fixture's members still exist, so an error callback during the unload
    // still finds its vector.
    for (const auto& f : loaded) services->UnloadPackage(f);
  }
  std::vector<String> loaded;
  // The path is recorded only when the load gives a package. A test that expects a null result, or
  // loads by another route, has to add the path to loaded itself.
  IZBUserActionPackageDefPtr LoadFile(const String& file) {
    auto p = services->LoadPackageFile(file, false, u"");
    if (p) loaded.push_back(file);
    return p;
  }
};

TEST_F(TServices, DuplicateTypeInASecondPackageKeepsTheFirstAndWarns) {
  auto dir = ScratchDir("dup");
  String first = WriteText(dir / "first.pkg", OneActionPackage("{D0000000-0000-0000-0000-000000000001}", "action.dupone"));
  // The ID differs from the first one in the case of a single letter and the serialize-as name is
  // different, so the clash is found by type ID, without regard to case.
  String second = WriteText(dir / "second.pkg", OneActionPackage("{d0000000-0000-0000-0000-000000000001}", "action.duptwo"));
  ASSERT_TRUE(LoadFile(first));
  EXPECT_FALSE(LoadFile(second));
  // The load returned null, yet the service still knows the file: unloading it further down
  // succeeds. It is listed by hand because LoadFile did not do so.
  loaded.push_back(second);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, erCustomErrorMessage);
  EXPECT_EQ(errors[0].second, u"WARNING : " + second +
                                  u" contains actions which are already loaded. The duplicate actions will not be "
                                  u"loaded. To rectify, go to Tools -> Package Manager and check for duplicate files.");
  auto package = services->FindPackageForAction(u"{D0000000-0000-0000-0000-000000000001}");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->GetFileName(), first);
  EXPECT_EQ(services->GetActionCount(), 1);
  // Unloading the second package leaves the first one's type in place.
  EXPECT_TRUE(services->UnloadPackage(second));
  EXPECT_TRUE(services->FindActionDef(u"{D0000000-0000-0000-0000-000000000001}"));
}

TEST_F(TServices, ReloadOfAnUnchangedFileKeepsThePackage) {
  auto dir = ScratchDir("reload");
  String file = WriteText(dir / "r.pkg", OneActionPackage("{D0000000-0000-0000-0000-000000000002}", "action.reload"));
  // The file was written before the load: nothing to reload.
  struct utimbuf old {1000000000, 1000000000};
  // The file time is set to 1000000000 seconds after the epoch, a moment in 2001, which is well
  // before the load.
  utime(ToUTF8(file).c_str(), &old);
  auto p = LoadFile(file);
  ASSERT_TRUE(p);
  EXPECT_TRUE(services->ReloadPackage(file));
  // Comparing with p shows that the package object itself was kept. The true result of the reload
  // means that there was nothing to complain about, not that the file was read again.
  EXPECT_EQ(services->FindPackageForAction(u"{D0000000-0000-0000-0000-000000000002}"), p);
  try {
    services->ReloadPackage(file + u"x");
    // Reached only if no exception was thrown. An unknown path is an error of the caller and is
    // not reported through the error callback.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Package file not loaded : " + file + u"x");
  }
}

TEST_F(TServices, HostilePackageRegistersNothing) {
  auto dir = ScratchDir("hostile-svc");
  // The package name refers to an external entity declared in the document type. The file is
  // refused as a whole with a loading error, so the action in it is not registered either.
  String file = WriteText(dir / "x.pkg",
                          "<!DOCTYPE z [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><zbactionpackage name=\"&e;\">"
                          "<action name=\"X\" id=\"{D0000000-0000-0000-0000-00000000000F}\" serialize-as=\"action.x\" "
                          "type=\"Script\"/></zbactionpackage>");
  int before = services->GetActionCount();
  EXPECT_FALSE(LoadFile(file));
  EXPECT_EQ(services->GetActionCount(), before);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, erLoadingError);
  EXPECT_FALSE(services->FindActionDef(u"{D0000000-0000-0000-0000-00000000000F}"));
}

TEST_F(TServices, AliasesResolveOneStep) {
  // The ID is given in lower case and still finds its replacement. An ID without an alias, as in
  // the next check, comes back unchanged.
  EXPECT_EQ(services->ResolveActionTypeAlias(u"{297a4ea8-d222-452b-8757-bbc55790fe20}"),
            u"{C6516A51-70C0-4193-A8D8-6A3BFF720BE5}");
  EXPECT_EQ(services->ResolveActionTypeAlias(u"{1}"), u"{1}");
}

TEST_F(TServices, BaseUserActionFromItsDefinition) {
  auto dir = ScratchDir("action");
  const char* id = "{D0000000-0000-0000-0000-000000000003}";
  auto global = TCoreCustomActions::Services();
  String file = WriteText(dir / "b.pkg", OneActionPackage(id, "action.basetest"));
  String error;
  auto p = std::make_shared<TZBUserActionPackageDef>();
  ASSERT_TRUE(p->LoadFromFile(file, error));
  ASSERT_TRUE(std::dynamic_pointer_cast<TZBCustomActionServices>(global)->RegisterPackage(p, false, u""));
  auto action = std::make_shared<TZBBaseUserAction>();
  auto project = std::make_shared<TCipherProject>();
  // The project has to be in place before EncryptString and DecryptString are used further down,
  // since it supplies the algorithm.
  action->SetRootObject(project);
  action->SetActionTypeID(FromUTF8(id));
  ASSERT_TRUE(action->GetIsValid());
  EXPECT_EQ(action->GetFormattedDescription(), u"Copy a.txt");
  EXPECT_EQ(action->GetPropertyStore()->GetCount(), 3);

  struct TWriter : ICustomPropertyWriter, TInterfacedObject {
    std::vector<std::pair<String, String>> props;
    void WriteProperty(const String& name, TCustomPropType, const String& value) override { props.emplace_back(name, value); }
  } writer;
  // UpdateProperty takes the value in its encrypted form, as it would be stored, while the
  // property store gives it back as plain text. WriteProperties encrypts it again on the way out.
  action->UpdateProperty(u"Secret", action->EncryptString(u"hunter2"));
  action->WriteProperties(writer);
  ASSERT_EQ(writer.props.size(), 3u);
  // Index 2 is the Secret property because it comes third of the three in the package. A change of
  // that order in the fixture would make this check look at another value.
  EXPECT_NE(writer.props[2].second, u"hunter2");
  EXPECT_EQ(action->DecryptString(writer.props[2].second), u"hunter2");
  EXPECT_EQ(action->GetPropertyStore()->GetPropertyByName(u"Secret")->GetAsString(), u"hunter2");

  auto invalid = std::make_shared<TZBBaseUserAction>();
  invalid->SetActionTypeID(u"{no such type}");
  EXPECT_FALSE(invalid->GetIsValid());
  // An unknown type leaves the ID empty, so the text that was passed in cannot be read back from
  // the action.
  EXPECT_EQ(invalid->GetActionTypeID(), u"");
  global->UnloadPackage(file);
}

TEST_F(TServices, DescriptionMiniLanguage) {
  auto dir = ScratchDir("mini");
  const char* id = "{D0000000-0000-0000-0000-000000000004}";
  String file = WriteText(
      dir / "m.pkg",
      std::string("<zbactionpackage name=\"N\"><action name=\"Mini\" id=\"") + id +
          "\" serialize-as=\"action.mini\" type=\"Script\">"
          "<properties><property name=\"Flag\" type=\"boolean\"/><property name=\"Name\" type=\"string\"/>"
          "<property name=\"N\" type=\"integer\"/><property name=\"Pw\" type=\"string\" encrypted=\"true\"/>"
          "</properties></action></zbactionpackage>");
  auto global = TCoreCustomActions::Services();
  auto p = std::make_shared<TZBUserActionPackageDef>();
  String error;
  ASSERT_TRUE(p->LoadFromFile(file, error));
  auto def = p->GetAction(0);
  ASSERT_TRUE(std::dynamic_pointer_cast<TZBCustomActionServices>(global)->RegisterPackage(p, false, u""));
  // The conditional takes its first text when the flag is true and its second when it is false.
  // With no second text, false gives nothing, so just the exclamation mark remains, and without
  // any colon the text is used as it stands. An encrypted property and an unknown name both come
  // out empty, and a line break becomes one space.
  struct {
    const char16_t* format;
    bool flag;
    const char16_t* expected;
  } cases[] = {
      {u"{?Flag:on:off?} {Name}", true, u"on x"},
      {u"{?Flag:on:off?} {Name}", false, u"off x"},
      {u"{?Flag:on?}!", false, u"!"},
      {u"{?plain?}", false, u"plain"},
      {u"{action name}: {N}", false, u"Mini: 7"},
      {u"[{Pw}][{Unknown}]", false, u"[][]"},
      {u"a\r\nb", false, u"a b"},
  };
  for (const auto& c : cases) {
    // The format belongs to the definition, which the registered package shares, so the action
    // created next already uses it.
    def->SetDescriptionFormat(c.format);
    auto action = std::make_shared<TZBBaseUserAction>();
    action->SetActionTypeID(FromUTF8(id));
    auto store = action->GetPropertyStore();
    store->GetPropertyByName(u"Flag")->SetAsBoolean(c.flag);
    store->GetPropertyByName(u"Name")->SetAsString(u"x");
    store->GetPropertyByName(u"N")->SetAsInteger(7);
    // Given a value on purpose: the empty brackets in the result then come from the property being
    // encrypted and not from its being empty.
    store->GetPropertyByName(u"Pw")->SetAsString(u"secret");
    EXPECT_EQ(action->GetFormattedDescription(), c.expected) << ToUTF8(c.format);
  }
  global->UnloadPackage(file);
}

TEST(PackagesList, RelativePathsRemovedKeysAndDisabledMarks) {
  TCoreInit init;
  auto list = std::make_shared<TZBPackagesList>();
  list->SetAppFolder(u"/opt/app");
  EXPECT_EQ(list->ExpandPackagePath(u"Plugins/x.bpl"), u"/opt/app/Plugins/x.bpl");
  // The leading backslash is dropped before the folder is put in front, while the one inside the
  // path is left as it is.
  EXPECT_EQ(list->ExpandPackagePath(u"\\Plugins\\x.bpl"), u"/opt/app/Plugins\\x.bpl");
  list->AddPackage(u"Plugins/x.bpl", u"X", true);
  list->AddPackage(u"/other/a.pkgx", u"A", true);
  list->AddPackage(u"/other/b.pkg", u"B", false);
  EXPECT_EQ(list->KnownPackageIndex(u"x.bpl"), 0);
  // The entry was added as a.pkgx and is found as a.pkg: the two package extensions count as the
  // same file here. The check before it finds an entry by its bare file name.
  EXPECT_EQ(list->KnownPackageIndex(u"/other/a.pkg"), 1);
  EXPECT_FALSE(list->IsPackageEnabled(u"/other/b.pkg"));
  list->DisablePackage(u"/nowhere/z.bpl");
  list->DisablePackage(u"/other/b.pkg");
  // Deleting by index also remembers the file as removed, and b.pkg moves from index 2 to 1.
  // Disabling the unknown z.bpl added no entry, so two are left after the reload.
  list->DeletePackage(1);
  EXPECT_TRUE(list->IsRemovedActionDefPackage(u"a.pkgx"));
  list->Save();

  // A second object makes sure that the values below come from what Save stored and not from
  // memory.
  auto again = std::make_shared<TZBPackagesList>();
  again->SetAppFolder(u"/opt/app");
  again->Load();
  ASSERT_EQ(again->GetCount(), 2);
  EXPECT_EQ(again->GetPackageFile(0), u"/opt/app/Plugins/x.bpl");
  EXPECT_EQ(again->GetPackageDescription(0), u"X");
  EXPECT_FALSE(again->GetPackageEnabled(1));
  // Kept although no file of that name exists in the current folder.
  EXPECT_TRUE(again->IsRemovedActionDefPackage(u"a.pkgx"));
  again->AddPackage(u"/other/a.pkgx", u"A", true);
  EXPECT_FALSE(again->IsRemovedActionDefPackage(u"a.pkgx"));
  // The list is kept outside the object, so it is emptied and saved to leave nothing behind for
  // other tests.
  again->Clear();
  again->Save();
}

#ifdef TASKELO_TEST_PLUGIN_DIR
extern "C" {
using TCounter = int*;
}

TEST(PluginLoader, LoadsRegistersAndUnloads) {
  TCoreInit init;
  String ok = FromUTF8(TASKELO_TEST_PLUGIN_DIR "/test_plugin_ok.so");
  String noreg = FromUTF8(TASKELO_TEST_PLUGIN_DIR "/test_plugin_noreg.so");
  auto loader = std::make_shared<TCorePackageLoaderService>();
  std::vector<std::pair<TPackageErrorReason, String>> errors;
  loader->SetErrorCallback([&](TPackageErrorReason r, const String& name, const String& text) {
    errors.emplace_back(r, name + u"|" + text);
    return true;
  });
  std::vector<String> feedback;
  // The string has six parts between its semicolons, one of them empty. The second mention of the
  // good plug-in gives erAlreadyLoaded and the missing file erLoadingError. The empty part, the
  // plug-in without registration and the .pkg name raise no error, which is why exactly two are
  // expected.
  loader->LoadPackages(true, true, [&](const String& m) { feedback.push_back(m); },
                       ok + u";;" + noreg + u";" + ok + u";/nowhere/missing.bpl;pkg.pkg");
  ASSERT_GE(loader->GetKnownPackages().Count(), 5);
  EXPECT_TRUE(loader->IsPackageLoaded(ok));
  EXPECT_FALSE(loader->IsPackageLoaded(noreg));  // no registration entry: closed again
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, erAlreadyLoaded);
  EXPECT_EQ(errors[1].first, erLoadingError);
  EXPECT_NE(errors[1].second.find(u"Can't load package /nowhere/missing.bpl"), String::npos);
  EXPECT_EQ(feedback.back(), u"");
  // Asking for a loaded plug-in again returns the value 1 as a marker. It is not null, so it
  // counts as success, but it is no handle and must not be used as one.
  EXPECT_EQ(loader->LoadPackage(ok, std::make_shared<TPackageLoadContext>(false)), reinterpret_cast<void*>(1));

  auto manager = TCoreIoC::Resolve<IGlobalVariableNameSpaceManager>();
  EXPECT_TRUE(manager->GetSystemVariableNamespace()->IsVariableDefined(u"TestPluginLoaded"));
  // The class pointer is kept across the unload below, to show that its property list can still be
  // read afterwards.
  const TMetaClass* thing = TSerializationRegistry::FindClass(u"testplugin.thing");
  ASSERT_NE(thing, nullptr);

  loader->UnloadAllPackages();
  EXPECT_FALSE(loader->IsPackageLoaded(ok));
  // Its class's members were declared before the code that declares them went.
  ASSERT_EQ(thing->DeclaredProperties().size(), 1u);
  EXPECT_EQ(thing->DeclaredProperties()[0]->Name(), u"Note");
}
#endif

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

using namespace custom_test;

TEST_F(TServices, FolderScanAddsNewPackagesButNeverRemovedOnes) {
  auto dir = ScratchDir("scan");
  String kept = WriteText(dir / "kept.pkg", OneActionPackage("{D0000000-0000-0000-0000-000000000011}", "action.scankept"));
  String removed = WriteText(dir / "removed.pkgx", EncipherPackageBytes(OneActionPackage(
                                                       "{D0000000-0000-0000-0000-000000000012}", "action.scanremoved")));
  {
    auto list = GetPackagesList();
    list->Load();
    // The mark must be saved before the scan, because it is what keeps this file out although it
    // lies in the same folder as the other one.
    list->AddRemovedActionDefPAckage(removed);
    list->Save();
  }
  std::vector<String> feedback;
  services->SetPackageFeedbackCallback([&](const String& m) { feedback.push_back(m); });
  services->LoadPackages(FromUTF8(dir.string()), false, false, u"");
  // LoadPackages was called directly, so LoadFile had no chance to note the path for TearDown.
  loaded.push_back(kept);
  EXPECT_TRUE(services->FindActionDef(u"{D0000000-0000-0000-0000-000000000011}"));
  EXPECT_FALSE(services->FindActionDef(u"{D0000000-0000-0000-0000-000000000012}"));
  ASSERT_FALSE(feedback.empty());
  EXPECT_EQ(feedback[0], u"Loading new package from " + kept + u"...");
  auto list = GetPackagesList();
  // Loaded anew to see what the scan itself has stored: the new package was added to the list, the
  // removed one was not.
  list->Load();
  EXPECT_TRUE(list->IsKnownPackage(kept));
  EXPECT_FALSE(list->IsKnownPackage(removed));
  list->Clear();
  list->Save();
}

TEST_F(TServices, ReloadFromDefinitionKeepsValuesAndScripts) {
  auto dir = ScratchDir("reloaddef");
  const char* id = "{D0000000-0000-0000-0000-000000000013}";
  auto global = TCoreCustomActions::Services();
  String file = WriteText(dir / "r.pkg", OneActionPackage(id, "action.reloaddef"));
  auto p = std::make_shared<TZBUserActionPackageDef>();
  String error;
  ASSERT_TRUE(p->LoadFromFile(file, error));
  auto impl = std::dynamic_pointer_cast<TZBCustomActionServices>(global);
  ASSERT_TRUE(impl->RegisterPackage(p, false, u""));
  auto action = std::make_shared<TZBBaseUserAction>();
  action->SetActionTypeID(FromUTF8(id));
  action->GetPropertyStore()->GetPropertyByName(u"Source")->SetAsString(u"kept.txt");
  // A newer file without the Count property.
  std::string text = OneActionPackage(id, "action.reloaddef");
  // The 45 characters are the indent of 6 and the element of 39, so the line break stays behind as
  // an empty line. If the fixture no longer holds exactly this text, find returns npos and replace
  // throws.
  text.replace(text.find("      <property name=\"Count\" type=\"integer\"/>\n"), 45, "");
  // Rewritten at once: the edit lands within the clock's resolution of the load.
  WriteText(dir / "r.pkg", text);
  ASSERT_TRUE(global->ReloadPackage(file));
  // The action takes over the new definition when it is told to. Its store then goes from three
  // properties to two, and Source keeps the value set before the reload because the new definition
  // still has a property of that name.
  action->ReloadFromActionDef();
  EXPECT_TRUE(action->GetIsValid());
  EXPECT_EQ(action->GetPropertyStore()->GetCount(), 2);
  EXPECT_EQ(action->GetPropertyStore()->GetPropertyByName(u"Source")->GetAsString(), u"kept.txt");
  global->UnloadPackage(file);
  // With the definition gone, the same call turns the existing action into an invalid one, and its
  // name then states the reason.
  action->ReloadFromActionDef();
  EXPECT_FALSE(action->GetIsValid());
  EXPECT_EQ(action->GetActionName(), u"Invalid Action (Action Definition Not Found)");
}

}  // namespace
}  // namespace taskelo
