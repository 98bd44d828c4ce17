// The syntax tree of the expression language. The parser builds one tree per expandable text:
// a source node whose children are the references of the text (variable expressions, object
// expressions and escapes), each with the name, member and argument nodes below it. Nodes hold
// no text between references: the engine copies it from the input by the nodes' ranges.
//
// Tree shapes (children in text order):
//   source               variable expressions, object expressions, escapes
//   variable expression  [namespace], variable name, function expressions called on the variable
//   object expression    object name, then property and function-expression nodes, one per step
//   function expression  parameter nodes, one per argument
//   parameter            literals, variable expressions, object expressions and escapes
//
// Nodes are made with std::make_shared and are not shared between threads.
#pragma once

#include <memory>

#include "core/foundation/dsl/parsing_ast_node.h"
#include "core/variables/expressions/variable_sense_interfaces.h"

namespace taskelo {

// Any node of the language, as the generic tree base hands it out.
using IVariableSenseASTNodePtr = IASTNodePtr<TVariableSenseASTNodeType>;

// --- Interfaces ---

class IASTVariableSenseNode : public virtual IASTNode<TVariableSenseASTNodeType> {
 public:
  TASKELO_INTERFACE(IASTVariableSenseNode)
  TASKELO_INTERFACE_GUID("{55FB3B14-1C52-4BCC-9696-52EF730DE1DA}")
  virtual bool GetIsInvalid() const = 0;
  virtual void SetIsInvalid(bool value) = 0;
  // Whether the node has at least one child; asking makes no child list.
  virtual bool GetHasChildren() const = 0;
};

class IASTSourceNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTSourceNode)
  TASKELO_INTERFACE_GUID("{31C86A91-07B8-4352-98C2-66E5809FE569}")
};
using IASTSourceNodePtr = std::shared_ptr<IASTSourceNode>;

class IASTLiteralNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTLiteralNode)
  TASKELO_INTERFACE_GUID("{B8D3AC0E-F7F0-488E-920C-39D9C111EF23}")
  virtual String GetStringLiteral() const = 0;
};

class IASTEscapedNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTEscapedNode)
  TASKELO_INTERFACE_GUID("{4FF1C894-2A19-42A1-BCB9-E92004F8C858}")
  // The text the escape stands for ("%" for "%%", "$(" for "$$(").
  virtual String GetUnEscapedValue() const = 0;
  virtual void SetUnEscapedValue(const String& value) = 0;
};

class IASTNameNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTNameNode)
  TASKELO_INTERFACE_GUID("{8DACD3EF-F132-4C6B-B33C-94BFC01A4C4E}")
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual bool GetNameIsValid() const = 0;
};

class IASTVariableNamespaceNode : public virtual IASTNameNode {
 public:
  TASKELO_INTERFACE(IASTVariableNamespaceNode)
  TASKELO_INTERFACE_GUID("{F855E110-C201-4DBF-A854-85F6D19A50AE}")
};

class IASTVariableNameNode : public virtual IASTNameNode {
 public:
  TASKELO_INTERFACE(IASTVariableNameNode)
  TASKELO_INTERFACE_GUID("{7070B262-7305-4685-AF53-2E6D75D84E74}")
};
using IASTVariableNameNodePtr = std::shared_ptr<IASTVariableNameNode>;

class IASTObjectNameNode : public virtual IASTNameNode {
 public:
  TASKELO_INTERFACE(IASTObjectNameNode)
  TASKELO_INTERFACE_GUID("{2D550B3F-8747-43A5-9CA5-A835676FE80D}")
  virtual IDescriptorPtr GetDescriptor() const = 0;
  virtual void SetDescriptor(const IDescriptorPtr& value) = 0;
};
using IASTObjectNameNodePtr = std::shared_ptr<IASTObjectNameNode>;

class IASTObjectPropertyNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTObjectPropertyNode)
  TASKELO_INTERFACE_GUID("{02D1E4BB-F295-45DF-8324-AA284A955BAB}")
  virtual IDescriptorPtr GetDescriptor() const = 0;
  virtual void SetDescriptor(const IDescriptorPtr& value) = 0;
};

class IASTVariableExpressionNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTVariableExpressionNode)
  TASKELO_INTERFACE_GUID("{25C52F4B-BD4E-4493-8D42-0330ED04A44D}")
  virtual IDescriptorPtr GetDescriptor() const = 0;
  virtual void SetDescriptor(const IDescriptorPtr& value) = 0;
  // The bound variable's name; empty when no variable is bound.
  virtual String GetVariableName() const = 0;
  virtual IASTVariableNameNodePtr GetNameNode() const = 0;
  virtual std::shared_ptr<IVariable> GetVariable() const = 0;
  virtual void SetVariable(const std::shared_ptr<IVariable>& value) = 0;
  // False for a raw reference (%!name%): the value is used without expanding it.
  virtual bool GetExpandExpression() const = 0;
  virtual void SetExpandExpression(bool value) = 0;
};

class IASTObjectExpressionNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTObjectExpressionNode)
  TASKELO_INTERFACE_GUID("{737D7733-6A71-4464-B7F0-D4DAFFE2602F}")
  virtual IASTObjectNameNodePtr GetNameNode() const = 0;
  // The name node's name; empty without a name node.
  virtual String GetName() const = 0;
};

class IASTFunctionExpressionNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTFunctionExpressionNode)
  TASKELO_INTERFACE_GUID("{BCF482B5-8708-470E-A1DB-8DD4829488FF}")
  virtual IDescriptorPtr GetDescriptor() const = 0;
  virtual void SetDescriptor(const IDescriptorPtr& value) = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
};

class IASTFunctionParameterNode : public virtual IASTVariableSenseNode {
 public:
  TASKELO_INTERFACE(IASTFunctionParameterNode)
  TASKELO_INTERFACE_GUID("{232CC800-BACA-4D96-956B-893090DC2F1A}")
};

// --- Node classes ---

// The base of every node of the language: the invalid flag and the node type's name as text.
class TVariableSenseASTNodeBase : public TASTNodeBase<TVariableSenseASTNodeType>, public virtual IASTVariableSenseNode {
 public:
  bool GetIsInvalid() const override { return FIsInvalid; }
  void SetIsInvalid(bool value) override { FIsInvalid = value; }
  bool GetHasChildren() const override { return GetChildNodeCount() > 0; }
  // The node type's name ("VariableExpression" ...).
  String ToString() const override;

 private:
  bool FIsInvalid = false;
};

// The root: takes only variable expressions, object expressions and escapes as children.
class TSourceASTNode : public TVariableSenseASTNodeBase, public virtual IASTSourceNode {
 public:
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::Source; }
  // Raises EArgumentException for any other child (which is in the list by then).
  void ChildAdded(const IVariableSenseASTNodePtr& child) override;
};

class TLiteralNode : public TVariableSenseASTNodeBase, public virtual IASTLiteralNode {
 public:
  explicit TLiteralNode(String AStringLiteral) : FStringLiteral(std::move(AStringLiteral)) {}
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::Literal; }
  String GetStringLiteral() const override { return FStringLiteral; }

 protected:
  String FStringLiteral;
};

// A quoted text: the literal is the text with every quote character removed (doubled quotes
// included); the quoted string keeps the text as given.
class TQuotedTextNode : public TLiteralNode {
 public:
  TQuotedTextNode(const String& AStringLiteral, char16_t AQuoteChar);
  String GetQuotedStringLiteral() const { return FQuotedString; }
  char16_t GetQuoteChar() const noexcept { return FQuoteChar; }

 private:
  char16_t FQuoteChar;
  String FQuotedString;
};

class TNumberNode : public TLiteralNode {
 public:
  using TLiteralNode::TLiteralNode;
};

class TEscapedNode : public TVariableSenseASTNodeBase, public virtual IASTEscapedNode {
 public:
  explicit TEscapedNode(String AUnEscapedValue) : FUnEscapedValue(std::move(AUnEscapedValue)) {}
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::Escaped; }
  String GetUnEscapedValue() const override { return FUnEscapedValue; }
  void SetUnEscapedValue(const String& value) override { FUnEscapedValue = value; }

 private:
  String FUnEscapedValue;
};

