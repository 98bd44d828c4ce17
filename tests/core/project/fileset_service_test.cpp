// The file-set service over a proxy's and a root project's object lists, its wrappers' script
// members and the blocking acquire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_interfaces.h"
#include "core/project/fileset_list.h"
#include "core/project/fileset_objects.h"
#include "core/project/fileset_patterns.h"
#include "core/project/fileset_service.h"
#include "core/project/project_object_list.h"
#include "core/project/project_object_service.h"
#include "fileset_test_support.h"

namespace taskelo {
namespace {

using test::FakeDesign;

// The set has a name but no base folder or patterns, which is enough for lookups. Tests that need
// files put them into its list by hand.
std::shared_ptr<TZBFileSetObject> Named(const char16_t* name) {
  auto fs = std::make_shared<TZBFileSetObject>();
  fs->Set_Name(name);
  return fs;
}

// A project (or a proxy's root project) as the services see it: its list and its service.
class FakeOwner : public TInterfacedObject, public virtual IZBProjectObjectOwner {
 public:
  // The service is built over the same list object, so the list must exist first. Whatever Add
  // puts into the list later is therefore visible through the service as well.
  FakeOwner() : list(std::make_shared<TZBProjectObjectList>()) {
    service = std::make_shared<TZBProjectObjectServiceImpl>(list, nullptr);
  }
  IZBProjectObjectListPrvIntfPtr GetProjObjListPriv() override { return list; }
  IProjectObjectListPtr GetProjectObjectList() override { return list; }
  IProjectObjectServicePtr GetProjectObjectService() override { return service; }
  void Add(const IProjectObjectPtr& object) { list->AddObject(object); }
  std::shared_ptr<TZBProjectObjectList> list;
  std::shared_ptr<TZBProjectObjectServiceImpl> service;
};

// Both the method and the property-get flag are passed, so one helper reads properties and calls
// methods. Property writes need DispatchInvoke with the property-put flag instead.
Variant Call(const IInterfacePtr& obj, const char16_t* name, std::vector<Variant> args = {}) {
  return DispatchInvoke(obj, name, TDispatchFlags(DISPATCH_METHOD | DISPATCH_PROPERTYGET), std::move(args));
}

// The proxy owns one set and the root three, with the name Shared in both. Service indexes run
// through the proxy's list first and then the root's: 0 is the proxy's Shared, 1 RootA, 2 the
// root's Shared and 3 RootC.
class FileSetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own->Add(Named(u"Shared"));
    for (const char16_t* n : {u"RootA", u"Shared", u"RootC"}) {
      rootSets.push_back(Named(n));
      root->Add(rootSets.back());
    }
  }
  std::shared_ptr<FakeOwner> own = std::make_shared<FakeOwner>();
  std::shared_ptr<FakeOwner> root = std::make_shared<FakeOwner>();
  // Keeps the root's objects in insertion order, so tests can compare what a wrapper holds by
  // identity and change a set behind its wrapper.
  std::vector<std::shared_ptr<TZBFileSetObject>> rootSets;
};

