// The action type registry: lookups by name, type key and class, categories, icons,
// listeners and custom types.
#include <gtest/gtest.h>

#include <thread>

#include "actions_fixture.h"
#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {
namespace {

using namespace test_support;

// Registers and removes action types on a TCoreActionService and checks lookups, categories, icons
// and listener calls. The listener writes its calls down in order, so whole sequences can be
// compared, while Icon and Custom build the registration data. Two tests use the shared service;
// the others make their own, so their icon slots and categories do not depend on test order. The
// serialization registry is reached through static calls and is not tied to one service.
class TRecordingListener : public TInterfacedObject, public virtual IActionRegistrationNotifier {
 public:
  std::vector<String> Calls;
  bool RaiseOnRegister = false;
  void BeginBulkRegistration() override { Calls.push_back(u"begin bulk"); }
  void BeginUpdate() override { Calls.push_back(u"begin"); }
  void ActionRegistered(const TZBActionTypeData& t) override {
    Calls.push_back(u"registered " + t.Name);
    // Thrown after the call has been written down, so a failing registration still shows up in
    // Calls.
    if (RaiseOnRegister) throw Exception(u"listener failed");
  }
  void ActionUnregistered(const String& typeID) override { Calls.push_back(u"unregistered " + typeID); }
  void EndUpdate() override { Calls.push_back(u"end"); }
  void EndBulkRegistration() override { Calls.push_back(u"end bulk"); }
};

// Builds a square bitmap of a single colour; size 16 gives 256 pixels. The colour lets a test tell
// which of two icons sits in a slot.
TActionBitmap Icon(int size = 16, std::uint32_t colour = 1) {
  TActionBitmap b;
  b.Width = b.Height = size;
  b.Pixels.assign(static_cast<std::size_t>(size * size), colour);
  return b;
}

// The record holds only the bitmap's pointer, so the bitmap must live at least until the
// registration call is done. SerializeAs follows from the ID in lower case: "ID-1" gives
// "custom.id-1", and "id-1" gives the same name.
TCustomActionRegoRec Custom(const String& name, const String& id, const TActionBitmap* bitmap = nullptr,
                            const String& category = u"Custom") {
  TCustomActionRegoRec r;
  r.Name = name;
  r.Category = category;
  r.Package = u"pkg.action";
  r.ActionClass = &TTestSucceedAction::MetaClass();
  r.Bitmap = bitmap;
  r.CustomActionID = id;
  r.SerializeAs = u"custom." + LowerCase(id);
  r.SearchKeyWords = u"k";
  return r;
}

// Keeps the order the service returns, without sorting, so callers can check that order.
std::vector<String> CategoryNames(const TCoreActionService& s) {
  std::vector<IBuildActionCategoryPtr> list;
  s.GetCategories(list);
  std::vector<String> out;
  for (const auto& c : list) out.push_back(c->GetName());
  return out;
}

TEST(ActionRegistry, LookupsIgnoreCaseAndFirstRegistrationStays) {
  auto s = std::make_shared<TCoreActionService>();
  s->RegisterAction(u"Variables", &TTestSucceedAction::MetaClass(), u"HSETVARIABLE");
  // The class is already registered, so this call changes nothing, and "Flow Control" does not
  // appear among the categories below.
  s->RegisterAction(u"Flow Control", &TTestSucceedAction::MetaClass(), u"HSETVARIABLE");
  EXPECT_EQ(s->GetActionClassByName(u"test succeed"), &TTestSucceedAction::MetaClass());
  EXPECT_EQ(s->GetActionClassByName(u"TEST SUCCEED"), &TTestSucceedAction::MetaClass());
  EXPECT_EQ(s->GetActionClassByName(u"unknown"), nullptr);
  EXPECT_EQ(CategoryNames(*s), std::vector<String>{u"Variables"});
  EXPECT_EQ(s->GetActionPackageOfName(u"Test Succeed"), u"Core");
  // A built-in type is keyed by its class name, and the lookup ignores case.
  EXPECT_EQ(s->GetActionPackageOfType(u"ttestsucceedaction"), u"Core");
  EXPECT_EQ(s->GetActionNameOfType(u"TTestSucceedAction"), u"Test Succeed");
  EXPECT_EQ(s->GetActionNameOfType(u"nothing"), u"");
  // Registering with the service also made the class known to the static serialization registry.
  EXPECT_EQ(TSerializationRegistry::FindClass(u"test.succeed"), &TTestSucceedAction::MetaClass());
  std::vector<IBuildActionCategoryPtr> cats;
  s->GetCategories(cats);
  auto info = cats[0]->GetActions().at(0);
  EXPECT_EQ(info->GetClassName(), u"TTestSucceedAction");
  EXPECT_EQ(info->GetKeywords(), u"test pass");
  EXPECT_EQ(info->GetImageIndex(), -1);  // built-in types carry icons only inside the editor
}

TEST(ActionRegistry, CategoriesAreSortedByCodeUnits) {
  auto s = std::make_shared<TCoreActionService>();
  s->RegisterAction(u"Variables", &TTestSucceedAction::MetaClass(), u"");
  s->RegisterAction(u"Flow Control", &TTestFailAction::MetaClass(), u"");
  // Joins the category above despite the different case, and the first spelling stays. Five
  // registrations therefore give four categories. "misc" sorts last because lower-case letters
  // have higher code units than capitals.
  s->RegisterAction(u"flow control", &TTestRaiseAction::MetaClass(), u"");
  s->RegisterAction(u"misc", &TTestScriptedAction::MetaClass(), u"");
  s->RegisterAction(u"File Sets", &TTestWaitForTerminateAction::MetaClass(), u"");
  EXPECT_EQ(CategoryNames(*s), (std::vector<String>{u"File Sets", u"Flow Control", u"Variables", u"misc"}));
}

TEST(ActionRegistry, FixedImagesAndUnknownKeys) {
  auto s = std::make_shared<TCoreActionService>();
  // Fixed images take slots 0 to 14, so the first custom icon of a new service gets 15.
  EXPECT_EQ(s->GetImageList().Count(), 15);
  EXPECT_EQ(s->GetFixedImageIndex(aiExecuteCondition), 14);
  EXPECT_EQ(s->GetImageIndexOfType(u"never"), -1);
  EXPECT_EQ(s->GetImageIndexOfClass(nullptr), -1);
}

TEST(ActionRegistry, CustomIconSlotIsReused) {
  auto s = std::make_shared<TCoreActionService>();
  TActionBitmap first = Icon(16, 1), second = Icon(16, 2), big = Icon(32);
  s->RegisterCustomAction(Custom(u"One", u"ID-1", &first));
  EXPECT_EQ(s->GetImageIndexOfType(u"id-1"), 15);
  EXPECT_EQ(s->GetImageIndexOfClass(&TTestSucceedAction::MetaClass()), -1);  // custom types are keyed by ID
  s->RegisterCustomAction(Custom(u"Big", u"ID-BIG", &big));
  // The 32 by 32 bitmap gets no slot, but its type is still registered, just without an icon.
  EXPECT_EQ(s->GetImageIndexOfType(u"ID-BIG"), -1);
  // Frees slot 15 for the next icon. The count then stays at 16 instead of growing to 17, and
  // pixel value 2 shows that the new image replaced the old one.
  s->UnregisterAction(u"One", u"Custom", u"ID-1");
  s->RegisterCustomAction(Custom(u"Two", u"ID-2", &second));
  EXPECT_EQ(s->GetImageIndexOfType(u"ID-2"), 15);
  EXPECT_EQ(s->GetImageList().Count(), 16);
  EXPECT_EQ(s->GetImageList().Get(15).Pixels[0], 2u);
}

TEST(ActionRegistry, CustomTypesNeedASerializeNameAndAreKeyedByID) {
  auto s = std::make_shared<TCoreActionService>();
  TCustomActionRegoRec bad = Custom(u"Bad", u"ID-BAD");
  // Custom fills this field, so it has to be emptied to reach the check.
  bad.SerializeAs.clear();
  try {
    s->RegisterCustomAction(bad);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Action [Bad] had no serialize as value");
  }
  s->RegisterCustomAction(Custom(u"One", u"ID-1"));
  // The same ID in another case is a duplicate. The whole registration is dropped, so even the new
  // name "Other" cannot be found.
  s->RegisterCustomAction(Custom(u"Other", u"id-1"));
  EXPECT_EQ(s->GetActionClassByName(u"Other"), nullptr);
  EXPECT_EQ(s->GetActionPackageOfType(u"ID-1"), u"pkg.action");
  EXPECT_EQ(TSerializationRegistry::FindClass(u"custom.id-1"), &TTestSucceedAction::MetaClass());
}

TEST(ActionRegistry, UnregisteringRemovesBothKeysAndNeverCreatesACategory) {
  auto s = std::make_shared<TCoreActionService>();
  s->RegisterCustomAction(Custom(u"One", u"ID-1"));
  s->RegisterCustomAction(Custom(u"Two", u"ID-2"));
  // The ID alone decides here. The empty name and the wrong category do not matter: the name key
  // "One" goes too, and no "Wrong Category" is created.
  s->UnregisterAction(u"", u"Wrong Category", u"ID-1");
  EXPECT_EQ(s->GetActionClassByName(u"One"), nullptr);
  EXPECT_EQ(s->GetActionNameOfType(u"ID-1"), u"");
  EXPECT_EQ(CategoryNames(*s), std::vector<String>{u"Custom"});
  std::vector<IBuildActionCategoryPtr> cats;
  s->GetCategories(cats);
  EXPECT_EQ(cats[0]->GetActions().size(), 1u);
  // By name when no ID is given.
  s->UnregisterAction(u"two", u"Custom", u"");
  // The name was passed as "two", so it matches without regard to case, and the ID key is removed
  // along with it.
  EXPECT_EQ(s->GetActionNameOfType(u"ID-2"), u"");
  EXPECT_EQ(s->GetActionClassByName(u"Two"), nullptr);
}

TEST(ActionRegistry, ListenersAreToldAndReplayed) {
  auto s = std::make_shared<TCoreActionService>();
  auto empty = std::make_shared<TRecordingListener>();
  // The true asks for a replay of existing types. With none registered, the listener still gets a
  // begin and end pair.
  s->AddRegistrationListener(empty, true);
  EXPECT_EQ(empty->Calls, (std::vector<String>{u"begin", u"end"}));
  s->RegisterAction(u"Misc", &TTestSucceedAction::MetaClass(), u"");
  // Only adds an outer pair of calls; each change inside still sends its own begin and end.
  s->BeginBulkRegistration();
  s->RegisterCustomAction(Custom(u"One", u"ID-1"));
  s->UnregisterAction(u"One", u"Custom", u"ID-1");
  s->EndBulkRegistration();
  EXPECT_EQ(empty->Calls, (std::vector<String>{u"begin", u"end", u"begin", u"registered Test Succeed", u"end",
                                               u"begin bulk", u"begin", u"registered One", u"end", u"begin",
                                               u"unregistered ID-1", u"end", u"end bulk"}));
  auto late = std::make_shared<TRecordingListener>();
  s->AddRegistrationListener(late, true);
  // The replay covers what is registered now, not what happened before, so the removed "One" is
  // missing.
  EXPECT_EQ(late->Calls, (std::vector<String>{u"begin", u"registered Test Succeed", u"end"}));
  EXPECT_TRUE(s->RemoveRegistrationListener(late));
  EXPECT_FALSE(s->RemoveRegistrationListener(late));
}

TEST(ActionRegistry, AFailingListenerStillEndsItsUpdate) {
  auto s = std::make_shared<TCoreActionService>();
  auto bad = std::make_shared<TRecordingListener>();
  bad->RaiseOnRegister = true;
  s->AddRegistrationListener(bad, false);
  // The listener's exception reaches the caller, but EndUpdate is called on the way out, so the
  // listener is not left inside an open update.
  EXPECT_THROW(s->RegisterAction(u"Misc", &TTestSucceedAction::MetaClass(), u""), Exception);
  EXPECT_EQ(bad->Calls, (std::vector<String>{u"begin", u"registered Test Succeed", u"end"}));
}

TEST(ActionRegistry, PropertyPagesAndPackages) {
  auto s = std::make_shared<TCoreActionService>();
  std::vector<TPropertyPageClass> pages;
  EXPECT_FALSE(s->GetPropertyPages(&TTestSucceedAction::MetaClass(), pages));
  s->RegisterPropertyPages(&TTestSucceedAction::MetaClass(), {&TTestFailAction::MetaClass()});
  // Adds to the pages already registered for the class rather than replacing them, so two come
  // back.
  s->RegisterPropertyPages(&TTestSucceedAction::MetaClass(), {&TTestRaiseAction::MetaClass()});
  EXPECT_TRUE(s->GetPropertyPages(&TTestSucceedAction::MetaClass(), pages));
  EXPECT_EQ(pages.size(), 2u);
  // A type keeps the package that was current when it was registered. Without this call it would
  // be "Core", as in the first test.
  s->SetCurrentPackage(u"Extra");
  s->RegisterAction(u"Misc", &TTestFailAction::MetaClass(), u"");
  EXPECT_EQ(s->GetActionPackageOfName(u"Test Fail"), u"Extra");
}

TEST(ActionRegistry, TheSingletonAndItsFaces) {
  // Both tests on the shared service call this themselves, so neither depends on the other having
  // run.
  RegisterActionServiceTypes();
  ICoreActionServicePtr service = ActionService();
  // Compares object addresses: both accessors must lead to the same service, or changes made
  // through one would not be seen through the other.
  EXPECT_EQ(std::dynamic_pointer_cast<IActionServiceInternal>(service), ActionServiceInternal());
  EXPECT_TRUE(ActionImageManager());
  EXPECT_TRUE(CustomActionRegister());
}

TEST(ActionRegistry, ActionsTakeTheirIconFromTheRegistry) {
  RegisterActionServiceTypes();
  TActionBitmap icon = Icon();
  CustomActionRegister()->RegisterCustomAction(Custom(u"Iconic", u"ID-ICONIC", &icon));
  auto a = NewAction<TTestSucceedAction>();
  EXPECT_EQ(a->GetImageIndex(), -1);  // built-in class outside the editor
  // From here on the icon is looked up by this ID and no longer by the class, which has none.
  a->SetActionTypeID(u"ID-ICONIC");
  a->Loaded();
  // Other types may hold icons in the shared service, so only the lower bound is fixed; the next
  // line checks the exact slot.
  EXPECT_GE(a->GetImageIndex(), 15);
  EXPECT_EQ(a->GetImageIndex(), ActionImageManager()->GetImageIndexOfType(u"id-iconic"));
  // The shared service outlives this test, so the type and its icon slot are given back.
  CustomActionRegister()->UnregisterAction(u"Iconic", u"Custom", u"ID-ICONIC");
}

// Lookups by run threads while the host registers and removes package types.
TEST(ActionRegistry, ReadersDuringPackageReloads) {
  auto s = std::make_shared<TCoreActionService>();
  std::atomic<bool> done{false};
  // The results are thrown away because the type may be present or absent at any moment. The test
  // is about lookups and changes running at the same time.
  std::thread reader([&] {
    while (!done.load()) {
      (void)s->GetActionClassByName(u"One");
      (void)s->GetImageIndexOfType(u"ID-1");
      (void)s->GetActionPackageOfType(u"ID-1");
      std::vector<IBuildActionCategoryPtr> cats;
      s->GetCategories(cats);
    }
  });
  TActionBitmap icon = Icon();
  for (int i = 0; i < 300; ++i) {
    s->RegisterCustomAction(Custom(u"One", u"ID-1", &icon));
    s->UnregisterAction(u"One", u"Custom", u"ID-1");
  }
  // Must come before the join, which would otherwise wait forever for the reader's loop.
  done.store(true);
  reader.join();
  // All 300 rounds used the same freed slot: 15 fixed images plus one.
  EXPECT_EQ(s->GetImageList().Count(), 16);
}

}  // namespace
}  // namespace taskelo
