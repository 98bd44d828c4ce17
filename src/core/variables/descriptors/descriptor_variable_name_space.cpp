/*
 * Resolves names inside one namespace to variable descriptors. The recursion stack and the masking
 * choice given at construction are passed on to each descriptor it hands out, so they still apply
 * when the variable is finally read. The namespace itself serves only as a step on the way to a
 * member.
 */
#include "core/variables/descriptors/descriptor_variable_name_space.h"

#include "core/variables/descriptors/descriptor_variable.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TVariableNamespaceDescriptor::TVariableNamespaceDescriptor(std::shared_ptr<IVariableNameSpace> ANameSpace,
                                                           std::shared_ptr<IVariableAntiRecursion> antiRecursion,
                                                           bool maskPasswords)
    : FVariableNamespace(std::move(ANameSpace)), FAntiRecursion(std::move(antiRecursion)), FMaskPasswords(maskPasswords) {
  // Refused here because the member methods use the namespace without testing it.
  if (!FVariableNamespace) throw EArgumentNilException(u"A namespace descriptor needs a namespace");
}

IDescriptorPtr TVariableNamespaceDescriptor::Create(std::shared_ptr<IVariableNameSpace> ANameSpace,
                                                    std::shared_ptr<IVariableAntiRecursion> antiRecursion,
                                                    bool maskPasswords) {
  return std::make_shared<TVariableNamespaceDescriptor>(std::move(ANameSpace), std::move(antiRecursion), maskPasswords);
}

bool TVariableNamespaceDescriptor::TryGetValue(const IDescriptorPtr& descriptor,
                                               std::shared_ptr<IVariableNameSpace>& value) {
  if (const auto ns = Supports<IVariableNameSpaceDescriptor>(descriptor)) {
    value = ns->VariableNamespace();
    return true;
  }
  value.reset();
  return false;
}

std::vector<String> TVariableNamespaceDescriptor::GetMemberNames() {
  std::vector<String> names;
  // Only names are collected: no descriptors are made and no values are read, so listing does not
  // evaluate macros.
  for (const IVariablePtr& variable : FVariableNamespace->Variables()) names.push_back(variable->GetName());
  return names;
}

bool TVariableNamespaceDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  // Cleared first, so an unknown name leaves the caller with an empty descriptor and false.
  descriptor.reset();
  IVariablePtr variable = FVariableNamespace->GetVariable(name);
  if (!variable) return false;
  // Each lookup makes a new descriptor with its own stored value, so looking a name up again after
  // the variable has changed gives the new value, while a descriptor fetched and read earlier
  // keeps the old one.
  descriptor = TVariableDescriptor::Create(std::move(variable), FAntiRecursion, FMaskPasswords);
  return true;
}

// Raising, rather than giving an empty value, makes an expression that names a namespace but no
// variable fail visibly.
TDescriptorValue TVariableNamespaceDescriptor::GetValue() { throw Exception(u"Namespace does not have a value."); }

}  // namespace taskelo
