/*
 * Tests the list of named project objects and the two services built on it, using small fakes for
 * the objects and for the project that owns them. The list finds objects by name and category
 * without regard to case, and also lends them out under a lock that belongs to one thread. A
 * service works on its project's list and, when given a root project, turns to that one for
 * objects it lacks. The script tests reach the same operations through member names and numeric
 * IDs. Threads are joined before a test ends, because they use the list on its stack.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/exceptions.h"
#include "core/project/project_object_list.h"
#include "core/project/project_object_service.h"

namespace taskelo {
namespace {

// An object with open fields, so that a test can count the resets and make the next one fail.
class TFakeObject : public TInterfacedObject, public virtual IProjectObject {
 public:
  TFakeObject(String name, String category) : FName(std::move(name)), FCategory(std::move(category)) {}
  String Get_Category() override { return FCategory; }
  String Get_Name() override { return FName; }
  void Set_Name(const String& value) override { FName = value; }
  void Reset() override {
    // Throws before the counter moves, so FResets counts only resets that succeeded.
    if (FFailReset) throw Exception(u"reset failed");
    ++FResets;
  }
  String FName, FCategory;
  int FResets = 0;
  bool FFailReset = false;
};

std::shared_ptr<TFakeObject> Obj(const String& name, const String& category = cFileSetObjectCategory) {
  return std::make_shared<TFakeObject>(name, category);
}

// A project as the services see it: its list and its object service, with an optional root.
class TFakeProject : public TInterfacedObject, public virtual IZBProjectObjectOwner {
 public:
  explicit TFakeProject(IZBProjectObjectOwnerPtr root = nullptr)
      : FList(std::make_shared<TZBProjectObjectList>()),
        FService(std::make_shared<TZBProjectObjectServiceImpl>(FList, std::move(root))) {}
  IZBProjectObjectListPrvIntfPtr GetProjObjListPriv() override { return FList; }
  IProjectObjectListPtr GetProjectObjectList() override { return FList; }
  IProjectObjectServicePtr GetProjectObjectService() override { return FService; }
  // Has to stay declared before FService: members are initialized in the order of declaration, and
  // the service is built from this list.
  std::shared_ptr<TZBProjectObjectList> FList;
  std::shared_ptr<TZBProjectObjectServiceImpl> FService;
};

TEST(ProjectObjectList, DuplicatesInOtherLetterCaseAreIgnoredAndTheFirstKept) {
  TZBProjectObjectList list;
  auto first = Obj(u"Build");
  list.AddObject(first);
  list.AddObject(Obj(u"BUILD", u"filesetobject"));
  list.AddObject(nullptr);
  EXPECT_EQ(list.GetCount(), 1);
  // Both name and category are given in another case, and the pointer shows that the first object
  // was kept and not replaced.
  EXPECT_EQ(list.GetObjectByName(u"build", u"FILESETOBJECT"), first);
  list.AddObject(Obj(u"Build", cPropertySetObjectCategory));  // another category: another object
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetObjectByName(u"Build", cXMLObjectCategory), nullptr);
}

TEST(ProjectObjectList, IsDuplicateObjectIsFalseForAnEmptyName) {
  TZBProjectObjectList list;
  // An object with an empty name is really in the list, so the false below comes from the rule for
  // empty names and not from an empty list.
  list.AddObject(Obj(u""));
  EXPECT_FALSE(list.IsDuplicateObject(u"", cFileSetObjectCategory));
  list.AddObject(Obj(u"A"));
  EXPECT_TRUE(list.IsDuplicateObject(u"a", cFileSetObjectCategory));
  EXPECT_FALSE(list.IsDuplicateObject(u"a", cListObjectCategory));
}

TEST(ProjectObjectList, FindObjectByNameIgnoresCategoriesAndIndexIsChecked) {
  TZBProjectObjectList list;
  auto fileSet = Obj(u"Build", cFileSetObjectCategory);
  list.AddObject(fileSet);
  list.AddObject(Obj(u"Build", cPropertySetObjectCategory));
  // Two objects share the name in different categories; the one added first is found.
  EXPECT_EQ(list.FindObjectByName(u"build"), fileSet);
  EXPECT_EQ(list.FindObjectByName(u"none"), nullptr);
  EXPECT_EQ(list.ProjectObjects(0), fileSet);
  // Valid indexes are 0 and 1 here, so these are the nearest values outside on both sides.
  for (int bad : {-1, 2}) {
    try {
      list.ProjectObjects(bad);
      // Records the failure and goes on with the next index, where FAIL would leave the test.
      ADD_FAILURE() << bad;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), u"List index out of bounds (" + IntToStr(bad) + u")");
    }
  }
}

TEST(ProjectObjectList, DeleteClearAndReset) {
  TZBProjectObjectList list;
  auto a = Obj(u"A"), b = Obj(u"B"), c = Obj(u"C");
  for (auto& o : {a, b, c}) list.AddObject(o);
  list.DeleteObject(u"b", cFileSetObjectCategory);
  list.DeleteObject(u"missing", cFileSetObjectCategory);
  ASSERT_EQ(list.GetCount(), 2);
  // Removing the middle object closes the gap, so c moves from index 2 to 1.
  EXPECT_EQ(list.ProjectObjects(1), c);
  // Makes b a trap: if the deleted object were still visited, the next reset would throw.
  b->FFailReset = true;
  list.ResetObjects();  // b is no longer listed
  EXPECT_EQ(a->FResets, 1);
  EXPECT_EQ(c->FResets, 1);
  a->FFailReset = true;
  EXPECT_THROW(list.ResetObjects(), Exception);  // the failure stops the walk
  // The walk goes in list order, so the failure of a comes before c, whose count stays at 1.
  EXPECT_EQ(c->FResets, 1);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

// Waiting is only for objects that are listed and held; a name that is not found returns null
// without blocking.
TEST(ProjectObjectList, AcquireOfAMissingObjectGivesNothingAtOnce) {
  TZBProjectObjectList list;
  auto a = Obj(u"A");
  EXPECT_EQ(list.AquireObject(u"A", cFileSetObjectCategory), nullptr);
  list.ReleaseObject(a);  // not in the list: nothing
  EXPECT_FALSE(list.IsLocked(a));
}

// Traces the hold count of one object: two acquires by this thread make it 2, the stranger's
// release leaves it at 2, and the two releases here take it to 1 and then 0. Only at 0 can the
// other thread go on.
TEST(ProjectObjectList, SecondThreadBlocksUntilReleaseAndDoubleAcquireNeedsDoubleRelease) {
  TZBProjectObjectList list;
  auto a = Obj(u"A");
  list.AddObject(a);
  ASSERT_EQ(list.AquireObject(u"a", cFileSetObjectCategory), a);
  ASSERT_EQ(list.AquireObject(u"A", cFileSetObjectCategory), a);  // re-entrant

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    auto got = list.AquireObject(u"A", cFileSetObjectCategory);
    // Set after the acquire returns, so the flag stays false as long as the thread is blocked. It
    // is atomic because both threads use it.
    acquired = true;
    list.ReleaseObject(got);
  });
  // Another thread's release is not the owner's: it changes nothing.
  std::thread stranger([&] { list.ReleaseObject(a); });
  // Joined first, so that the stranger's release has surely happened while this thread still holds
  // the object twice.
  stranger.join();
  list.ReleaseObject(a);
  // Still held once: the other thread cannot have it. Lookups go on meanwhile.
  EXPECT_EQ(list.GetObjectByName(u"A", cFileSetObjectCategory), a);
  // Gives the other thread time to get through wrongly. A slow start of that thread can't fail the
  // test, because the flag is then false as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired.load());
  list.ReleaseObject(a);
  // The thread releases the object before it ends, so the lock check after the join sees the final
  // state.
  other.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_FALSE(list.IsLocked(a));  // freed once every holder released
}

TEST(ProjectObjectList, DeletingAHeldObjectKeepsItsLockForTheWaiterAndTheRelease) {
  TZBProjectObjectList list;
  auto a = Obj(u"A");
  list.AddObject(a);
  ASSERT_EQ(list.AquireObject(u"A", cFileSetObjectCategory), a);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto got = list.AquireObject(u"A", cFileSetObjectCategory);
    acquired = true;
    // Null is a valid outcome: if the list was cleared before this thread looked, there was
    // nothing to find.
    if (got) list.ReleaseObject(got);
  });
  // Give the waiter time to wait, then clear the list under it. Whether or not it got there
  // first, the held lock must outlive the entry.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  list.Clear();
  // The object is no longer listed but still held, so the lock state can't depend on the list
  // entry.
  EXPECT_TRUE(list.IsLocked(a));
  list.ReleaseObject(a);  // still finds its lock
  // The waiter may get the object after the release above, so the check that it is free has to
  // wait for its end.
  waiter.join();
  EXPECT_FALSE(list.IsLocked(a));
}

TEST(ProjectObjectList, ScriptFace) {
  TZBProjectObjectList list;
  auto a = Obj(u"A");
  list.AddObject(a);
  EXPECT_EQ(list.GetIDsOfNames(u"count"), 200);
  // The property name and its getter form lead to the same ID, in any letter case.
  EXPECT_EQ(list.GetIDsOfNames(u"GET_COUNT"), 200);
  EXPECT_EQ(list.GetIDsOfNames(u"findobjectbyname"), 201);
  EXPECT_EQ(list.GetIDsOfNames(u"ProjectObjects"), 202);
  EXPECT_EQ(list.GetIDsOfNames(u"Other"), DISPID_UNKNOWN);
  // Uses a new list made as a shared object, since the dispatch call takes an interface pointer
  // and the list above lives on the stack.
  EXPECT_EQ(DispatchInvoke(IInterfacePtr(std::make_shared<TZBProjectObjectList>()), u"Count", DISPATCH_PROPERTYGET).AsInteger(), 0);
  std::vector<Variant> args{Variant(u"a")};
  Variant result;
  list.Invoke(201, DISPATCH_METHOD, args, result);
  EXPECT_EQ(Supports<IProjectObject>(result.AsObject()), a);
  // Index 1 is just past the end of a list with one object. The same argument goes to ID 299
  // below, which no member has, and that gives a different exception type.
  std::vector<Variant> bad{Variant(std::int32_t{1})};
  EXPECT_THROW(list.Invoke(202, DISPATCH_METHOD, bad, result), EListError);
  EXPECT_THROW(list.Invoke(299, DISPATCH_METHOD, bad, result), EVariantError);
}

TEST(ProjectObjectService, ProxyFallsBackToTheRootProject) {
  auto root = std::make_shared<TFakeProject>();
  auto proxy = std::make_shared<TFakeProject>(root);
  auto rootOnly = Obj(u"Shared");
  root->FService->RegisterObject(rootOnly);
  auto local = Obj(u"Local");
  proxy->FService->RegisterObject(local);

  // The proxy's own list has no such object, so the answer comes from the root; the next line
  // shows that the search never goes the other way.
  EXPECT_EQ(proxy->FService->GetRegisteredObject(u"shared", cFileSetObjectCategory), rootOnly);
  EXPECT_EQ(root->FService->GetRegisteredObject(u"Local", cFileSetObjectCategory), nullptr);
  EXPECT_FALSE(proxy->FService->IsDuplicateObject(u"Shared", cFileSetObjectCategory));  // own list only
  EXPECT_EQ(proxy->FService->RootObjectSvc(), root->FService);
  EXPECT_EQ(root->FService->RootObjectSvc(), nullptr);

  EXPECT_EQ(proxy->FService->AquireProjectObject(u"Shared", cFileSetObjectCategory), rootOnly);
  // The lock is kept in the list that owns the object, here the root's, although it was asked for
  // through the proxy. The release has to take the same path, or the root's object would stay
  // locked.
  EXPECT_TRUE(root->FList->IsLocked(rootOnly));
  proxy->FService->ReleaseObject(rootOnly);
  EXPECT_FALSE(root->FList->IsLocked(rootOnly));

  proxy->FService->UnRegisterObject(rootOnly);  // own list only
  // The root's object survives an unregister through the proxy, which may remove only what the
  // proxy itself lists.
  EXPECT_EQ(root->FList->GetCount(), 1);
  proxy->FService->UnRegisterObject(local);
  EXPECT_EQ(proxy->FList->GetCount(), 0);
}

TEST(ProjectObjectService, ScriptFace) {
  auto project = std::make_shared<TFakeProject>();
  auto svc = project->FService;
  const char16_t* names[] = {u"RegisterObject", u"UnRegisterObject", u"GetRegisteredObject",
                             u"IsDuplicateObject", u"AquireProjectObject", u"ReleaseObject"};
  // The IDs follow the order of the names, from 201 for RegisterObject to 206 for ReleaseObject.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(svc->GetIDsOfNames(LowerCase(names[i])), 201 + i);
  auto a = Obj(u"A");
  IInterfacePtr disp = svc;
  DispatchInvoke(disp, u"RegisterObject", DISPATCH_METHOD, {Variant(IInterfacePtr(a))});
  EXPECT_TRUE(DispatchInvoke(disp, u"IsDuplicateObject", DISPATCH_METHOD, {Variant(u"a"), Variant(cFileSetObjectCategory)})
                  .AsBoolean());
  auto got = DispatchInvoke(disp, u"AquireProjectObject", DISPATCH_METHOD, {Variant(u"a"), Variant(cFileSetObjectCategory)});
  EXPECT_EQ(Supports<IProjectObject>(got.AsObject()), a);
  DispatchInvoke(disp, u"ReleaseObject", DISPATCH_METHOD, {got});
  EXPECT_FALSE(project->FList->IsLocked(a));
  try {
    DispatchInvoke(disp, u"RegisterObject", DISPATCH_METHOD, {Variant(u"text")});
    ADD_FAILURE();
  } catch (const EVariantError& e) {
    // Arguments are counted from 1 in the message, and the text value is refused before anything
    // is registered.
    EXPECT_EQ(e.Message(), u"Member RegisterObject: argument 1 is not a project object");
  }
}

TEST(ProjectObjectDesignService, ObjectListByCategoryInProjectOrder) {
  auto project = std::make_shared<TFakeProject>();
  auto fs1 = Obj(u"F1"), ps = Obj(u"P", cPropertySetObjectCategory), fs2 = Obj(u"F2");
  for (auto& o : {fs1, ps, fs2}) project->FList->AddObject(o);
  TZBProjectObjectDesignServiceImpl design;
  try {
    // No project is set yet, so the call must throw and not return an empty list.
    design.GetObjectList(cFileSetObjectCategory);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"FProject is nil in TZBProjectObjectDesignServiceImpl.GetObjectList");
  }
  design.SetProject(project);
  // The category is matched without regard to case. From F1, P, F2 the result keeps F1 and F2 in
  // their order and leaves out P.
  auto list = design.GetObjectList(u"filesetobject");
  ASSERT_EQ(list->Get_Count(), 2);
  EXPECT_EQ(list->ProjectObjects(0), fs1);
  EXPECT_EQ(list->ProjectObjects(1), fs2);
  EXPECT_EQ(design.GetRegisteredObject(u"p", cPropertySetObjectCategory), ps);
  EXPECT_EQ(design.GetIDsOfNames(u"getobjectlist"), 200);
  EXPECT_EQ(design.GetIDsOfNames(u"GetRegisteredObject"), 201);

  // The installed service is global to the process and starts as null. Any test that installs one
  // has to clear it again, as the last line here does, or this check fails on a repeated run.
  EXPECT_EQ(ZBProjectObjectDesignServices(), nullptr);
  auto installed = std::make_shared<TZBProjectObjectDesignServiceImpl>(project);
  SetZBProjectObjectDesignServices(installed);
  EXPECT_EQ(ZBProjectObjectDesignServices(), installed);
  SetZBProjectObjectDesignServices(nullptr);
}

}  // namespace
}  // namespace taskelo
