// The expression syntax tree: node types, the source node's children, variable and object
// expressions, quoted text.
#include <gtest/gtest.h>

#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expressions/variable_sense_ast.h"
#include "core/variables/variables_namespace.h"
#include "core/variables/variables_test_support.h"

namespace taskelo {
namespace {

using N = TVariableSenseASTNodeType;

// Builds expression trees by hand, with no lexer or parser, and reads them back. Nodes are joined
// through their child lists, and a typed interface is reached by asking the node with Supports.
// Names and display text are worked out from children and from the bound variable, so several
// tests change one of those and read the parent again. Nodes must be owned by a shared pointer
// before they are given children. The tests that create variables use a fixture that initializes
// the core first.
TEST(VariableSenseAST, EachClassAnswersItsNodeTypeAndNamesIt) {
  struct Case {
    IVariableSenseASTNodePtr node;
    N type;
    const char16_t* text;
  };
  // Quoted text and numbers answer Literal too, so the node type alone cannot tell them from a
  // plain literal. The variable expression is left out of the table because its text also carries
  // a variable name; it is checked after the loop.
  const Case cases[] = {
      {std::make_shared<TSourceASTNode>(), N::Source, u"Source"},
      {std::make_shared<TObjectExpressionNode>(), N::ObjectExpression, u"ObjectExpression"},
      {std::make_shared<TObjectNameNode>(u"o"), N::ObjectName, u"ObjectName"},
      {std::make_shared<TObjectPropertyNode>(), N::ObjectProperty, u"ObjectProperty"},
      {std::make_shared<TNamespaceNode>(u"ns"), N::VariableNamespace, u"VariableNamespace"},
      {std::make_shared<TVariableNameNode>(u"v"), N::VariableName, u"VariableName"},
      {std::make_shared<TFunctionExpressionNode>(u"f"), N::FunctionExpression, u"FunctionExpression"},
      {std::make_shared<TParameterNode>(), N::Parameter, u"Parameter"},
      {std::make_shared<TLiteralNode>(u"l"), N::Literal, u"Literal"},
      {std::make_shared<TQuotedTextNode>(u"q", u'\''), N::Literal, u"Literal"},
      {std::make_shared<TNumberNode>(u"1"), N::Literal, u"Literal"},
      {std::make_shared<TEscapedNode>(u"%"), N::Escaped, u"Escaped"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->GetNodeType(), c.type) << ToUTF8(c.text);
    EXPECT_TRUE(c.node->IsType(c.type));
    EXPECT_EQ(c.node->ToString(), c.text);
    // The invalid flag is reached through a second interface of the same node. It starts false and
    // keeps what is set.
    auto node = Supports<IASTVariableSenseNode>(c.node);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->GetIsInvalid());
    node->SetIsInvalid(true);
    EXPECT_TRUE(node->GetIsInvalid());
  }
  // With no variable bound the quotes stay and the name between them is empty.
  EXPECT_EQ(std::make_shared<TVariableExpressionNode>()->ToString(), u"VariableExpression \"\"");
}

TEST(VariableSenseAST, AFreshNodeHasNoChildrenAndMakesNoChildList) {
  TParameterNode unowned;  // a node not owned by a shared pointer cannot make a child list
  // Both questions have to be answered without creating the list, since asking for it would fail
  // on this node.
  EXPECT_FALSE(unowned.GetHasChildren());
  EXPECT_EQ(unowned.GetChildNodeCount(), 0);
  auto owned = std::make_shared<TParameterNode>();
  // Here the shared pointer exists, so the first request for the list can create it.
  owned->GetChildNodes()->Add(std::make_shared<TLiteralNode>(u"x"));
  EXPECT_TRUE(owned->GetHasChildren());
}

TEST(VariableSenseAST, TheSourceTakesOnlyReferencesAndEscapes) {
  auto source = std::make_shared<TSourceASTNode>();
  // These three kinds are accepted and bring the count to 3 before the literal is tried.
  source->GetChildNodes()->Add(std::make_shared<TVariableExpressionNode>());
  source->GetChildNodes()->Add(std::make_shared<TObjectExpressionNode>());
  source->GetChildNodes()->Add(std::make_shared<TEscapedNode>(u"%"));
  try {
    source->GetChildNodes()->Add(std::make_shared<TLiteralNode>(u"text"));
    ADD_FAILURE() << "a literal was accepted";
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"Only variable, object, or escapes can be added to the source node.");
  }
  EXPECT_EQ(source->GetChildNodeCount(), 4);  // the rejected child is already in the list
}

