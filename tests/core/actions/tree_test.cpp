// The action tree, identity and the common properties of the action base.
#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "core/actions/action_script.h"
#include "core/foundation/metadata/class_info.h"
#include "core/serialization/kdxml/kdxml_serializer.h"

namespace taskelo {
namespace {

using namespace test_support;

// Checks the tree links, identity, cloning, status and stored properties that actions share. The
// tree tests start from root R with children A, B and C, change it through one call and compare
// the child IDs in order. Parent links, sibling links and the child list have to agree after each
// change, whichever side the change was made from. Tests of status and single properties use a
// lone action, and the last test sends a small tree through XML and back.
struct TTree {
  std::shared_ptr<TRootAction> root = NewAction<TRootAction>(u"R");
  std::shared_ptr<TTestSucceedAction> a = NewAction<TTestSucceedAction>(u"A");
  std::shared_ptr<TTestSucceedAction> b = NewAction<TTestSucceedAction>(u"B");
  std::shared_ptr<TTestSucceedAction> c = NewAction<TTestSucceedAction>(u"C");
  TTree() {
    // The order of these calls fixes the sibling order A, B, C on which the expected strings
    // depend.
    a->SetParent(root);
    b->SetParent(root);
    c->SetParent(root);
  }
};

TEST(ActionTree, AddingTheSameChildTwiceKeepsOneEntry) {
  TTree t;
  // A is already the first child; adding it again neither repeats it nor moves it to the end.
  t.root->AddChildAction(t.a);
  EXPECT_EQ(ChildIDs(t.root), u"A,B,C");
  EXPECT_EQ(t.a->GetParent(), t.root);
  EXPECT_EQ(t.b->GetPrevSibling(), t.a);
  EXPECT_EQ(t.b->GetNextSibling(), t.c);
  EXPECT_EQ(t.c->GetNextSibling(), nullptr);
  EXPECT_EQ(t.a->GetPrevSibling(), nullptr);
}

TEST(ActionTree, SetParentMovesTheChild) {
  TTree t;
  // C is not removed from R first: setting a new parent also takes the child out of the old
  // parent's list.
  t.c->SetParent(t.a);
  EXPECT_EQ(ChildIDs(t.root), u"A,B");
  EXPECT_EQ(ChildIDs(t.a), u"C");
  // R is now C's grandparent, so the check has to follow the parent links past A.
  EXPECT_TRUE(t.c->IsUnder(t.root));
  EXPECT_TRUE(t.a->IsChildAction(t.c));
  // A null parent detaches the action, which then counts as a root action although its class is
  // not TRootAction. The pointer in the tree struct keeps it alive.
  t.c->SetParent(nullptr);
  EXPECT_EQ(ChildIDs(t.a), u"");
  EXPECT_TRUE(t.c->GetIsRootAction());
}

// One row of the move table: the child goes before or after the reference, starting from A,B,C,
// and expected is the resulting order.
struct TMoveCase {
  bool before;
  const char16_t* child;
  const char16_t* reference;
  const char16_t* expected;
};

class ActionTreeMove : public ::testing::TestWithParam<TMoveCase> {};

TEST_P(ActionTreeMove, MovesLandBesideTheReference) {
  TTree t;
  // The lookup uses the original ID, which here is still the ID the action was made with.
  auto pick = [&](const char16_t* id) -> IZBActionPtr { return t.root->GetActionByOriginalID(id); };
  const TMoveCase& c = GetParam();
  if (c.before)
    t.root->MoveChildBefore(pick(c.child), pick(c.reference));
  else
    t.root->MoveChildAfter(pick(c.child), pick(c.reference));
  EXPECT_EQ(ChildIDs(t.root), String(c.expected));
}

// The target place must allow for the child leaving its old one. Moving A before C from A,B,C
// leaves B,C, where C is at index 1, so A goes in there and gives B,A,C; using C's old index 2
// would give B,C,A. In the last row the child is its own reference and the order stays.
INSTANTIATE_TEST_SUITE_P(Table, ActionTreeMove,
                         ::testing::Values(TMoveCase{true, u"A", u"C", u"B,A,C"},
                                           TMoveCase{false, u"A", u"B", u"B,A,C"},
                                           TMoveCase{false, u"A", u"C", u"B,C,A"},
                                           TMoveCase{true, u"C", u"A", u"C,A,B"},
                                           TMoveCase{false, u"C", u"A", u"A,C,B"},
                                           TMoveCase{true, u"B", u"B", u"A,B,C"}));

TEST(ActionTree, MoveWithAStrangerChangesNothing) {
  TTree t;
  auto stranger = NewAction<TTestSucceedAction>(u"X");
  // The first call has the stranger as the child, the second as the reference. Either way the move
  // is ignored: X is not adopted and A keeps its place.
  t.root->MoveChildBefore(stranger, t.a);
  t.root->MoveChildAfter(t.a, stranger);
  EXPECT_EQ(ChildIDs(t.root), u"A,B,C");
}

TEST(ActionTree, ClearEmptiesTheSubtreeAndDeletesStoredValues) {
  auto project = std::make_shared<TTestProject>();
  TTree t;
  // R, A and C are each given the project, because it records the IDs of the actions whose stored
  // values are deleted.
  t.root->SetRootObject(project);
  t.c->SetParent(t.a);
  t.a->SetRootObject(project);
  t.c->SetRootObject(project);
  // Clear removes the children but leaves A itself in R. Stored values go for the whole subtree, A
  // first and then C.
  t.a->Clear();
  EXPECT_EQ(t.a->GetChildActionCount(), 0);
  EXPECT_EQ(project->Cleared, (std::vector<String>{u"A", u"C"}));
  // Only B remains, since C had been moved under A and left the tree with it.
  t.root->RemoveChildAction(t.a);
  EXPECT_EQ(ChildIDs(t.root), u"B");
}

TEST(ActionTree, IdentityAndParentIDs) {
  TTree t;
  t.c->SetParent(t.a);
  auto ctx = std::make_shared<TTestActionContext>();
  // Each start raises the number at the end of the instance ID, so three starts turn A into A3.
  for (int i = 0; i < 3; ++i) t.a->StartAction(ctx);
  EXPECT_EQ(t.a->GetInstanceID(), u"A3");
  // Directly under the root: no parent IDs.
  EXPECT_EQ(t.a->GetParentActionID(), u"");
  EXPECT_EQ(t.a->GetParentInstanceID(), u"");
  EXPECT_EQ(t.c->GetParentActionID(), u"A");
  // C was never started; the 3 is the count of its parent A.
  EXPECT_EQ(t.c->GetParentInstanceID(), u"A3");
}

// The original ID follows the ID until one of them is changed apart from the other.
TEST(ActionTree, OriginalIDKeepsTheIDItWasGiven) {
  auto a = NewAction<TTestSucceedAction>();
  // No ID was passed, so this is the generated one; the checks below tell which calls replace it.
  const String made = a->GetObjectID();
  EXPECT_EQ(a->GetOriginalActionID(), made);
  // Changing the ID alone leaves the original behind, and RestoreID copies that original back.
  a->SetObjectID(u"X");
  EXPECT_EQ(a->GetOriginalActionID(), made);
  a->RestoreID();
  EXPECT_EQ(a->GetObjectID(), made);
  // ResetID makes a new ID but keeps the original, whereas ResetAllIDs below makes a new one and
  // uses it for both.
  a->ResetID();
  EXPECT_NE(a->GetObjectID(), made);
  EXPECT_EQ(a->GetOriginalActionID(), made);
  a->ResetAllIDs();
  EXPECT_NE(a->GetObjectID(), made);
  EXPECT_EQ(a->GetOriginalActionID(), a->GetObjectID());
  // An ID read from a file is the original once the action is loaded.
  a->SetObjectStates(TObjectStates{osReading});
  a->SetObjectID(u"{FROM-FILE}");
  a->Loaded();
  a->SetObjectStates(TObjectStates{});
  EXPECT_EQ(a->GetOriginalActionID(), u"{FROM-FILE}");
  // Once the original has been set on its own, a later change of the ID does not touch it.
  a->SetOriginalActionID(u"O");
  a->SetObjectID(u"Y");
  EXPECT_EQ(a->GetOriginalActionID(), u"O");
}

TEST(ActionTree, ClonedSubtreeGetsNewUniqueIDs) {
  RegisterTestActions();
  TTree t;
  auto d = AddChild(t.a, NewAction<TTestSucceedAction>(u"D"));
  d->FText = u"copied";
  // The first argument decides whether children are copied too; the lone copy below passes false
  // and has none.
  IZBActionPtr copy = t.a->CloneAction(true, nullptr, true);
  ASSERT_EQ(copy->GetChildActionCount(), 1);
  auto copiedChild = std::dynamic_pointer_cast<TTestSucceedAction>(copy->GetChildAction(0));
  ASSERT_TRUE(copiedChild);
  EXPECT_EQ(copiedChild->FText, u"copied");
  // Holds the IDs in use. An insert reports false for an ID already present, so the copies must
  // differ from the source tree and from each other.
  std::set<String> ids = {u"R", u"A", u"B", u"C", u"D"};
  EXPECT_TRUE(ids.insert(copy->GetObjectID()).second);
  EXPECT_TRUE(ids.insert(copiedChild->GetObjectID()).second);
  // Copies get new IDs, but their original IDs still point to the actions they were copied from.
  EXPECT_EQ(copy->GetOriginalActionID(), u"A");
  EXPECT_EQ(copiedChild->GetOriginalActionID(), u"D");

  IZBActionPtr lone = t.a->CloneAction(false, nullptr, true);
  EXPECT_EQ(lone->GetChildActionCount(), 0);
  EXPECT_NE(lone->GetObjectID(), u"A");
}

TEST(ActionTree, NewActionHasFiveUnwrittenScripts) {
  auto a = NewAction<TTestSucceedAction>();
  ASSERT_EQ(a->GetScriptCount(), 5);
  const char16_t* names[] = {u"Condition", u"BeforeAction", u"AfterAction", u"OnStatusMessage", u"OnRetry"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a->GetScript(i)->GetName(), names[i]);
  int written = 0;
  a->GetChildren([&](const ISerializablePtr&) { ++written; });
  // All five events exist by now, yet events without text are not handed out for writing.
  EXPECT_EQ(written, 0);
  a->GetScriptByName(u"onretry")->SetScript(u"x");
  // The counter is not reset, so 1 means that this pass added just OnRetry, found above by a name
  // in another case.
  a->GetChildren([&](const ISerializablePtr&) { ++written; });
  EXPECT_EQ(written, 1);
}

TEST(ActionTree, DescriptionInAnotherCaseBecomesAutomatic) {
  auto a = NewAction<TTestSucceedAction>();
  const TMetaProperty* prop = a->GetMetaClass().FindProperty(u"Description");
  EXPECT_EQ(a->GetDescription(), u"Test Succeed");
  a->SetDescription(u"Mine");
  EXPECT_TRUE(prop->IsStored(*a));
  // Text equal to the automatic description apart from case is dropped: the automatic spelling is
  // read back and the property is no longer stored.
  a->SetDescription(u"TEST SUCCEED");
  EXPECT_EQ(a->GetDescription(), u"Test Succeed");
  EXPECT_FALSE(prop->IsStored(*a));
}

TEST(ActionTree, LogTitleFollowsTheDescription) {
  auto a = NewAction<TTestSucceedAction>();
  const TMetaProperty* prop = a->GetMetaClass().FindProperty(u"ActionLogTitle");
  // A title equal to the current description counts as the default and is not stored.
  a->SetActionLogTitle(u"Test Succeed");
  EXPECT_FALSE(prop->IsStored(*a));
  a->SetActionLogTitle(u"Title");
  EXPECT_EQ(a->GetActionLogTitle(), u"Title");
  EXPECT_TRUE(prop->IsStored(*a));
}

TEST(ActionTree, PauseIntervalIsCappedAtFiveHours) {
  auto a = NewAction<TTestSucceedAction>();
  a->SetPauseInterval(20000000);
  // Five hours in milliseconds: 5 x 60 x 60 x 1000 = 18,000,000, so the 20,000,000 set above is
  // cut down.
  EXPECT_EQ(a->GetPauseInterval(), 18000000u);
}

TEST(ActionTree, PublishedPropertiesInOrder) {
  auto a = NewAction<TZBAction>();
  std::vector<String> names;
  // The whole list is compared, so a published property that is added, removed, renamed or moved
  // has to be changed in the expected names too.
  for (const TMetaProperty* p : TZBAction::MetaClass().Properties())
    if (p->IsPublished()) names.push_back(p->Name());
  std::vector<String> expected = {
      u"ID", u"ActionTypeID", u"Description", u"IgnoreFailure", u"Condition", u"Enabled", u"Locked",
      u"NodeCollapsed", u"ActionLogTitle", u"PauseInterval", u"ChildActionCount", u"HasChildActions",
      u"ActionName", u"ActionComment", u"SuppressStatusMessages", u"LogToVariable", u"MaxRetryAttempts",
      u"RetryPauseInterval", u"ExpandActionLogTitle", u"ActionTextColor", u"ActionDescription", u"InstanceID",
      u"LogActionProperties", u"HideActionFromLog", u"ActionPackage", u"ErrorCount", u"Errors", u"TimedOut",
      u"RetryCount"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(a->GetActionName(), u"StavorAction");
}

// A status, the run count set before it, and the text the two should give.
struct TStatusCase {
  TZBActionStatus status;
  int runs;
  const char16_t* text;
};

TEST(ActionStatus, TextsAndReadingChangesNothing) {
  // The run count shows only from the second run on: Completed for 1, Completed x 3 for 3. Ready
  // and the two removed values have no text.
  const TStatusCase cases[] = {{bsReady, 0, u""},          {bsBreak, 0, u"Paused"},
                               {bsRunning, 0, u"Running"}, {bsSkipped, 0, u"Skipped"},
                               {bsCompleted, 1, u"Completed"}, {bsCompleted, 3, u"Completed x 3"},
                               {bsError, 0, u"Error"},     {bsErrorIgnored, 0, u"Error Ignored"},
                               {bsCompletedSkipped, 0, u"Skipped"},
                               {bsDoNotUseRemoved_CheckCondition, 0, u""},
                               {bsDoNotUseRemoved_SwitchingList, 0, u""}};
  for (const auto& c : cases) {
    auto a = NewAction<TTestSucceedAction>();
    a->SetRunCount(c.runs);
    a->SetActionStatus(c.status);
    EXPECT_EQ(a->GetStatusText(), String(c.text)) << static_cast<int>(c.status);
    // Asking for the text must leave the status as it was set.
    EXPECT_EQ(a->GetActionStatus(), c.status);
  }
}

TEST(ActionStatus, InjectedCounterpartMirrorsStatusAndRunCount) {
  auto a = NewAction<TTestSucceedAction>();
  auto mirror = NewAction<TTestSucceedAction>();
  // From here on, status and run count set on the first action are passed to the injected one, and
  // so is the reset.
  a->Inject(mirror);
  a->SetActionStatus(bsError);
  a->SetRunCount(4);
  EXPECT_EQ(mirror->GetActionStatus(), bsError);
  EXPECT_EQ(mirror->GetRunCount(), 4);
  a->ResetBuildStatus();
  EXPECT_EQ(mirror->GetActionStatus(), bsReady);
  EXPECT_EQ(mirror->GetRunCount(), 0);
}

TEST(ActionTree, RootActionLoadsFromTheOldClassNameAndWritesNoID) {
  RegisterTestActions();
  auto root = NewAction<TRootAction>(u"{ROOT}");
  AddChild(root, NewAction<TTestSucceedAction>(u"{A}"));
  auto writer = std::make_shared<TKDXMLWriter>();
  ASSERT_TRUE(writer->WriteRootObject(root));
  String xml = writer->SaveAsXMLString();
  EXPECT_EQ(xml.find(u">{ROOT}<"), String::npos) << ToUTF8(xml);
  // Guards the check above: A's ID does appear in this form, so the root's absence is not due to a
  // different layout of the XML.
  EXPECT_NE(xml.find(u">{A}<"), String::npos) << ToUTF8(xml);
  // A file that names the root node's class "TZBAction" loads a root action.
  String old = xml;
  std::size_t at = old.find(u"Class=\"TRootAction\"");
  ASSERT_NE(at, String::npos);
  // 19 is the length of the text searched for, quotes included, so the replacement covers exactly
  // that attribute.
  old.replace(at, 19, u"Class=\"TZBAction\"");
  auto reader = std::make_shared<TKDXMLReader>();
  ASSERT_TRUE(reader->LoadFromXMLString(old));
  ISerializablePtr obj;
  reader->ReadRootObject(nullptr, nullptr, obj);
  // The cast succeeds only if the reader really made a TRootAction from the old name.
  auto loaded = std::dynamic_pointer_cast<TRootAction>(obj);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetChildActionCount(), 1);
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TRootAction::MetaClass()), u"trootaction");
  EXPECT_EQ(TSerializationRegistry::FindSerializeName(TBuildScript::MetaClass()), u"tbuildscript");
}

}  // namespace
}  // namespace taskelo
