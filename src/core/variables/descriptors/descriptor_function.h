// TFunctionDescriptor: a callable member. It keeps the descriptor it was taken from and a
// function of that descriptor and the call's argument texts; every GetValue runs the function
// again. While its result is a text it offers the text members (Length, ToUpper, ToLower, Trim,
// TrimLeft, TrimRight, SubString, and the unlisted Dummy), so calls chain.
#pragma once

#include <functional>
#include <vector>

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

// Computes a function member's value from its parent descriptor and the argument texts.
using TDescriptorFunc =
    std::function<TDescriptorValue(const IDescriptorPtr& parent, const std::vector<String>& params)>;

class TFunctionDescriptor : public TBaseDescriptor, public virtual IFunctionDescriptor {
 public:
  // AReturnType is the object type name ("integer", "string", "boolean" for the built-in
  // functions). The parameters start empty.
  TFunctionDescriptor(IDescriptorPtr AParent, String AReturnType, TDescriptorFunc AFunc);
  static IFunctionDescriptorPtr Create(IDescriptorPtr AParent, String AReturnType, TDescriptorFunc AFunc);

  void SetParameters(std::vector<String> params) override { FParameters = std::move(params); }
  const std::vector<String>& GetParameters() const noexcept { return FParameters; }

  String GetObjectTypeName() override { return FReturnType; }
  std::vector<String> GetMemberNames() override;
  // Runs the function to see its current result: members exist only while it is a text.
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override;
  const char16_t* ClassName() const noexcept override { return u"TFunctionDescriptor"; }

 private:
  const IDescriptorPtr FParent;  // the descriptor the function was taken from; may be empty
  const TDescriptorFunc FFunc;
  std::vector<String> FParameters;
  const String FReturnType;
};

// The Length of a function's result. The parse binds a chain's members before the call's
// arguments are set, so this reads the result when asked; the engine takes its figure
// (Settle) as soon as the arguments are in place, before a later call of the same function in
// the text sets others.
class TFunctionResultLength final : public TBaseDescriptor, public virtual INumericDescriptor {
 public:
  explicit TFunctionResultLength(IDescriptorPtr function) : FFunction(std::move(function)) {}

  double NumericValue() override { return Current(); }
  String GetObjectTypeName() override { return u"float"; }
  std::vector<String> GetMemberNames() override { return {u"Round", u"Floor", u"Ceil"}; }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override { return TDescriptorValue(Current()); }
  const char16_t* ClassName() const noexcept override { return u"TNumericDescriptor"; }
  // The length of the result as it is now.
  IDescriptorPtr Settle();

 private:
  double Current();
  const IDescriptorPtr FFunction;
};

}  // namespace taskelo
