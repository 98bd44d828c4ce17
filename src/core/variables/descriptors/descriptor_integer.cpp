/*
 * Reads an integer out of a descriptor by asking for the IIntegerDescriptor interface, not by
 * converting its value.
 */
#include "core/variables/descriptors/descriptor_integer.h"

namespace taskelo {

bool TIntegerDescriptor::TryGetValue(const IDescriptorPtr& descriptor, std::int64_t& value) {
  if (const auto integer = Supports<IIntegerDescriptor>(descriptor)) {
    value = integer->IntegerValue();
    return true;
  }
  value = 0;
  return false;
}

}  // namespace taskelo
