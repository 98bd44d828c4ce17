/*
 * Checks a tree whose nodes hold a value, own their children and refer weakly to their parent.
 * Accept walks down to the children or up to the parents, with each node visited before or after
 * the nodes it leads to, and reports to a visitor or a function that can stop the walk. Flattening
 * and the search for cycles are tested on the same diamond, where one item sits on two branches.
 */
#include <gtest/gtest.h>

#include "core/foundation/metadata/tree.h"

namespace taskelo {
namespace {

using Node = ITreeNodePtr<String>;

// A → B → D, A → C → D (the same item reached along two paths).
struct Diamond {
  // The root comes first because the members below are initialised from it in declaration order.
  // It must also stay alive, as children do not keep their parent.
  std::shared_ptr<TTreeNode<String>> a = TTreeNode<String>::Create(u"A");
  Node b = a->AddChild(String(u"B"));
  Node c = a->AddChild(String(u"C"));
  // d1 and d2 are separate nodes with equal data, so each has a single parent.
  Node d1 = b->AddChild(String(u"D"));
  Node d2 = c->AddChild(String(u"D"));
};

// Records the calls it gets; may stop at or skip below a named item.
class TRecorder : public TTreeVisitor<String> {
 public:
  String stopAt, skipBelow;
  std::vector<String> log;
  bool BeforeVisit(const Node& n) override {
    log.push_back(u"before " + n->GetData());
    return true;
  }
  // The two results act differently: clearing visitChildren skips what lies below this node, while
  // returning false ends the whole walk.
  bool Visit(const Node& n, bool& visitChildren) override {
    log.push_back(n->GetData());
    if (n->GetData() == skipBelow) visitChildren = false;
    return n->GetData() != stopAt;
  }
  void BeginVisit(const Node& n) override { log.push_back(u"begin " + n->GetData()); }
  void EndVisit(const Node& n) override { log.push_back(u"end " + n->GetData()); }

