// TIntegerDescriptor: a 64-bit integer ("integer"), without members.
#pragma once

#include <cstdint>

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

// The number is fixed at construction, so IntegerValue and GetValue agree for the object's whole
// life.
class TIntegerDescriptor : public TBaseDescriptor, public virtual IIntegerDescriptor {
 public:
  explicit TIntegerDescriptor(std::int64_t AValue) : FValue(AValue) {}
  static IDescriptorPtr Create(std::int64_t AValue) { return std::make_shared<TIntegerDescriptor>(AValue); }
  // The integer of a descriptor that offers IIntegerDescriptor; else false and 0.
  static bool TryGetValue(const IDescriptorPtr& descriptor, std::int64_t& value);

  std::int64_t IntegerValue() override { return FValue; }
  String GetObjectTypeName() override { return u"integer"; }
  std::vector<String> GetMemberNames() override { return {}; }
  // Clears the caller's descriptor as well as answering false, so a result left there by an
  // earlier lookup is not taken for a member of this integer.
  bool TryGetMember(const String&, IDescriptorPtr& descriptor) override {
    descriptor.reset();
    return false;
  }
  // Wraps the std::int64_t itself, without a detour through a double that would round large
  // numbers.
  TDescriptorValue GetValue() override { return TDescriptorValue(FValue); }
  const char16_t* ClassName() const noexcept override { return u"TIntegerDescriptor"; }

 private:
  const std::int64_t FValue;
};

}  // namespace taskelo
