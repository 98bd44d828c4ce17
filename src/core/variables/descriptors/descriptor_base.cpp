/*
 * Answers membership, text and self-ownership for descriptors from the virtual members their
 * concrete classes supply.
 */
#include "core/variables/descriptors/descriptor_base.h"

#include "core/base/format.h"

namespace taskelo {

bool TBaseDescriptor::HasMember(const String& name) {
  for (const String& member : GetMemberNames())
    if (SameText(member, name)) return true;
  return false;
}

String TBaseDescriptor::ToString() {
  // Read once, so the emptiness test and the text rest on the same result even when the value is
  // computed on each call.
  const TDescriptorValue value = GetValue();
  if (value.IsEmpty()) return Format(u"Empty %s descriptor", {String(ClassName())});
  return value.AsString();
}

IDescriptorPtr TBaseDescriptor::Self() {
  IDescriptorPtr self = SharedThis<IDescriptor>();
  if (!self) throw EInvalidOperation(u"A descriptor must be owned by a shared pointer to hand out its members");
  return self;
}

}  // namespace taskelo
