// TVariableDescriptor: a variable reached by an expression. The first time its value or a member
// is asked for, it reads the variable's current value once and wraps it in the value descriptor
// that fits the variable's type (the actual descriptor), whose members and value it then presents
// as its own. Password values read as "****" when masking is asked for.
//
// The read waits until it is needed: the parser makes one of these for every variable it binds,
// and reading a macro (which recomputes itself) at every binding would evaluate a chain of macros
// once per path through it, exponentially often.
#pragma once

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TVariableDescriptor : public TBaseDescriptor, public virtual IVariableDescriptor {
 public:
  // The value is read later, with the stack and errors raised: a variable whose value refers
  // back to itself raises at that read.
  TVariableDescriptor(std::shared_ptr<IVariable> AVariable, std::shared_ptr<IVariableAntiRecursion> antiRecursion,
                      bool maskPasswords);
  static IVariableDescriptorPtr Create(std::shared_ptr<IVariable> AVariable,
                                       std::shared_ptr<IVariableAntiRecursion> antiRecursion, bool maskPasswords);

  std::shared_ptr<IVariable> Variable() override { return FVariable; }
  bool GetUseDefault() override { return FUseDefault; }
  void SetUseDefault(bool value) override { FUseDefault = value; }
  // The value descriptor, made at the first call.
  const IDescriptorPtr& ActualDescriptor();

  String GetDescription() override;
  String GetObjectTypeName() override { return u"variable"; }
  // "variant", "string", "integer", "float", "datetime", "boolean" or "password".
  String GetReturnTypeName() override;
  std::vector<String> GetMemberNames() override { return ActualDescriptor()->GetMemberNames(); }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override {
    return ActualDescriptor()->TryGetMember(name, descriptor);
  }
  TDescriptorValue GetValue() override { return ActualDescriptor()->GetValue(); }
  const char16_t* ClassName() const noexcept override { return u"TVariableDescriptor"; }

 private:
  const std::shared_ptr<IVariable> FVariable;  // never null
  const std::shared_ptr<IVariableAntiRecursion> FAntiRecursion;
  const bool FMaskPasswords;
  IDescriptorPtr FActualDescriptor;  // null until first asked for
  bool FUseDefault = false;
};

}  // namespace taskelo
