/*
 * Presents a variable as a descriptor whose members and value come from a second, typed
 * descriptor. That one is built from the variable's type and current value at the first request
 * and then kept, so repeated requests do not read the variable again. Description and type name
 * are taken from the variable directly and leave the value unread.
 */
#include "core/variables/descriptors/descriptor_variable.h"

#include "core/base/types.h"
#include "core/variables/descriptors/descriptor_boolean.h"
#include "core/variables/descriptors/descriptor_date_time.h"
#include "core/variables/descriptors/descriptor_numeric.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {

IDescriptorPtr ActualDescriptorOf(IVariable& variable, const IVariableAntiRecursionPtr& antiRecursion,
                                  bool maskPasswords) {
  switch (variable.GetVariableType()) {
    case btVariant:
      // A variant that cannot be turned into a text counts as an empty text, so the conversion is
      // not attempted.
      return TTextDescriptor::Create(variable.CanConvertToString() ? variable.GetAsString(antiRecursion, true) : String());
    case btDateTime:
      return TDateTimeDescriptor::Create(variable.GetAsVariant(antiRecursion, true).AsDateTime());
    case btBoolean:
      return TBooleanDescriptor::Create(variable.GetAsVariant(antiRecursion, true).AsBoolean());
    case btPassword:
      // With masking on, the password is not read at all. The mask has a fixed length, so the
      // Length member gives 4 and tells nothing about the real one.
      return TTextDescriptor::Create(maskPasswords ? String(u"****") : variable.GetAsString(antiRecursion, true));
    case btInteger:
    case btDouble:
      // Integer variables share the float descriptor, so they too offer Round, Floor and Ceil and
      // their value is a double.
      return TNumericDescriptor::Create(variable.GetAsVariant(antiRecursion, true).AsDouble());
    case btString:
    // An unlisted type is read as text here, whereas GetReturnTypeName answers it with an empty
    // name.
    default:
      return TTextDescriptor::Create(variable.GetAsString(antiRecursion, true));
  }
}

}  // namespace

TVariableDescriptor::TVariableDescriptor(std::shared_ptr<IVariable> AVariable,
                                         std::shared_ptr<IVariableAntiRecursion> antiRecursion, bool maskPasswords)
    : FVariable(std::move(AVariable)), FAntiRecursion(std::move(antiRecursion)), FMaskPasswords(maskPasswords) {
  // Checked once here, because the other methods use FVariable without testing it.
  if (!FVariable) throw EArgumentNilException(u"A variable descriptor needs a variable");
}

const IDescriptorPtr& TVariableDescriptor::ActualDescriptor() {
  // Later changes to the variable are not seen through this descriptor. If the read raises,
  // nothing is stored and the next call tries again.
  if (!FActualDescriptor) FActualDescriptor = ActualDescriptorOf(*FVariable, FAntiRecursion, FMaskPasswords);
  return FActualDescriptor;
}

IVariableDescriptorPtr TVariableDescriptor::Create(std::shared_ptr<IVariable> AVariable,
                                                   std::shared_ptr<IVariableAntiRecursion> antiRecursion,
                                                   bool maskPasswords) {
  return std::make_shared<TVariableDescriptor>(std::move(AVariable), std::move(antiRecursion), maskPasswords);
}

String TVariableDescriptor::GetDescription() { return FVariable->GetComment(); }

String TVariableDescriptor::GetReturnTypeName() {
  switch (FVariable->GetVariableType()) {
    case btVariant: return u"variant";
    case btString: return u"string";
    case btInteger: return u"integer";
    case btDouble: return u"float";
    case btDateTime: return u"datetime";
    case btBoolean: return u"boolean";
    case btPassword: return u"password";
    default: return String();
  }
}

}  // namespace taskelo