TEST(VariableSenseAST, QuotedTextDropsEveryQuoteFromItsLiteral) {
  // A doubled quote is not folded into one: all four quotes go, so it''s 'x' becomes its x. The
  // quoted form keeps the text exactly as it was passed in.
  auto q = std::make_shared<TQuotedTextNode>(u"it''s 'x'", u'\'');
  EXPECT_EQ(q->GetStringLiteral(), u"its x");
  EXPECT_EQ(q->GetQuotedStringLiteral(), u"it''s 'x'");
  EXPECT_EQ(q->GetQuoteChar(), u'\'');
  // Only the node's own quote character is dropped, so the apostrophe in it's stays when the quote
  // is a double one.
  auto d = std::make_shared<TQuotedTextNode>(u"say \"\"hi\"\" it's", u'"');
  EXPECT_EQ(d->GetStringLiteral(), u"say hi it's");
}

class VariableExpressionNodeTest : public ::testing::Test {
 protected:
  // Runs before each test, as these tests create namespaces and variables.
  void SetUp() override { test_support::EnsureCoreInitialized(); }
};

TEST_F(VariableExpressionNodeTest, NameNodeVariableAndDisplayText) {
  auto node = std::make_shared<TVariableExpressionNode>();
  EXPECT_TRUE(node->GetExpandExpression());
  EXPECT_EQ(node->GetNameNode(), nullptr);
  // The labels and their spacing stay in place even when both values are empty.
  EXPECT_EQ(node->GetDisplayText(), u"Variable :  Scope    : ");

  node->GetChildNodes()->Add(std::make_shared<TNamespaceNode>(u"Project"));
  node->GetChildNodes()->Add(std::make_shared<TVariableNameNode>(u"first"));
  auto name = std::make_shared<TVariableNameNode>(u"OutDir");
  node->GetChildNodes()->Add(name);  // the last name child wins
  // A function also has a name, but added last it must not replace the name node.
  node->GetChildNodes()->Add(std::make_shared<TFunctionExpressionNode>(u"ToUpper"));
  EXPECT_EQ(node->GetNameNode(), name);
  // The variable name comes from the bound variable, while the display text already shows the name
  // child. The scope stays empty although a namespace child is present, so it is not taken from
  // that child.
  EXPECT_EQ(node->GetVariableName(), u"");  // no variable bound yet
  EXPECT_EQ(node->GetDisplayText(), u"Variable : OutDir Scope    : ");

  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(u"Project");
  ns->SetNameSpaceScope(vtProject);
  const IVariablePtr v = ns->AddVariable(u"OutDir", u"", btString, u"", u"out", false, false, false, u"", u"");
  // Binding the variable fills in the parts that were empty: the variable name and the scope.
  node->SetVariable(v);
  EXPECT_EQ(node->GetVariable(), v);
  EXPECT_EQ(node->GetVariableName(), u"OutDir");
  EXPECT_EQ(node->GetDisplayText(), u"Variable : OutDir Scope    : Project");
  EXPECT_EQ(node->ToString(), u"VariableExpression \"OutDir\"");

  // The node was not bound again, so the new text shows that the scope is read from the variable
  // at each call. The variable's own scope wins here, as its namespace is still a project one.
  v->SetVariableScope(vtEnvironment);
  EXPECT_EQ(node->GetDisplayText(), u"Variable : OutDir Scope    : Environment");

  const IDescriptorPtr d = TTextDescriptor::Create(u"out");
  node->SetDescriptor(d);
  EXPECT_EQ(node->GetDescriptor(), d);
  node->SetExpandExpression(false);
  EXPECT_FALSE(node->GetExpandExpression());
}

