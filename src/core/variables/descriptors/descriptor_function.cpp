/*
 * Wraps a function as a descriptor whose value is computed anew on each GetValue call from the
 * parent and the current parameters. Looking up a member runs the function as well, because
 * members are offered only when the result is a string. The Length member runs it again when read,
 * while Settle fixes the length of that moment in a numeric descriptor.
 */
#include "core/variables/descriptors/descriptor_function.h"

#include "core/variables/descriptors/descriptor_numeric.h"
#include "core/variables/descriptors/descriptor_text.h"

namespace taskelo {

TFunctionDescriptor::TFunctionDescriptor(IDescriptorPtr AParent, String AReturnType, TDescriptorFunc AFunc)
    : FParent(std::move(AParent)), FFunc(std::move(AFunc)), FReturnType(std::move(AReturnType)) {
  if (!FFunc) throw EArgumentNilException(u"A function descriptor needs a function");
}

IFunctionDescriptorPtr TFunctionDescriptor::Create(IDescriptorPtr AParent, String AReturnType, TDescriptorFunc AFunc) {
  return std::make_shared<TFunctionDescriptor>(std::move(AParent), std::move(AReturnType), std::move(AFunc));
}

TDescriptorValue TFunctionDescriptor::GetValue() { return FFunc(FParent, FParameters); }

std::vector<String> TFunctionDescriptor::GetMemberNames() {
  // Listed without running the function, so TryGetMember can still refuse a name given here when
  // the result is not a string.
  return {u"Length", u"ToUpper", u"ToLower", u"Trim", u"TrimLeft", u"TrimRight", u"SubString"};
}

bool TFunctionDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor.reset();
  const TDescriptorValue result = GetValue();
  if (!result.IsString()) return false;
  // A text's own Length is an integer; the Length of a function result has always been a float.
  if (SameText(name, u"Length")) {
    descriptor = std::make_shared<TFunctionResultLength>(Self());
    return true;
  }
  return TryGetTextFunctionMember(Self(), name, descriptor);
}

double TFunctionResultLength::Current() {
  const TDescriptorValue result = FFunction->GetValue();
  // A later run may return something other than a string, which counts as length 0.
  return result.IsString() ? static_cast<double>(result.AsString().size()) : 0.0;
}

IDescriptorPtr TFunctionResultLength::Settle() { return TNumericDescriptor::Create(Current()); }

bool TFunctionResultLength::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  return Settle()->TryGetMember(name, descriptor);
}

}  // namespace taskelo
