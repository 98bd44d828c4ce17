// TVariableNamespaceDescriptor: a namespace reached by its name. Its members are the
// namespace's own variables (its parents are not searched), each wrapped in a new variable
// descriptor; it has no value.
#pragma once

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TVariableNamespaceDescriptor : public TBaseDescriptor, public virtual IVariableNameSpaceDescriptor {
 public:
  TVariableNamespaceDescriptor(std::shared_ptr<IVariableNameSpace> ANameSpace,
                               std::shared_ptr<IVariableAntiRecursion> antiRecursion, bool maskPasswords);
  static IDescriptorPtr Create(std::shared_ptr<IVariableNameSpace> ANameSpace,
                               std::shared_ptr<IVariableAntiRecursion> antiRecursion, bool maskPasswords);
  // The namespace of a descriptor that offers IVariableNameSpaceDescriptor; else false and nil.
  static bool TryGetValue(const IDescriptorPtr& descriptor, std::shared_ptr<IVariableNameSpace>& value);

  std::shared_ptr<IVariableNameSpace> VariableNamespace() override { return FVariableNamespace; }
  String GetObjectTypeName() override { return u"namespace"; }
  // The own variables' names, in name order.
  std::vector<String> GetMemberNames() override;
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  // Raises Exception "Namespace does not have a value.".
  TDescriptorValue GetValue() override;
  const char16_t* ClassName() const noexcept override { return u"TVariableNamespaceDescriptor"; }

 private:
  const std::shared_ptr<IVariableNameSpace> FVariableNamespace;  // never null
  const std::shared_ptr<IVariableAntiRecursion> FAntiRecursion;
  const bool FMaskPasswords;
};

}  // namespace taskelo