TEST_F(FileSetServiceTest, WorkingListOfAProxy) {
  TZBFileSetServiceImpl service(own->list, own->service, root);
  EXPECT_EQ(service.GetFileSetList()->Get_Count(), 1);
  // Index 2 lies past the proxy's single entry, so it lands on the root's entry 2 - 1 = 1, the
  // root's own Shared.
  auto byIndex = std::dynamic_pointer_cast<TZBFileSetWrapperImpl>(service.GetFileSetByIndex(2));
  ASSERT_TRUE(byIndex);
  EXPECT_EQ(byIndex->WrappedFileSet(), rootSets[1]);
  // The name matches without regard to case, and the proxy's set wins over the root's set of the
  // same name. The root's Shared is thus reachable by index but not by name.
  auto byName = std::dynamic_pointer_cast<TZBFileSetWrapperImpl>(service.GetFileSetByName(u"shared"));
  EXPECT_EQ(byName->WrappedFileSet(), Supports<IZBFileSet>(own->list->GetObjects()[0]));
  EXPECT_EQ(service.GetFileSetIndex(u"rootc"), 3);
  EXPECT_EQ(service.GetFileSetIndex(u"none"), -1);
  EXPECT_EQ(service.GetFileSetByIndex(4), nullptr);
  EXPECT_EQ(service.GetFileSetByIndex(-1), nullptr);
  // Both temporaries live until the comparison ends, so differing pointers really mean two wrapper
  // objects and not a reused address.
  EXPECT_NE(service.GetFileSetByName(u"RootA"), service.GetFileSetByName(u"RootA"));  // a wrapper per lookup

  // Unlike the service's lookups, this list covers the proxy's own sets only, so RootA is not
  // found. An index one past the end gives null and does not throw.
  auto list = service.GetFileSetList();
  EXPECT_TRUE(list->FileSets(0));
  EXPECT_EQ(list->FileSets(list->Get_Count()), nullptr);
  EXPECT_EQ(list->FindFileSetByName(u"RootA"), nullptr);
}

// The object service is checked during construction, so a service without one can never be used.
// Reaching the line after the constructor is itself the failure.
TEST_F(FileSetServiceTest, NullObjectServiceFails) {
  try {
    TZBFileSetServiceImpl service(own->list, nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"[IProjectObjectService] passed to TWeakReference was nil");
  }
}

// Members are called by name at run time, with case ignored. The wrapper reads the live set: the
// names added to rootSets[0] after the wrapper was fetched turn IsEmpty from true to false.
TEST_F(FileSetServiceTest, ScriptMembers) {
  auto service = std::make_shared<TZBFileSetServiceImpl>(own->list, own->service, root);
  IInterfacePtr fs = Call(service, u"getfilesetbyname", {Variant(String(u"RootA"))}).AsObject();
  ASSERT_TRUE(fs);
  EXPECT_TRUE(Call(fs, u"IsEmpty").AsBoolean());
  EXPECT_EQ(Call(fs, u"Name").AsString(), u"RootA");
  auto set = rootSets[0];
  set->GetFileList().Add(u"a");
  set->GetFileList().Add(u"b");
  EXPECT_FALSE(Call(fs, u"IsEmpty").AsBoolean());
  // Quote type 2 means no quotes and separator 9 is spNone, so a and b are joined as ab. Without
  // arguments the list uses double quotes and commas.
  EXPECT_EQ(Call(fs, u"GetFileListEx", {Variant(2), Variant(9)}).AsString(), u"ab");
  EXPECT_EQ(Call(fs, u"GetFileList").AsString(), u"\"a\",\"b\"");
  // The two written properties are kept by the wrapper and shape later GetFileList calls:
  // separator 7 is a semicolon and quote type 2 drops the quotes, giving a;b.
  DispatchInvoke(fs, u"OutputSeparatorType", DISPATCH_PROPERTYPUT, {Variant(7)});
  DispatchInvoke(fs, u"OutputQuoteType", DISPATCH_PROPERTYPUT, {Variant(2)});
  EXPECT_EQ(Call(fs, u"GetFileList").AsString(), u"a;b");
  EXPECT_EQ(Call(fs, u"OutputSeparatorType").AsInteger(), 7);
  // An index outside the list reads as empty text, whereas the unsupported quote type and the
  // unknown member below raise errors.
  EXPECT_EQ(Call(fs, u"FileName", {Variant(5)}).AsString(), u"");
  EXPECT_THROW(Call(fs, u"GetFileListEx", {Variant(3), Variant(0)}), EArgumentOutOfRangeException);
  EXPECT_THROW(Call(fs, u"Nope"), EVariantError);
  IInterfacePtr list = Call(service, u"GetFileSetList").AsObject();
  EXPECT_EQ(Call(list, u"count").AsInteger(), 1);
  EXPECT_TRUE(Call(list, u"FileSets", {Variant(1)}).IsClear());
  EXPECT_EQ(Call(service, u"GetFileSetIndex", {Variant(String(u"RootC"))}).AsInteger(), 3);
}

