// TVariableSenseResolver: answers the parser, name by name, what a name of a reference denotes
// (an object of the root descriptor, a member of the thing found before, a namespace, a variable)
// together with its descriptor.
//
// It keeps a context: the descriptor of the last thing found (the next name of a dotted chain is
// looked up as its member) and the namespace found by the last namespace lookup (the next
// variable name is looked up inside it). Reset clears the context; PushState and PopState save
// and restore it around nested references. One resolver serves one expansion on one thread.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/variables/expressions/variable_sense_interfaces.h"

namespace taskelo {

class TVariableSenseResolver : public TInterfacedObject, public virtual IObjectTypeResolver {
 public:
  // A saved context.
  class TStackItem {
   public:
    std::shared_ptr<IVariableNameSpace> ResolvedNamespace;
    IDescriptorPtr PrevDescriptor;
  };

  // maskPasswords goes to every variable and namespace descriptor made, so that password values
  // read masked. A nil namespace or root descriptor simply finds nothing of that kind.
  TVariableSenseResolver(std::shared_ptr<IVariableNameSpace> variableNamespace, IRootDescriptorPtr rootDescriptor,
                         bool maskPasswords);
  static IObjectTypeResolverPtr Create(std::shared_ptr<IVariableNameSpace> variableNamespace,
                                       IRootDescriptorPtr rootDescriptor, bool maskPasswords);

  // Tries the lookup the hint asks for, then a member of the previous descriptor, an object of
  // the root, a namespace (the hint becomes VariableNamespace) and a variable (the hint becomes
  // VariableName), skipping the one already tried. Errors raised while reading a variable (a
  // recursion error) propagate.
  bool Resolve(const String& value, const String& arg1, const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
               TVariableSenseASTNodeType& nodeTypeHint, IDescriptorPtr& desc) override;
  void Reset() override;
  void SetVariableNameSpace(const std::shared_ptr<IVariableNameSpace>& value) override;
  void PushState() override;
  void PopState() override;

  // For tests and editors: the current context.
  const std::shared_ptr<IVariableNameSpace>& ResolvedNamespace() const noexcept { return FResolvedNamespace; }
  const IDescriptorPtr& PrevDescriptor() const noexcept { return FPrevDescriptor; }
  std::size_t StackDepth() const noexcept { return FDepth; }

 private:
  bool TryResolveObject(const String& name, TVariableSenseASTNodeType& nodeType, IDescriptorPtr& descriptor);
  bool TryResolveMember(const String& name, TVariableSenseASTNodeType& nodeType, IDescriptorPtr& descriptor);
  bool TryResolveVariable(const String& name, const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
                          IDescriptorPtr& descriptor);
  bool TryResolveNamespace(const String& name, const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
                           IDescriptorPtr& descriptor);

  std::shared_ptr<IVariableNameSpace> FVariableNamespace;
  const IRootDescriptorPtr FRootDescriptor;
  std::shared_ptr<IVariableNameSpace> FResolvedNamespace;
  IDescriptorPtr FPrevDescriptor;
  // Saved contexts, the first cInPlace of them in place (a reference nests a level or two), the
  // rest in FMore; FDepth counts them all.
  static constexpr std::size_t cInPlace = 4;
  std::array<TStackItem, cInPlace> FInPlace;
  std::vector<TStackItem> FMore;
  std::size_t FDepth = 0;
  const bool FMaskPasswords;
};

}  // namespace taskelo
