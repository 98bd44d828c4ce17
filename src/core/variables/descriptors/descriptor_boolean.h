// TBooleanDescriptor: a Boolean ("boolean"), without members.
#pragma once

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TBooleanDescriptor : public TBaseDescriptor, public virtual IBooleanDescriptor {
 public:
  explicit TBooleanDescriptor(bool AValue) : FValue(AValue) {}
  static IDescriptorPtr Create(bool AValue) { return std::make_shared<TBooleanDescriptor>(AValue); }
  // The Boolean of a descriptor that offers IBooleanDescriptor; else false and false.
  static bool TryGetValue(const IDescriptorPtr& descriptor, bool& value);

  bool BoolValue() override { return FValue; }
  String GetObjectTypeName() override { return u"boolean"; }
  std::vector<String> GetMemberNames() override { return {}; }
  bool TryGetMember(const String&, IDescriptorPtr& descriptor) override {
    descriptor.reset();
    return false;
  }
  TDescriptorValue GetValue() override { return TDescriptorValue(FValue); }
  const char16_t* ClassName() const noexcept override { return u"TBooleanDescriptor"; }

 private:
  const bool FValue;
};

}  // namespace taskelo
