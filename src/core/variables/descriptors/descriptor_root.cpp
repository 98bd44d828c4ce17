/*
 * Merges a tree of named descriptors into the root by walking the incoming and the existing tree
 * together, one recursion per level. Where a name is free, the incoming descriptor is attached as
 * it is; where it is taken, the walk goes on into its members.
 */
#include "core/variables/descriptors/descriptor_root.h"

#include "core/base/format.h"

namespace taskelo {

namespace {

void MergeInto(IDynamicDescriptor& target, const IHierarchicalDescriptorPtr& incoming, int depth) {
  if (!incoming) throw EArgumentNilException(u"AddInHierarchy was given no descriptor");
  // AddInHierarchy starts at depth 1, so level 256 still merges and level 257 raises. Merges done
  // before that stay in place.
  if (depth > TRootDescriptor::cMaxHierarchyDepth)
    throw Exception(Format(u"The descriptor hierarchy nests deeper than %d levels.", {TRootDescriptor::cMaxHierarchyDepth}));
  const String name = incoming->GetName();
  IDescriptorPtr existing;
  if (!target.TryGetMember(name, existing)) {
    // The same object is attached, not a copy, and its own members are not walked.
    target.RegisterMember(name, incoming);
    return;
  }
  const IDynamicDescriptorPtr existingDynamic = Supports<IDynamicDescriptor>(existing);
  if (!existingDynamic) return;
  for (const String& memberName : incoming->GetMemberNames()) {
    IDescriptorPtr member;
    // A listed name that yields no descriptor is skipped, so one missing member does not stop the
    // merge.
    if (!incoming->TryGetMember(memberName, member) || !member) continue;
    if (const auto hierarchical = Supports<IHierarchicalDescriptor>(member))
      MergeInto(*existingDynamic, hierarchical, depth + 1);
    else
      existingDynamic->RegisterMember(memberName, member);
  }
}

}  // namespace

void TRootDescriptor::AddInHierarchy(const IHierarchicalDescriptorPtr& hierarchicalDesc) {
  MergeInto(*this, hierarchicalDesc, 1);
}

}  // namespace taskelo
