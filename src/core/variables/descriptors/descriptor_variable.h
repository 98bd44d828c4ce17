// TVariableDescriptor: a variable reached by an expression. At creation it reads the variable's
// current value once and wraps it in the value descriptor that fits the variable's type (the
// actual descriptor), whose members and value it then presents as its own. Password values read
// as "****" when masking is asked for.
#pragma once

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TVariableDescriptor : public TBaseDescriptor, public virtual IVariableDescriptor {
 public:
  // Reads the value with the stack and errors raised: a variable whose value refers back to
  // itself raises here.
  TVariableDescriptor(std::shared_ptr<IVariable> AVariable, std::shared_ptr<IVariableAntiRecursion> antiRecursion,
                      bool maskPasswords);
  static IVariableDescriptorPtr Create(std::shared_ptr<IVariable> AVariable,
                                       std::shared_ptr<IVariableAntiRecursion> antiRecursion, bool maskPasswords);

  std::shared_ptr<IVariable> Variable() override { return FVariable; }
  bool GetUseDefault() override { return FUseDefault; }
  void SetUseDefault(bool value) override { FUseDefault = value; }
  // The value descriptor made at creation.
  const IDescriptorPtr& ActualDescriptor() const noexcept { return FActualDescriptor; }

  String GetDescription() override;
  String GetObjectTypeName() override { return u"variable"; }
  // "variant", "string", "integer", "float", "datetime", "boolean" or "password".
  String GetReturnTypeName() override;
  std::vector<String> GetMemberNames() override { return FActualDescriptor->GetMemberNames(); }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override {
    return FActualDescriptor->TryGetMember(name, descriptor);
  }
  TDescriptorValue GetValue() override { return FActualDescriptor->GetValue(); }
  const char16_t* ClassName() const noexcept override { return u"TVariableDescriptor"; }

 private:
  const std::shared_ptr<IVariable> FVariable;  // never null
  IDescriptorPtr FActualDescriptor;            // never null
  bool FUseDefault = false;
};

}  // namespace taskelo
