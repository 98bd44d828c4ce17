#include "core/variables/descriptors/descriptor_dynamic.h"

namespace taskelo {

void TDynamicDescriptor::RegisterMember(const String& name, const IDescriptorPtr& descriptor) {
  if (!descriptor) throw EArgumentNilException(u"Member \"" + name + u"\" was registered without a descriptor");
  const auto [it, added] = FIndex.try_emplace(UpperCase(name), FMembers.size());
  if (added) FMembers.emplace_back(name, descriptor);
  else FMembers[it->second].second = descriptor;
}

bool TDynamicDescriptor::HasMember(const String& name) { return FIndex.count(UpperCase(name)) != 0; }

bool TDynamicDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  const auto it = FIndex.find(UpperCase(name));
  if (it == FIndex.end()) {
    descriptor.reset();
    return false;
  }
  descriptor = FMembers[it->second].second;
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
  return member->GetValue();
}

}  // namespace taskelo
