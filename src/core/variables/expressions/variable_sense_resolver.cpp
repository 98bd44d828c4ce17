/*
 * Resolves a dotted reference one name at a time and remembers what each lookup found for the next
 * one. Resolve starts with the lookup its hint asks for and falls back to the others. A success
 * updates the shared context: FPrevDescriptor is where the next member is sought,
 * FResolvedNamespace where the next variable is. The order of calls therefore matters, as a
 * namespace has to be looked up before the variable inside it. PushState and PopState must be
 * paired around a nested reference, or the outer one loses its place.
 */
#include "core/variables/expressions/variable_sense_resolver.h"

#include "core/variables/descriptors/descriptor_variable.h"
#include "core/variables/descriptors/descriptor_variable_name_space.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TVariableSenseResolver::TVariableSenseResolver(std::shared_ptr<IVariableNameSpace> variableNamespace,
                                               IRootDescriptorPtr rootDescriptor, bool maskPasswords)
    : FVariableNamespace(std::move(variableNamespace)),
      FRootDescriptor(std::move(rootDescriptor)),
      FMaskPasswords(maskPasswords) {}

IObjectTypeResolverPtr TVariableSenseResolver::Create(std::shared_ptr<IVariableNameSpace> variableNamespace,
                                                      IRootDescriptorPtr rootDescriptor, bool maskPasswords) {
  return std::make_shared<TVariableSenseResolver>(std::move(variableNamespace), std::move(rootDescriptor),
                                                  maskPasswords);
}

// Asks the root whatever was found before, so a match starts a new chain by replacing
// FPrevDescriptor. On failure the context and nodeType stay as they were.
bool TVariableSenseResolver::TryResolveObject(const String& name, TVariableSenseASTNodeType& nodeType,
                                              IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  if (!FRootDescriptor) return false;
  IDescriptorPtr member;
  if (!FRootDescriptor->TryGetMember(name, member) || !member) return false;
  FPrevDescriptor = member;
  descriptor = std::move(member);
  nodeType = TVariableSenseASTNodeType::ObjectName;
  return true;
}

bool TVariableSenseResolver::TryResolveMember(const String& name, TVariableSenseASTNodeType& nodeType,
                                              IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  if (!FPrevDescriptor) return false;
  IDescriptorPtr member;
  if (!FPrevDescriptor->TryGetMember(name, member) || !member) return false;
  // The descriptor itself decides between function and property, so the caller must read nodeType
  // back instead of relying on the hint it passed.
  nodeType = InterfaceCast<IFunctionDescriptor>(member.get()) ? TVariableSenseASTNodeType::FunctionExpression
                                                              : TVariableSenseASTNodeType::ObjectProperty;
  // Moves the chain one step on: in a.b.c, once b is found, c is sought in b. The copy has to come
  // before the move below gives member away.
  FPrevDescriptor = member;
  descriptor = std::move(member);
  return true;
}

bool TVariableSenseResolver::TryResolveVariable(const String& name,
                                                const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
                                                IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  // A namespace found earlier confines the search to itself, with no second try in
  // FVariableNamespace when the name is missing there.
  const std::shared_ptr<IVariableNameSpace>& ns = FResolvedNamespace ? FResolvedNamespace : FVariableNamespace;
  if (!ns) return false;
  IVariablePtr variable;
  if (!ns->TryResolveVariable(name, variable) || !variable) return false;
  descriptor = TVariableDescriptor::Create(variable, antiRecursion, FMaskPasswords);
  // Lets the name after the variable, as in %variable.func(args)%, be found as its member.
  FPrevDescriptor = descriptor;
  return true;
}

bool TVariableSenseResolver::TryResolveNamespace(const String& name,
                                                 const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
                                                 IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  // A failed lookup clears the namespace too, so that a later variable lookup searches the
  // whole chain again.
  FResolvedNamespace = FVariableNamespace ? FVariableNamespace->ResolveNamespace(name) : nullptr;
  if (!FResolvedNamespace) return false;
  descriptor = TVariableNamespaceDescriptor::Create(FResolvedNamespace, antiRecursion, FMaskPasswords);
  return true;
}