  // Entries from the other hooks contain a blank, as in "before A", so keeping those without one
  // leaves the plain visits. Item names must therefore have no blanks.
  std::vector<String> Visits() const {
    std::vector<String> out;
    for (const auto& s : log)
      if (s.find(u' ') == String::npos) out.push_back(s);
    return out;
  }
};

TEST(Tree, ChildrenWalksHeadAndTail) {
  Diamond t;
  TRecorder head;
  EXPECT_TRUE(t.a->Accept(head, TRecursionMethod::HeadRecursion, TVisitorDirection::VisitChildren));
  EXPECT_EQ(head.Visits(), (std::vector<String>{u"A", u"B", u"D", u"C", u"D"}));
  EXPECT_EQ(head.log.front(), u"begin A");
  EXPECT_EQ(head.log.back(), u"end A");

  TRecorder tail;
  EXPECT_TRUE(t.a->Accept(tail, TRecursionMethod::TailRecursion, TVisitorDirection::VisitChildren));
  // Children come before their parent here, so the root is visited last.
  EXPECT_EQ(tail.Visits(), (std::vector<String>{u"D", u"B", u"D", u"C", u"A"}));
}

TEST(Tree, ClearingVisitChildrenSkipsTheSubtreeOnly) {
  Diamond t;
  TRecorder r;
  r.skipBelow = u"B";
  EXPECT_TRUE(t.a->Accept(r, TRecursionMethod::HeadRecursion, TVisitorDirection::VisitChildren));
  // The D under B is skipped, but the one under C is still reached.
  EXPECT_EQ(r.Visits(), (std::vector<String>{u"A", u"B", u"C", u"D"}));
}

TEST(Tree, AFalseVisitStopsTheWholeWalk) {
  Diamond t;
  TRecorder r;
  r.stopAt = u"B";
  EXPECT_FALSE(t.a->Accept(r, TRecursionMethod::HeadRecursion, TVisitorDirection::VisitChildren));
  EXPECT_EQ(r.Visits(), (std::vector<String>{u"A", u"B"}));
}

TEST(Tree, ClearingVisitChildrenWhereItCannotWorkRaises) {
  Diamond t;
  TRecorder tail;
  // In this order B's children have been visited before B itself, so asking to skip them comes too
  // late and raises.
  tail.skipBelow = u"B";
  try {
    t.a->Accept(tail, TRecursionMethod::TailRecursion, TVisitorDirection::VisitChildren);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Can not stop children call when using tail recursion!");
  }
  EXPECT_EQ(tail.log.back(), u"end A");  // EndVisit also after a failure

  TRecorder parents;
  // A walk towards the parents has no children to skip, so the request raises at the starting node
  // D.
  parents.skipBelow = u"D";
  try {
    t.d1->Accept(parents, TRecursionMethod::HeadRecursion, TVisitorDirection::VisitParents);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Can not stop children call when recursing parents!");
  }
}

TEST(Tree, ParentWalksAndFunctionWalks) {
  Diamond t;
  TRecorder head, tail;
  t.d2->Accept(head, TRecursionMethod::HeadRecursion, TVisitorDirection::VisitParents);
  // Going up from d2 follows its own parent C; B is not on that path.
  EXPECT_EQ(head.Visits(), (std::vector<String>{u"D", u"C", u"A"}));
  t.d2->Accept(tail, TRecursionMethod::TailRecursion, TVisitorDirection::VisitParents);
  EXPECT_EQ(tail.Visits(), (std::vector<String>{u"A", u"C", u"D"}));

  std::vector<String> seen;
  EXPECT_TRUE(t.a->Accept(
      [&](const Node& n) {
        seen.push_back(n->GetData());
        return true;
      },
      TRecursionMethod::TailRecursion, TVisitorDirection::VisitChildren));
  EXPECT_EQ(seen, (std::vector<String>{u"D", u"B", u"D", u"C", u"A"}));
}

TEST(Tree, FlatternOnADiamond) {
  Diamond t;
  EXPECT_EQ(t.a->Flattern({}), (std::vector<String>{u"D", u"B", u"D", u"C", u"A"}));
  // Unique keeps the first occurrence in child-before-parent order, so the D under B stays and the
  // one under C is dropped.
  EXPECT_EQ(t.a->Flattern({TFlatternOption::Unique}), (std::vector<String>{u"D", u"B", u"C", u"A"}));
  EXPECT_EQ(t.a->Flattern({TFlatternOption::Unique, TFlatternOption::ExcludeRoot}),
            (std::vector<String>{u"D", u"B", u"C"}));
}

TEST(Tree, DiamondIsNotACycleButARealCycleIs) {
  Diamond t;
  // A repeat counts only along one path from the start. Here D occurs twice, but on separate
  // branches.
  EXPECT_NO_THROW(t.a->CheckForDuplicates(t.a, nullptr, TVisitorDirection::VisitChildren));
  EXPECT_NO_THROW(t.d2->CheckForDuplicates(t.d2, nullptr, TVisitorDirection::VisitParents));

  // A → B → A: B names A again below itself.
  t.b->AddChild(String(u"A"));
  try {
    t.a->CheckForDuplicates(t.a, nullptr, TVisitorDirection::VisitChildren);
    FAIL();
  } catch (const ETreeNodeAlreadyExists& e) {
    EXPECT_EQ(e.Message(), u"Item [A] and [B] reference each other.");
  }
  // This is the new A below B. Walking up from it passes B and meets the upper A, so the cycle is
  // found in this direction too.
  Node again = t.b->GetChildren().back();
  EXPECT_THROW(again->CheckForDuplicates(again, nullptr, TVisitorDirection::VisitParents), ETreeNodeAlreadyExists);
}

TEST(Tree, CustomComparerAndSorting) {
  auto root = TTreeNode<int>::Create(10);
  root->AddChild(3);
  root->AddChild(1);
  root->AddChild(2);
  // The comparer answers negative, zero or positive, like a three-way comparison.
  root->SortChildren([](int a, int b) { return a - b; });
  std::vector<int> order;
  for (const auto& c : root->GetChildren()) order.push_back(c->GetData());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Equal by last digit: 13 under 3 counts as a repeat.
  root->GetChildren()[2]->AddChild(13);
  EXPECT_NO_THROW(root->CheckForDuplicates(root, nullptr, TVisitorDirection::VisitChildren));
  // 13 % 10 and 3 % 10 are both 3, so the node clashes with its parent. With the default
  // comparison before, 10, 3 and 13 all differed.
  EXPECT_THROW(root->CheckForDuplicates(root, [](int a, int b) { return a % 10 == b % 10; },
                                        TVisitorDirection::VisitChildren),
               ETreeNodeAlreadyExists);
}

TEST(Tree, ParentLinkIsWeak) {
  // Declared outside the block so that the child outlives its root.
  Node child;
  {
    auto root = TTreeNode<String>::Create(u"root");
    child = root->AddChild();
    EXPECT_EQ(child->GetParent(), root);
    EXPECT_TRUE(root->HasChildren());
    EXPECT_FALSE(child->HasChildren());
  }
  // The root went away with its last owner, and the child's link now answers null instead of
  // dangling.
  EXPECT_EQ(child->GetParent(), nullptr);
}

}  // namespace
}  // namespace taskelo
