/*
 * Reads a Boolean through the interface a descriptor offers, not its class, and sets the output
 * even on failure.
 */
#include "core/variables/descriptors/descriptor_boolean.h"

namespace taskelo {

bool TBooleanDescriptor::TryGetValue(const IDescriptorPtr& descriptor, bool& value) {
  if (const auto boolean = Supports<IBooleanDescriptor>(descriptor)) {
    value = boolean->BoolValue();
    return true;
  }
  value = false;
  return false;
}

}  // namespace taskelo
