// The file-set service over a proxy's and a root project's object lists, its wrappers' script
// members and the blocking acquire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/foundation/core_init.h"
#include "core/foundation/ioc.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_interfaces.h"
#include "core/project/fileset_list.h"
#include "core/project/fileset_objects.h"
#include "core/project/fileset_patterns.h"
#include "core/project/fileset_service.h"
#include "core/project/project_hooks.h"

namespace taskelo {
namespace {

std::shared_ptr<TZBFileSetObject> Named(const char16_t* name) {
  auto fs = std::make_shared<TZBFileSetObject>();
  fs->Set_Name(name);
  return fs;
}

// An object list whose acquire blocks while another caller holds the object.
class FakeObjects : public TInterfacedObject, public virtual IZBFileSetObjectSource {
 public:
  std::vector<IInterfacePtr> objects;
  std::mutex m;
  std::condition_variable cv;
  bool held = false;

  std::vector<IInterfacePtr> GetObjectList(const String& category) override {
    return category == u"FileSetObject" ? objects : std::vector<IInterfacePtr>{};
  }
  IInterfacePtr AquireProjectObject(const String& name, const String&) override {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return !held; });
    held = true;
    for (auto& o : objects)
      if (SameText(Supports<IZBFileSet>(o)->Get_Name(), name)) return o;
    return nullptr;
  }
  void ReleaseObject(const IInterfacePtr&) override {
    {
      std::lock_guard lock(m);
      held = false;
    }
    cv.notify_all();
  }
};

Variant Call(const IInterfacePtr& obj, const char16_t* name, std::vector<Variant> args = {}) {
  return DispatchInvoke(obj, name, TDispatchFlags(DISPATCH_METHOD | DISPATCH_PROPERTYGET), std::move(args));
}

class FileSetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own->objects = {Named(u"Shared")};
    root->objects = {Named(u"RootA"), Named(u"Shared"), Named(u"RootC")};
  }
  std::shared_ptr<FakeObjects> own = std::make_shared<FakeObjects>();
  std::shared_ptr<FakeObjects> root = std::make_shared<FakeObjects>();
};

TEST_F(FileSetServiceTest, WorkingListOfAProxy) {
  TZBFileSetServiceImpl service(own, own, root);
  EXPECT_EQ(service.GetFileSetList()->Get_Count(), 1);
  auto byIndex = std::dynamic_pointer_cast<TZBFileSetWrapperImpl>(service.GetFileSetByIndex(2));
  ASSERT_TRUE(byIndex);
  EXPECT_EQ(byIndex->WrappedFileSet(), Supports<IZBFileSet>(root->objects[1]));
  auto byName = std::dynamic_pointer_cast<TZBFileSetWrapperImpl>(service.GetFileSetByName(u"shared"));
  EXPECT_EQ(byName->WrappedFileSet(), Supports<IZBFileSet>(own->objects[0]));
  EXPECT_EQ(service.GetFileSetIndex(u"rootc"), 3);
  EXPECT_EQ(service.GetFileSetIndex(u"none"), -1);
  EXPECT_EQ(service.GetFileSetByIndex(4), nullptr);
  EXPECT_EQ(service.GetFileSetByIndex(-1), nullptr);
  EXPECT_NE(service.GetFileSetByName(u"RootA"), service.GetFileSetByName(u"RootA"));  // a wrapper per lookup

  auto list = service.GetFileSetList();
  EXPECT_TRUE(list->FileSets(0));
  EXPECT_EQ(list->FileSets(list->Get_Count()), nullptr);
  EXPECT_EQ(list->FindFileSetByName(u"RootA"), nullptr);
}

TEST_F(FileSetServiceTest, NullObjectServiceFails) {
  try {
    TZBFileSetServiceImpl service(own, nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"[IProjectObjectService] passed to TWeakReference was nil");
  }
}

