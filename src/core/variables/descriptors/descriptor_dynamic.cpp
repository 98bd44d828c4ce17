/*
 * Keeps named members in registration order, found by a scan while they are few and through a hash
 * index beyond that. Registration and lookup share Find, which reports a miss as the member count,
 * so callers compare its result with the size. Members are replaced in place and never removed,
 * which keeps the indexed positions valid.
 */
#include "core/variables/descriptors/descriptor_dynamic.h"

namespace taskelo {

std::size_t TDynamicDescriptor::Find(StringView name) const {
  if (!FIndex.empty()) {
    const auto it = FIndex.find(UpperCase(name));
    return it == FIndex.end() ? FMembers.size() : it->second;
  }
  for (std::size_t i = 0; i < FMembers.size(); ++i)
    if (SameText(FMembers[i].first, name)) return i;
  return FMembers.size();
}

void TDynamicDescriptor::RegisterMember(const String& name, const IDescriptorPtr& descriptor) {
  if (!descriptor) throw EArgumentNilException(u"Member \"" + name + u"\" was registered without a descriptor");
  const std::size_t at = Find(name);
  if (at < FMembers.size()) {
    FMembers[at].second = descriptor;
    return;
  }
  if (FMembers.empty()) FMembers.reserve(4);
  FMembers.emplace_back(name, descriptor);
  // Most descriptors have a few members, looked up by a scan; a large one (a project's root
  // with many sets) gets an index.
  if (FMembers.size() == cScanMembers + 1) {
    // The ninth member builds the index over all nine; a tenth then adds just its own entry, at
    // position 9.
    for (std::size_t i = 0; i < FMembers.size(); ++i) FIndex.try_emplace(UpperCase(FMembers[i].first), i);
  } else if (FMembers.size() > cScanMembers + 1) {
    FIndex.try_emplace(UpperCase(name), FMembers.size() - 1);
  }
}

bool TDynamicDescriptor::HasMember(const String& name) { return Find(name) < FMembers.size(); }

bool TDynamicDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  const std::size_t at = Find(name);
  if (at >= FMembers.size()) {
    descriptor.reset();
    return false;
  }
  descriptor = FMembers[at].second;
  return true;
}

std::vector<String> TDynamicDescriptor::GetMemberNames() {
  std::vector<String> names;
  names.reserve(FMembers.size());
  for (const auto& member : FMembers) names.push_back(member.first);
  return names;
}

TDescriptorValue TDynamicDescriptor::GetValue() {
  if (FDefaultMember.empty()) return TDescriptorValue();
  IDescriptorPtr member;
  if (!TryGetMember(FDefaultMember, member)) return TDescriptorValue();
  // No null check is needed, because RegisterMember refuses null descriptors.
  return member->GetValue();
}

}  // namespace taskelo