bool TVariableSenseResolver::Resolve(const String& value, const String& arg1,
                                     const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
                                     TVariableSenseASTNodeType& nodeTypeHint, IDescriptorPtr& desc) {
  (void)arg1;
  desc = nullptr;
  const TVariableSenseASTNodeType hint = nodeTypeHint;
  switch (hint) {
    case TVariableSenseASTNodeType::ObjectName:
      if (TryResolveObject(value, nodeTypeHint, desc)) return true;
      break;
    case TVariableSenseASTNodeType::ObjectProperty:
      if (TryResolveMember(value, nodeTypeHint, desc)) return true;
      break;
    case TVariableSenseASTNodeType::VariableNamespace:
      if (TryResolveNamespace(value, antiRecursion, desc)) return true;
      break;
    case TVariableSenseASTNodeType::VariableName:
      if (TryResolveVariable(value, antiRecursion, desc)) return true;
      break;
    default:
      break;
  }
  // Example: "Foo" with the hint VariableName, where Foo is only a namespace. The variable lookup
  // fails, no member or root object matches, and the namespace lookup succeeds, so the caller gets
  // true with nodeTypeHint changed to VariableNamespace.
  if (FPrevDescriptor && TryResolveMember(value, nodeTypeHint, desc)) return true;
  if (hint != TVariableSenseASTNodeType::ObjectName && TryResolveObject(value, nodeTypeHint, desc)) return true;
  // This step has a side effect even when it fails: it clears FResolvedNamespace, so the variable
  // lookup below searches from FVariableNamespace.
  if (hint != TVariableSenseASTNodeType::VariableNamespace && TryResolveNamespace(value, antiRecursion, desc)) {
    nodeTypeHint = TVariableSenseASTNodeType::VariableNamespace;
    return true;
  }
  if (hint != TVariableSenseASTNodeType::VariableName && TryResolveVariable(value, antiRecursion, desc)) {
    nodeTypeHint = TVariableSenseASTNodeType::VariableName;
    return true;
  }
  // nodeTypeHint still holds the caller's hint here, because it is written only on success.
  desc = nullptr;
  return false;
}

void TVariableSenseResolver::Reset() {
  FResolvedNamespace = nullptr;
  FPrevDescriptor = nullptr;
}

// Leaves the context alone: a namespace already found keeps serving variable lookups until Reset
// or the next namespace lookup.
void TVariableSenseResolver::SetVariableNameSpace(const std::shared_ptr<IVariableNameSpace>& value) {
  FVariableNamespace = value;
}

void TVariableSenseResolver::PushState() {
  // With cInPlace at 4, pushes at depths 0 to 3 use FInPlace and the fifth, at depth 4, creates
  // the first element of FMore.
  TStackItem& item = FDepth < cInPlace ? FInPlace[FDepth] : FMore.emplace_back();
  // Moved: the context starts empty at the new level.
  item.ResolvedNamespace = std::move(FResolvedNamespace);
  item.PrevDescriptor = std::move(FPrevDescriptor);
  ++FDepth;
  Reset();
}

void TVariableSenseResolver::PopState() {
  // A pop without a push is ignored and keeps the current context.
  if (FDepth == 0) return;
  --FDepth;
  TStackItem& item = FDepth < cInPlace ? FInPlace[FDepth] : FMore.back();
  FResolvedNamespace = std::move(item.ResolvedNamespace);
  FPrevDescriptor = std::move(item.PrevDescriptor);
  // Removed last, since item refers to this element; FDepth is already lowered, so the test
  // matches the one made by the push.
  if (FDepth >= cInPlace) FMore.pop_back();
}

}  // namespace taskelo