TEST_F(FileSetServiceTest, ScriptMembers) {
  auto service = std::make_shared<TZBFileSetServiceImpl>(own, own, root);
  IInterfacePtr fs = Call(service, u"getfilesetbyname", {Variant(String(u"RootA"))}).AsObject();
  ASSERT_TRUE(fs);
  EXPECT_TRUE(Call(fs, u"IsEmpty").AsBoolean());
  EXPECT_EQ(Call(fs, u"Name").AsString(), u"RootA");
  auto set = Supports<IZBFileSet>(root->objects[0]);
  set->GetFileList().Add(u"a");
  set->GetFileList().Add(u"b");
  EXPECT_FALSE(Call(fs, u"IsEmpty").AsBoolean());
  EXPECT_EQ(Call(fs, u"GetFileListEx", {Variant(2), Variant(9)}).AsString(), u"ab");
  EXPECT_EQ(Call(fs, u"GetFileList").AsString(), u"\"a\",\"b\"");
  DispatchInvoke(fs, u"OutputSeparatorType", DISPATCH_PROPERTYPUT, {Variant(7)});
  DispatchInvoke(fs, u"OutputQuoteType", DISPATCH_PROPERTYPUT, {Variant(2)});
  EXPECT_EQ(Call(fs, u"GetFileList").AsString(), u"a;b");
  EXPECT_EQ(Call(fs, u"OutputSeparatorType").AsInteger(), 7);
  EXPECT_EQ(Call(fs, u"FileName", {Variant(5)}).AsString(), u"");
  EXPECT_THROW(Call(fs, u"GetFileListEx", {Variant(3), Variant(0)}), EArgumentOutOfRangeException);
  EXPECT_THROW(Call(fs, u"Nope"), EVariantError);
  IInterfacePtr list = Call(service, u"GetFileSetList").AsObject();
  EXPECT_EQ(Call(list, u"count").AsInteger(), 1);
  EXPECT_TRUE(Call(list, u"FileSets", {Variant(1)}).IsClear());
  EXPECT_EQ(Call(service, u"GetFileSetIndex", {Variant(String(u"RootC"))}).AsInteger(), 3);
}

TEST_F(FileSetServiceTest, SecondAcquireWaitsForTheRelease) {
  TZBFileSetServiceImpl service(own, own, root);
  IFileSetPtr first = service.AquireFileSetByName(u"Shared");
  ASSERT_TRUE(first);
  std::atomic<bool> got{false};
  std::thread other([&] {
    IFileSetPtr second = service.AquireFileSetByIndex(0);
    got = true;
    service.ReleaseFileSet(second);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  service.ReleaseFileSet(first);
  other.join();
  EXPECT_TRUE(got.load());
}

TEST_F(FileSetServiceTest, ServiceThatOutlivesItsObjectServiceStopsAcquiring) {
  auto objectService = std::make_shared<FakeObjects>();
  objectService->held = true;  // an acquire through it would block
  TZBFileSetServiceImpl service(own, objectService);
  objectService.reset();
  IFileSetPtr fs = service.AquireFileSetByName(u"Shared");  // returns at once, acquiring nothing
  ASSERT_TRUE(fs);
  service.ReleaseFileSet(fs);  // does nothing
}

class FakeDesign : public TInterfacedObject, public virtual IZBProjectObjectDesignSource {
 public:
  std::vector<IInterfacePtr> sets;
  std::vector<IInterfacePtr> GetObjectList(const String& category) override {
    return category == u"FileSetObject" ? sets : std::vector<IInterfacePtr>{};
  }
};

TEST(FileSetDesignServices, ListsTheDesignProjectsFileSets) {
  InitCore();
  EXPECT_EQ(TCoreFileSets::DesignService()->GetFileSetList()->GetCount(), 0);
  auto design = std::make_shared<FakeDesign>();
  design->sets = {Named(u"One"), Named(u"Two")};
  SetProjectObjectDesignSource(design);
  auto list = TCoreFileSets::DesignService()->GetFileSetList();
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->FindFileSet(u"two")->Get_Name(), u"Two");
  EXPECT_EQ(list->FindFileSet(u"three"), nullptr);
  EXPECT_THROW(list->GetFileSet(2), EListError);
  SetProjectObjectDesignSource(nullptr);

  EXPECT_TRUE(TFileSetCodeCompletion::IsFileSetClass(TZBFileSetObject::MetaClass()));
  EXPECT_FALSE(TFileSetCodeCompletion::IsFileSetClass(TZBFileSetPattern::MetaClass()));
  EXPECT_FALSE(TFileSetCodeCompletion::ShowInCodeCompletion(u"patternlist"));
  EXPECT_TRUE(TFileSetCodeCompletion::ShowInCodeCompletion(u"Count"));
  const auto& constants = FileSetScriptConstants();
  ASSERT_EQ(constants.size(), 31u);
  EXPECT_EQ(constants[9], (std::pair<String, int>{u"spNone", 9}));
  EXPECT_EQ(constants[15], (std::pair<String, int>{u"fsqtDouble", 0}));
  EXPECT_EQ(constants.back(), (std::pair<String, int>{u"fsuGBs", 3}));
}

}  // namespace
}  // namespace taskelo
