// Interfaces of the parsing layer shared by both languages of the system: syntax-tree nodes
// (N = the language's node-type enumeration), parse errors (E = its error-type enumeration),
// the parse result and the parser.
//
// Parse errors are recorded in the result, never raised: a parse always answers a result, and
// the caller decides what its errors mean.
#pragma once

#include <memory>
#include <vector>

#include "core/foundation/dsl/lexing_interfaces.h"

namespace taskelo {

template <typename N>
class IASTNode;
template <typename N>
class IASTNodeList;
template <typename N>
using IASTNodePtr = std::shared_ptr<IASTNode<N>>;
template <typename N>
using IASTNodeListPtr = std::shared_ptr<IASTNodeList<N>>;

// One node of a syntax tree with its source span. Offsets asked of a node are 1-based text
// offsets; a node contains an offset when it lies between the node's start and end offsets,
// both included.
template <typename N>
class IASTNode : public virtual IInterface {
 public:
  virtual N GetNodeType() const = 0;
  // Empty unless a parent was set with SetParentNode.
  virtual IASTNodePtr<N> GetParentNode() const = 0;
  // 0 while the node has no child list; asking does not create one.
  virtual int GetChildNodeCount() const = 0;
  // The child list, made on first call.
  virtual IASTNodeListPtr<N> GetChildNodes() = 0;
  virtual String GetDisplayText() const = 0;
  virtual String ToString() const = 0;
  virtual bool GetIsRoot() const = 0;
  // End offset minus start offset of the normalised span.
  virtual int GetLength() const = 0;
  // The start and end offsets.
  virtual TTextRange GetTextRange() const = 0;
  virtual TTextPositionRange GetTextPositionRange() const = 0;
  virtual TTextPosition GetStartTextPosition() const = 0;
  virtual void SetStartTextPosition(const TTextPosition& position) = 0;
  virtual TTextPosition GetEndTextPosition() const = 0;
  virtual void SetEndTextPosition(const TTextPosition& position) = 0;
  virtual bool Contains(int offset) const = 0;
  // The nearest ancestor of that type, along the parent links.
  virtual IASTNodePtr<N> FindAncestor(N nodeType) const = 0;
  // The deepest node of that type on the path of children containing offset.
  virtual IASTNodePtr<N> FindDescendant(int offset, N nodeType) const = 0;
  // The first direct child containing offset.
  virtual IASTNodePtr<N> FindNode(int offset) const = 0;
  // The deepest node on the path of children containing offset.
  virtual IASTNodePtr<N> FindNodeRecursive(int offset) const = 0;
  virtual bool IntersectsWith(int offset) const = 0;
  virtual bool IsType(N nodeType) const = 0;
};

// The ordered children of a node. Add tells the owning node (ChildAdded), which may reject the
// child by raising; the child is in the list by then.
template <typename N>
class IASTNodeList : public virtual IInterface {
 public:
  using TItems = std::vector<IASTNodePtr<N>>;

  virtual int GetCount() const = 0;
  // Raises EArgumentOutOfRangeException for an index outside 0 .. count - 1.
  virtual IASTNodePtr<N> GetItem(int index) const = 0;
  // Appends; returns the index. Raises EArgumentNilException for a null node.
  virtual int Add(const IASTNodePtr<N>& item) = 0;
  virtual const TItems& Items() const = 0;
  virtual IASTNodePtr<N> GetParentNode() const = 0;
  virtual void SetParentNode(const IASTNodePtr<N>& node) = 0;

  typename TItems::const_iterator begin() const { return Items().begin(); }
  typename TItems::const_iterator end() const { return Items().end(); }
};

template <typename E>
class IParseError : public virtual IInterface {
 public:
  virtual String GetErrorDescription() const = 0;
  virtual TTextPositionRange GetTextPositionRange() const = 0;
  virtual E GetErrorType() const = 0;
};
template <typename E>
using IParseErrorPtr = std::shared_ptr<IParseError<E>>;

template <typename E>
class IParseErrors : public virtual IInterface {
 public:
  virtual int GetCount() const = 0;
  // Null when the index is negative or not below the count.
  virtual IParseErrorPtr<E> GetItem(int index) const = 0;
  virtual void Add(const IParseErrorPtr<E>& error) = 0;
};
template <typename E>
using IParseErrorsPtr = std::shared_ptr<IParseErrors<E>>;

// What a parse produced: the syntax-tree root, the span parsed and the recorded errors. It
// outlives the parser that filled it.
template <typename N, typename E>
class IParseData : public virtual IInterface {
 public:
  virtual TTextRange GetTextRange() const = 0;
  virtual void SetTextRange(const TTextRange& range) = 0;
  virtual IASTNodePtr<N> GetAST() const = 0;
  virtual void SetAST(const IASTNodePtr<N>& node) = 0;
  virtual IParseErrorsPtr<E> GetErrors() const = 0;
  virtual bool GetHasErrors() const = 0;
};
template <typename N, typename E>
using IParseDataPtr = std::shared_ptr<IParseData<N, E>>;

template <typename N, typename E>
class IParser : public virtual IInterface {
 public:
  virtual IParseDataPtr<N, E> Parse(const ITextReaderPtr& reader) = 0;
  // Sets the reader's offset and line first; since the lexer starts again at offset 1, offset
  // only moves the start of the result's text range.
  virtual IParseDataPtr<N, E> Parse(const ITextReaderPtr& reader, int line, int offset) = 0;
  virtual IParseDataPtr<N, E> Parse(const String& text) = 0;
};
template <typename N, typename E>
using IParserPtr = std::shared_ptr<IParser<N, E>>;

}  // namespace taskelo
