// TDynamicDescriptor: a descriptor whose members are registered by name. Names are matched
// ignoring case (ASCII); a name registered again replaces the member but keeps the first
// spelling and place. Member names are listed in registration order. The value is that of the
// default member when one is named and registered, else Empty.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TDynamicDescriptor : public TBaseDescriptor, public virtual IDynamicDescriptor {
 public:
  TDynamicDescriptor() = default;
  explicit TDynamicDescriptor(String ADefaultMember) : FDefaultMember(std::move(ADefaultMember)) {}

  // Raises EArgumentNilException for an empty descriptor: a lookup must never answer true
  // with nothing.
  void RegisterMember(const String& name, const IDescriptorPtr& descriptor) override;
  bool HasMember(const String& name) override;
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  std::vector<String> GetMemberNames() override;
  String GetObjectTypeName() override { return u"object"; }
  TDescriptorValue GetValue() override;
  const char16_t* ClassName() const noexcept override { return u"TDynamicDescriptor"; }

  String GetDefaultMember() const { return FDefaultMember; }
  void SetDefaultMember(const String& value) { FDefaultMember = value; }

 private:
  static constexpr std::size_t cScanMembers = 8;

  // The index of the member of that name (ASCII case folded); FMembers.size() when none.
  std::size_t Find(StringView name) const;

  std::vector<std::pair<String, IDescriptorPtr>> FMembers;  // registration order
  // Upper-cased name -> FMembers index; empty while there are at most cScanMembers members.
  std::unordered_map<String, std::size_t> FIndex;
  String FDefaultMember;                                    // may be empty
};

}  // namespace taskelo