TEST(VariableSenseAST, ObjectExpressionsAndNamedNodes) {
  auto object = std::make_shared<TObjectExpressionNode>();
  // Without a name child the object has an empty name rather than an error.
  EXPECT_EQ(object->GetName(), u"");
  auto name = std::make_shared<TObjectNameNode>(u"QX");
  const IDescriptorPtr d = TTextDescriptor::Create(u"project");
  name->SetDescriptor(d);
  object->GetChildNodes()->Add(name);
  auto property = std::make_shared<TObjectPropertyNode>();
  property->SetDescriptor(d);
  object->GetChildNodes()->Add(property);
  // The property added after the name does not take its place.
  EXPECT_EQ(object->GetNameNode(), name);
  EXPECT_EQ(object->GetName(), u"QX");
  EXPECT_EQ(name->GetDescriptor(), d);
  EXPECT_EQ(property->GetDescriptor(), d);
  // Setting a descriptor does not make the name valid.
  EXPECT_FALSE(name->GetNameIsValid());
  // The object holds no copy of the name: renaming the child is enough to change what the object
  // answers.
  name->SetName(u"Other");
  EXPECT_EQ(object->GetName(), u"Other");

  auto function = std::make_shared<TFunctionExpressionNode>(u"SubString");
  // The constructor argument is only the starting name, and the setter replaces it.
  function->SetName(u"Trim");
  function->SetDescriptor(d);
  EXPECT_EQ(function->GetName(), u"Trim");
  EXPECT_EQ(function->GetDescriptor(), d);
  auto escaped = std::make_shared<TEscapedNode>(u"%");
  escaped->SetUnEscapedValue(u"$(");
  EXPECT_EQ(escaped->GetUnEscapedValue(), u"$(");

  // The engine reaches a child's typed interface by asking it.
  const IVariableSenseASTNodePtr asNode = object->GetChildNodes()->GetItem(0);
  ASSERT_TRUE(asNode->IsType(N::ObjectName));
  EXPECT_NE(Supports<IASTObjectNameNode>(asNode), nullptr);
  // Asking for an interface the node does not have gives null, so callers can test the result
  // instead of catching an error.
  EXPECT_EQ(Supports<IASTVariableNameNode>(asNode), nullptr);
}

TEST(VariableSenseAST, RangesLocateTheNodeUnderAnOffset) {
  // The reference covers 3 to 9 and its name 4 to 8. Offset 5 lies in both: the plain search
  // returns the deeper name, while the search by type passes over it and returns the reference.
  // Offset 1 is before both and gives null. The source gets no range of its own here, yet its
  // children are still searched.
  auto source = std::make_shared<TSourceASTNode>();
  auto ref = std::make_shared<TVariableExpressionNode>();
  ref->SetStartTextPosition(TTextPosition(3, 1, 3));
  ref->SetEndTextPosition(TTextPosition(9, 1, 9));
  auto name = std::make_shared<TVariableNameNode>(u"Name");
  name->SetStartTextPosition(TTextPosition(4, 1, 4));
  name->SetEndTextPosition(TTextPosition(8, 1, 8));
  ref->GetChildNodes()->Add(name);
  source->GetChildNodes()->Add(ref);
  EXPECT_EQ(source->FindNodeRecursive(5), name);
  EXPECT_EQ(source->FindDescendant(5, N::VariableExpression), ref);
  EXPECT_EQ(source->FindNodeRecursive(1), nullptr);
}

}  // namespace
}  // namespace taskelo
