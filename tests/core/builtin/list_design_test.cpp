// The editor's side of stacks and queues: the list type registry and the design service that
// lists the lists an opened project file defines.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "../foundation/utils/temp_dir.h"
#include "core/builtin/stack_queue_actions.h"
#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "core/project/application.h"
#include "core/project/project_object_service.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

// A list type of another name, as a package would add one.
class TJobsTestList : public TZBListObject {
  TASKELO_META_CLASS(TJobsTestList, TZBListObject)
  String TypeName() override { return u"JobList"; }
};
// The tag in SerializeAs and the TypeName are separate names for one class: project text below
// uses test.joblist, while the registry and the type filters use JobList.
TASKELO_DEFINE_META(TJobsTestList, TZBListObject) { meta.ClassAttr<SerializeAs>(u"test.joblist"); }

// Claims the built-in type's name.
class TImpostorTestList : public TZBListObject {
  TASKELO_META_CLASS(TImpostorTestList, TZBListObject)
  String TypeName() override { return u"baselist"; }
};
// The type name differs from BaseList only in case, so a clash shows up only if names are compared
// without regard to case.
TASKELO_DEFINE_META(TImpostorTestList, TZBListObject) { meta.ClassAttr<SerializeAs>(u"test.impostorlist"); }

namespace {

// The registry is one object for the whole process, so what is registered here stays for later
// tests. The exact list of names expected further down holds only while nothing else in the same
// process has added a type.
TEST(ListTypeRegistry, BaseListAtLoadTheFirstNameWinsAndUnknownNamesAreNil) {
  // No InitCore: loading the library registered the built-in type.
  auto registry = ZBListTypeRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry, ZBListTypeRegistry());
  EXPECT_EQ(registry->FindListType(u"BaseList"), &TZBListObject::MetaClass());
  EXPECT_EQ(std::make_shared<TZBListObject>()->TypeName(), u"BaseList");

  // A name already taken is refused without an exception. The lookup of BASELIST below still
  // yields the built-in class.
  registry->RegisterListType(TImpostorTestList::MetaClass());
  registry->RegisterListType(TJobsTestList::MetaClass());
  // Registering the same class twice is harmless: JobList is listed once in the names below.
  registry->RegisterListType(TJobsTestList::MetaClass());
  EXPECT_EQ(registry->FindListType(u"BASELIST"), &TZBListObject::MetaClass());
  EXPECT_EQ(registry->FindListType(u"joblist"), &TJobsTestList::MetaClass());
  EXPECT_EQ(registry->FindListType(u"NoSuchList"), nullptr);
  EXPECT_EQ(registry->FindListType(u""), nullptr);

  TStringList names;
  // The leftover entry shows that GetListTypes replaces the contents of the list it is given and
  // does not append to them.
  names.Add(u"stale");
  registry->GetListTypes(names);
  EXPECT_EQ(names.ToVector(), (std::vector<String>{u"BaseList", u"JobList"}));

  try {
    // A class that is no list raises an exception that names the class, unlike a duplicate name,
    // which passes silently.
    registry->RegisterListType(TZBListPushAction::MetaClass());
    FAIL() << "an action class taken for a list type";
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"TZBListPushAction is not a list class");
  }
}

// Builds one define action with its list object nested inside. The child tag picks the class the
// loader creates, so "list" gives the built-in type and "test.joblist" the one above. The name is
// written twice, once for the action and once for the object.
std::string Define(const std::string& name, const std::string& child) {
  return "        action.stack-queue.define\r\n        begin\r\n          listname = " + name + "\r\n          " +
         child + "\r\n          begin\r\n            name = " + name + "\r\n          end\r\n        end\r\n";
}

// Wraps finished action text in a target with its root action. The actions string must already end
// in a line break, as the text from Define does, because the closing end follows it directly.
std::string ActionList(const std::string& name, const std::string& id, const std::string& actions) {
  return "    target\r\n    begin\r\n      name = " + name + "\r\n      targetid = " + id +
         "\r\n      trootaction\r\n      begin\r\n" + actions + "      end\r\n    end\r\n";
}

