// TASTNodeBase<N> and TASTNodeList<N>: the syntax-tree base both languages derive their nodes
// from. A node owns its children through its child list (made on first use) and has a source
// span, at construction a range between two empty positions. The parent link is weak and set
// only by SetParentNode; the parsers of the system do not set it.
//
// Nodes are made with std::make_shared: the child list reaches its node through a weak link.
#pragma once

#include <memory>
#include <vector>

#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/lexing_text_range.h"
#include "core/foundation/dsl/parsing_interfaces.h"
#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/weak_reference.h"

namespace taskelo {

template <typename N>
class TASTNodeBase;

template <typename N>
class TASTNodeList : public TInterfacedObject, public virtual IASTNodeList<N> {
 public:
  using typename IASTNodeList<N>::TItems;

  explicit TASTNodeList(const IASTNodePtr<N>& AParentNode) : FParentNode(AParentNode) {}

  int GetCount() const override { return static_cast<int>(FItems.size()); }
  IASTNodePtr<N> GetItem(int index) const override {
    if (index < 0 || index >= GetCount())
      throw EArgumentOutOfRangeException(
          Format(u"Child node index %d out of range (count %d)", {index, static_cast<int>(FItems.size())}));
    return FItems[static_cast<std::size_t>(index)];
  }
  int Add(const IASTNodePtr<N>& item) override {
    if (!item) throw EArgumentNilException(u"A syntax-tree node list takes no nil node");
    FItems.push_back(item);
    if (auto parent = Supports<TASTNodeBase<N>>(FParentNode.lock())) parent->ChildAdded(item);
    return GetCount() - 1;
  }
  const TItems& Items() const override { return FItems; }
  IASTNodePtr<N> GetParentNode() const override { return FParentNode.lock(); }
  void SetParentNode(const IASTNodePtr<N>& node) override { FParentNode = node; }

 private:
  std::weak_ptr<IASTNode<N>> FParentNode;
  TItems FItems;
};

template <typename N>
class TASTNodeBase : public TInterfacedObject, public virtual IASTNode<N> {
 public:
  TASTNodeBase() = default;

  // Called by the child list after child was appended; a node class rejects a child of the
  // wrong kind by raising (EArgumentException).
  virtual void ChildAdded(const IASTNodePtr<N>& child) { (void)child; }

  IASTNodePtr<N> GetParentNode() const override { return FParentNode.lock(); }
  void SetParentNode(const IASTNodePtr<N>& node) { FParentNode = node; }

  int GetChildNodeCount() const override { return FChildNodes ? FChildNodes->GetCount() : 0; }
  IASTNodeListPtr<N> GetChildNodes() override {
    if (!FChildNodes) {
      auto self = this->template SharedThis<IASTNode<N>>();
      if (!self) throw EInvalidOperation(u"A syntax-tree node must be owned by a shared pointer to have children");
      FChildNodes = std::make_shared<TASTNodeList<N>>(self);
    }
    return FChildNodes;
  }
  String GetDisplayText() const override { return String(); }
  String ToString() const override { return String(); }
  bool GetIsRoot() const override { return false; }
  int GetLength() const override { return FTextPositionRange.GetLength(); }
  TTextRange GetTextRange() const override { return TTextRange(GetStartOffset(), GetEndOffset()); }
  TTextPositionRange GetTextPositionRange() const override { return FTextPositionRange; }
  TTextPosition GetStartTextPosition() const override { return FTextPositionRange.GetStartPosition(); }
  void SetStartTextPosition(const TTextPosition& position) override { FTextPositionRange.SetStartPosition(position); }
  TTextPosition GetEndTextPosition() const override { return FTextPositionRange.GetEndPosition(); }
  void SetEndTextPosition(const TTextPosition& position) override { FTextPositionRange.SetEndPosition(position); }
  bool Contains(int offset) const override { return TTextRange(GetStartOffset(), GetEndOffset()).Contains(offset); }
  bool IntersectsWith(int offset) const override {
    return TTextRange(GetStartOffset(), GetEndOffset()).IntersectsWith(offset);
  }
  bool IsType(N nodeType) const override { return this->GetNodeType() == nodeType; }

  IASTNodePtr<N> FindAncestor(N nodeType) const override {
    const IASTNodePtr<N> parent = GetParentNode();
    if (!parent) return nullptr;
    if (parent->IsType(nodeType)) return parent;
    return parent->FindAncestor(nodeType);
  }
  IASTNodePtr<N> FindDescendant(int offset, N nodeType) const override {
    const IASTNodePtr<N> child = FindNode(offset);
    if (!child) return nullptr;
    if (IASTNodePtr<N> deeper = child->FindDescendant(offset, nodeType)) return deeper;
    return child->IsType(nodeType) ? child : nullptr;
  }
  IASTNodePtr<N> FindNode(int offset) const override {
    if (!FChildNodes) return nullptr;
    for (const IASTNodePtr<N>& child : FChildNodes->Items())
      if (child->Contains(offset)) return child;
    return nullptr;
  }
  IASTNodePtr<N> FindNodeRecursive(int offset) const override {
    const IASTNodePtr<N> child = FindNode(offset);
    if (!child) return nullptr;
    if (IASTNodePtr<N> deeper = child->FindNodeRecursive(offset)) return deeper;
    return child;
  }

  int GetStartOffset() const { return FTextPositionRange.GetStartPosition().GetOffset(); }
  int GetEndOffset() const { return FTextPositionRange.GetEndPosition().GetOffset(); }

 private:
  std::weak_ptr<IASTNode<N>> FParentNode;
  IASTNodeListPtr<N> FChildNodes;
  TTextPositionRange FTextPositionRange;  // two empty positions until set
};

}  // namespace taskelo
