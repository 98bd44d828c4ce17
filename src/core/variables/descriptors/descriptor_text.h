// TTextDescriptor: a text ("string"). Members: Length (an integer descriptor), the functions
// ToUpper, ToLower, Trim, TrimLeft, TrimRight, SubString(start, count) and Contains(text), and
// the unlisted Dummy(text).
#pragma once

#include "core/variables/descriptors/descriptor_base.h"

namespace taskelo {

class TTextDescriptor : public TBaseDescriptor, public virtual ITextDescriptor {
 public:
  explicit TTextDescriptor(String AValue) : FValue(std::move(AValue)) {}
  static ITextDescriptorPtr Create(String AValue) { return std::make_shared<TTextDescriptor>(std::move(AValue)); }
  // The text of a descriptor that offers ITextDescriptor; else false and the empty text.
  static bool TryGetValue(const IDescriptorPtr& descriptor, String& value);

  String TextValue() override { return FValue; }
  void SetTextValue(const String& value) override { FValue = value; }
  String GetObjectTypeName() override { return u"string"; }
  std::vector<String> GetMemberNames() override;
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override { return TDescriptorValue(FValue); }
  // The text itself, without the round trip through a value.
  String ToString() override { return FValue; }
  const char16_t* ClassName() const noexcept override { return u"TTextDescriptor"; }

 private:
  String FValue;
};

// The "string" function members shared by texts and function results: ToUpper, ToLower, Trim,
// TrimLeft, TrimRight, SubString and Dummy, each reading parent's value when it is called.
// False, and an empty member, for any other name.
bool TryGetTextFunctionMember(const IDescriptorPtr& parent, const String& name, IDescriptorPtr& member);

// Text without the leading and trailing white space and control characters (Unicode white space
// included), as the Trim members give it.
String TrimWhiteSpace(StringView s, bool left, bool right);

}  // namespace taskelo