// A node that carries a name; only its subclasses are made.
class TNameNode : public TVariableSenseASTNodeBase, public virtual IASTNameNode {
 public:
  explicit TNameNode(String AName) : FName(std::move(AName)) {}
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  // Never set by the parser, so always false.
  bool GetNameIsValid() const override { return FNameIsValid; }

 private:
  String FName;
  bool FNameIsValid = false;
};

class TNamespaceNode : public TNameNode, public virtual IASTVariableNamespaceNode {
 public:
  using TNameNode::TNameNode;
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::VariableNamespace; }
};

class TVariableNameNode : public TNameNode, public virtual IASTVariableNameNode {
 public:
  using TNameNode::TNameNode;
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::VariableName; }
};

class TObjectNameNode : public TNameNode, public virtual IASTObjectNameNode {
 public:
  using TNameNode::TNameNode;
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::ObjectName; }
  IDescriptorPtr GetDescriptor() const override { return FDescriptor; }
  void SetDescriptor(const IDescriptorPtr& value) override { FDescriptor = value; }

 private:
  IDescriptorPtr FDescriptor;
};

class TObjectPropertyNode : public TVariableSenseASTNodeBase, public virtual IASTObjectPropertyNode {
 public:
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::ObjectProperty; }
  IDescriptorPtr GetDescriptor() const override { return FDescriptor; }
  void SetDescriptor(const IDescriptorPtr& value) override { FDescriptor = value; }

 private:
  IDescriptorPtr FDescriptor;
};

// A reference to a variable, optionally namespace-qualified, with the member functions called
// on it. The last variable-name child added becomes its name node.
class TVariableExpressionNode : public TVariableSenseASTNodeBase, public virtual IASTVariableExpressionNode {
 public:
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::VariableExpression; }
  void ChildAdded(const IVariableSenseASTNodePtr& child) override;
  // "Variable : <name> Scope    : <scope>", the scope written without its prefix ("Project").
  String GetDisplayText() const override;
  // The node type's name, a blank, and the bound variable's name in double quotes.
  String ToString() const override;

  IDescriptorPtr GetDescriptor() const override { return FDescriptor; }
  void SetDescriptor(const IDescriptorPtr& value) override { FDescriptor = value; }
  String GetVariableName() const override;
  IASTVariableNameNodePtr GetNameNode() const override { return FNameNode; }
  std::shared_ptr<IVariable> GetVariable() const override { return FVariable; }
  void SetVariable(const std::shared_ptr<IVariable>& value) override { FVariable = value; }
  bool GetExpandExpression() const override { return FExpandExpression; }
  void SetExpandExpression(bool value) override { FExpandExpression = value; }

 private:
  IDescriptorPtr FDescriptor;
  IASTVariableNameNodePtr FNameNode;  // one of the children
  std::shared_ptr<IVariable> FVariable;
  bool FExpandExpression = true;
};

// A reference to an object of the root descriptor and the chain of members taken from it. The
// object-name child becomes its name node.
class TObjectExpressionNode : public TVariableSenseASTNodeBase, public virtual IASTObjectExpressionNode {
 public:
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::ObjectExpression; }
  void ChildAdded(const IVariableSenseASTNodePtr& child) override;
  IASTObjectNameNodePtr GetNameNode() const override { return FNameNode; }
  String GetName() const override { return FNameNode ? FNameNode->GetName() : String(); }

 private:
  IASTObjectNameNodePtr FNameNode;  // one of the children
};

class TFunctionExpressionNode : public TVariableSenseASTNodeBase, public virtual IASTFunctionExpressionNode {
 public:
  explicit TFunctionExpressionNode(String AName) : FName(std::move(AName)) {}
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::FunctionExpression; }
  IDescriptorPtr GetDescriptor() const override { return FDescriptor; }
  void SetDescriptor(const IDescriptorPtr& value) override { FDescriptor = value; }
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }

 private:
  String FName;
  IDescriptorPtr FDescriptor;
};

class TParameterNode : public TVariableSenseASTNodeBase, public virtual IASTFunctionParameterNode {
 public:
  TVariableSenseASTNodeType GetNodeType() const override { return TVariableSenseASTNodeType::Parameter; }
};

}  // namespace taskelo