// Lists of two types, defined in two action lists of a project file the editor opened.
TEST(ListDesignServices, GetListsFiltersTheOpenProjectsListsByTypeName) {
  InitCore();
  // Two registries are involved: this one lets the loader create the class from its tag, the next
  // one knows it by type name. Registering the type name again lets this test run alone or after
  // the registry test.
  TSerializationRegistry::RegisterClass<TJobsTestList>();
  ZBListTypeRegistry()->RegisterListType(TJobsTestList::MetaClass());
  // The service is fetched before any project exists and the same pointer is used to the end. It
  // must therefore look up the current project on each GetLists call: none now, three lists after
  // loading, none again once the services are cleared.
  auto design = ZBListDesignServices();
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(design->GetLists(u"")->GetCount(), 0);  // no project open in an editor

  utils_test::TempDir dir;
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before LoadProject reads it. Binary mode keeps the CR LF pairs as written.
  std::ofstream(dir.File("lists.qxp5"), std::ios::binary)
      << "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" +
             ActionList("Default", "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}",
                        Define("Pile", "list") + Define("Line", "list")) +
             ActionList("Other", "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}", Define("Jobs", "test.joblist")) +
             "  end\r\nend\r\n";
  auto app = NewApplicationInstance(false);
  ASSERT_TRUE(app->LoadProject(dir.UFile("lists.qxp5"), DontLoad, nullptr, false));
  auto owner = Supports<IZBProjectObjectOwner>(app->GetProject());
  ASSERT_NE(owner, nullptr);
  // This setting is global and outlives the test unless reset, which is why it is set back to null
  // at the end.
  SetZBProjectObjectDesignServices(std::make_shared<TZBProjectObjectDesignServiceImpl>(owner));

  // An empty filter means every type. Otherwise the text is a comma-separated list in which case,
  // blanks after a comma and quotes do not matter, and an unknown name adds nothing:
  // "JobList",Other gives just Jobs. Results keep the order of the project, across both action
  // lists.
  struct Case {
    const char16_t* typeNames;
    std::vector<String> names;
  } cases[] = {
      {u"", {u"Pile", u"Line", u"Jobs"}},
      {u"BaseList", {u"Pile", u"Line"}},
      {u"joblist", {u"Jobs"}},
      {u"BaseList, JobList", {u"Pile", u"Line", u"Jobs"}},
      {u"\"JobList\",Other", {u"Jobs"}},
      {u"Other", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.typeNames));
    IZBListListPtr lists = design->GetLists(c.typeNames);
    std::vector<String> names;
    for (int i = 0; i < lists->GetCount(); ++i) names.push_back(lists->GetList(i)->GetName());
    EXPECT_EQ(names, c.names);
  }

  IZBListListPtr all = design->GetLists(u"");
  // Lookup by name ignores case and returns null for an unknown name, whereas GetList throws for
  // an index outside 0 to 2.
  ASSERT_NE(all->FindListByName(u"JOBS"), nullptr);
  EXPECT_EQ(all->FindListByName(u"JOBS")->TypeName(), u"JobList");
  EXPECT_EQ(all->FindListByName(u"pile"), all->GetList(0));
  EXPECT_EQ(all->FindListByName(u"pile")->GetCategory(), u"ListObject");
  EXPECT_EQ(all->FindListByName(u"Nowhere"), nullptr);
  EXPECT_THROW(all->GetList(3), EListError);
  EXPECT_THROW(all->GetList(-1), EListError);

  // A list of lists filled by hand: the writable form.
  auto own = std::make_shared<TZBListList>();
  // AddList is called through the private interface; the same object is then read back through
  // own.
  IZBListListPrivate& writable = *own;
  writable.AddList(all->GetList(2));
  EXPECT_EQ(own->GetCount(), 1);
  // The added entry is the very list object taken from the project, not a copy of it.
  EXPECT_EQ(own->FindListByName(u"jobs"), all->GetList(2));
  // A null list is refused before anything is stored, so the count stays at 1.
  EXPECT_THROW(writable.AddList(nullptr), EArgumentNilException);
  EXPECT_EQ(own->GetCount(), 1);

  // Without the project services the design service falls back to an empty list, not to null, so
  // callers can still ask for the count.
  SetZBProjectObjectDesignServices(nullptr);
  EXPECT_EQ(design->GetLists(u"")->GetCount(), 0);
  app->CloseProject();
}

// The list operations themselves, straight on the object.
TEST(ListObject, PushPopPeekInsertAndTheirMessages) {
  auto object = std::make_shared<TZBListObject>();
  IZBList& list = *object;
  TStringList entries;
  // Add stores each string as one entry, even one made of line breaks, which SetText would split.
  // Five entries go in and three come out: the empty one and the CR LF one are dropped, while a
  // lone CR is kept.
  entries.SetText(u"a");
  entries.Add(u"");
  entries.Add(u"\r\n");
  entries.Add(u"\r");
  entries.Add(u"b");
  list.Push(entries);  // neither the empty entry nor the one that is exactly CR LF
  auto items = list.GetListItems();
  ASSERT_EQ(items->GetCount(), 3);
  EXPECT_EQ(items->GetString(0), u"a");
  EXPECT_EQ(items->GetString(1), u"\r");
  EXPECT_EQ(items->GetString(2), u"b");
  list.Push(u"c");
  EXPECT_EQ(items->GetCount(), 3);  // a copy
  EXPECT_FALSE(list.IsEmpty());

  list.Insert(u"", 99);  // an empty item is ignored before the index is looked at
  try {
    // The list holds four items by now (a, CR, b and c), so index 5 is out of range and the
    // message repeats it.
    list.Insert(u"x", 5);
    FAIL() << "an index past the end";
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (5)");
  }
  list.ClearList();
  EXPECT_TRUE(list.IsEmpty());

  // The three messages differ in detail. The argument of Pop is a timeout in seconds: 0 gives the
  // plain text, 1 adds the time waited. The text from Peek has no full stop.
  struct Case {
    std::function<void()> call;
    const char16_t* message;
  } cases[] = {
      {[&] { list.Pop(0); }, u"No items in the list."},
      {[&] { list.Pop(1); }, u"No items in the list. Timed out after 1 seconds."},
      {[&] { list.Peek(); }, u"No items in the list"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // ADD_FAILURE records the problem and goes on, so the remaining cases still run; FAIL would
      // leave the test here.
      ADD_FAILURE() << "no error for " << ToUTF8(c.message);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }

  list.SetName(u"Renamed");
  EXPECT_EQ(list.Get_Name(), u"Renamed");
  EXPECT_EQ(list.Get_Category(), list.GetCategory());
}

}  // namespace
}  // namespace taskelo
