// The next-action walk over a small tree, and the hook by which actions steer it.
#include <gtest/gtest.h>

#include "actions_fixture.h"

namespace taskelo {
namespace {

using namespace test_support;

// Answers the walk's proposals from two fixed choices.
class TSteeredAction : public TTestSucceedAction {
 public:
  TZBNextAction Before = naFirstChild;
  TZBNextAction After = naDelegateToParent;
  int SelfRuns = 0;  // how many times After answers naSelf before it delegates

 protected:
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override {
    if (state == nsBeforeChildren) {
      next = Before;
    } else if (After == naSelf && SelfRuns > 0) {
      --SelfRuns;
      next = naSelf;
    } else if (After != naSelf) {
      next = After;
    }
  }
};

// Root: A (disabled), B [B1, B2 (disabled)], C [C1 (disabled)], D [D1], E
struct TWalkTree {
  std::shared_ptr<TRootAction> root = NewAction<TRootAction>(u"R");
  std::shared_ptr<TTestSucceedAction> A = AddChild(root, NewAction<TTestSucceedAction>(u"A"));
  std::shared_ptr<TTestSucceedAction> B = AddChild(root, NewAction<TTestSucceedAction>(u"B"));
  std::shared_ptr<TTestSucceedAction> B1 = AddChild(B, NewAction<TTestSucceedAction>(u"B1"));
  std::shared_ptr<TTestSucceedAction> B2 = AddChild(B, NewAction<TTestSucceedAction>(u"B2"));
  std::shared_ptr<TTestSucceedAction> C = AddChild(root, NewAction<TTestSucceedAction>(u"C"));
  std::shared_ptr<TTestSucceedAction> C1 = AddChild(C, NewAction<TTestSucceedAction>(u"C1"));
  std::shared_ptr<TTestSucceedAction> D = AddChild(root, NewAction<TTestSucceedAction>(u"D"));
  std::shared_ptr<TTestSucceedAction> D1 = AddChild(D, NewAction<TTestSucceedAction>(u"D1"));
  std::shared_ptr<TTestSucceedAction> E = AddChild(root, NewAction<TTestSucceedAction>(u"E"));
  TWalkTree() {
    A->SetEnabled(false);
    B2->SetEnabled(false);
    C1->SetEnabled(false);
    D->SetActionStatus(bsError);
  }
  IZBActionPtr Find(const String& id) { return id == u"R" ? IZBActionPtr(root) : root->GetActionByOriginalID(id); }
};

String IdOf(const IZBActionPtr& a) { return a ? a->GetObjectID() : String(u"nil"); }

struct TWalkCase {
  const char16_t* asked;     // the action that has just run
  const char16_t* expected;  // what comes next
};

class ActionWalk : public ::testing::TestWithParam<TWalkCase> {};

TEST_P(ActionWalk, NextAction) {
  TWalkTree t;
  IZBActionPtr asked = t.Find(GetParam().asked);
  auto ctx = std::make_shared<TTestActionContext>();
  EXPECT_EQ(IdOf(asked->GetNextAction(ctx, asked)), String(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActionWalk,
    ::testing::Values(TWalkCase{u"R", u"B"},    // the disabled first child is passed over
                      TWalkCase{u"B", u"B1"},   // into the first runnable child
                      TWalkCase{u"B1", u"C"},   // the last runnable child hands back to the parent's sibling
                      TWalkCase{u"C", u"D"},    // a group whose children are all disabled
                      TWalkCase{u"D", u"E"},    // a failed action's children are not entered
                      TWalkCase{u"E", u"nil"}));  // after the root's last child the list is done

TEST(ActionWalkSteering, LoopRunsItselfAgainThenLeaves) {
  auto root = NewAction<TRootAction>(u"R");
  auto loop = std::make_shared<TSteeredAction>();
  loop->SetObjectID(u"L");
  loop->SetParent(root);
  loop->After = naSelf;
  loop->SelfRuns = 2;
  auto body = AddChild(loop, NewAction<TTestSucceedAction>(u"L1"));
  auto after = AddChild(root, NewAction<TTestSucceedAction>(u"N"));
  std::vector<String> order;
  IZBActionPtr current = root->GetNextAction(root);
  for (int guard = 0; current && guard < 20; ++guard) {
    order.push_back(current->GetObjectID());
    current = current->GetNextAction(current);
  }
  EXPECT_EQ(order, (std::vector<String>{u"L", u"L1", u"L", u"L1", u"L", u"L1", u"N"}));
}

TEST(ActionWalkSteering, NoneEndsTheWalkAndSiblingSkipsCommentsAndDisabled) {
  auto root = NewAction<TRootAction>(u"R");
  auto group = AddChild(root, NewAction<TTestSucceedAction>(u"G"));
  auto leaver = std::make_shared<TSteeredAction>();
  leaver->SetObjectID(u"G1");
  leaver->SetParent(group);
  leaver->Before = naParentNextSibling;
  AddChild(group, NewAction<TTestSucceedAction>(u"G2"));
  auto disabled = AddChild(root, NewAction<TTestSucceedAction>(u"H"));
  disabled->SetEnabled(false);
  auto comment = AddChild(root, NewAction<TTestSucceedAction>(u"I"));
  comment->SetActionType(atCommentAction);
  auto filtered = AddChild(root, NewAction<TTestSucceedAction>(u"J"));
  filtered->SetFiltered(true);  // not looked at when leaving a parent
  EXPECT_EQ(IdOf(leaver->GetNextAction(leaver)), u"J");
  filtered->SetEnabled(false);
  EXPECT_EQ(IdOf(leaver->GetNextAction(leaver)), u"nil");
  leaver->Before = naNone;
  EXPECT_EQ(IdOf(leaver->GetNextAction(leaver)), u"nil");
}

TEST(ActionWalkSteering, ContextIsLentForTheCallOnly) {
  auto a = NewAction<TTestSucceedAction>(u"A");
  auto ctx = std::make_shared<TTestActionContext>();
  EXPECT_EQ(a->GetNextAction(ctx, a), nullptr);
  EXPECT_EQ(a->GetActionContext(), nullptr);
  EXPECT_THROW(a->GetNextAction(ctx, nullptr), EAssertionFailed);
  EXPECT_THROW(a->GetNextAction(nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace taskelo
