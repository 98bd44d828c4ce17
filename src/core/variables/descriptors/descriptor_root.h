// TRootDescriptor: the descriptor every evaluation starts from. Its members are the project and
// the project's objects (registered by the root descriptor factory); AddInHierarchy merges a
// tree of named descriptors into them.
#pragma once

#include "core/variables/descriptors/descriptor_dynamic.h"

namespace taskelo {

class TRootDescriptor : public TDynamicDescriptor, public virtual IRootDescriptor {
 public:
  using TDynamicDescriptor::TDynamicDescriptor;

  // Registers the descriptor under its name when the root has no member of that name. When it
  // has one and that member is dynamic, the incoming descriptor's members are registered there
  // (replacing members of the same name), and members that are hierarchical themselves are
  // merged the same way one level down. A member that is not dynamic is left alone.
  // Raises Exception when the incoming tree nests deeper than cMaxHierarchyDepth levels (a tree
  // that contains itself).
  void AddInHierarchy(const IHierarchicalDescriptorPtr& hierarchicalDesc) override;
  const char16_t* ClassName() const noexcept override { return u"TRootDescriptor"; }

  static constexpr int cMaxHierarchyDepth = 256;
};

}  // namespace taskelo
