/*
 * Checks syntax tree nodes through a toy node type, covering their positions, child lists and
 * searches, and then parse errors and parse results. Links down and up are separate: adding a
 * child makes it reachable for searches by offset, while FindAncestor depends on SetParentNode
 * having been called. A node must be owned by a shared pointer before its child list can be
 * requested, and that list does not keep the node alive.
 */
#include <gtest/gtest.h>

#include "toy_language.h"

namespace taskelo {
namespace {

using toy::TToyNode;
using toy::TToyNodeType;
using NodePtr = IASTNodePtr<TToyNodeType>;

std::shared_ptr<TToyNode> Make(TToyNodeType type, int start, int end) {
  auto n = std::make_shared<TToyNode>(type);
  n->SetStartTextPosition(TTextPosition::Create(start, 1, start));
  if (end != -1) n->SetEndTextPosition(TTextPosition::Create(end, 1, end));
  return n;
}

// root [1,30]: group [2,10] (word [3,5], word [6,9]), group [12,20] (group [13,18] (word [14,16])), word [22,25]
struct Tree {
  std::shared_ptr<TToyNode> root = Make(TToyNodeType::Root, 1, 30);
  std::shared_ptr<TToyNode> g1 = Make(TToyNodeType::Group, 2, 10);
  std::shared_ptr<TToyNode> w1 = Make(TToyNodeType::Word, 3, 5);
  std::shared_ptr<TToyNode> w2 = Make(TToyNodeType::Word, 6, 9);
  std::shared_ptr<TToyNode> g2 = Make(TToyNodeType::Group, 12, 20);
  std::shared_ptr<TToyNode> g3 = Make(TToyNodeType::Group, 13, 18);
  std::shared_ptr<TToyNode> w3 = Make(TToyNodeType::Word, 14, 16);
  std::shared_ptr<TToyNode> w4 = Make(TToyNodeType::Word, 22, 25);
  // Adds children only and sets no parents, which the ancestor test relies on. Offsets 11 and 21
  // fall between the children and belong to the root alone.
  Tree() {
    root->GetChildNodes()->Add(g1);
    g1->GetChildNodes()->Add(w1);
    g1->GetChildNodes()->Add(w2);
    root->GetChildNodes()->Add(g2);
    g2->GetChildNodes()->Add(g3);
    g3->GetChildNodes()->Add(w3);
    root->GetChildNodes()->Add(w4);
  }
};

TEST(ASTNodeTest, FreshNode) {
  TToyNode n(TToyNodeType::Word);
  // Counting children and searching must work without creating the child list, which this node on
  // the stack cannot do.
  EXPECT_EQ(n.GetChildNodeCount(), 0);
  EXPECT_TRUE(n.GetTextPositionRange().GetIsEmpty());
  EXPECT_EQ(n.GetParentNode(), nullptr);
  // Having no parent does not make a node the root.
  EXPECT_FALSE(n.GetIsRoot());
  EXPECT_EQ(n.GetDisplayText(), u"");
  EXPECT_EQ(n.FindNode(1), nullptr);
  EXPECT_TRUE(n.IsType(TToyNodeType::Word));
  EXPECT_FALSE(n.IsType(TToyNodeType::Root));
  // A node not owned by a shared pointer cannot hand its child list a link back.
  EXPECT_THROW(n.GetChildNodes(), EInvalidOperation);
}

TEST(ASTNodeTest, PositionsAreCopies) {
  auto n = Make(TToyNodeType::Group, 4, 9);
  auto range = n->GetTextPositionRange();
  range.SetStartPosition(TTextPosition::Zero());  // a copy: the node keeps its own
  EXPECT_EQ(n->GetStartTextPosition(), n->GetTextPositionRange().GetStartPosition());
  EXPECT_EQ(n->GetStartTextPosition().GetOffset(), 4);
  EXPECT_EQ(n->GetLength(), 5);
  EXPECT_EQ(n->GetStartOffset(), 4);
  EXPECT_EQ(n->GetTextRange().ToString(), u"(4,9)");
  EXPECT_TRUE(n->Contains(4));
  EXPECT_TRUE(n->Contains(9));
  EXPECT_FALSE(n->Contains(10));
  EXPECT_TRUE(n->IntersectsWith(7));
}

TEST(ASTNodeTest, NodeWithoutEndContainsOnlyItsStart) {
  auto n = Make(TToyNodeType::Group, 6, -1);
  EXPECT_TRUE(n->Contains(6));
  EXPECT_FALSE(n->Contains(2));
  EXPECT_FALSE(n->Contains(7));
}

TEST(ASTNodeTest, ChildListAndRejectedChild) {
  Tree t;
  EXPECT_EQ(t.root->GetChildNodeCount(), 3);
  const auto list = t.root->GetChildNodes();
  // Repeated calls give the same list object, so children added through one pointer are seen
  // through the other.
  EXPECT_EQ(list, t.root->GetChildNodes());
  EXPECT_EQ(list->GetParentNode(), t.root);
  // Items count from 0: index 2 is the last of three, and 3 is already out of range.
  EXPECT_EQ(list->GetItem(2), t.w4);
  EXPECT_THROW(list->GetItem(3), EArgumentOutOfRangeException);
  EXPECT_THROW(list->Add(nullptr), EArgumentNilException);
  int seen = 0;
  for (const NodePtr& child : *list) {
    (void)child;
    ++seen;
  }
  EXPECT_EQ(seen, 3);

  // A word rejects children by raising; the child is in the list by then.
  EXPECT_THROW(t.w1->GetChildNodes()->Add(Make(TToyNodeType::Word, 3, 4)), EArgumentException);
  EXPECT_EQ(t.w1->GetChildNodeCount(), 1);
  // Adding does not set the child's parent.
  EXPECT_EQ(t.g1->GetParentNode(), nullptr);
}

TEST(ASTNodeTest, FindingNodesByOffset) {
  Tree t;
  struct Case {
    int offset;
    NodePtr node, recursive, group;
  };
  // FindNode stops at the direct child, while the recursive search goes as deep as the offset
  // allows. Offset 15 leads through both groups to w3, but offset 10 is past both words and stays
  // at g1. Searching for a group gives the innermost one, g3 for 15, and null for 23, where there
  // is only a word.
  const Case cases[] = {
      {4, t.g1, t.w1, t.g1},  {7, t.g1, t.w2, t.g1}, {10, t.g1, t.g1, t.g1},
      {15, t.g2, t.w3, t.g3}, {19, t.g2, t.g2, t.g2}, {23, t.w4, t.w4, nullptr},
      {11, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.root->FindNode(c.offset), c.node) << c.offset;
    EXPECT_EQ(t.root->FindNodeRecursive(c.offset), c.recursive) << c.offset;
    EXPECT_EQ(t.root->FindDescendant(c.offset, TToyNodeType::Group), c.group) << c.offset;
  }
  EXPECT_EQ(t.root->FindDescendant(15, TToyNodeType::Word), t.w3);
  // The node on which the search starts is not a candidate itself, though it is a root and
  // contains 15.
  EXPECT_EQ(t.root->FindDescendant(15, TToyNodeType::Root), nullptr);
}

TEST(ASTNodeTest, FindAncestorFollowsSetParents) {
  Tree t;
  EXPECT_EQ(t.w3->FindAncestor(TToyNodeType::Root), nullptr);  // no parent links yet
  t.w3->SetParentNode(t.g3);
  t.g3->SetParentNode(t.g2);
  t.g2->SetParentNode(t.root);
  EXPECT_EQ(t.w3->FindAncestor(TToyNodeType::Group), t.g3);
  EXPECT_EQ(t.w3->FindAncestor(TToyNodeType::Root), t.root);
  // The search begins at the parent, so w3 does not find itself although it is a word.
  EXPECT_EQ(t.w3->FindAncestor(TToyNodeType::Word), nullptr);
}

TEST(ASTNodeTest, ChildListOutlivingItsNode) {
  IASTNodeListPtr<TToyNodeType> list;
  {
    auto n = Make(TToyNodeType::Group, 1, 5);
    // The list outlives the node here, so its link back must not own the node and has to read as
    // null afterwards.
    list = n->GetChildNodes();
  }
  EXPECT_EQ(list->GetParentNode(), nullptr);
  EXPECT_EQ(list->Add(Make(TToyNodeType::Word, 2, 3)), 0);  // no owner left to ask
}

TEST(ParseErrorTest, KeepsACloneOfItsRange) {
  const auto range = TTextPositionRange::Create(1, 1, 1, 4, 1, 4);
  TParseError<int> e(u"boom", range, 3);
  EXPECT_EQ(e.GetTextPositionRange().ToString(), range.ToString());
  EXPECT_EQ(e.GetErrorType(), 3);
  EXPECT_EQ(e.GetErrorDescription(), u"boom");
  // An error can also be built from two positions; the length is 5 minus 2.
  TParseError<int> f(u"x", TTextPosition::Create(2, 1, 2), TTextPosition::Create(5, 1, 5), 1);
  EXPECT_EQ(f.GetTextPositionRange().GetLength(), 3);
}

TEST(ParseResultTest, StartsEmpty) {
  TParseResult<TToyNodeType, int> r;
  EXPECT_EQ(r.GetTextRange().ToString(), u"(-1,-1)");
  EXPECT_EQ(r.GetAST(), nullptr);
  EXPECT_EQ(r.GetErrors()->GetCount(), 0);
  EXPECT_FALSE(r.GetHasErrors());
  // The error list exists from the start and is shared with the caller, so an error added through
  // it is seen by GetHasErrors at once.
  r.GetErrors()->Add(std::make_shared<TParseError<int>>(u"e", TTextPositionRange(), 0));
  EXPECT_TRUE(r.GetHasErrors());
}

}  // namespace
}  // namespace taskelo