// The name and index 0 lead to the same proxy set, so the second acquire must block even though
// the two callers looked it up differently.
TEST_F(FileSetServiceTest, SecondAcquireWaitsForTheRelease) {
  TZBFileSetServiceImpl service(own->list, own->service, root);
  IFileSetPtr first = service.AquireFileSetByName(u"Shared");
  ASSERT_TRUE(first);
  std::atomic<bool> got{false};
  std::thread other([&] {
    IFileSetPtr second = service.AquireFileSetByIndex(0);
    got = true;
    service.ReleaseFileSet(second);
  });
  // Gives the other thread time to reach its acquire. The flag may turn true only after the
  // release below, and that release must come before the join or both threads would wait forever.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  service.ReleaseFileSet(first);
  other.join();
  EXPECT_TRUE(got.load());
}

// The file-set service does not keep its object service alive, so dropping the last owner here
// leaves it without one. The lookup still returns the set, but its object in the list stays
// unlocked.
TEST_F(FileSetServiceTest, ServiceThatOutlivesItsObjectServiceStopsAcquiring) {
  auto objectService = std::make_shared<TZBProjectObjectServiceImpl>(own->list, nullptr);
  TZBFileSetServiceImpl service(own->list, objectService);
  objectService.reset();
  IFileSetPtr fs = service.AquireFileSetByName(u"Shared");  // nothing is acquired
  ASSERT_TRUE(fs);
  EXPECT_FALSE(own->list->IsLocked(Supports<IProjectObject>(own->list->GetObjects()[0])));
  service.ReleaseFileSet(fs);  // does nothing
}

TEST(FileSetDesignServices, ListsTheDesignProjectsFileSets) {
  InitCore();
  // With no design project set, the service still returns a list, an empty one, so callers need no
  // null check here.
  EXPECT_EQ(TCoreFileSets::DesignService()->GetFileSetList()->GetCount(), 0);
  auto design = std::make_shared<FakeDesign>();
  design->objects->AddObject(Named(u"One"));
  design->objects->AddObject(Named(u"Two"));
  SetZBProjectObjectDesignServices(design);
  auto list = TCoreFileSets::DesignService()->GetFileSetList();
  EXPECT_EQ(list->GetCount(), 2);
  // Finding by name ignores case and gives null for an unknown name, while fetching by an index
  // past the end throws.
  EXPECT_EQ(list->FindFileSet(u"two")->Get_Name(), u"Two");
  EXPECT_EQ(list->FindFileSet(u"three"), nullptr);
  EXPECT_THROW(list->GetFileSet(2), EListError);
  // The design services are global state. Clearing them keeps this fake project from showing up in
  // later tests of the same process.
  SetZBProjectObjectDesignServices(nullptr);

  EXPECT_TRUE(TFileSetCodeCompletion::IsFileSetClass(TZBFileSetObject::MetaClass()));
  EXPECT_FALSE(TFileSetCodeCompletion::IsFileSetClass(TZBFileSetPattern::MetaClass()));
  EXPECT_FALSE(TFileSetCodeCompletion::ShowInCodeCompletion(u"patternlist"));
  EXPECT_TRUE(TFileSetCodeCompletion::ShowInCodeCompletion(u"Count"));
  // Position and value are separate things in this table: entry 9 holds the value 9, but entry 15
  // starts the quote types again at 0. Inserting a constant shifts the entries after it and breaks
  // these checks.
  const auto& constants = FileSetScriptConstants();
  ASSERT_EQ(constants.size(), 31u);
  EXPECT_EQ(constants[9], (std::pair<String, int>{u"spNone", 9}));
  EXPECT_EQ(constants[15], (std::pair<String, int>{u"fsqtDouble", 0}));
  EXPECT_EQ(constants.back(), (std::pair<String, int>{u"fsuGBs", 3}));
}

}  // namespace
}  // namespace taskelo
