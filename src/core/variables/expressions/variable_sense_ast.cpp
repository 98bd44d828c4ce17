/*
 * Checks or picks out children as they join a node, and builds the nodes' descriptive texts.
 * Expression nodes remember their name child on arrival, so later reads need no search; the
 * variable is bound separately and either may be absent.
 */
#include "core/variables/expressions/variable_sense_ast.h"

#include "core/base/types.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

String TVariableSenseASTNodeBase::ToString() const {
  return TTypeInfoTraits<TVariableSenseASTNodeType>::Info().GetEnumName(static_cast<int>(GetNodeType()));
}

void TSourceASTNode::ChildAdded(const IVariableSenseASTNodePtr& child) {
  using N = TVariableSenseASTNodeType;
  // A null child fails this test too and raises.
  if (child && (child->IsType(N::VariableExpression) || child->IsType(N::ObjectExpression) || child->IsType(N::Escaped)))
    return;
  throw EArgumentException(u"Only variable, object, or escapes can be added to the source node.");
}

TQuotedTextNode::TQuotedTextNode(const String& AStringLiteral, char16_t AQuoteChar)
    : TLiteralNode(String()), FQuoteChar(AQuoteChar), FQuotedString(AStringLiteral) {
  // Filled here because the base was given an empty literal; with quote ', the text 'it''s'
  // becomes its.
  FStringLiteral.reserve(AStringLiteral.size());
  for (const char16_t c : AStringLiteral)
    if (c != AQuoteChar) FStringLiteral.push_back(c);
}

void TVariableExpressionNode::ChildAdded(const IVariableSenseASTNodePtr& child) {
  if (auto name = Supports<IASTVariableNameNode>(child)) FNameNode = std::move(name);
}

// Reads the bound variable, not the name node, so a parsed but unbound name gives empty text.
String TVariableExpressionNode::GetVariableName() const { return FVariable ? FVariable->GetName() : String(); }

String TVariableExpressionNode::GetDisplayText() const {
  String text = u"Variable : " + (FNameNode ? FNameNode->GetName() : String()) + u" Scope    : ";
  if (FVariable) {
    const String scope = TTypeInfoTraits<TVariableScope>::Info().GetEnumName(FVariable->GetVariableScope());
    // Drops two leading characters; a name of two or fewer stays whole.
    text += scope.size() > 2 ? scope.substr(2) : scope;
  }
  return text;
}

String TVariableExpressionNode::ToString() const {
  return TVariableSenseASTNodeBase::ToString() + u" \"" + GetVariableName() + u"\"";
}

void TObjectExpressionNode::ChildAdded(const IVariableSenseASTNodePtr& child) {
  // Children of other kinds leave the name node as it was.
  if (auto name = Supports<IASTObjectNameNode>(child)) FNameNode = std::move(name);
}

}  // namespace taskelo
