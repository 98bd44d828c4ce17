// TNumericDescriptor: a floating-point number ("float"). Members: Round (halves to even, a
// 64-bit integer), Floor and Ceil (32-bit integers); parameters are ignored.
#pragma once

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TNumericDescriptor : public TBaseDescriptor, public virtual INumericDescriptor {
 public:
  explicit TNumericDescriptor(double AValue) : FValue(AValue) {}
  static IDescriptorPtr Create(double AValue) { return std::make_shared<TNumericDescriptor>(AValue); }
  // The number of a descriptor that offers INumericDescriptor; else false and 0.
  static bool TryGetValue(const IDescriptorPtr& descriptor, double& value);

  double NumericValue() override { return FValue; }
  String GetObjectTypeName() override { return u"float"; }
  std::vector<String> GetMemberNames() override { return {u"Round", u"Floor", u"Ceil"}; }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override { return TDescriptorValue(FValue); }
  const char16_t* ClassName() const noexcept override { return u"TNumericDescriptor"; }

 private:
  const double FValue;
};

}  // namespace taskelo
